// The matrix of a mesh's pairs: the marks against the median and the tolerance, the columns of
// nodes' own addresses, the most nodes, and the matrix as text and as JSON.
#include "mesh/pair_matrix.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mesh/pair_matrix_json.h"
#include "mesh/pair_matrix_text.h"

namespace {

// Writes no time, so between two records of the same place the order of the lines decides. The
// average and the error are inserted as raw JSON, and names must already be escaped for a JSON
// string.
std::string Pair(const std::string& from, const std::string& to, const std::string& average,
                 const std::string& end = "seconds", const std::string& error = "null") {
    return R"({"type": "pair", "from": ")" + from + R"(", "to": ")" + to + R"(", "average_bits_per_second": )" +
           average + R"(, "end": ")" + end + R"(", "error": )" + error + "}";
}

// The cells of a matrix reach their records through a pointer, so the tests keep the returned
// reader in a variable for as long as they use the matrix.
MeshRecordReader Read(const std::vector<std::string>& lines) {
    MeshRecordReader reader;
    for (const std::string& line : lines) reader.Line(line);
    return reader;
}

// Cells hold indexes into rows and columns. Looking marks up by name keeps the tests independent
// of how the names are sorted. Two cells in one place would collapse into the later one here, so a
// test for duplicates has to count the cells themselves.
std::map<std::pair<std::string, std::string>, PairMark> Marks(const PairMatrix& matrix) {
    std::map<std::pair<std::string, std::string>, PairMark> marks;
    for (const MatrixCell& cell : matrix.cells) marks[{matrix.rows[cell.row], matrix.columns[cell.column]}] = cell.mark;
    return marks;
}

// Six pairs whose median is 1000 Mbit/s: 10% below it is 900 Mbit/s exactly.
const std::vector<std::string> kEdges = {Pair("a", "b", "1000000000"), Pair("b", "a", "1000000000"),
                                         Pair("a", "c", "1000000000"), Pair("c", "b", "1000000000"),
                                         Pair("c", "a", "900000000"),  Pair("b", "c", "899999999")};

struct ToleranceCase {
    const char* what;
    double tolerance;
    PairMark atLimit;    // c -> a, at 900 Mbit/s
    PairMark justBelow;  // b -> c, a bit a second less
    PairMark atMedian;   // a -> b
    int below;
};

// Sorted, the speeds are 899999999, 900000000 and four times 1000000000, so the middle two are
// equal and the median is 1e9. The comparison with the limit is strict: at 10% the limit is
// 900000000, which c -> a meets and b -> c misses by one. At 0% the limit is the median itself, so
// a -> b passes and the two slower pairs are flagged. At 100% the limit is 0 and nothing can be
// below it.
TEST(PairMatrix, MarksPairsBelowTheToleranceOfTheMedian) {
    const ToleranceCase cases[] = {
        {"a pair at the limit passes, one just below is flagged", 10, PairMark::kOk, PairMark::kBelow, PairMark::kOk,
         1},
        {"tolerance 0% flags everything below the median", 0, PairMark::kBelow, PairMark::kBelow, PairMark::kOk, 2},
        {"tolerance 100% flags nothing reached", 100, PairMark::kOk, PairMark::kOk, PairMark::kOk, 0},
    };
    const MeshRecordReader records = Read(kEdges);
    for (const ToleranceCase& test : cases) {
        const PairMatrix matrix = BuildPairMatrix(records, test.tolerance);
        const auto marks = Marks(matrix);
        EXPECT_EQ(marks.at({"c", "a"}), test.atLimit) << test.what;
        EXPECT_EQ(marks.at({"b", "c"}), test.justBelow) << test.what;
        EXPECT_EQ(marks.at({"a", "b"}), test.atMedian) << test.what;
        EXPECT_EQ(matrix.below, test.below) << test.what;
        EXPECT_EQ(matrix.failed, 0) << test.what;
        EXPECT_TRUE(matrix.hasMedian) << test.what;
        EXPECT_EQ(matrix.median, 1e9) << test.what;
        // Each step works on whole numbers that a double holds exactly, such as 1e9 * 90 / 100, so
        // testing for equality is sound.
        EXPECT_EQ(matrix.limit, 1e9 * (100 - test.tolerance) / 100) << test.what;
    }
}

struct MedianCase {
    const char* what;
    std::vector<std::string> lines;
    bool hasMedian;
    double median;
    int failed;
};

// For 1, 2, 4 and 8 the median is (2 + 4) / 2 = 3. In the case with failures a -> c has an average
// of 1 but is unreachable; if it counted, the median would be 3 instead of 5.
TEST(PairMatrix, TheMedianIsOfTheReachedPairs) {
    const MedianCase cases[] = {
        {"an odd count", {Pair("a", "b", "3"), Pair("a", "c", "1"), Pair("b", "a", "2")}, true, 2, 0},
        {"an even count: between the middle two",
         {Pair("a", "b", "4"), Pair("a", "c", "1"), Pair("b", "a", "2"), Pair("b", "c", "8")},
         true,
         3,
         0},
        {"failed pairs are left out",
         {Pair("a", "b", "5"), Pair("a", "c", "1", "unreachable"), Pair("b", "a", "null", "unreachable")},
         true,
         5,
         2},
        {"no pair reached: no median", {Pair("a", "b", "null", "unreachable")}, false, 0, 1},
    };
    for (const MedianCase& test : cases) {
        const MeshRecordReader records = Read(test.lines);
        const PairMatrix matrix = BuildPairMatrix(records, 10);
        EXPECT_EQ(matrix.hasMedian, test.hasMedian) << test.what;
        // Without a reached pair the median reads 0, so hasMedian is what tells this from a real
        // speed of zero.
        EXPECT_EQ(matrix.median, test.median) << test.what;
        EXPECT_EQ(matrix.failed, test.failed) << test.what;
    }
}

TEST(PairMatrix, AnAddressANodeNamesAsItsOwnIsItsColumn) {
    const MeshRecordReader records = Read({
        Pair("a", "10.0.0.2", "940000000"),
        Pair("b", "10.0.0.1", "940000000"),
        Pair("a", "127.0.0.1", "940000000"),
        R"({"type": "mesh_summary", "from": "a", "self": ["10.0.0.1", "127.0.0.1"]})",
        R"({"type": "mesh_summary", "from": "b", "self": ["10.0.0.2", "127.0.0.1"]})",
    });
    const PairMatrix matrix = BuildPairMatrix(records, 10);
    EXPECT_EQ(matrix.rows, (std::vector<std::string>{"a", "b"}));
    // 127.0.0.1 is named by both nodes: it stays an address.
    EXPECT_EQ(matrix.columns, (std::vector<std::string>{"127.0.0.1", "a", "b"}));
    // Nodes counts the different names over rows and columns together: a, b and 127.0.0.1. A name
    // that is both a row and a column counts once.
    EXPECT_EQ(matrix.nodes, 3u);
    const auto marks = Marks(matrix);
    EXPECT_EQ(marks.count({"a", "b"}), 1u);
    EXPECT_EQ(marks.count({"b", "a"}), 1u);
}

TEST(PairMatrix, TwoRecordsInOnePlaceKeepTheLaterOne) {
    const MeshRecordReader records = Read({
        Pair("a", "b", "940000000"),
        Pair("a", "10.0.0.2", "null", "unreachable"),
        R"({"type": "mesh_summary", "from": "b", "self": ["10.0.0.2"]})",
    });
    const PairMatrix matrix = BuildPairMatrix(records, 10);
    ASSERT_EQ(matrix.cells.size(), 1u);
    // The record keeps the target as it was written, although its column is named b.
    EXPECT_EQ(matrix.cells[0].record->to, "10.0.0.2");
    EXPECT_EQ(matrix.cells[0].mark, PairMark::kFailed);
}

// Past the limit the matrix comes back without rows and cells, but nodes still gives the full
// count, so a caller can say how many there were.
TEST(PairMatrix, HoldsAtMostAThousandNodes) {
    for (const std::size_t names : {kMostMatrixNodes, kMostMatrixNodes + 1}) {
        std::vector<std::string> ring;
        // The modulo closes the ring: the last name points back to n0. That way the number of
        // names equals the number of pairs, with no extra name to upset the count at the limit.
        for (std::size_t i = 0; i < names; ++i)
            ring.push_back(Pair("n" + std::to_string(i), "n" + std::to_string((i + 1) % names), "900000000"));
        const MeshRecordReader records = Read(ring);
        const PairMatrix matrix = BuildPairMatrix(records, 10);
        EXPECT_EQ(matrix.nodes, names);
        const bool held = names <= kMostMatrixNodes;
        EXPECT_EQ(matrix.rows.size(), held ? names : 0) << names;
        EXPECT_EQ(matrix.cells.size(), held ? names : 0) << names;
    }
}

// A shade is the place between the slowest and the fastest reached pair: 200 between 100 and 300
// gives (200 - 100) / (300 - 100) = 0.5. The failed pair has an average of 0 and must not widen
// the range, or 100 would get 1/3 instead of 0.
TEST(PairMatrix, ShadesRunFromTheSlowestToTheFastestReachedPair) {
    const MeshRecordReader spread = Read({Pair("a", "b", "100"), Pair("a", "c", "300"), Pair("b", "a", "200"),
                                          Pair("b", "c", "0", "seconds", "\"timed out\"")});
    const std::vector<double> shades = PairShades(BuildPairMatrix(spread, 10));
    // The failed pair's shade is not drawn: its cell is grey whatever it says.
    ASSERT_EQ(shades.size(), 4u);
    EXPECT_EQ(std::vector<double>(shades.begin(), shades.begin() + 3), (std::vector<double>{0, 1, 0.5}));
    const MeshRecordReader even = Read({Pair("a", "b", "100"), Pair("b", "a", "100")});
    // With equal speeds the range is zero wide and the formula would divide by zero; such pairs
    // get the full shade.
    EXPECT_EQ(PairShades(BuildPairMatrix(even, 10)), (std::vector<double>{1, 1}));
}

struct UnitCase {
    const char* average;
    const char* name;
    const char* figure;
};

// The unit is chosen from the unrounded speed. One bit a second below a gigabit therefore stays in
// Mbit/s and prints as 1000.0, not as 1.00 Gbit/s.
TEST(PairMatrixText, FiguresAreInGigabitsFromAGigabitOnAndInMegabitsBelow) {
    const UnitCase cases[] = {
        {"1000000000", "Gbit/s", "1.00"}, {"9876543210", "Gbit/s", "9.88"}, {"999999999", "Mbit/s", "1000.0"},
        {"94140000", "Mbit/s", "94.1"},   {"0", "Mbit/s", "0.0"},
    };
    for (const UnitCase& test : cases) {
        const MeshRecordReader records = Read({Pair("a", "b", test.average)});
        const PairMatrix matrix = BuildPairMatrix(records, 10);
        const MatrixUnit unit = MatrixUnitOf(matrix);
        EXPECT_STREQ(unit.name, test.name) << test.average;
        EXPECT_EQ(MatrixCellText(matrix.cells[0], unit), test.figure) << test.average;
    }
    // With nothing reached there is no speed to choose a unit by, and the name still has to be
    // usable: it falls back to Mbit/s.
    const MeshRecordReader failed = Read({Pair("a", "b", "null", "unreachable")});
    const PairMatrix matrix = BuildPairMatrix(failed, 10);
    EXPECT_STREQ(MatrixUnitOf(matrix).name, "Mbit/s");
    EXPECT_EQ(MatrixCellText(matrix.cells[0], MatrixUnitOf(matrix)), "failed");
    EXPECT_EQ(MatrixMedianLine(matrix, MatrixUnitOf(matrix), 10), "no pair was reached: no median");
}

// The tolerance is printed with only the decimals it needs, while the limit is rounded to the
// unit's two. At 12.5% the limit is 0.875 and shows as 0.88; at 0.25% it is 0.9975 and shows as
// 1.00, the same as the median.
TEST(PairMatrixText, TheMedianLineNamesTheTolerance) {
    const MeshRecordReader records = Read(kEdges);
    const std::pair<double, const char*> cases[] = {
        {10, "median 1.00 Gbit/s; * more than 10% below it (under 0.90 Gbit/s)"},
        {12.5, "median 1.00 Gbit/s; * more than 12.5% below it (under 0.88 Gbit/s)"},
        {0.25, "median 1.00 Gbit/s; * more than 0.25% below it (under 1.00 Gbit/s)"},
        {0, "median 1.00 Gbit/s; * more than 0% below it (under 1.00 Gbit/s)"},
    };
    for (const auto& [tolerance, line] : cases) {
        const PairMatrix matrix = BuildPairMatrix(records, tolerance);
        EXPECT_EQ(MatrixMedianLine(matrix, MatrixUnitOf(matrix), tolerance), line) << tolerance;
    }
}

TEST(PairMatrixText, ATableWithItsFlagsAndFailures) {
    // Leaves out the last edge, b -> c, so that the failed record below takes that place. The
    // reached speeds are then 800, 900 and four times 1000 Mbit/s, so the median stays at 1000.
    std::vector<std::string> lines(kEdges.begin(), kEdges.end() - 1);
    lines.push_back(Pair("b", "c", "null", "unreachable", "\"connection refused\""));
    lines.push_back(Pair("a", "d", "800000000"));
    const MeshRecordReader records = Read(lines);
    const PairMatrix matrix = BuildPairMatrix(records, 10);
    const std::vector<std::string> expected = {
        "average speed in Gbit/s (rows: from, columns: to)",
        "from \\ to     a     b       c      d",
        "a             -  1.00    1.00  0.80*",
        "b          1.00     -  failed      -",
        "c          0.90  1.00       -      -",
        "median 1.00 Gbit/s; * more than 10% below it (under 0.90 Gbit/s)",
        "failed: b -> c (unreachable: connection refused)",
        "7 pairs, 1 below the tolerance, 1 failed",
    };
    // The final true asks for the table. A dash marks a place without a record, unlike failed, and
    // d has a column but no row because no record comes from it. The 0.90 at the limit carries no
    // star; the 0.80 does.
    EXPECT_EQ(PairMatrixTextLines(matrix, MatrixUnitOf(matrix), 10, true), expected);
}

// The pair lines are sorted by from and then to, although b -> a was read first. The median is (90
// + 100) / 2 = 95 and the limit 85.5, so 90.0 has no star.
TEST(PairMatrixText, ASparseMatrixHasALinePerPair) {
    const MeshRecordReader records = Read({Pair("b", "a", "90000000"), Pair("a", "b", "100000000"),
                                           Pair("a", "c", "null", "reset", "\"reset by peer\"")});
    const PairMatrix matrix = BuildPairMatrix(records, 10);
    const std::vector<std::string> expected = {
        "average speed in Mbit/s (from -> to; 2 rows and 3 columns, too sparse for a table)",
        "a -> b  100.0",
        "a -> c  failed",
        "b -> a  90.0",
        "median 95.0 Mbit/s; * more than 10% below it (under 85.5 Mbit/s)",
        "failed: a -> c (reset: reset by peer)",
        "3 pairs, 0 below the tolerance, 1 failed",
    };
    // The final false selects this form; the caller decides, not the size of the matrix.
    EXPECT_EQ(PairMatrixTextLines(matrix, MatrixUnitOf(matrix), 10, false), expected);
}

// The doubled backslashes leave JSON escapes in the line, so the parser turns them into real
// control characters. Each one must come out as a single question mark, in names as well as in
// error texts, or a peer's record could steer the terminal that shows it.
TEST(PairMatrixText, NamesShowNoControlCharacterAndAnAddressItsNode) {
    const MeshRecordReader records = Read({
        Pair("x\\u001b]0;owned\\u0007", "10.0.0.2", "null", "error", "\"refused\\u001b[2J\""),
        R"({"type": "mesh_summary", "from": "b", "self": ["10.0.0.2"]})",
    });
    const PairMatrix matrix = BuildPairMatrix(records, 10);
    const std::vector<std::string> lines = PairMatrixTextLines(matrix, MatrixUnitOf(matrix), 10, true);
    // Title, header, one row, the median line, one failure and the totals; the indexes below rely
    // on this.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "x?]0;owned?  failed");
    EXPECT_EQ(lines[4], "failed: x?]0;owned? -> b (10.0.0.2: error: refused?[2J)");
    EXPECT_EQ(lines[5], "1 pair, 0 below the tolerance, 1 failed");
}

// The median of 1000 and 800 is 900 and the limit 900 * 90 / 100 = 810, so b -> a is below. The 3
// is the count of malformed lines, handed in by the caller. An ordered_json keeps its keys as
// inserted, so comparing the dumped text also fixes their order. The pairs come in the order they
// were read, unlike the sorted lines of the sparse text.
TEST(PairMatrixJson, TheMatrixAsOneObject) {
    const MeshRecordReader records =
        Read({Pair("a", "b", "1000"), Pair("b", "a", "800"), Pair("a", "c", "null", "unreachable", "\"timed out\"")});
    const PairMatrix matrix = BuildPairMatrix(records, 10);
    const nlohmann::ordered_json object = PairMatrixJson(matrix, 10, 3);
    EXPECT_EQ(
        object.dump(),
        R"({"type":"mesh_matrix","rows":["a","b"],"columns":["a","b","c"],"median_bits_per_second":900.0,)"
        R"("tolerance_percent":10.0,"limit_bits_per_second":810.0,"below":1,"failed":1,"malformed_lines":3,)"
        R"("pairs":[{"from":"a","to":"b","average_bits_per_second":1000.0,"end":"seconds","error":null,"mark":"ok"},)"
        R"({"from":"b","to":"a","average_bits_per_second":800.0,"end":"seconds","error":null,"mark":"below"},)"
        R"({"from":"a","to":"c","average_bits_per_second":null,"end":"unreachable","error":"timed out",)"
        R"("mark":"failed"}]})");
    const MeshRecordReader unreached = Read({Pair("a", "b", "null", "unreachable")});
    const nlohmann::ordered_json none = PairMatrixJson(BuildPairMatrix(unreached, 10), 10, 0);
    // Null and not 0, so that a reader of the JSON cannot take a missing median for a speed of
    // zero.
    EXPECT_TRUE(none["median_bits_per_second"].is_null());
    EXPECT_TRUE(none["limit_bits_per_second"].is_null());
}

}  // namespace
