// A run's seconds and summary as its report writes them: the omitted seconds and the average
// after them, each second's per-stream bytes, the closing interval, and the text summary.
#include "report/run_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/omit_window.h"
#include "tests/report/report_lines_fixture.h"

namespace {

// Seconds of one stream that each move `perSecond` bytes in exactly one second.
std::vector<SecondSample> EvenSeconds(int count, std::int64_t perSecond) {
    // The totals run on from sample to sample: at 1000 bytes a second the third has a total of
    // 3000, and so has its only stream. Tests with several streams replace streamTotals
    // themselves.
    std::vector<SecondSample> seconds;
    for (int i = 1; i <= count; ++i) {
        SecondSample sample;
        sample.elapsed = i;
        sample.interval = 1;
        sample.bytes = perSecond;
        sample.total = perSecond * i;
        sample.average = perSecond;
        sample.streamTotals = {sample.total};
        sample.openStreams = 1;
        seconds.push_back(sample);
    }
    return seconds;
}

// The sample that follows `last`, for runs of one stream: time and bytes are added to the running
// figures, the rest is copied. Half a second with 500 bytes after three seconds of 1000 gives
// elapsed 3.5 and total 3500.
SecondSample After(const SecondSample& last, double interval, std::int64_t bytes) {
    SecondSample next = last;
    next.elapsed += interval;
    next.interval = interval;
    next.bytes = bytes;
    next.total += bytes;
    next.streamTotals = {next.total};
    return next;
}

TEST(OmitWindow, MarksTheOmittedSecondsAndCountsFromTheirEnd) {
    // With omit 2 the first 2000 of 3500 bytes fall away and 1500 count. With omit 3 the window
    // ends exactly with the last full second, which is already enough to have passed, and only the
    // closing 500 bytes count.
    struct Case {
        int omit;
        int seconds;
        std::vector<bool> omitted;
        bool passed;
        std::int64_t countedBytes;  // up to a closing sample half a second after the last
    };
    const Case cases[] = {
        {0, 3, {false, false, false}, true, 3500},
        {1, 3, {true, false, false}, true, 2500},
        {2, 3, {true, true, false}, true, 1500},
        {3, 3, {true, true, true}, true, 500},
        {4, 3, {true, true, true}, false, 0},
    };
    for (const Case& test : cases) {
        OmitWindow window(test.omit);
        const std::vector<SecondSample> seconds = EvenSeconds(test.seconds, 1000);
        std::vector<bool> omitted;
        // The window keeps state from call to call, so the seconds go in once each and in order
        // before Passed or the counted figures are asked for.
        for (const SecondSample& second : seconds) omitted.push_back(window.Second(second));
        EXPECT_EQ(omitted, test.omitted) << "omit " << test.omit;
        EXPECT_EQ(window.Passed(), test.passed) << "omit " << test.omit;
        // A run that never left its omitted seconds has no counted part, so the table's zero for
        // it is not compared.
        if (!test.passed) continue;
        const SecondSample closing = After(seconds.back(), 0.5, 500);
        EXPECT_EQ(window.CountedBytes(closing), test.countedBytes) << "omit " << test.omit;
        // The closing half second belongs to the counted time: with omit 2 that is 3 + 0.5 - 2 =
        // 1.5 seconds.
        EXPECT_DOUBLE_EQ(window.CountedSeconds(closing), test.seconds + 0.5 - std::min(test.omit, test.seconds));
    }
}

ReportOptions JsonOptions(int omitSeconds) {
    ReportOptions options;
    options.json = true;
    options.omitSeconds = omitSeconds;
    return options;
}

// The run moves 5000, 1000, 1000 and, in a closing quarter second, 250 bytes. The records must add
// up to all 7250, while the average sees only what came after the first second.
TEST(RunReport, JsonSecondsAddUpToTheSummaryAndTheAverageLeavesOutTheOmittedSeconds) {
    KeptLines lines;
    RunReport report(SpeedSide::Client, JsonOptions(1), 1, lines);
    std::vector<SecondSample> seconds = EvenSeconds(3, 1000);
    // The first second moves more: slow start over, the average must not see it.
    for (SecondSample& second : seconds) second.total += 4000;
    seconds[0].bytes += 4000;
    // The stream totals are set again to match the raised totals, 5000, 6000 and 7000, because the
    // report works out each second's stream bytes from the growth between them.
    seconds[0].streamTotals = {seconds[0].total};
    seconds[1].streamTotals = {seconds[1].total};
    seconds[2].streamTotals = {seconds[2].total};
    for (const SecondSample& second : seconds) report.Second(second);
    const SecondSample closing = After(seconds.back(), 0.25, 250);
    // Finish writes two records here, the closing interval as one more second and then the
    // summary, which is why five lines follow from three calls of Second.
    report.Finish(closing, RunEnd::kTimeUp, "");

    const std::vector<nlohmann::ordered_json> json = lines.JsonLines();
    ASSERT_EQ(json.size(), 5u) << "three seconds, the closing interval and the summary";
    std::int64_t sum = 0;
    // The closing interval is the fourth record and has to keep the same form as the full seconds.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(json[i]["type"], "second");
        EXPECT_EQ(json[i]["side"], "client");
        EXPECT_EQ(json[i]["omitted"], i == 0) << "second " << i + 1;
        EXPECT_EQ(json[i]["stream_bytes"], nlohmann::ordered_json::array({json[i]["bytes"]}))
            << "a stream's bytes of the second, not its total";
        sum += json[i]["bytes"].get<std::int64_t>();
    }
    EXPECT_EQ(json[0]["bits_per_second"], 5000 * 8);
    EXPECT_EQ(json[3]["interval"], 0.25);
    // A speed is scaled to a full second: 250 bytes in a quarter second are 1000 bytes a second,
    // or 8000 bits.
    EXPECT_EQ(json[3]["bits_per_second"], 250 * 8 * 4);
    const nlohmann::ordered_json& summary = json[4];
    EXPECT_EQ(summary["type"], "summary");
    // The byte count keeps the omitted second's 5000 bytes; only the average leaves them out.
    EXPECT_EQ(summary["bytes"], sum);
    EXPECT_EQ(summary["omitted_seconds"], 1);
    EXPECT_EQ(summary["average_bits_per_second"], 1000 * 8) << "2250 bytes over 2.25 s after the omitted second";
    EXPECT_EQ(summary["end"], "seconds");
    EXPECT_TRUE(summary["error"].is_null());
    // In the summary a stream's figure is its total over the run, 7250, where in a second's record
    // it is that second's bytes alone.
    EXPECT_EQ(summary["stream_bytes"], nlohmann::ordered_json::array({closing.total}));
}

