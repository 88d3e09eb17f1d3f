/*
 * Turns the TCP figures of a sample's streams into readable text, either a compact line for one
 * second or sender and receiver lines for a whole test. WaysOf splits the streams by index into
 * downloads and uploads and picks which vector holds each direction's sending end. Told keeps the
 * entries that carry figures, and Sum, Mean and Least fold those into single optional values, so a
 * figure that no stream has adds no text. A second's retransmissions are instead the difference
 * between two samples.
 */
#include "report/tcp_figures_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "measure/figure_texts.h"

namespace {

std::string Milliseconds(double microseconds) {
    const double ms = microseconds / 1000;
    char text[32];
    std::snprintf(text, sizeof text, ms >= 100 ? "%.0f ms" : "%.3g ms", ms);
    return text;
}

void Add(std::string& line, const std::string& part) { line += (line.empty() ? "" : ", ") + part; }

std::string Counted(double count, const std::string& one, const std::string& many) {
    const auto whole = static_cast<long long>(count);
    return std::to_string(whole) + " " + (whole == 1 ? one : many);
}

// The told figures of one end of a direction's streams.
std::vector<const TcpFigures*> Told(const std::vector<TcpFigures>& figures, std::size_t from, std::size_t to) {
    std::vector<const TcpFigures*> told;
    // The range is counted on the client's own vector, and the peer's may be shorter or empty,
    // hence the second bound.
    for (std::size_t i = from; i < to && i < figures.size(); ++i) {
        if (figures[i].told) told.push_back(&figures[i]);
    }
    return told;
}

// Empty only when no end has the figure, so a known total of 0 still prints as "0 retransmits"
// while an unknown one prints nothing.
template <typename Get>
std::optional<double> Sum(const std::vector<const TcpFigures*>& ends, Get get) {
    std::optional<double> sum;
    for (const TcpFigures* end : ends) {
        if (const auto value = get(*end)) sum = sum.value_or(0) + static_cast<double>(*value);
    }
    return sum;
}

// Divides by the number of ends that have the figure: round trips of 10000 and 20000, with a third
// end lacking one, average 15000.
template <typename Get>
std::optional<double> Mean(const std::vector<const TcpFigures*>& ends, Get get) {
    double sum = 0;
    int count = 0;
    for (const TcpFigures* end : ends) {
        if (const auto value = get(*end)) {
            sum += static_cast<double>(*value);
            ++count;
        }
    }
    return count > 0 ? std::optional<double>(sum / count) : std::nullopt;
}

template <typename Get>
std::optional<double> Least(const std::vector<const TcpFigures*>& ends, Get get) {
    std::optional<double> least;
    for (const TcpFigures* end : ends) {
        if (const auto value = get(*end)) least = std::min(least.value_or(static_cast<double>(*value)), static_cast<double>(*value));
    }
    return least;
}

// Bytes are only a fallback for when no sender counts segments; once one does, senders that know
// only bytes are left out of the total. The minimum round trip appears only beside a mean one.
std::string SenderFigures(const std::vector<const TcpFigures*>& senders) {
    std::string line;
    if (const auto retransmits = Sum(senders, [](const TcpFigures& f) { return f.retransmittedSegments; }))
        Add(line, Counted(*retransmits, "retransmit", "retransmits"));
    else if (const auto bytes = Sum(senders, [](const TcpFigures& f) { return f.retransmittedBytes; }))
        Add(line, ByteSizeText(static_cast<std::int64_t>(*bytes)) + " retransmitted");
    if (const auto rtt = Mean(senders, [](const TcpFigures& f) { return f.rttUs; })) {
        std::string part = "RTT " + Milliseconds(*rtt);
        if (const auto least = Least(senders, [](const TcpFigures& f) { return f.minRttUs; }))
            part += " (minimum " + Milliseconds(*least) + ")";
        Add(line, part);
    }
    if (const auto window = Sum(senders, [](const TcpFigures& f) { return f.congestionWindowBytes; }))
        Add(line, "congestion window " + ByteSizeText(static_cast<std::int64_t>(*window)));
    return line;
}

std::string ReceiverFigures(const std::vector<const TcpFigures*>& receivers) {
    std::string line;
    if (const auto rtt = Mean(receivers, [](const TcpFigures& f) { return f.receiveRttUs; }))
        Add(line, "RTT " + Milliseconds(*rtt));
    if (const auto segments = Sum(receivers, [](const TcpFigures& f) { return f.outOfOrderSegments; }))
        Add(line, Counted(*segments, "segment", "segments") + " out of order");
    else if (const auto bytes = Sum(receivers, [](const TcpFigures& f) { return f.outOfOrderBytes; }))
        Add(line, ByteSizeText(static_cast<std::int64_t>(*bytes)) + " out of order");
    return line;
}

// One direction's streams of a sample and where each end's figures are: the client's own socket
// sends an upload and receives a download, the server's is the other end.
struct Way {
    bool upload = false;
    std::size_t from = 0;
    std::size_t to = 0;
    const std::vector<TcpFigures>* senders = nullptr;
    const std::vector<TcpFigures>* receivers = nullptr;
    std::size_t Streams() const { return to - from; }
};

// The downloads, then the uploads (those from uploadsFrom on; none when it is negative).
std::array<Way, 2> WaysOf(const SecondSample& sample, int uploadsFrom) {
    const std::size_t streams = sample.streamTcp.size();
    // Clamped so that Streams cannot wrap below zero. Of 5 streams, uploadsFrom 2 gives downloads
    // 0 to 1 and uploads 2 to 4, while 9 or a negative value gives 5 downloads and an empty upload
    // range.
    const std::size_t uploads = uploadsFrom >= 0 ? std::min(static_cast<std::size_t>(uploadsFrom), streams) : streams;
    return {Way{false, 0, uploads, &sample.peerStreamTcp, &sample.streamTcp},
            Way{true, uploads, streams, &sample.streamTcp, &sample.peerStreamTcp}};
}

// The first sender with a name speaks for the whole direction; a different algorithm on a later
// stream is not shown.
std::string CongestionControl(const std::vector<const TcpFigures*>& senders) {
    for (const TcpFigures* sender : senders) {
        if (!sender->congestionControl.empty()) return ", " + sender->congestionControl;
    }
    return "";
}

}  // namespace

