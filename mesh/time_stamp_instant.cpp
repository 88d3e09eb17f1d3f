/*
 * Reads a time stamp strictly from left to right and turns it into seconds and nanoseconds since
 * 1970 in UTC, so that stamps with different offsets can be compared. ReadTimeStamp checks the
 * fields' ranges before the calendar functions use them, and writes the result only once the whole
 * text has been accepted.
 */
#include "mesh/time_stamp_instant.h"

#include <cstddef>

namespace {

// A cursor over the text: a successful read moves `at_` forward, a failed one leaves it, so the
// caller can try another form at the same spot. It holds only a view, so the text must outlive it.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // A number of exactly `digits` digits.
    bool Number(std::size_t digits, int* value) {
        // `at_` never passes the end, so the subtraction cannot wrap.
        if (text_.size() - at_ < digits) return false;
        int result = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = text_[at_ + i];
            if (c < '0' || c > '9') return false;
            result = result * 10 + (c - '0');
        }
        at_ += digits;
        *value = result;
        return true;
    }
    bool Take(char c) {
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool AtDigit() const { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; }
    bool AtEnd() const { return at_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar (eras of 400 years).
long long DaysFromCivil(int year, int month, int day) {
    // Years are counted from March, which puts the leap day at the end: January and February
    // belong to the year before.
    const long long y = year - (month <= 2 ? 1 : 0);
    // Rounds down for a negative year too: January of year 0 gives y = -1 and era -1, where plain
    // division would give 0.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yearOfEra = y - era * 400;
    // Days since 1 March: April gives (153 * 1 + 2) / 5 = 31, the length of March, before the day
    // is added.
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01 the era is 4 and the day of the era 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

bool ReadTimeStamp(std::string_view text, TimeStampInstant* instant) {
    Reader reader(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!reader.Number(4, &year) || !reader.Take('-') || !reader.Number(2, &month) || !reader.Take('-') ||
        !reader.Number(2, &day) || !reader.Take('T') || !reader.Number(2, &hour) || !reader.Take(':') ||
        !reader.Number(2, &minute) || !reader.Take(':') || !reader.Number(2, &second)) {
        return false;
    }
    // The month is tested before DaysInMonth is called with it. A leap second, written as 60, is
    // refused.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return false;
    }
    long nanoseconds = 0;
    if (reader.Take('.')) {
        // Each digit is worth a tenth of the one before: ".12" is 100,000,000 + 20,000,000
        // nanoseconds. A tenth digit is refused rather than cut off.
        long scale = 100000000;
        int digits = 0;
        while (reader.AtDigit()) {
            int digit = 0;
            reader.Number(1, &digit);
            if (++digits > 9) return false;
            nanoseconds += digit * scale;
            scale /= 10;
        }
        if (digits == 0) return false;
    }
    int offsetMinutes = 0;
    if (!reader.Take('Z')) {
        int sign = 1;
        if (reader.Take('-')) {
            sign = -1;
        } else if (!reader.Take('+')) {
            return false;
        }
        int offsetHours = 0;
        int offsetMinute = 0;
        if (!reader.Number(2, &offsetHours)) return false;
        // The result is ignored because the colon is optional: "+0800" and "+08:00" read alike.
        reader.Take(':');
        if (!reader.Number(2, &offsetMinute) || offsetHours > 23 || offsetMinute > 59) return false;
        offsetMinutes = sign * (offsetHours * 60 + offsetMinute);
    }
    if (!reader.AtEnd()) return false;
    // The offset is subtracted to reach UTC: 17:30 at +08:00 is 09:30, and at -05:00 it is 22:30.
    instant->seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                       static_cast<long long>(offsetMinutes) * 60;
    instant->nanoseconds = nanoseconds;
    return true;
}
