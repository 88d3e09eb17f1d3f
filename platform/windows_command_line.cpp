#include "platform/windows_command_line.h"

#include <cstddef>

std::string WindowsCommandLineWord(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: there each one is doubled, and the
        // quote itself escaped.
        if (c == '"') backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote, so that it closes.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string WindowsCommandLine(const std::string& programPath, const std::vector<std::string>& words) {
    std::string line = "\"" + programPath + "\"";
    for (const std::string& word : words) line += " " + WindowsCommandLineWord(word);
    return line;
}
