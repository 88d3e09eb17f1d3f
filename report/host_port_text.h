#pragma once
#include <string>

// "host:port", with an IPv6 address in brackets ("[::1]:48479") so that its port stays apart.
inline std::string HostPortText(const std::string& host, int port) {
    const bool bracketed = host.find(':') != std::string::npos;
    return (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(port);
}
