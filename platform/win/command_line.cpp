#include "platform/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/code_page.h"

std::vector<std::string> CommandLineWords(int argc, char** argv) {
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        // Only when the system cannot split its own command line: the ANSI words are the next best.
        for (int i = 1; i < argc; ++i) words.push_back(EightBitToUtf8(argv[i]));
        return words;
    }
    for (int i = 1; i < count; ++i) {
        const std::wstring word(wide[i]);
        words.push_back(Utf16ToUtf8(std::u16string(word.begin(), word.end())));
    }
    LocalFree(wide);
    return words;
}
