#pragma once
#include <string>
#include <vector>

// The network addresses of names and of this machine, as numeric texts ("10.0.0.7",
// "fd00::7", "fe80::1%eth0"), each written the one way the system writes it, so that two texts
// of the same address compare equal. UTF-8 names on every system.

struct HostAddresses {
    std::vector<std::string> addresses;  // IPv4 and IPv6, in the resolver's order, no repeats
    // Why the name gave no address; empty when it gave some.
    std::string problem;
};

// Every TCP address the name resolves to (a numeric address gives itself).
HostAddresses ResolveHostAddresses(const std::string& name);

// The addresses of this machine's network interfaces, loopback included; empty when the system
// does not tell them.
std::vector<std::string> LocalInterfaceAddresses();

// This machine's host name (a pod's name in Kubernetes); empty when the system does not tell it.
std::string LocalHostName();