std::string TcpSecondLine(const SecondSample& now, const SecondSample& before, int uploadsFrom) {
    std::string line;
    for (const Way& way : WaysOf(now, uploadsFrom)) {
        const std::vector<TcpFigures>& senders = *way.senders;
        // Has to be the same end that WaysOf chose as the sender in `now`, or the counts
        // subtracted below would belong to opposite machines.
        const std::vector<TcpFigures>& earlier = way.upload ? before.streamTcp : before.peerStreamTcp;
        const auto told = Told(senders, way.from, way.to);
        if (told.empty()) continue;
        std::string part;
        // Each stream's count since the second's start; a stream without a count then (its first
        // second) counts from its own start.
        std::optional<std::uint64_t> retransmitted;
        for (std::size_t i = way.from; i < way.to && i < senders.size(); ++i) {
            if (!senders[i].told || !senders[i].retransmittedSegments) continue;
            const std::uint64_t total = *senders[i].retransmittedSegments;
            const std::uint64_t start = i < earlier.size() && earlier[i].told && earlier[i].retransmittedSegments
                                            ? *earlier[i].retransmittedSegments
                                            : 0;
            // A stream going from 100 to 120 adds 20. The unsigned subtraction would wrap for a
            // total below its start, so that case adds 0.
            retransmitted = retransmitted.value_or(0) + (total > start ? total - start : 0);
        }
        if (retransmitted) Add(part, Counted(static_cast<double>(*retransmitted), "retransmit", "retransmits"));
        if (const auto rtt = Mean(told, [](const TcpFigures& f) { return f.rttUs; }))
            Add(part, "RTT " + Milliseconds(*rtt));
        if (const auto window = Sum(told, [](const TcpFigures& f) { return f.congestionWindowBytes; }))
            Add(part, "congestion window " + ByteSizeText(static_cast<std::int64_t>(*window)));
        // A told entry may still lack all three figures; skipping it here keeps a bare direction
        // label out of the line.
        if (part.empty()) continue;
        line += (line.empty() ? "tcp: " : "; ") + std::string(way.upload ? "upload " : "download ") + part;
    }
    return line;
}

std::vector<std::string> TcpSummaryLines(const SecondSample& end, int uploadsFrom) {
    std::vector<std::string> lines;
    // Asks only whether the peer's vector has entries, not whether one is told: for a download
    // without figures, an empty vector selects the plain-download explanation below, untold
    // entries the one about the system.
    const bool peerTells = !end.peerStreamTcp.empty();
    for (const Way& way : WaysOf(end, uploadsFrom)) {
        if (way.Streams() == 0) continue;
        const std::string name = way.upload ? "upload" : "download";
        const std::string senderName = way.upload ? "this machine" : "the server";
        const std::string receiverName = way.upload ? "the server" : "this machine";
        const auto senders = Told(*way.senders, way.from, way.to);
        const auto receivers = Told(*way.receivers, way.from, way.to);
        const std::string sent = SenderFigures(senders);
        if (!sent.empty()) {
            lines.push_back(name + " sender (" + senderName + CongestionControl(senders) + "): " + sent);
        } else if (!way.upload && !peerTells) {
            lines.push_back(name + " sender (" + senderName +
                            "): no TCP figures, a plain download carries none (--upload, --bidir and --rate tests "
                            "get them)");
        } else {
            lines.push_back(name + " sender (" + senderName + "): no TCP figures, its system does not tell them");
        }
        const std::string received = ReceiverFigures(receivers);
        if (!received.empty()) lines.push_back(name + " receiver (" + receiverName + "): " + received);
    }
    return lines;
}
