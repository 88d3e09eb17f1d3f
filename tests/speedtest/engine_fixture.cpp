/*
 * Gives each engine test a folder of its own and removes it afterwards, with helpers for polling
 * and for reading logs. SetUp points the program directory at the folder before the component is
 * loaded; TearDown stops both sessions and waits for their monitors before deleting it.
 * RecordingLabel keeps its texts behind a mutex, so a test can poll them while they are still
 * being added.
 */
#include "tests/speedtest/engine_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/program_directory.h"
#include "socket/loader/component_loader.h"
#include "tests/support/test_net.h"

void RecordingLabel::ShowSpeedText(SpeedSide side, const std::string& utf8Text) {
    std::lock_guard<std::mutex> lock(mutex);
    (side == SpeedSide::Server ? serverTexts : clientTexts).push_back(utf8Text);
}

std::vector<std::string> RecordingLabel::Texts(SpeedSide side) {
    std::lock_guard<std::mutex> lock(mutex);
    return side == SpeedSide::Server ? serverTexts : clientTexts;
}

bool RecordingLabel::WaitForText(SpeedSide side, const std::function<bool(const std::string&)>& accept, int timeoutMs) {
    // Each poll looks through all texts so far, so one shown before the call counts too. `accept`
    // runs on a copy, outside the lock.
    return WaitFor(
        [&] {
            for (const std::string& text : Texts(side))
                if (accept(text)) return true;
            return false;
        },
        timeoutMs);
}

void EngineTest::SetUp() {
    testnet::Startup();
    // A fresh folder of this test's own: the name is new when create_directory makes it.
    namespace fs = std::filesystem;
    static std::mt19937_64 names(std::random_device{}());
    fs::path folder;
    do {
        folder = fs::temp_directory_path() / ("zanthe-engine-" + std::to_string(names()));
    } while (!fs::create_directory(folder));
    // Joining an empty name adds the trailing separator that LogPath needs when it appends a file
    // name.
    directory = (folder / "").u8string();
    SetProgramDirectoryForTesting(directory);
    // The component is loaded once per process and stays loaded; the first test writes it into
    // its own folder.
    static const bool loaded = TryLoadSocketComponent();
    ASSERT_TRUE(loaded) << "the component could not be loaded";
}

void EngineTest::TearDown() {
    // Stopped here rather than when the fixture goes, so that no log is open when its folder is
    // removed.
    client.Stop();
    server.Stop();
    EXPECT_TRUE(WaitFor([&] { return !server.MonitorRunning() && !client.MonitorRunning(); }, 5000))
        << "a monitor did not end after its side stopped";
    server.JoinMonitor();
    client.JoinMonitor();
    SetProgramDirectoryForTesting("");
    std::error_code ignored;
    // With an error code the removal does not throw, so a leftover folder does not fail the test.
    std::filesystem::remove_all(directory, ignored);
}

std::uint16_t EngineTest::StartServerOnFreePort() { return server.Start(0) == 1 ? server.ListenPort() : 0; }

std::string EngineTest::ReadLog(const char* name) const {
    // A missing file reads as an empty string. Binary mode keeps the "\r\n" that LogLines splits
    // on.
    std::ifstream file(LogPath(name), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void EngineTest::WriteFile(const char* name, const std::string& content) const {
    std::ofstream file(LogPath(name), std::ios::binary);
    file << content;
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so even a timeout of 0 checks it once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        SleepMs(5);
    }
    return true;
}

void SleepMs(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

std::vector<std::string> LogLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));  // an unfinished line fails the format check
            break;
        }
        // The line end stays on the line: "a\r\nb" gives "a\r\n" and then "b", and a final "\r\n"
        // adds no empty line.
        lines.push_back(content.substr(start, end - start + 2));
        start = end + 2;
    }
    return lines;
}
