// Reads arbitrary box texts as the Listen and Test buttons do: ReadNumber, the port conversion and
// the address split must take every text without failing, and the host field must keep its shape.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/input_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const double number = ReadNumber(text);
    if (std::isnan(number)) {
        std::abort();
    }
    const std::int32_t port = PortFromNumber(number);

    const AddressParts parts = SplitAddress(text);
    const std::size_t hostLength = std::strlen(parts.host.text);
    if (hostLength > 99) {
        std::abort();
    }
    for (std::size_t i = hostLength; i < sizeof parts.host.text; ++i) {
        if (parts.host.text[i] != '\0') {
            std::abort();
        }
    }
    // The host is the text before the first colon, as typed, cut to 99 bytes.
    const std::size_t colon = text.find(':');
    std::string expectedHost = text.substr(0, std::min<std::size_t>(colon, 99));
    expectedHost = expectedHost.substr(0, expectedHost.find('\0'));
    if (expectedHost != parts.host.text) {
        std::abort();
    }
    // Text without a colon is read as a whole host at the default port.
    if (colon == std::string::npos && parts.port != kDefaultPort) {
        std::abort();
    }
    if (colon != std::string::npos && parts.port != PortFromNumber(ReadNumber(text.substr(colon + 1)))) {
        std::abort();
    }
    (void)port;
    return 0;
}
