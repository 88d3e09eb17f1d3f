// The mesh's JSON lines read back as a log collector hands them over: prefixes, line ends, lines
// that are no record or a broken one, each pair's latest record, and the most pairs kept.
#include "mesh/mesh_records.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The average and the error go into the JSON unquoted, so a case can pass a number, null or a
// quoted string. Names go between quotes without escaping, so a caller has to pass text that is
// already valid inside a JSON string. The default time, 10:00 UTC, is the instant the cases for
// the latest record are measured against.
std::string Pair(const std::string& from, const std::string& to, const std::string& average,
                 const std::string& end = "seconds", const std::string& error = "null",
                 const std::string& time = "2026-12-17T10:00:00.000+00:00") {
    // Each raw piece stops just inside a quote, so the value lands between quotes. Pair("a", "b",
    // "1") ends in "average_bits_per_second": 1, "end": "seconds", "error": null}.
    return R"({"type": "pair", "time": ")" + time + R"(", "from": ")" + from + R"(", "to": ")" + to +
           R"(", "average_bits_per_second": )" + average + R"(, "end": ")" + end + R"(", "error": )" + error + "}";
}

// Both counts at 0 mean that the line was passed over without a trace, which is different from
// being counted as malformed.
struct LineCase {
    const char* what;
    std::string line;
    int pairs;       // records taken from the line: 0 or 1
    long malformed;  // lines counted as malformed: 0 or 1
};

// The cases fix where passing over ends and malformed begins. Text without an object, or an object
// of an unknown or absent type, is ignored. An object that does not parse, or a known type with
// missing or unusable fields, is counted. The limits are tested from both sides: a name of 1024
// bytes is taken and one of 1025 refused, an average of 1e15 is taken and 1e308 refused.
const std::vector<LineCase>& LineCases() {
    static const std::vector<LineCase> cases = {
        {"a pair", Pair("a", "b", "940000000"), 1, 0},
        {"kubectl --prefix", "[pod/mesh-a/mesh] " + Pair("a", "b", "1"), 1, 0},
        {"a collector's time stamp", "2026-12-17T10:00:00.123Z stdout F " + Pair("a", "b", "1"), 1, 0},
        {"a Windows line end", Pair("a", "b", "1") + "\r", 1, 0},
        {"a pair without an average (not reached)", Pair("a", "b", "null", "unreachable"), 1, 0},
        {"an average of a petabit a second", Pair("a", "b", "1e15"), 1, 0},
        {"a name of 1024 bytes", Pair(std::string(1024, 'n'), "b", "1"), 1, 0},
        {"text of the program's own", "listening on port 48479", 0, 0},
        {"an empty line", "", 0, 0},
        {"another type of record", R"({"type": "summary", "from": "a"})", 0, 0},
        {"a record without a type", R"({"from": "a", "to": "b"})", 0, 0},
        {"a broken object", R"({"type": "pair", "from": "a")", 0, 1},
        {"no object after the prefix", "[pod/x/mesh] {nope}", 0, 1},
        {"a pair without its fields", R"({"type": "pair", "from": "a", "to": "b"})", 0, 1},
        {"a negative average", Pair("a", "b", "-1"), 0, 1},
        {"an average beyond any link", Pair("a", "b", "1e308"), 0, 1},
        {"an average as text", Pair("a", "b", "\"fast\""), 0, 1},
        {"an empty name", Pair("", "b", "1"), 0, 1},
        {"a name of 1025 bytes", Pair("a", std::string(1025, 'n'), "1"), 0, 1},
        {"an end that is no text",
         R"({"type": "pair", "from": "a", "to": "b", "end": 1, "average_bits_per_second": 1})", 0, 1},
        {"a summary without its addresses", R"({"type": "mesh_summary", "round": 1})", 0, 1},
        {"a summary whose addresses are no list", R"({"type": "mesh_summary", "from": "a", "self": "10.0.0.1"})", 0, 1},
    };
    return cases;
}

TEST(MeshRecordReader, EachLineIsAPairNothingOrMalformed) {
    for (const LineCase& test : LineCases()) {
        // A reader adds up pairs and counts over its lines, so each case needs a fresh one.
        MeshRecordReader reader;
        reader.Line(test.line);
        EXPECT_EQ(static_cast<int>(reader.Pairs().size()), test.pairs) << test.what;
        EXPECT_EQ(reader.Malformed(), test.malformed) << test.what;
        // Overflow counts pairs dropped for want of room; a refused line must not show up there.
        EXPECT_EQ(reader.Overflow(), 0) << test.what;
    }
}