// The run lasts 2.5 seconds with 5 to omit, so no byte counts towards an average. JSON has to say
// so with null instead of a zero speed, and text with a line of its own.
TEST(RunReport, SummaryOfARunThatEndsWithinItsOmittedSecondsHasNoAverage) {
    KeptLines json;
    {
        RunReport report(SpeedSide::Server, JsonOptions(5), 1, json);
        const std::vector<SecondSample> seconds = EvenSeconds(2, 1000);
        for (const SecondSample& second : seconds) report.Second(second);
        report.Finish(After(seconds.back(), 0.5, 10), RunEnd::kReset, "connection reset");
    }
    const nlohmann::ordered_json summary = json.JsonLines().back();
    EXPECT_TRUE(summary["average_bits_per_second"].is_null());
    EXPECT_EQ(summary["end"], "reset");
    // The text handed to Finish comes through unchanged; an empty one becomes null, as the test
    // before this one shows.
    EXPECT_EQ(summary["error"], "connection reset");
    EXPECT_FALSE(summary.contains("stream_bytes")) << "a server's summary has no streams of its own";

    // The same run again as text, now stopped instead of reset.
    KeptLines text;
    ReportOptions options;
    options.omitSeconds = 5;
    RunReport report(SpeedSide::Server, options, 1, text);
    const std::vector<SecondSample> seconds = EvenSeconds(2, 1000);
    for (const SecondSample& second : seconds) report.Second(second);
    report.Finish(After(seconds.back(), 0.5, 10), RunEnd::kStopped, "");
    const std::vector<std::string> lines = text.TextLines();
    ASSERT_GE(lines.size(), 2u);
    // The total is not touched by the omission: two seconds of 1000 bytes and the closing 10.
    EXPECT_EQ(lines[0], "sent 2010 bytes in total");
    EXPECT_EQ(lines[1], "no average: the run ended within the 5 omitted seconds");
    EXPECT_TRUE(text.JsonLines().empty()) << "text seconds are the label's lines, not the report's";
}

