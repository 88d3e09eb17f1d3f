/*
 * Turns the text of a run's JSON records, one to a line, into the series a chart draws. Each line
 * is parsed on its own, so a broken one adds to the unreadable count and costs nothing of its
 * neighbours. A "second" record gives a speed sample and perhaps a latency point, an "idle" record
 * sets the idle phase, and a record of another type is passed over without being counted. Points
 * are added in the order of the lines; nothing sorts them.
 */
#include "report/run_json_chart.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "measure/speed_log_line_reader.h"
#include "platform/local_time.h"

namespace {

// The local wall-clock second of an ISO 8601 time as the report writes it
// ("2027-01-03T21:21:26.452+00:00"): its date and time of day, its offset left aside.
bool ParseIsoSecond(const std::string& text, std::int64_t* seconds) {
    LocalTime time{};
    char separator = 0;
    // Seven conversions must succeed, so a bare date fails. What follows the seconds is not looked
    // at: "21:21:26.452+00:00" is read as 21:21:26.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &time.year, &time.month, &time.day, &separator,
                    &time.hour, &time.minute, &time.second) != 7 ||
        separator != 'T')
        return false;
    // Second 60 is let through, as a leap second is written so.
    if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 || time.hour > 23 || time.minute > 59 ||
        time.second > 60 || time.year < 1)
        return false;
    *seconds = LocalSeconds(time);
    return true;
}

bool Number(const nlohmann::json& value, double* number) {
    if (!value.is_number()) return false;
    *number = value.get<double>();
    // A missing key reaches this function as the null its callers give as default, so it fails
    // like a value of the wrong type.
    return std::isfinite(*number);
}

}  // namespace

bool LooksLikeJsonLines(const std::string& text) {
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        return c == '{';
    }
    return false;
}

RunJsonReading ReadRunJson(const std::string& text) {
    RunJsonReading reading;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // After a last line without a line feed this is past the end of the text, which ends the
        // loop.
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // With exceptions turned off a syntax error gives a discarded value, which is not an
        // object and is counted just below.
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object()) {
            ++reading.unreadable;
            continue;
        }
        const auto type = record.find("type");
        if (type == record.end() || !type->is_string()) {
            ++reading.unreadable;
            continue;
        }
        std::int64_t at = 0;
        const auto time = record.find("time");
        const bool timed = time != record.end() && time->is_string() && ParseIsoSecond(time->get<std::string>(), &at);
        if (*type == "second") {
            // The sample's speed is bytes over the interval's real length: 3,000,000 bytes in 1.5
            // s are 2,000,000 bytes per second.
            double bytes = 0;
            double interval = 0;
            if (!timed || !Number(record.value("bytes", nlohmann::json()), &bytes) ||
                !Number(record.value("interval", nlohmann::json()), &interval)) {
                ++reading.unreadable;
                continue;
            }
            // The short interval a run ends with is no second of its speed.
            if (interval >= 0.5) reading.series.samples.push_back({at, bytes / interval});
            // Outside the half-second test above, so a short last interval still gives its latency
            // point. A record without a median is no error; it just adds no point.
            const auto latency = record.find("latency");
            double median = 0;
            if (latency != record.end() && latency->is_object() &&
                Number(latency->value("median_ms", nlohmann::json()), &median))
                reading.series.latency.push_back({at, median});
        } else if (*type == "idle") {
            double seconds = 0;
            if (!timed || !Number(record.value("seconds", nlohmann::json()), &seconds) || seconds < 0 ||
                seconds > 3600) {
                ++reading.unreadable;
                continue;
            }
            // The record's time is the end of the phase, and its start is counted back in whole
            // seconds: 2.6 s before 1000 is 997. A later idle record replaces an earlier one.
            reading.series.idleEnd = at;
            reading.series.idleStart = at - static_cast<std::int64_t>(std::llround(seconds));
            double median = 0;
            // -1 marks a phase whose median is not told.
            reading.series.idleMedianMs = Number(record.value("median_ms", nlohmann::json()), &median) ? median : -1;
        }
    }
    return reading;
}
