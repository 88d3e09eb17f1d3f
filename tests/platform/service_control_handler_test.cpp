// The service's controls. A stop comes from wine's service manager in the installer's test; the
// shutdown cannot be sent by any program, so its handling is checked here.
#include "platform/win/service_control_handler.h"

#include <gtest/gtest.h>

#include "platform/stop_request.h"

namespace {

// One process asks for its stop once: the controls that must not stop it come first.
TEST(ServiceControlHandler, OnlyAStopOrTheShutdownAsksForTheStop) {
    PrepareForStopRequests();
    const struct {
        DWORD control;
        DWORD answer;
    } ignored[] = {
        {SERVICE_CONTROL_INTERROGATE, NO_ERROR},
        {SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED},
        {SERVICE_CONTROL_CONTINUE, ERROR_CALL_NOT_IMPLEMENTED},
        {SERVICE_CONTROL_PARAMCHANGE, ERROR_CALL_NOT_IMPLEMENTED},
    };
    for (const auto& c : ignored) {
        EXPECT_EQ(OnServiceControl(c.control, 0, nullptr, nullptr), c.answer) << c.control;
        EXPECT_FALSE(WaitForStopRequest(0)) << c.control;
    }
    EXPECT_EQ(OnServiceControl(SERVICE_CONTROL_SHUTDOWN, 0, nullptr, nullptr), static_cast<DWORD>(NO_ERROR));
    EXPECT_TRUE(WaitForStopRequest(0));
}

}  // namespace