TEST(RunReport, TextSummaryTellsAClosedRunAndTheAverageAfterTheOmittedSeconds) {
    KeptLines text;
    ReportOptions options;
    options.inBits = true;
    options.omitSeconds = 1;
    RunReport report(SpeedSide::Client, options, 1, text);
    const std::vector<SecondSample> seconds = EvenSeconds(3, 125000);
    for (const SecondSample& second : seconds) report.Second(second);
    // The run ends on a full second, so the last sample itself is handed in again. Its bytes must
    // not be counted twice: the total stays at 3 times 125000.
    report.Finish(seconds.back(), RunEnd::kClosed, "");
    const std::vector<std::string> lines = text.TextLines();
    ASSERT_GE(lines.size(), 3u);
    // An end by the other side is told first, ahead of the total, so the later lines move down by
    // one.
    EXPECT_EQ(lines[0], "the server closed the connection");
    EXPECT_EQ(lines[1], "received 375000 bytes in total");
    // rfind with position 0 looks at the line's start only, which makes it a prefix test. 125000
    // bytes a second are a million bits, so the figure starts with 1 however it is rounded or its
    // unit written.
    EXPECT_EQ(lines[2].rfind("average 1", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(" over 2.0 s (the first 1 s omitted)"), std::string::npos) << lines[2];
}


// An upload's total is the server's count, and a two-way test's total and average are split by
// way, its downloads first; the omitted seconds are left out of each way's average as of the sum.
TEST(RunReport, TextSummarySaysWhichWayTheBytesWent) {
    struct Case {
        const char* name;
        // The index of the first upload stream; the streams before it are downloads. 0 makes them
        // all uploads, and the TCP tests below use -1 for a plain download.
        int uploadStreamsFrom;
        std::vector<std::int64_t> perSecond;  // each stream's bytes in each second
        std::vector<std::string> lines;
    };
    // Both two-way cases move the same bytes and must read the same, however many streams share a
    // way. In three seconds, 1000 a second down gives 3000 bytes and 8 kbit/s, 3000 a second up
    // gives 9000 bytes and 24 kbit/s.
    const Case cases[] = {
        {"upload", 0, {1000}, {"the server received 3000 bytes in total", "average 8.00 kbit/s over 2.0 s (the first 1 s omitted)"}},
        {"two-way",
         1,
         {1000, 3000},
         {"received 12000 bytes in total: 3000 downloaded, 9000 uploaded (the server's count)",
          "average 32.0 kbit/s over 2.0 s (the first 1 s omitted): download 8.00 kbit/s, upload 24.0 kbit/s"}},
        {"two-way of two streams each",
         2,
         {500, 500, 1000, 2000},
         {"received 12000 bytes in total: 3000 downloaded, 9000 uploaded (the server's count)",
          "average 32.0 kbit/s over 2.0 s (the first 1 s omitted): download 8.00 kbit/s, upload 24.0 kbit/s"}},
    };
    for (const Case& test : cases) {
        KeptLines text;
        ReportOptions options;
        options.inBits = true;
        options.omitSeconds = 1;
        options.uploadStreamsFrom = test.uploadStreamsFrom;
        RunReport report(SpeedSide::Client, options, 1, text);
        // The sample's own total has to be the sum over its streams, or the split by way would not
        // add up to it.
        std::int64_t each = 0;
        for (std::int64_t bytes : test.perSecond) each += bytes;
        std::vector<SecondSample> seconds = EvenSeconds(3, each);
        for (SecondSample& second : seconds) {
            // The single stream EvenSeconds put in makes way for one running total per stream: for
            // {1000, 3000} the second sample holds 2000 and 6000.
            second.streamTotals.clear();
            for (std::int64_t bytes : test.perSecond) second.streamTotals.push_back(bytes * static_cast<std::int64_t>(second.elapsed));
            report.Second(second);
        }
        report.Finish(seconds.back(), RunEnd::kTimeUp, "");
        const std::vector<std::string> lines = text.TextLines();
        // Taking the first two lines below needs at least two; fewer would run past the vector's
        // end.
        ASSERT_GE(lines.size(), 2u) << test.name;
        // Only the total and the average are compared, so lines after them do not matter to this
        // test.
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), test.lines) << test.name;
    }
}
}  // namespace