struct FailedCase {
    const char* what;
    std::string line;
    bool failed;
};

// One of three signs is enough: a null average, an error that is not null, or an end of
// unreachable, error or reset. The other two may look healthy, as in the reset case with average 1
// and no error. An end of server_closed is not a failure.
TEST(MeshRecordReader, APairFailsWithoutAnAverageWithAnErrorOrABrokenEnd) {
    const FailedCase cases[] = {
        {"reached to the end", Pair("a", "b", "1", "seconds"), false},
        {"stopped by the server", Pair("a", "b", "1", "server_closed"), false},
        {"no average", Pair("a", "b", "null", "seconds"), true},
        {"an error", Pair("a", "b", "1", "seconds", "\"timed out\""), true},
        {"unreachable", Pair("a", "b", "1", "unreachable"), true},
        {"an error end", Pair("a", "b", "1", "error"), true},
        {"reset", Pair("a", "b", "1", "reset"), true},
    };
    for (const FailedCase& test : cases) {
        MeshRecordReader reader;
        reader.Line(test.line);
        // Stops the test here, because the next line would otherwise index an empty list.
        ASSERT_EQ(reader.Pairs().size(), 1u) << test.what;
        EXPECT_EQ(reader.Pairs()[0].failed, test.failed) << test.what;
    }
}

TEST(MeshRecordReader, KeepsEveryFieldOfAPair) {
    MeshRecordReader reader;
    // The time has to come back as the text it was, offset included, not converted to UTC. The
    // average ends in .5, which a double holds exactly, so the comparison below can be for
    // equality.
    reader.Line(
        Pair("节点-a", "10.0.0.2", "940000000.5", "reset", "\"connection reset\"", "2026-12-17T17:30:12.123+08:00"));
    ASSERT_EQ(reader.Pairs().size(), 1u);
    const PairRecord& record = reader.Pairs()[0];
    EXPECT_EQ(record.from, "节点-a");
    EXPECT_EQ(record.to, "10.0.0.2");
    EXPECT_EQ(record.end, "reset");
    EXPECT_EQ(record.error, "connection reset");
    EXPECT_EQ(record.time, "2026-12-17T17:30:12.123+08:00");
    EXPECT_TRUE(record.hasAverage);
    EXPECT_EQ(record.averageBitsPerSecond, 940000000.5);
}

struct LatestCase {
    const char* what;
    const char* laterTime;  // the time of the second record of the pair (the first's is 10:00 UTC)
    bool secondWins;
};

// Stamps are compared as instants, not as text: 06:00 at -05:00 is 11:00 UTC and beats 10:00,
// while 17:00 at +08:00 is 09:00 UTC and loses. On a tie, such as 18:00 at +08:00, or when a stamp
// has no offset or is empty, the order of the lines decides and the later one wins.
TEST(MeshRecordReader, EachPairKeepsItsLatestRecord) {
    const LatestCase cases[] = {
        {"a later instant", "2026-12-17T10:05:00.000+00:00", true},
        {"an earlier instant", "2026-12-17T09:00:00.000+00:00", false},
        {"a later instant that sorts first as text", "2026-12-17T06:00:00.000-05:00", true},
        {"an earlier instant that sorts last as text", "2026-12-17T17:00:00.000+08:00", false},
        {"the same instant in another offset: the later line", "2026-12-17T18:00:00.000+08:00", true},
        {"a stamp without an offset: the later line", "2026-12-17T09:00:00.000", true},
        {"no stamp: the later line", "", true},
    };
    for (const LatestCase& test : cases) {
        MeshRecordReader reader;
        reader.Line(Pair("a", "b", "1000"));
        reader.Line(Pair("a", "c", "1000"));
        // Only this record is a failure, so the failed flag tells which of the two was kept. The a
        // -> c record between them shows that a newer record takes the old one's place instead of
        // moving to the end.
        reader.Line(Pair("a", "b", "null", "unreachable", "\"timed out\"", test.laterTime));
        ASSERT_EQ(reader.Pairs().size(), 2u) << test.what;
        // The pairs stay in the order they first appeared.
        EXPECT_EQ(reader.Pairs()[0].to, "b") << test.what;
        EXPECT_EQ(reader.Pairs()[1].to, "c") << test.what;
        EXPECT_EQ(reader.Pairs()[0].failed, test.secondWins) << test.what;
    }
}

