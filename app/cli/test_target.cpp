/*
 * Turns the target text into host and port; brackets keep an IPv6 address from being split at its
 * first colon.
 */
#include "app/cli/test_target.h"

#include "app/default_port_text.h"
#include "app/number_rules.h"

TestTarget ParseTestTarget(const std::string& text) {
    TestTarget target;
    if (text.empty() || text[0] != '[') {
        const AddressParts parts = SplitAddress(text);
        target.host = parts.host.text;
        target.port = parts.port;
        target.valid = true;
        return target;
    }
    const std::size_t close = text.find(']');
    // A missing "]" or empty brackets, as in "[]:80", returns valid false, an empty host and port
    // 0.
    if (close == std::string::npos || close == 1) return target;
    target.host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (rest.empty()) {
        target.port = kDefaultPort;
    } else if (rest[0] == ':') {
        target.port = PortFromNumber(ReadNumber(rest.substr(1)));
    } else {
        return target;
    }
    target.valid = true;
    return target;
}
