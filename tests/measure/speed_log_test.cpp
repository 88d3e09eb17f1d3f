/*
 * Exercises the speed log through real files: each test opens a log into a slot, writes lines by
 * the number the slot then holds, and compares the bytes on disk. The slot carries the state
 * between calls, since opening, closing and continuing a log work on the number in it, while
 * writing takes a bare number, which may be stale. The tests use this split by saving numbers,
 * putting others into the slot and closing through it. Rotation is set by log name, apart from any
 * slot, and must be asked for before the lines that should count. Later tests add threads that
 * share one slot, and size limits that move lines into older parts.
 */
#include "measure/speed_log.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/program_directory.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;

// Numbers run from 1 to this one, so the successor of n is n % kHighestNumber + 1: 5 gives 6, and
// 32767 gives 1, never 0, which stands for no open log.
constexpr std::int32_t kHighestNumber = 32767;

// Every test logs into a fresh folder of its own, set as the program directory.
class SpeedLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int sequence = 0;
        directory_ =
            fs::temp_directory_path() /
            ("zanthe-speed-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             std::to_string(++sequence) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run with the same seed, sequence and test name would bring
        // old logs along, so it is removed before being made anew.
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        // The program directory is text that ends in a separator, so that a file name can be
        // appended to it directly.
        std::string text = directory_.string();
        text += static_cast<char>(fs::path::preferred_separator);
        SetProgramDirectoryForTesting(text);
    }

    // Rotation limits belong to log names and outlive the slot, so both are reset here, or the
    // next test would inherit them. The log is closed before its folder is removed, because
    // Windows does not delete a file that is held open in the usual way.
    void TearDown() override {
        RotateSpeedLogBySize(kServerLogName, 0, 0);
        RotateSpeedLogBySize(kClientLogName, 0, 0);
        CloseSpeedLog(slot);
        slot.LogFile = 0;
        SetProgramDirectoryForTesting("");
        // The overload with an error code does not throw when the folder cannot be removed, so
        // leftovers do not fail the test.
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    // Binary mode keeps "\r\n" as two bytes on every platform. A file that does not exist reads as
    // an empty string, so a comparison with "" does not show that the file is there; Exists tells
    // the two apart.
    std::string Contents(const char* name) const {
        std::ifstream in(directory_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Replaces whatever the file held. The stream is closed on return, so the contents are on disk
    // before a log is opened over them.
    void Plant(const char* name, const std::string& contents) const {
        std::ofstream out(directory_ / name, std::ios::binary);
        out << contents;
    }

    bool Exists(const char* name) const { return fs::exists(directory_ / name); }

    fs::path directory_;
    // LogFile holds the number of the open log, or 0. The threaded tests read it with load() while
    // another thread reopens or closes the log.
    SpeedLogSlot slot;
};

const std::string kLine1 = "2024-03-05 07:08:09  11.2MB/S\r\n";
const std::string kLine2 = "2024-03-05 07:08:10  0/S\r\n";

TEST_F(SpeedLogTest, LinesReachTheFileByteForByte) {
    OpenSpeedLog(slot, kServerLogName);
    const std::int32_t number = slot.LogFile;
    ASSERT_GE(number, 1);
    ASSERT_LE(number, kHighestNumber);
    EXPECT_TRUE(Exists(kServerLogName)) << "created at once, before any line";
    EXPECT_EQ(Contents(kServerLogName), "");

    WriteSpeedLog(number, kLine1);
    EXPECT_EQ(Contents(kServerLogName), kLine1) << "in the file as soon as the call returns";
    WriteSpeedLog(number, kLine2);
    CloseSpeedLog(slot);
    EXPECT_EQ(slot.LogFile, 0) << "a closed number left in the slot could name another log once reused";
    EXPECT_EQ(Contents(kServerLogName), kLine1 + kLine2);
}

TEST_F(SpeedLogTest, ALogFromAnEarlierRunStartsAfresh) {
    Plant(kClientLogName, "old line\r\n");
    OpenSpeedLog(slot, kClientLogName);
    EXPECT_EQ(Contents(kClientLogName), "");
    WriteSpeedLog(slot.LogFile, kLine1);
    EXPECT_EQ(Contents(kClientLogName), kLine1);
}

TEST_F(SpeedLogTest, ReopeningAfterCloseStartsAfresh) {
    OpenSpeedLog(slot, kServerLogName);
    WriteSpeedLog(slot.LogFile, kLine1);
    CloseSpeedLog(slot);
    OpenSpeedLog(slot, kServerLogName);
    WriteSpeedLog(slot.LogFile, kLine2);
    EXPECT_EQ(Contents(kServerLogName), kLine2);
}

// A second client accepted while the first still logs: the earlier file is closed, not left open
// unnamed, and the log keeps the first connection's lines with the second's after them.
TEST_F(SpeedLogTest, ReopeningTheOpenLogKeepsItsLinesAndClosesTheEarlierFile) {
    OpenSpeedLog(slot, kServerLogName);
    const std::int32_t first = slot.LogFile;
    WriteSpeedLog(first, kLine1);

    // The slot still names the open server log, so this opening continues the file; after a
    // CloseSpeedLog the same call would empty it.
    OpenSpeedLog(slot, kServerLogName);
    const std::int32_t second = slot.LogFile;
    EXPECT_NE(second, first);
    WriteSpeedLog(first, "dropped\r\n");
    WriteSpeedLog(second, kLine2);
    EXPECT_EQ(Contents(kServerLogName), kLine1 + kLine2);

    // The earlier number names no file any more: closing it does nothing to the open log.
    slot.LogFile = first;
    CloseSpeedLog(slot);
    WriteSpeedLog(second, kLine1);
    EXPECT_EQ(Contents(kServerLogName), kLine1 + kLine2 + kLine1);
    // The slot gets the open log's number back, so that TearDown closes that file and not a number
    // that no longer names one.
    slot.LogFile = second;
}

TEST_F(SpeedLogTest, OpeningAnotherLogClosesTheEarlierOne) {
    OpenSpeedLog(slot, kServerLogName);
    const std::int32_t server = slot.LogFile;
    WriteSpeedLog(server, kLine1);

    Plant(kClientLogName, "old line\r\n");
    OpenSpeedLog(slot, kClientLogName);
    WriteSpeedLog(server, "dropped\r\n");
    WriteSpeedLog(slot.LogFile, kLine2);
    EXPECT_EQ(Contents(kServerLogName), kLine1);
    EXPECT_EQ(Contents(kClientLogName), kLine2) << "a different log starts afresh";

    // Back to the server log while the client log is named: the server log starts afresh too.
    OpenSpeedLog(slot, kServerLogName);
    WriteSpeedLog(slot.LogFile, kLine2);
    EXPECT_EQ(Contents(kServerLogName), kLine2);
    EXPECT_EQ(Contents(kClientLogName), kLine2);
}

TEST_F(SpeedLogTest, WritesAfterCloseAreDropped) {
    OpenSpeedLog(slot, kServerLogName);
    const std::int32_t number = slot.LogFile;
    WriteSpeedLog(number, kLine1);
    CloseSpeedLog(slot);
    WriteSpeedLog(number, kLine2);
    // The slot is already at 0 here, so a second close must be harmless.
    CloseSpeedLog(slot);
    EXPECT_EQ(Contents(kServerLogName), kLine1);
}

TEST_F(SpeedLogTest, UnknownNumbersDoNothing) {
    OpenSpeedLog(slot, kServerLogName);
    const std::int32_t number = slot.LogFile;
    // Covers 0, a negative number, one past the range, the lowest value of the type, and the
    // number after the open one, which is in range but not handed out. With 32767 open, that last
    // one is 1.
    for (std::int32_t unknown :
         {0, -1, kHighestNumber + 1, number % kHighestNumber + 1, std::numeric_limits<std::int32_t>::min()}) {
        WriteSpeedLog(unknown, kLine2);
        slot.LogFile = unknown;
        CloseSpeedLog(slot);
    }
    // The loop left the slot without the open log's number; without this line TearDown could not
    // close the file.
    slot.LogFile = number;
    WriteSpeedLog(number, kLine1);
    EXPECT_EQ(Contents(kServerLogName), kLine1) << "the open log was neither closed nor written";
}

TEST_F(SpeedLogTest, AFailedOpenKeepsItsNumberAndDropsLines) {
    OpenSpeedLog(slot, kServerLogName);
    const std::int32_t before = slot.LogFile;
    WriteSpeedLog(before, kLine1);

    // Appending an empty component ends the path in a separator, as a program directory must. The
    // folder itself is never made, so the opening below cannot create its file.
    SetProgramDirectoryForTesting((directory_ / "missing" / "").string());
    OpenSpeedLog(slot, kServerLogName);
    const std::int32_t failed = slot.LogFile;
    EXPECT_EQ(failed, before % kHighestNumber + 1) << "the slot holds the new number all the same";
    WriteSpeedLog(failed, kLine2);
    CloseSpeedLog(slot);
    EXPECT_EQ(Contents(kServerLogName), kLine1);
    // A failed opening must not create the folder that it lacks.
    EXPECT_FALSE(fs::exists(directory_ / "missing"));
}

// Numbers run on after the one handed out last, wrap after 32767 and skip a number still in use.
TEST_F(SpeedLogTest, NumbersWrapAfter32767AndSkipNumbersInUse) {
    OpenSpeedLog(slot, kClientLogName);
    const std::int32_t held = slot.LogFile;
    slot.LogFile = 0;  // the client log stays open, unnamed, and keeps its number

    std::int32_t previous = held;
    bool wrapped = false;
    // With one number held, 32766 remain, so 32767 openings go through all of them and reuse the
    // first. Even when held is 1, the last opening passes from 32767 to 2 and so shows the wrap.
    for (int i = 0; i < kHighestNumber; ++i) {
        OpenSpeedLog(slot, kServerLogName);
        std::int32_t expected = previous % kHighestNumber + 1;
        // With 5 held and 4 handed out last, 5 is passed over and 6 expected; with 32767 held, 1
        // follows 32766.
        if (expected == held) {
            expected = expected % kHighestNumber + 1;
        }
        ASSERT_EQ(slot.LogFile, expected) << "opening " << i;
        wrapped |= slot.LogFile < previous;
        previous = slot.LogFile;
    }
    EXPECT_TRUE(wrapped);
    WriteSpeedLog(slot.LogFile, kLine1);
    EXPECT_EQ(Contents(kServerLogName), kLine1);

    WriteSpeedLog(held, kLine2);
    EXPECT_EQ(Contents(kClientLogName), kLine2) << "the held number still names the client log";
    CloseSpeedLog(slot);
    slot.LogFile = held;
    CloseSpeedLog(slot);
}

#ifndef _WIN32
// With every number in use the opening gives up at once: the slot names no file.
TEST_F(SpeedLogTest, WhenEveryNumberIsInUseTheOpenFailsQuietly) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Each open log takes a file descriptor, so the limit needs room for all 32767 and some more
    // for the files the process holds anyway.
    const rlim_t needed = kHighestNumber + 256;
    const rlimit saved = limit;
    if (limit.rlim_cur < needed) {
        // Raising the hard limit needs privileges that a test may not have.
        limit.rlim_cur = needed;
        // The soft limit may not exceed the hard one, so a finite hard limit that is too low is
        // raised along with it.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
            limit.rlim_max = needed;
        }
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            GTEST_SKIP() << "the process may not hold " << needed << " open files";
        }
    }
    std::vector<std::int32_t> numbers;
    for (int i = 0; i < kHighestNumber; ++i) {
        OpenSpeedLog(slot, kServerLogName);
        ASSERT_NE(slot.LogFile, 0) << "opening " << i;
        numbers.push_back(slot.LogFile);
        slot.LogFile = 0;  // leave it open, unnamed
    }
    // A set drops duplicates, so equal sizes mean that no number was handed out twice while in
    // use.
    EXPECT_EQ(std::set<std::int32_t>(numbers.begin(), numbers.end()).size(), numbers.size());

    OpenSpeedLog(slot, kClientLogName);
    EXPECT_EQ(slot.LogFile, 0);
    WriteSpeedLog(slot.LogFile, kLine1);

    // The slot was zeroed after each opening, so the saved numbers are the only way left to close
    // these files.
    for (std::int32_t number : numbers) {
        slot.LogFile = number;
        CloseSpeedLog(slot);
    }
    slot.LogFile = 0;
    // Restored once the many files are closed, so the last opening runs under the usual limit.
    setrlimit(RLIMIT_NOFILE, &saved);

    OpenSpeedLog(slot, kClientLogName);
    EXPECT_NE(slot.LogFile, 0) << "numbers are free again once their files are closed";
}
#endif