// Summaries feed SelfAddresses and leave the pairs alone. Unusable entries inside a self list are
// dropped one by one and do not make the line malformed.
TEST(MeshRecordReader, ASummaryNamesTheNodesOwnAddresses) {
    MeshRecordReader reader;
    reader.Line(R"({"type": "mesh_summary", "from": "a", "self": ["10.0.0.1", "127.0.0.1"]})");
    reader.Line(R"({"type": "mesh_summary", "from": "b", "self": ["10.0.0.9"]})");
    // The latest summary of a node replaces its addresses; entries that are no name are left out.
    reader.Line(R"({"type": "mesh_summary", "from": "b", "self": ["10.0.0.2", "", 7, null]})");
    const std::map<std::string, std::vector<std::string>> expected = {{"a", {"10.0.0.1", "127.0.0.1"}},
                                                                      {"b", {"10.0.0.2"}}};
    EXPECT_EQ(reader.SelfAddresses(), expected);
    EXPECT_TRUE(reader.Pairs().empty());
    EXPECT_EQ(reader.Malformed(), 0);
}

TEST(MeshRecordReader, ReadsAStreamLineByLine) {
    // 65536 bytes. The last-line case adds one x to it and holds no brace, so as a short line it
    // would be passed over as plain text; it is counted as malformed for its length alone.
    const std::string longest(64 * 1024, 'x');
    const struct {
        const char* what;
        std::string text;
        std::size_t pairs;
        long malformed;
    } cases[] = {
        {"lines with their ends", Pair("a", "b", "1") + "\n" + Pair("b", "a", "1") + "\n", 2, 0},
        {"a last line without its end", Pair("a", "b", "1") + "\n" + Pair("b", "a", "1"), 2, 0},
        {"Windows line ends", Pair("a", "b", "1") + "\r\n" + Pair("b", "a", "1") + "\r\n", 2, 0},
        {"a line beyond the longest is malformed, the next is read",
         Pair("a", "b", "1") + "\n{" + longest + "}\n" + Pair("b", "a", "1") + "\n", 2, 1},
        {"a last line beyond the longest", Pair("a", "b", "1") + "\n" + longest + "x", 1, 1},
        {"nothing", "", 0, 0},
    };
    for (const auto& test : cases) {
        std::istringstream in(test.text);
        MeshRecordReader reader;
        reader.Read(in);
        EXPECT_EQ(reader.Pairs().size(), test.pairs) << test.what;
        EXPECT_EQ(reader.Malformed(), test.malformed) << test.what;
    }
}

// These records carry neither a time nor an error, and are still taken.
TEST(MeshRecordReader, KeepsAtMostHalfAMillionPairs) {
    constexpr int kMostPairs = 500000;
    std::string lines;
    // The longest line built here is 86 bytes with its newline, so 90 a line avoids regrowing the
    // string. The 2 covers the pair beyond the limit and the final update of n0.
    lines.reserve(static_cast<std::size_t>(kMostPairs + 2) * 90);
    // The bound is inclusive on purpose: n0 to n500000 are 500001 different pairs, one more than
    // fit.
    for (int i = 0; i <= kMostPairs; ++i)
        lines += R"({"type":"pair","from":"n)" + std::to_string(i) +
                 R"(","to":"x","end":"seconds","average_bits_per_second":1})"
                 "\n";
    // A pair already held is still updated when the report is full.
    lines += R"({"type":"pair","from":"n0","to":"x","end":"reset","average_bits_per_second":1})"
             "\n";
    std::istringstream in(lines);
    MeshRecordReader reader;
    reader.Read(in);
    EXPECT_EQ(reader.Pairs().size(), static_cast<std::size_t>(kMostPairs));
    // Only n500000 overflows. The second n0 record finds its pair already held and needs no new
    // place.
    EXPECT_EQ(reader.Overflow(), 1);
    // The pairs that came first stay, so the last one held is n499999; a newcomer does not push
    // out an older pair.
    EXPECT_EQ(reader.Pairs().back().from, "n" + std::to_string(kMostPairs - 1));
    // The first n0 record ended in seconds, so a failure here can only come from the reset line at
    // the end.
    EXPECT_TRUE(reader.Pairs().front().failed);
}

}  // namespace
