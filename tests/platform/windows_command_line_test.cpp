// The service's command line: each word comes back from the system's splitting as it went in.
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/code_page.h"
#endif

namespace {

struct QuotingCase {
    const char* word;
    const char* quoted;
};

// Backslashes escape only before a quote; the closing quote needs the trailing ones doubled.
constexpr QuotingCase kQuotingCases[] = {
    {"listen", "listen"},
    {"--allow=10.0.0.0/8", "--allow=10.0.0.0/8"},
    {"C:\\logs\\", "C:\\logs\\"},
    {"", "\"\""},
    {"a b", "\"a b\""},
    {"tab\there", "\"tab\there\""},
    {"say \"hi\"", "\"say \\\"hi\\\"\""},
    {"\"", "\"\\\"\""},
    {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
    {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},
    {"a\\b c", "\"a\\b c\""},
    {"中文 名字", "\"中文 名字\""},
};

TEST(WindowsCommandLine, QuotesOnlyWhatTheSplittingWouldChange) {
    for (const QuotingCase& c : kQuotingCases) {
        EXPECT_EQ(WindowsCommandLineWord(c.word), c.quoted) << c.word;
    }
}

TEST(WindowsCommandLine, QuotesTheProgramPathAlways) {
    EXPECT_EQ(WindowsCommandLine("C:\\Program Files\\Zanthe Speed Test\\zanthe-speedtest-cli.exe", {"service", "run"}),
              "\"C:\\Program Files\\Zanthe Speed Test\\zanthe-speedtest-cli.exe\" service run");
    EXPECT_EQ(WindowsCommandLine("C:\\z.exe", {}), "\"C:\\z.exe\"");
}

#ifdef _WIN32
// The system's own reading gives back every word, the program's path first.
TEST(WindowsCommandLine, SplitsBackIntoTheSameWords) {
    std::vector<std::string> words;
    for (const QuotingCase& c : kQuotingCases) words.push_back(c.word);
    const std::string program = "C:\\Program Files\\Zanthe Speed Test\\zanthe-speedtest-cli.exe";
    const std::u16string line = Utf8ToUtf16(WindowsCommandLine(program, words));
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i) {
        const std::wstring word(split[i]);
        back.push_back(Utf16ToUtf8(std::u16string(word.begin(), word.end())));
    }
    LocalFree(split);
    words.insert(words.begin(), program);
    EXPECT_EQ(back, words);
}
#endif

}  // namespace