// Two monitors write while the callbacks reopen and close the log: every line arrives whole.
TEST_F(SpeedLogTest, ConcurrentWritersNeverMixLines) {
    OpenSpeedLog(slot, kServerLogName);
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 400;
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([this, w] {
            // Each writer has a length of its own, from 20 x's for writer 0 to 41 for writer 3, so
            // a line that is cut or joined to another does not match when rebuilt below.
            const std::string line = "writer " + std::to_string(w) + " " + std::string(20 + 7 * w, 'x') + "\r\n";
            for (int i = 0; i < kLinesEach; ++i) {
                // The number is read anew for each line, so a writer follows the log across
                // reopenings. Lines written with a closed number are dropped.
                WriteSpeedLog(slot.LogFile.load(), line);
            }
        });
    }
    std::thread opener([&] {
        // Each reopening after a close starts the log afresh; whatever it holds must be whole lines.
        for (int i = 0; writing.load() && i < 2000; ++i) {
            if (i % 2 == 0) {
                OpenSpeedLog(slot, kServerLogName);
            } else {
                CloseSpeedLog(slot);
            }
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    // The opener is stopped only after the writers have ended, so that reopening goes on beside
    // them, up to its own limit of 2000 rounds. It is joined before the slot is closed here, as
    // both change the slot.
    writing = false;
    opener.join();
    CloseSpeedLog(slot);

    const std::string contents = Contents(kServerLogName);
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < contents.size()) {
        const std::size_t end = contents.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "the file ends within a line";
        const std::string line = contents.substr(start, end - start);
        ASSERT_EQ(line.rfind("writer ", 0), 0u) << line;
        // The digit follows the seven characters of "writer ", so this parsing holds only for up
        // to ten writers.
        const int w = line[7] - '0';
        ASSERT_TRUE(w >= 0 && w < kWriters) << line;
        ASSERT_EQ(line, "writer " + std::to_string(w) + " " + std::string(20 + 7 * w, 'x'));
        ++lines;
        start = end + 2;
    }
    // Only an upper bound of 1600 can be checked: lines are dropped while the log is closed, and a
    // reopening after a close empties the file.
    EXPECT_LE(lines, static_cast<std::size_t>(kWriters * kLinesEach));
}

TEST_F(SpeedLogTest, ConcurrentWritersToAnOpenLogLoseNothing) {
    OpenSpeedLog(slot, kClientLogName);
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 500;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([this] {
            for (int i = 0; i < kLinesEach; ++i) {
                // No thread changes the slot here, so no line may be lost. All lines are equal,
                // which makes the expected 2000 copies independent of the order in which the
                // threads write.
                WriteSpeedLog(slot.LogFile.load(), kLine1);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::string expected;
    for (int i = 0; i < kWriters * kLinesEach; ++i) {
        expected += kLine1;
    }
    EXPECT_EQ(Contents(kClientLogName), expected);
}

// Numbered lines of one length, so that a size limit counts lines.
std::string NumberedLine(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "line %04d\r\n", n);
    return text;
}

std::string NumberedLines(int first, int last) {
    std::string lines;
    for (int n = first; n <= last; ++n) lines += NumberedLine(n);
    return lines;
}

// A log that rotates at three lines' size, keeping three older parts.
TEST_F(SpeedLogTest, ARotatedLogKeepsItsNewestLinesInTheFilesItKeeps) {
    const std::uint64_t threeLines = 3 * NumberedLine(0).size();
    RotateSpeedLogBySize(kServerLogName, threeLines, 3);
    OpenSpeedLog(slot, kServerLogName);
    const struct {
        int lines;  // written so far
        std::string log, one, two, three;
    } steps[] = {
        {3, NumberedLines(1, 3), "", "", ""},
        {4, NumberedLines(4, 4), NumberedLines(1, 3), "", ""},
        {11, NumberedLines(10, 11), NumberedLines(7, 9), NumberedLines(4, 6), NumberedLines(1, 3)},
        // The oldest lines are dropped, never a fourth older part made.
        {14, NumberedLines(13, 14), NumberedLines(10, 12), NumberedLines(7, 9), NumberedLines(4, 6)},
    };
    int written = 0;
    for (const auto& step : steps) {
        while (written < step.lines) WriteSpeedLog(slot.LogFile.load(), NumberedLine(++written));
        SCOPED_TRACE(written);
        EXPECT_EQ(Contents(kServerLogName), step.log);
        // Parts that should not exist yet are expected as "", which is what Contents gives for a
        // missing file.
        EXPECT_EQ(Contents("SpeedTestServer.Log.1"), step.one);
        EXPECT_EQ(Contents("SpeedTestServer.Log.2"), step.two);
        EXPECT_EQ(Contents("SpeedTestServer.Log.3"), step.three);
        EXPECT_FALSE(Exists("SpeedTestServer.Log.4"));
    }
}

TEST_F(SpeedLogTest, ALogContinuedByALaterConnectionCountsItsEarlierLines) {
    RotateSpeedLogBySize(kServerLogName, 3 * NumberedLine(0).size(), 3);
    OpenSpeedLog(slot, kServerLogName);
    WriteSpeedLog(slot.LogFile.load(), NumberedLine(1));
    WriteSpeedLog(slot.LogFile.load(), NumberedLine(2));
    OpenSpeedLog(slot, kServerLogName);
    WriteSpeedLog(slot.LogFile.load(), NumberedLine(3));
    WriteSpeedLog(slot.LogFile.load(), NumberedLine(4));
    EXPECT_EQ(Contents("SpeedTestServer.Log.1"), NumberedLines(1, 3));
    EXPECT_EQ(Contents(kServerLogName), NumberedLines(4, 4));
}

// A new test's log begins with no older parts: those of an earlier test are not its own.
TEST_F(SpeedLogTest, ALogBegunAfreshDeletesTheOlderPartsOfAnEarlierOne) {
    RotateSpeedLogBySize(kServerLogName, 1024, 3);
    // Part 2 is left out, so the deletion must not stop at the first number that has no file.
    for (const char* name : {"SpeedTestServer.Log", "SpeedTestServer.Log.1", "SpeedTestServer.Log.3"})
        Plant(name, kLine1);
    Plant("SpeedTestClient.Log.1", kLine1);
    OpenSpeedLog(slot, kServerLogName);
    EXPECT_EQ(Contents(kServerLogName), "");
    EXPECT_FALSE(Exists("SpeedTestServer.Log.1"));
    EXPECT_FALSE(Exists("SpeedTestServer.Log.3"));
    EXPECT_TRUE(Exists("SpeedTestClient.Log.1")) << "another log's files are left alone";
}

// Records that must outlast a restart: an earlier run's lines and older parts stay, and count
// towards the next rotation.
TEST_F(SpeedLogTest, AContinuedLogKeepsAnEarlierRunsLinesAndRotatesWithThem) {
    RotateSpeedLogBySize(kServerLogName, 3 * NumberedLine(0).size(), 3);
    Plant(kServerLogName, NumberedLines(1, 2));
    Plant("SpeedTestServer.Log.1", kLine1);
    ContinueSpeedLog(slot, kServerLogName);
    WriteSpeedLog(slot.LogFile.load(), NumberedLine(3));
    EXPECT_EQ(Contents(kServerLogName), NumberedLines(1, 3));
    WriteSpeedLog(slot.LogFile.load(), NumberedLine(4));
    EXPECT_EQ(Contents(kServerLogName), NumberedLines(4, 4));
    EXPECT_EQ(Contents("SpeedTestServer.Log.1"), NumberedLines(1, 3));
    EXPECT_EQ(Contents("SpeedTestServer.Log.2"), kLine1);
}

// Only the log named rotates; the others, and every log of a program that never asks (the
// dialogs), grow in one file as long as they are open.
TEST_F(SpeedLogTest, OnlyTheLogNamedRotates) {
    // The limit of 22 bytes is for the server log alone; the client log grows to 110 bytes in one
    // file.
    RotateSpeedLogBySize(kServerLogName, 2 * NumberedLine(0).size(), 3);
    OpenSpeedLog(slot, kClientLogName);
    for (int n = 1; n <= 10; ++n) WriteSpeedLog(slot.LogFile.load(), NumberedLine(n));
    EXPECT_EQ(Contents(kClientLogName), NumberedLines(1, 10));
    EXPECT_FALSE(Exists("SpeedTestClient.Log.1"));

    RotateSpeedLogBySize(kServerLogName, 0, 0);
    OpenSpeedLog(slot, kServerLogName);
    for (int n = 1; n <= 10; ++n) WriteSpeedLog(slot.LogFile.load(), NumberedLine(n));
    EXPECT_EQ(Contents(kServerLogName), NumberedLines(1, 10)) << "a rotation undone by a limit of 0";
    EXPECT_FALSE(Exists("SpeedTestServer.Log.1"));
}

}  // namespace
