#include "platform/program_directory.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);

constexpr int kCannotStart = -2;

// Runs a program and gives its exit code: -1 when it did not end in time, kCannotStart when the
// system could not start it from its path.
int RunProgram(const fs::path& program) {
#ifdef _WIN32
    // Started directly: the command interpreter does not take paths longer than 260 characters.
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.wstring().c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return kCannotStart;
    }
    DWORD exitCode = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &exitCode);
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
#else
    const std::string command = "timeout 60 \"" + program.string() + "\"";
    return std::system(command.c_str());
#endif
}

TEST(ProgramDirectory, IsTheFolderOfTheRunningProgram) {
    const std::string directory = ProgramDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), kSeparator);
    EXPECT_TRUE(fs::path(directory).is_absolute()) << directory;
    EXPECT_TRUE(fs::exists(fs::path(directory + ZANTHE_TEST_PROGRAM_NAME))) << directory;
}

TEST(ProgramDirectory, TestsCanPointItElsewhereAndBack) {
    const std::string own = ProgramDirectory();
    SetProgramDirectoryForTesting(std::string("elsewhere") + kSeparator);
    EXPECT_EQ(ProgramDirectory(), std::string("elsewhere") + kSeparator);
    SetProgramDirectoryForTesting("");
    EXPECT_EQ(ProgramDirectory(), own);
}

// A copy of the printing program in a folder of its own finds that folder whole: a path longer
// than the classic 260-character limit is not cut, and a folder whose name no ANSI code page holds
// whole (Cyrillic and Chinese together) is not mangled.
TEST(ProgramDirectory, IsFoundWholeFromAnyFolder) {
    struct Case {
        const char* what;
        std::string folderName;  // UTF-8
        std::size_t minimumLength;
    };
    const Case cases[] = {
        {"a path past 260 characters", "a-folder-name-of-some-length", 320},
        {"a folder outside the ANSI code page", "тест测速", 0},
    };
    const fs::path source = fs::u8path(ProgramDirectory()) / ZANTHE_PRINT_PROGRAM_NAME;
    ASSERT_TRUE(fs::exists(source));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<fs::path> folders{fs::temp_directory_path() /
                                      ("zanthe-program-directory-" +
                                       std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))};
        do {
            folders.push_back(folders.back() / fs::u8path(c.folderName));
        } while (folders.back().u8string().size() < c.minimumLength);
        const fs::path deep = folders.back();
        const fs::path program = deep / ZANTHE_PRINT_PROGRAM_NAME;
        const fs::path printedFile = deep / "program_directory.txt";
        // Removed deepest first, one entry at a time, which also works where a whole-tree removal
        // cannot handle long paths.
        const auto cleanUp = [&] {
            std::error_code ignored;
            fs::remove(program, ignored);
            fs::remove(printedFile, ignored);
            for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
                fs::remove(*folder, ignored);
            }
        };
        std::error_code error;
        fs::create_directories(deep, error);
        if (error) {
            cleanUp();
            GTEST_SKIP() << "this system cannot make the folder " << deep.u8string();
        }
        fs::copy_file(source, program, error);
        ASSERT_FALSE(error) << error.message();

        const int result = RunProgram(program);
        if (result == kCannotStart) {
            cleanUp();
            GTEST_SKIP() << "this system cannot start a program from " << program.u8string();
        }
        std::ifstream in(printedFile, std::ios::binary);
        const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        cleanUp();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(printed, deep.u8string() + kSeparator);
    }
}

}  // namespace
