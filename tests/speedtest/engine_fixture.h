#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measure/speed_label.h"
#include "measure/speed_log.h"
#include "speedtest/client_session.h"
#include "speedtest/server_session.h"
#include "speedtest/speed_label_feed.h"

// Records every label text the monitors hand over.
class RecordingLabel : public SpeedLabelSink {
public:
    void ShowSpeedText(SpeedSide side, const std::string& utf8Text) override;
    std::vector<std::string> Texts(SpeedSide side);
    // Waits for a text of that side for which `accept` holds.
    bool WaitForText(SpeedSide side, const std::function<bool(const std::string&)>& accept, int timeoutMs);

private:
    std::mutex mutex;
    std::vector<std::string> serverTexts;
    std::vector<std::string> clientTexts;
};

// Runs the engine in this process with its program directory in a fresh temporary folder, so that
// the component is written there and the speed logs land there. Each test gets a fresh server and
// client session that share one log slot, as the dialogs' do; whatever a test left running is
// stopped afterwards, and the test waits for the monitors to end.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the server on a port the system chooses; the port, or 0 when the start failed.
    std::uint16_t StartServerOnFreePort();
    std::string LogPath(const char* name) const { return directory + name; }
    std::string ReadLog(const char* name) const;
    void WriteFile(const char* name, const std::string& content) const;

    std::string directory;  // ends in "/"
    RecordingLabel label;
    SpeedLabelFeed labelFeed{&label};
    SpeedLogSlot logSlot;
    ServerSession server{&logSlot, &labelFeed};
    ClientSession client{&logSlot, &labelFeed};
};

bool WaitFor(const std::function<bool()>& condition, int timeoutMs);
void SleepMs(int milliseconds);
std::vector<std::string> LogLines(const std::string& content);
