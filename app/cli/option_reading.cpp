/*
 * Strict helpers for reading command lines: one parses bounded decimal numbers, the other
 * recognises an option and takes its value.
 */
#include "app/cli/option_reading.h"

bool ParseWholeNumber(const std::string& text, long lowest, long highest, long* number) {
    // Nine digits cannot overflow a long, whatever its width.
    if (text.empty() || text.size() > 9) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // Checked before the result is stored, so a refused text leaves the caller's number unchanged.
    if (value < lowest || value > highest) return false;
    *number = value;
    return true;
}

bool TakeOption(const std::vector<std::string>& arguments, std::size_t& i, const std::string& name, std::string* value,
                bool* missing) {
    const std::string& argument = arguments[i];
    if (argument == name) {
        if (i + 1 >= arguments.size()) {
            *missing = true;
            // Still true: the option was recognised, only its value is absent.
            return true;
        }
        *value = arguments[++i];
        return true;
    }
    // Comparing the "=" too keeps "--portal=1" from matching "--port".
    if (argument.compare(0, name.size() + 1, name + "=") == 0) {
        *value = argument.substr(name.size() + 1);
        return true;
    }
    return false;
}
