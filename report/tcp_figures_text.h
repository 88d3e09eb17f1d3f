#pragma once
#include <string>
#include <vector>

#include "measure/second_sample.h"

// The text summary's TCP figures of a client's test: for each direction, a line for its sender and
// one for its receiver (the streams of the direction taken together: retransmissions and windows
// summed, round trips averaged, the minimum the least), each figure only where a system told it.
// A sender whose figures nobody told is said to be so, and why. Streams from uploadsFrom on are
// uploads (none when negative); the client's own socket sends an upload and receives a download.
std::vector<std::string> TcpSummaryLines(const SecondSample& end, int uploadsFrom);

// The compact line of one second, after its label: each direction's sender's segments
// retransmitted in the second (`before` is the sample at its start), round trip and congestion
// window; empty when no sender's figures were told.
std::string TcpSecondLine(const SecondSample& now, const SecondSample& before, int uploadsFrom);
