#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "measure/tcp_figures.h"

// One second of a side, as its session measures it once a second: exact byte totals at one moment
// of the steady clock. Samples follow each other without a gap (each interval starts where the
// previous one ended), so the bytes of the seconds add up to the total.
struct SecondSample {
    std::chrono::steady_clock::time_point at;
    double elapsed = 0;        // seconds since the side started (listening, or connected)
    double interval = 0;       // seconds since the previous sample (or the side's start)
    std::int64_t total = 0;    // bytes moved since the side started
    std::int64_t bytes = 0;    // bytes moved in the interval: total less the previous sample's
    std::int64_t average = 0;  // bytes per second since the side's counters were last reset
    // Client side: each connection's bytes, in connection order.
    std::vector<std::int64_t> streamTotals;
    // Client side of a test on the wire's extension: each connection's bytes as the server counts
    // them (what it sent on a download, what it received on an upload), from its latest view;
    // empty otherwise.
    std::vector<std::int64_t> peerStreamTotals;
    // Client side, where it reads them: each connection's TCP figures as its own system told them
    // at the sample; empty otherwise.
    std::vector<TcpFigures> streamTcp;
    // ... and as the other end's system told them, from its latest report (a client on the wire's
    // extension whose server tells them); empty otherwise.
    std::vector<TcpFigures> peerStreamTcp;
    // Client side of a test that probes its latency: the round trip of each probe answered in the
    // interval, in milliseconds, in the order the answers came; empty otherwise.
    std::vector<double> probesMs;
    int openStreams = 0;  // connections open at the sample
};