namespace {

// The minimum round trip is set to half the current one, so the expected lines follow from one
// number: 212000 us reads as RTT 212 ms with a minimum of 106 ms.
TcpFigures SenderOf(std::uint64_t retransmits, std::uint32_t rttUs, std::uint32_t windowBytes) {
    TcpFigures figures;
    figures.told = true;
    figures.retransmittedSegments = retransmits;
    figures.rttUs = rttUs;
    figures.minRttUs = rttUs / 2;
    figures.congestionWindowBytes = windowBytes;
    figures.congestionControl = "reno";
    return figures;
}

// A receiver's round trip goes into receiveRttUs, not the sender's rttUs, so a report that read
// the wrong field would miss it.
TcpFigures ReceiverOf(std::uint32_t rttUs, std::uint32_t outOfOrder) {
    TcpFigures figures;
    figures.told = true;
    figures.receiveRttUs = rttUs;
    figures.outOfOrderSegments = outOfOrder;
    return figures;
}

// The text summary tells each way's sender and receiver, its streams taken together, and says
// when a sender's figures are not there and why; a figure no system told is left out.
TEST(RunReport, TextSummaryTellsEachWaysTcpFigures) {
    // Figures that were told but hold no values: the case that uses them expects no receiver line
    // at all, not a line of zeros.
    TcpFigures quiet;
    quiet.told = true;
    struct Case {
        const char* name;
        int uploadStreamsFrom;
        // Both lists are indexed by stream: own is what this machine saw of it, peer what the
        // server saw. For a download the sender's figures are thus in peer, for an upload in own.
        // An empty peer means the server sent none.
        std::vector<TcpFigures> own;
        std::vector<TcpFigures> peer;
        std::vector<std::string> lines;
    };
    // Streams of one way are merged: round trips of 2000 and 4000 us average to 3 ms, while 3 and
    // 1 segments out of order add up to 4. Missing sender figures are explained in one of two
    // ways, depending on whether peer is empty or holds an entry that was not told.
    const Case cases[] = {
        {"a plain download",
         -1,
         {ReceiverOf(2000, 3), ReceiverOf(4000, 1)},
         {},
         {"download sender (the server): no TCP figures, a plain download carries none (--upload, --bidir and "
          "--rate tests get them)",
          "download receiver (this machine): RTT 3 ms, 4 segments out of order"}},
        {"a two-way test",
         1,
         {ReceiverOf(250, 0), SenderOf(1, 1500, 20000)},
         {SenderOf(7, 212000, 10000), ReceiverOf(40, 1)},
         {"download sender (the server, reno): 7 retransmits, RTT 212 ms (minimum 106 ms), congestion window "
          "9.76KB",
          "download receiver (this machine): RTT 0.25 ms, 0 segments out of order",
          "upload sender (this machine, reno): 1 retransmit, RTT 1.5 ms (minimum 0.75 ms), congestion window "
          "19.5KB",
          "upload receiver (the server): RTT 0.04 ms, 1 segment out of order"}},
        {"an upload to a server whose system tells nothing",
         0,
         {SenderOf(0, 900, 5000)},
         {TcpFigures{}},
         {"upload sender (this machine, reno): 0 retransmits, RTT 0.9 ms (minimum 0.45 ms), congestion window "
          "4.88KB"}},
        {"a paced download whose server tells nothing, to a client whose system tells only some",
         -1,
         {quiet},
         {TcpFigures{}},
         {"download sender (the server): no TCP figures, its system does not tell them"}},
    };
    for (const Case& test : cases) {
        KeptLines text;
        ReportOptions options;
        options.uploadStreamsFrom = test.uploadStreamsFrom;
        RunReport report(SpeedSide::Client, options, 1, text);
        SecondSample end = EvenSeconds(1, 1000).back();
        // One total per stream, so the sample has as many streams as it has TCP figures and the
        // split at uploadStreamsFrom falls in the same place for both.
        end.streamTotals.assign(test.own.size(), 1000);
        end.streamTcp = test.own;
        end.peerStreamTcp = test.peer;
        // No second was reported before, so the figures in the summary come from this closing
        // sample alone.
        report.Finish(end, RunEnd::kTimeUp, "");
        std::vector<std::string> tcp;
        for (const std::string& line : text.TextLines()) {
            // Picks out the TCP lines by the wording they share, leaving the total and the average
            // to the other tests.
            if (line.find(" sender (") != std::string::npos || line.find(" receiver (") != std::string::npos)
                tcp.push_back(line);
        }
        // The whole list is compared, so a line that should have been left out fails as surely as
        // a missing one.
        EXPECT_EQ(tcp, test.lines) << test.name;
    }
}

// As text each second of a client's test is followed by one line of its senders' figures: the
// segments retransmitted in that second, the round trip and the congestion window.
TEST(RunReport, EachTextSecondTellsTheSendersFigures) {
    struct Case {
        const char* name;
        int uploadStreamsFrom;
        std::vector<TcpFigures> own;
        std::vector<TcpFigures> peer;
        // Empty where no sender's figures are at hand: the report then writes nothing for a
        // second.
        std::vector<std::string> lines;  // after the first second, after the second
    };
    // Retransmits are a running count in the samples but are told per second. The download goes
    // from 5 to 8 and reads 5, then 3; the upload stays at 2 and reads 2, then 0. Round trip and
    // window are shown as they stand, with 8192 bytes written as 8.00KB.
    const Case cases[] = {
        {"a plain download: no sender's figures", -1, {ReceiverOf(100, 0)}, {}, {}},
        {"a two-way test",
         1,
         {ReceiverOf(100, 0), SenderOf(2, 900, 4096)},
         {SenderOf(5, 20000, 8192), ReceiverOf(100, 0)},
         {"tcp: download 5 retransmits, RTT 20 ms, congestion window 8.00KB; upload 2 retransmits, RTT 0.9 ms, "
          "congestion window 4.00KB",
          "tcp: download 3 retransmits, RTT 20 ms, congestion window 8.00KB; upload 0 retransmits, RTT 0.9 ms, "
          "congestion window 4.00KB"}},
    };
    for (const Case& test : cases) {
        KeptLines text;
        ReportOptions options;
        options.uploadStreamsFrom = test.uploadStreamsFrom;
        RunReport report(SpeedSide::Client, options, 1, text);
        std::vector<SecondSample> seconds = EvenSeconds(2, 1000);
        for (SecondSample& second : seconds) {
            second.streamTotals.assign(test.own.size(), 1000);
            second.streamTcp = test.own;
            second.peerStreamTcp = test.peer;
        }
        // The server's download retransmitted 3 more segments in the second second.
        if (!seconds[1].peerStreamTcp.empty()) seconds[1].peerStreamTcp[0].retransmittedSegments = 8;
        // Finish is not called, so the kept lines are those the seconds wrote and no summary has
        // to be filtered out.
        for (const SecondSample& second : seconds) report.Second(second);
        EXPECT_EQ(text.TextLines(), test.lines) << test.name;
    }
}

}  // namespace
