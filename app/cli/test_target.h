#pragma once
#include <cstdint>
#include <string>

// Where `test` connects: the host and the port of its HOST:PORT argument.
struct TestTarget {
    std::string host;  // the system's 8-bit text; an IPv6 address without its brackets
    std::int32_t port = 0;
    bool valid = false;
};

// "[IPv6]:PORT" (or "[IPv6]" for the default port) takes the text inside the brackets as the host
// and reads the port as the dialog's port box does. Any other text is read as the dialog's
// address box reads it: split at the first colon, a bare host taking the default port.
TestTarget ParseTestTarget(const std::string& text);
