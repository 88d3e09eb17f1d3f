#pragma once
#include <nlohmann/json.hpp>

#include "measure/tcp_figures.h"

// A connection's TCP figures as JSON objects, one for each end's part: every figure under its key,
// null where the system did not tell it (or null for the whole object, from a system that told
// nothing).
//
// The sending end's: retransmissions, round trips, windows, delivery rate and congestion control.
// For a second, `before` is the same end's figures at the second's start (null when none were told
// then), and the counters also give what the second added: the segments retransmitted in it, and
// the shares of it (in percent) in which the sender was busy and held back by the peer's receive
// window, its send buffer or the congestion window (null without a start to count from). The
// summary's (second false) has the totals only.
nlohmann::ordered_json TcpSenderJson(const TcpFigures& now, const TcpFigures* before, double intervalSeconds,
                                     bool second);
// The receiving end's: its own round-trip estimate and the out-of-order arrivals it took.
nlohmann::ordered_json TcpReceiverJson(const TcpFigures& now);
