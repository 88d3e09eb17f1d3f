#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The pieces every command's option parser reads its command line with.

// A whole number from `lowest` to `highest`, in plain decimal digits; anything else is refused.
bool ParseWholeNumber(const std::string& text, long lowest, long highest, long* number);

// Takes the value of an option given as "--name VALUE" or "--name=VALUE"; false when `arguments[i]`
// is not that option. Moves i past what it took; a missing value is flagged in `missing`.
bool TakeOption(const std::vector<std::string>& arguments, std::size_t& i, const std::string& name, std::string* value,
                bool* missing);
