/*
 * Writes a snapshot of the server's counters in the Prometheus text format. MetricsText goes
 * through the metrics one family at a time: Family writes the two header lines, then Sample adds a
 * line for each value. It keeps no state, so the same snapshot gives the same text.
 */
#include "report/metrics_text.h"

#include <cstdio>

namespace {

// Goes before the program's own metrics; the process_ ones at the end go without it.
constexpr const char* kPrefix = "zanthe_speedtest_";

// Call it once for each name, before that name's samples, as the format wants the header lines
// first. The help text is written unescaped, so it must hold no backslash or line break.
void Family(std::string& text, const std::string& name, const char* type, const char* help) {
    text += "# HELP " + name + " " + help + "\n";
    text += "# TYPE " + name + " " + type + "\n";
}

// `labels` is the finished text between the braces, with its values already escaped: a="b" gives
// name{a="b"} 1. When it is empty the braces are left out too.
void Sample(std::string& text, const std::string& name, const std::string& labels, const std::string& value) {
    text += name;
    if (!labels.empty()) text += "{" + labels + "}";
    text += " " + value + "\n";
}

std::string Whole(std::uint64_t value) { return std::to_string(value); }

// Enough digits that a counter of CPU seconds never appears to go back between scrapes.
std::string Decimal(double value) {
    // Six decimals always: 1234.5 becomes "1234.500000".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

// The reason's name as a label value, without the "refused_" that the refused family's name says.
std::string RefusalName(ClientEnd end) {
    const std::string name = ClientEndName(end);
    const std::string refused = "refused_";
    // "refused_full" would become "full"; a name without the prefix, or shorter than it, is
    // returned whole.
    return name.compare(0, refused.size(), refused) == 0 ? name.substr(refused.size()) : name;
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// A family's samples must stay together under its header, so a new value belongs beside its
// family, not at the end.
std::string MetricsText(const MetricsSnapshot& snapshot) {
    const std::string p = kPrefix;
    std::string text;

    Family(text, p + "build_info", "gauge", "The program's version; always 1.");
    // The information is in the label; the value is fixed so that the line is still a valid
    // sample.
    Sample(text, p + "build_info", "version=\"" + EscapeLabelValue(snapshot.version) + "\"", "1");

    Family(text, p + "sent_bytes_total", "counter", "Bytes sent to clients since the server started listening.");
    Sample(text, p + "sent_bytes_total", "", std::to_string(snapshot.sentBytes));
    Family(text, p + "received_bytes_total", "counter",
           "Payload bytes received from uploading clients since the server started listening.");
    Sample(text, p + "received_bytes_total", "", std::to_string(snapshot.receivedBytes));
    Family(text, p + "retransmitted_segments_total", "counter",
           "TCP segments retransmitted to clients, as the system counts them, read once a second per client.");
    Sample(text, p + "retransmitted_segments_total", "", Whole(snapshot.retransmittedSegments));

    Family(text, p + "connections_open", "gauge", "Client connections open now.");
    Sample(text, p + "connections_open", "", std::to_string(snapshot.openConnections));

    Family(text, p + "connections_accepted_total", "counter", "Client connections accepted.");
    Sample(text, p + "connections_accepted_total", "", Whole(snapshot.accepted));

    Family(text, p + "connections_ended_total", "counter", "Accepted client connections that ended, by reason.");
    // `ended` is indexed by ClientEnd and holds refusals as well. This loop and the next divide it
    // by IsRefusal, so each reason lands in exactly one family. Zeros are written too, which gives
    // each series a starting point before its first event.
    for (std::size_t i = 0; i < kClientEndCount; ++i) {
        const ClientEnd end = static_cast<ClientEnd>(i);
        if (IsRefusal(end)) continue;
        Sample(text, p + "connections_ended_total", "reason=\"" + EscapeLabelValue(ClientEndName(end)) + "\"",
               Whole(snapshot.ended[i]));
    }

    Family(text, p + "connections_refused_total", "counter", "Client connections closed at their accept, by reason.");
    for (std::size_t i = 0; i < kClientEndCount; ++i) {
        const ClientEnd end = static_cast<ClientEnd>(i);
        if (!IsRefusal(end)) continue;
        Sample(text, p + "connections_refused_total", "reason=\"" + EscapeLabelValue(RefusalName(end)) + "\"",
               Whole(snapshot.ended[i]));
    }

    // The standard process collector's names, so that common dashboards find them.
    if (snapshot.hasCpuSeconds) {
        // Left out when the figure could not be had: a 0 in its place would look like a counter
        // that started over.
        Family(text, "process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
        Sample(text, "process_cpu_seconds_total", "", Decimal(snapshot.cpuSeconds));
    }
    // A gauge has the same need: 0 would read as a real count of open files.
    if (snapshot.hasOpenFiles) {
        Family(text, "process_open_fds", "gauge", "Number of open file descriptors.");
        Sample(text, "process_open_fds", "", std::to_string(snapshot.openFiles));
    }
    return text;
}
