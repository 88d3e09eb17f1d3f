#include "platform/system_error_text.h"

#include <cstring>

std::string SystemErrorText(int errorNumber) {
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which need not be in the buffer; the XSI one fills it.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
#else
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer) == 0 ? buffer : nullptr;
#endif
    if (text == nullptr || *text == '\0') return "error " + std::to_string(errorNumber);
    return text;
}
