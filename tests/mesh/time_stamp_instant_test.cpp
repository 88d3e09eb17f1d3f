// The instants that records' time stamps name, across offsets from UTC: which of two records is
// the later one.
#include "mesh/time_stamp_instant.h"

#include <gtest/gtest.h>

namespace {

// A row's two stamps must name different instants, because the test checks the order both ways and
// equal ones would fail. Text order does not count: 17:30 at +08:00 is 09:30 UTC, so it comes
// before 10:00 at +00:00.
struct StampPair {
    const char* what;
    const char* earlier;
    const char* later;
};

// Each pair names its earlier instant first, although as text the later one often sorts first.
const StampPair kOrdered[] = {
    {"one offset, one second apart", "2026-12-17T10:00:00.000+00:00", "2026-12-17T10:00:01.000+00:00"},
    {"Beijing's 17:30 is before London's 10:00", "2026-12-17T17:30:00.000+08:00", "2026-12-17T10:00:00.000+00:00"},
    {"New York's 04:00 is after Beijing's 16:30", "2026-12-17T16:30:00.000+08:00", "2026-12-17T04:00:00.000-05:00"},
    {"across midnight and the date", "2026-12-18T01:00:00.000+09:00", "2026-12-17T17:00:00.000+00:00"},
    {"across the year", "2027-01-01T07:59:59.999+08:00", "2026-12-31T19:00:00.000-05:00"},
    {"a millisecond apart in different offsets", "2026-12-17T18:00:00.000+08:00", "2026-12-17T10:00:00.001Z"},
    {"half-hour offsets", "2026-12-17T15:30:00.000+05:30", "2026-12-17T06:30:00.001-03:30"},
    {"an offset without its colon", "2026-12-17T17:30:00.000+0800", "2026-12-17T09:31:00.000+0000"},
    {"fractions of other lengths", "2026-12-17T10:00:00.5Z", "2026-12-17T10:00:00.500000001Z"},
    {"no fraction", "2026-12-17T10:00:00Z", "2026-12-17T10:00:00.001Z"},
    {"a leap day", "2028-02-29T23:59:59.999Z", "2028-03-01T00:00:00.000Z"},
    {"before 1970", "1969-12-31T23:59:59.999Z", "1970-01-01T00:00:00.000Z"},
};

TEST(TimeStampInstant, TheLaterInstantWinsAcrossOffsets) {
    for (const StampPair& pair : kOrdered) {
        TimeStampInstant earlier;
        TimeStampInstant later;
        // A stamp that cannot be read ends the whole test here, so the comparisons below work on
        // instants that were filled in, and later rows go unchecked.
        ASSERT_TRUE(ReadTimeStamp(pair.earlier, &earlier)) << pair.what;
        ASSERT_TRUE(ReadTimeStamp(pair.later, &later)) << pair.what;
        EXPECT_TRUE(earlier < later) << pair.what;
        // The reverse question catches an order that says yes both ways. In the row a millisecond
        // apart both stamps fall in the second 10:00:00 UTC, so the fraction alone has to decide.
        EXPECT_FALSE(later < earlier) << pair.what;
    }
}

TEST(TimeStampInstant, OneMomentInEveryOffsetIsOneInstant) {
    // Taking the offset off gives 10:00 UTC on the 17th for each of these: 18:00 less 8 hours,
    // 05:00 plus 5, midnight of the 18th less 14, and 22:00 of the 16th plus 12.
    const char* const kSame[] = {
        "2026-12-17T10:00:00.250Z",      "2026-12-17T10:00:00.250+00:00", "2026-12-17T18:00:00.250+08:00",
        "2026-12-17T05:00:00.250-05:00", "2026-12-18T00:00:00.250+14:00", "2026-12-16T22:00:00.250-12:00",
    };
    TimeStampInstant first;
    ASSERT_TRUE(ReadTimeStamp(kSame[0], &first));
    // Seconds count from 1970 in UTC: 20804 days of 86400 seconds make 1797465600, and 10 hours
    // add 36000.
    EXPECT_EQ(first.seconds, 1797501600);
    // The fraction is kept apart from the seconds and scaled to nanoseconds, so .250 becomes
    // 250000000.
    EXPECT_EQ(first.nanoseconds, 250000000);
    for (const char* stamp : kSame) {
        TimeStampInstant instant;
        ASSERT_TRUE(ReadTimeStamp(stamp, &instant)) << stamp;
        EXPECT_EQ(instant.seconds, first.seconds) << stamp;
        EXPECT_EQ(instant.nanoseconds, first.nanoseconds) << stamp;
    }
}

TEST(TimeStampInstant, StampsThatNameNoInstant) {
    // The clock fields have strict upper ends: hour 24 is not read as the next midnight, and
    // second 60 is refused even though leap seconds are written that way.
    const char* const kRefused[] = {
        "",
        "yesterday",
        "2026-12-17 10:00:00.000+00:00",   // no T
        "2026-12-17T10:00:00.000",         // no offset: local to which clock?
        "2026-12-17T10:00:00.000+24:00",   // no such offset
        "2026-12-17T10:00:00.000+08:60",
        "2026-12-17T10:00:00.+00:00",      // a point without digits
        "2026-12-17T10:00:00.1234567891Z", // finer than a nanosecond
        "2026-13-01T10:00:00Z",
        "2026-02-29T10:00:00Z",            // no leap year
        "2026-04-31T10:00:00Z",
        "2026-12-17T24:00:00Z",
        "2026-12-17T10:60:00Z",
        "2026-12-17T10:00:60Z",
        "2026-12-17T10:00:00Z trailing",
        "2026-1-17T10:00:00Z",
        "+2026-12-17T10:00:00Z",
    };
    for (const char* stamp : kRefused) {
        TimeStampInstant instant;
        EXPECT_FALSE(ReadTimeStamp(stamp, &instant)) << stamp;
    }
}

}  // namespace
