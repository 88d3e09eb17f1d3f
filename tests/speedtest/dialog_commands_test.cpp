// The four commands of the main dialog against a recording view, with the real engine on 127.0.0.1.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/control_table.h"
#include "app/dialog_commands.h"
#include "tests/speedtest/engine_fixture.h"
#include "tests/support/test_net.h"

namespace {

using EnableCall = std::pair<int, bool>;
using Calls = std::vector<EnableCall>;

class RecordingView : public DialogView {
public:
    std::string ControlText(int controlId) override {
        ++textReads;
        return texts[controlId];
    }
    void EnableControl(int controlId, bool enabled) override { calls.emplace_back(controlId, enabled); }

    std::map<int, std::string> texts;
    Calls calls;
    int textReads = 0;
};

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

const Calls kListening = {{ID_PORT_EDIT, false}, {ID_LISTEN, false}, {ID_SERVER_STOP, true}};
const Calls kServerIdle = {{ID_SERVER_STOP, false}, {ID_PORT_EDIT, true}, {ID_LISTEN, true}};
const Calls kTesting = {{ID_TEST, false}, {ID_ADDR_EDIT, false}, {ID_CLIENT_STOP, true}};
const Calls kClientIdle = {{ID_CLIENT_STOP, false}, {ID_ADDR_EDIT, true}, {ID_TEST, true}};

// The dialog's own sessions, fresh for each test, with the fixture's label.
class DialogCommands : public EngineTest {
protected:
    DialogSessions sessions{&label};
};

TEST_F(DialogCommands, InitDialogDisablesBothStopButtons) {
    RecordingView view;
    OnInitDialog(view);
    EXPECT_EQ(view.calls, (Calls{{ID_SERVER_STOP, false}, {ID_CLIENT_STOP, false}}));
}

TEST_F(DialogCommands, OtherIdsDoNothing) {
    for (int id : {kIdOk, kIdCancel, static_cast<int>(ID_GROUP), static_cast<int>(ID_PORT_EDIT),
                   static_cast<int>(ID_ADDR_EDIT), static_cast<int>(ID_SERVER_SPEED), 0, 65535}) {
        RecordingView view;
        OnCommand(view, sessions, id);
        EXPECT_TRUE(view.calls.empty()) << id;
        EXPECT_EQ(view.textReads, 0) << id;
    }
}

// One session at the dialog, step by step: each command with the box texts of that moment and
// the enable calls it must make, in their order. Failed starts change nothing.
TEST_F(DialogCommands, ButtonsStartAndStopBothSidesInOrder) {
    testnet::ListeningPort occupant;
    const std::string taken = std::to_string(occupant.Port());
    // Held for the whole table, so that nothing can start listening there before the failed Test.
    testnet::RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    const std::string nobody = std::to_string(refusing.Port());
    // A Listen on 0 takes a port the system chose; the table below types that port in.
    RecordingView probe;
    probe.texts[ID_PORT_EDIT] = "0";
    OnCommand(probe, sessions, ID_LISTEN);
    ASSERT_EQ(probe.calls, kListening);
    const std::string port = std::to_string(sessions.server.ListenPort());
    OnCommand(probe, sessions, ID_SERVER_STOP);
    ASSERT_NE(port, "0");

    struct Step {
        const char* what;
        int command;
        std::string portText;
        std::string addressText;
        Calls expected;
    };
    const std::vector<Step> steps = {
        {"listen on a taken port", ID_LISTEN, taken, "", {}},
        {"listen with spaces and trailing text", ID_LISTEN, "  " + port + "abc", "", kListening},
        {"test where nothing listens", ID_TEST, "", "127.0.0.1:" + nobody, {}},
        {"test against the server", ID_TEST, "", "127.0.0.1:" + port + ":1", kTesting},
        {"client stop", ID_CLIENT_STOP, "", "", kClientIdle},
        {"server stop", ID_SERVER_STOP, "", "", kServerIdle},
        {"listen again", ID_LISTEN, port, "", kListening},
        {"test again", ID_TEST, "", "127.0.0.1:" + port, kTesting},
        {"server stop during the test", ID_SERVER_STOP, "", "", kServerIdle},
        {"client stop after its connection ended", ID_CLIENT_STOP, "", "", kClientIdle},
    };
    for (const Step& step : steps) {
        RecordingView view;
        view.texts[ID_PORT_EDIT] = step.portText;
        view.texts[ID_ADDR_EDIT] = step.addressText;
        OnCommand(view, sessions, step.command);
        EXPECT_EQ(view.calls, step.expected) << step.what;
    }
}

}  // namespace
