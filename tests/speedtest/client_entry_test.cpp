// The decisions a server keeps in each client's entry: what starts a stream and what the
// server's deadlines end, whichever of a connection's events comes first. The deadlines run on
// the timer's thread and the first bytes on a worker thread, so either order happens.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "speedtest/client_book.h"

namespace {

enum class Step { FirstBytes, StartDeadline, StreamDeadline };

const char* StepName(Step step) {
    switch (step) {
        case Step::FirstBytes:
            return "first bytes";
        case Step::StartDeadline:
            return "start deadline";
        case Step::StreamDeadline:
            return "stream deadline";
    }
    return "?";
}

// What each step did: whether it started the stream (first bytes) or ended the connection
// (a deadline).
struct Case {
    std::vector<Step> steps;
    std::vector<bool> took;
    bool started;
    bool hasEnd;
    ClientEnd end;
};

TEST(ClientEntry, AStreamStartsOnlyBeforeTheServerEndedItsConnection) {
    const Case cases[] = {
        // The start message in time: the stream starts, the start deadline then finds it started.
        {{Step::FirstBytes, Step::StartDeadline}, {true, false}, true, false, ClientEnd::Closed},
        // A start message that comes after the start deadline ended the connection starts nothing.
        {{Step::StartDeadline, Step::FirstBytes}, {true, false}, false, true, ClientEnd::NoStartMessage},
        // Later bytes of a started stream start nothing again.
        {{Step::FirstBytes, Step::FirstBytes}, {true, false}, true, false, ClientEnd::Closed},
        // The stream deadline ends a started stream once.
        {{Step::FirstBytes, Step::StreamDeadline, Step::StreamDeadline},
         {true, true, false},
         true,
         true,
         ClientEnd::TimeLimit},
        // Bytes after the time limit neither restart the stream nor change its end.
        {{Step::FirstBytes, Step::StreamDeadline, Step::FirstBytes},
         {true, true, false},
         true,
         true,
         ClientEnd::TimeLimit},
        // The stream deadline ends nothing that never started; the start deadline ends it once.
        {{Step::StreamDeadline, Step::StartDeadline, Step::StartDeadline},
         {false, true, false},
         false,
         true,
         ClientEnd::NoStartMessage},
    };
    const auto now = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        std::string trace;
        ClientEntry entry;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            trace += std::string(trace.empty() ? "" : ", ") + StepName(c.steps[i]);
            bool took = false;
            switch (c.steps[i]) {
                case Step::FirstBytes:
                    took = entry.Start(now);
                    break;
                case Step::StartDeadline:
                    took = entry.EndSilent();
                    break;
                case Step::StreamDeadline:
                    took = entry.EndAtTimeLimit();
                    break;
            }
            EXPECT_EQ(took, c.took[i]) << trace;
        }
        EXPECT_EQ(entry.started, c.started) << trace;
        EXPECT_EQ(entry.hasEnd, c.hasEnd) << trace;
        EXPECT_EQ(entry.ending, c.hasEnd) << trace;
        if (c.hasEnd) {
            EXPECT_EQ(entry.end, c.end) << trace;
        }
    }
}

// The tally of a connection's readings counts each retransmitted segment once, whatever the readings
// skip, and never counts back when a count it was told goes down.
TEST(TcpTally, CountsEachRetransmissionOnceAndTheRoundTripsBounds) {
    TcpTally tally;
    const auto reading = [](std::optional<std::uint64_t> retransmits, std::optional<std::uint32_t> rtt) {
        TcpFigures figures;
        figures.told = true;
        figures.retransmittedSegments = retransmits;
        figures.rttUs = rtt;
        return figures;
    };
    EXPECT_FALSE(tally.Told());
    EXPECT_EQ(tally.Take(reading(3, 400)), 3u) << "those before the first reading count too";
    EXPECT_EQ(tally.Take(reading(3, 100)), 0u);
    EXPECT_EQ(tally.Take(reading(std::nullopt, std::nullopt)), 0u) << "a reading without the figure adds none";
    EXPECT_EQ(tally.Take(reading(10, 700)), 7u);
    EXPECT_EQ(tally.Take(reading(8, std::nullopt)), 0u) << "a count that went down adds none";
    EXPECT_EQ(tally.Take(reading(11, 200)), 1u);
    EXPECT_TRUE(tally.Told());
    EXPECT_EQ(tally.retransmits, std::optional<std::uint64_t>(11));
    EXPECT_EQ(tally.rttSamples, 4u);
    EXPECT_EQ(tally.rttMinUs, 100u);
    EXPECT_EQ(tally.rttMaxUs, 700u);
    EXPECT_EQ(tally.RttMeanUs(), 350u);
}

}  // namespace
