/*
 * Turns a log's text back into timed byte counts. ReadSpeedLog cuts the text at line feeds and
 * hands each non-empty line to ParseLine, which checks the fixed frame first, then reads the
 * timestamp and the size. A line ends as a sample, as no log line or as refused; the last two are
 * counted and reading goes on, so a damaged line costs only itself. Nothing is kept between calls.
 */
#include "measure/speed_log_line_reader.h"

#include <cstddef>
#include <string>

#include "platform/byte_units.h"

namespace {

// Takes digits only, no sign or space, and sets `value` only on success. Callers ask for at most 4
// digits, so the int cannot overflow.
bool ReadDigits(const std::string& text, std::size_t from, std::size_t count, int* value) {
    if (from + count > text.size()) return false;
    int result = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return true;
}

// "YYYY-MM-DD hh:mm:ss" with every field in its range.
bool ParseTimestamp(const std::string& text, LocalTime* time) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
        return false;
    }
    LocalTime t{};
    if (!ReadDigits(text, 0, 4, &t.year) || !ReadDigits(text, 5, 2, &t.month) || !ReadDigits(text, 8, 2, &t.day) ||
        !ReadDigits(text, 11, 2, &t.hour) || !ReadDigits(text, 14, 2, &t.minute) ||
        !ReadDigits(text, 17, 2, &t.second)) {
        return false;
    }
    // Second 60 is let through for a leap second; LocalSeconds gives 23:59:60 the same value as
    // the next midnight.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 60) {
        return false;
    }
    *time = t;
    return true;
}

// A size text in a message: hostile lines can be megabytes long.
std::string Shown(const std::string& text) {
    constexpr std::size_t kLongest = 40;
    return text.size() <= kLongest ? text : text.substr(0, kLongest) + "...";
}

enum class LineReading { kSample, kNoLine, kRefused };

// One line without its line end: the timestamp, two spaces, the size and "/S". A refused line
// says why in `refusal`.
LineReading ParseLine(const std::string& line, SpeedSample* sample, std::string* refusal) {
    constexpr std::size_t kTimestampLength = 19;
    // At least 24 characters: timestamp, two spaces, one of size and "/S". Checking this first
    // keeps the positions and lengths below within the line.
    if (line.size() < kTimestampLength + 2 + 1 + 2 || line.compare(kTimestampLength, 2, "  ") != 0 ||
        line.compare(line.size() - 2, 2, "/S") != 0) {
        return LineReading::kNoLine;
    }
    LocalTime time{};
    double bytes = 0;
    const std::string size = line.substr(kTimestampLength + 2, line.size() - kTimestampLength - 4);
    if (!ParseTimestamp(line.substr(0, kTimestampLength), &time) || !ParseSizeText(size, &bytes)) {
        return LineReading::kNoLine;
    }
    // "0.0001KB" comes to 0.1024 bytes and is refused, while "0.50KB" is 512 bytes and passes.
    if (bytes > 0 && bytes < 1) {
        *refusal = Shown(size) + " is more than nothing but less than one byte";
        return LineReading::kRefused;
    }
    sample->time = LocalSeconds(time);
    sample->bytes = bytes;
    return LineReading::kSample;
}

}  // namespace

bool ParseSizeText(const std::string& text, double* bytes) {
    if (text == "0") {
        *bytes = 0;
        return true;
    }
    std::size_t i = 0;
    double whole = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') whole = whole * 10 + (text[i++] - '0');
    // Four whole digits leave room for sizes just below the next unit, such as "1023KB". The
    // digits gather in a double, so even a very long run cannot overflow before it is rejected
    // here.
    if (i == 0 || i > 4) return false;
    double fraction = 0;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        double scale = 0.1;
        const std::size_t start = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            fraction += (text[i++] - '0') * scale;
            scale /= 10;
        }
        if (i == start) return false;
    }
    // The unit must match the whole rest of the text, so anything after it makes the size
    // unreadable.
    const std::string unit = text.substr(i);
    for (int i = 0; i < kByteUnitCount; ++i) {
        if (unit == kByteUnits[i]) {
            // Plain bytes are whole numbers.
            if (i == 0 && fraction != 0) return false;
            *bytes = (whole + fraction) * static_cast<double>(ByteUnitSize(i));
            return true;
        }
    }
    return false;
}

std::int64_t LocalSeconds(const LocalTime& time) {
    // Days since 1970-01-01 of the proleptic Gregorian calendar (the civil-from-days inverse).
    const std::int64_t year = time.year - (time.month <= 2 ? 1 : 0);
    // Division truncates towards zero, so negative years are shifted first: year -1, from January
    // of year 0, falls in era -1 as year 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Years are counted from March, which puts the leap day last, so month lengths follow one
    // formula: 5 March gives (0 + 2) / 5 + 5 - 1 = 4.
    const std::int64_t dayOfYear = (153 * (time.month + (time.month > 2 ? -3 : 9)) + 2) / 5 + time.day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 2024-03-05: era 5, year 24 of it, day 8770 of the era, so 730485 + 8770 - 719468 = 19787
    // days.
    const std::int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

SpeedLogReading ReadSpeedLog(const std::string& text) {
    SpeedLogReading reading;
    std::size_t start = 0;
    std::size_t lineNumber = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Empty lines are counted too, so that the number in a refusal matches the line's place in
        // the file.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        SpeedSample sample{};
        std::string refusal;
        switch (ParseLine(line, &sample, &refusal)) {
            case LineReading::kSample:
                reading.samples.push_back(sample);
                break;
            case LineReading::kRefused:
                if (reading.firstRefusal.empty()) {
                    reading.firstRefusal = "line " + std::to_string(lineNumber) + ": " + refusal;
                }
                ++reading.unreadable;
                break;
            case LineReading::kNoLine:
                ++reading.unreadable;
                break;
        }
    }
    return reading;
}
