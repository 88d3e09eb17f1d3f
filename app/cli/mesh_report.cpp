/*
 * Turns mesh pair records into a matrix of speeds, marks the pairs that failed or fell too far
 * below the median, and prints the result as text or JSON, with an SVG heat map on request.
 * RunMeshReport gathers the inputs in one MeshRecordReader, BuildMatrix places and marks the
 * records, and the output functions only read the finished Matrix. Its cells point into the
 * reader's records, so the reader has to outlive it. The matrix keeps names as they were read;
 * text output passes them through TerminalText first.
 */
#include "app/cli/mesh_report.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli/console_output.h"
#include "app/cli/json_lines.h"
#include "app/cli/mesh_records.h"
#include "chart/mesh_heat_map.h"
#include "chart/svg_text.h"
#include "platform/atomic_file.h"
#include "platform/outside_text.h"

namespace {

// The report itself succeeded, but at least one pair failed or lies below the tolerance.
constexpr int kFlaggedExitCode = 1;
// Besides unusable input, this also covers too many nodes and an SVG that could not be written,
// and it takes precedence over kFlaggedExitCode.
constexpr int kInputExitCode = 2;
// A report of more nodes is no table anyone reads, and the heat map of a full mesh of them holds a
// million cells already: the names beyond are refused rather than drawn.
constexpr std::size_t kMostNodes = 1000;

// kBelow can only be given once all cells are placed, because it depends on the median of the
// reached pairs; until then a cell is kOk or kFailed.
enum class Mark { kOk, kBelow, kFailed };

struct Cell {
    std::size_t row;
    std::size_t column;
    // Borrowed from the reader, not owned.
    const PairRecord* record;
    Mark mark;
};

struct Matrix {
    std::vector<std::string> rows;
    std::vector<std::string> columns;
    std::vector<Cell> cells;  // only the places that have a record, in the order of the records
    std::size_t nodes = 0;    // the names of the rows and the columns, each once
    // False when every pair failed; median and limit then stay 0 and mean nothing, so the outputs
    // test this before showing them.
    bool hasMedian = false;
    double median = 0;
    double limit = 0;
    // Both counts are taken over the final cells, so a record replaced by a later one for the same
    // place is not counted.
    int below = 0;
    int failed = 0;
};

// One unit is chosen for the whole report, so that its figures can be compared at a glance.
struct Unit {
    double bitsPerUnit;
    const char* name;
    int decimals;
};

// The column of an address that exactly one node named as its own is that node's; an address that
// several name (127.0.0.1) or none stays as it is.
std::map<std::string, std::string> NodeOfAddress(const MeshRecordReader& records) {
    std::map<std::string, std::string> owner;
    std::set<std::string> shared;
    for (const auto& [node, addresses] : records.SelfAddresses()) {
        for (const std::string& address : addresses) {
            const auto found = owner.find(address);
            if (found != owner.end() && found->second != node) shared.insert(address);
            owner[address] = node;
        }
    }
    for (const std::string& address : shared) owner.erase(address);
    return owner;
}

// Needs at least one value. Takes a copy because it sorts: 900, 200, 100, 300 becomes 100, 200,
// 300, 900, and the even count gives (200 + 300) / 2 = 250.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Works in passes: collect the names, place the records, take the median of the reached pairs,
// then mark and count. Each pass needs the one before it to be complete.
Matrix BuildMatrix(const MeshRecordReader& records, double tolerancePercent) {
    Matrix matrix;
    const std::map<std::string, std::string> nodes = NodeOfAddress(records);
    const auto columnOf = [&nodes](const std::string& to) {
        const auto found = nodes.find(to);
        return found != nodes.end() ? found->second : to;
    };
    std::set<std::string> rows;
    std::set<std::string> columns;
    for (const PairRecord& pair : records.Pairs()) {
        rows.insert(pair.from);
        columns.insert(columnOf(pair.to));
    }
    // A node that both sends and receives appears in rows and in columns but counts once here.
    std::set<std::string> nodeNames = rows;
    nodeNames.insert(columns.begin(), columns.end());
    matrix.nodes = nodeNames.size();
    // Returns with only the node count filled in; the caller has to check it against kMostNodes
    // before using anything else.
    if (matrix.nodes > kMostNodes) return matrix;
    matrix.rows.assign(rows.begin(), rows.end());
    matrix.columns.assign(columns.begin(), columns.end());
    std::vector<double> reached;
    // Two records that land in one place (an address and its node's name) keep the later one.
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> place;
    for (const PairRecord& pair : records.Pairs()) {
        // The names come from a set, so they are sorted and unique, and the first pass inserted
        // this one; lower_bound therefore lands exactly on it. The column lookup relies on the
        // same.
        const std::size_t row = static_cast<std::size_t>(
            std::lower_bound(matrix.rows.begin(), matrix.rows.end(), pair.from) - matrix.rows.begin());
        const std::size_t column = static_cast<std::size_t>(
            std::lower_bound(matrix.columns.begin(), matrix.columns.end(), columnOf(pair.to)) - matrix.columns.begin());
        const Cell cell{row, column, &pair, pair.failed ? Mark::kFailed : Mark::kOk};
        const auto found = place.find({row, column});
        if (found != place.end()) {
            // Overwrites in place, so the cell keeps the position of the earlier record and the
            // indexes held in place stay valid.
            matrix.cells[found->second] = cell;
        } else {
            place.emplace(std::make_pair(row, column), matrix.cells.size());
            matrix.cells.push_back(cell);
        }
    }
    for (const Cell& cell : matrix.cells) {
        // Failed pairs stay out of the median, so that a dead node does not drag down the limit
        // the working pairs are measured against.
        if (cell.mark != Mark::kFailed) reached.push_back(cell.record->averageBitsPerSecond);
    }
    if (!reached.empty()) {
        matrix.hasMedian = true;
        matrix.median = Median(reached);
        // With a median of 940 Mbit/s and a tolerance of 20 percent the limit is 752 Mbit/s. It is
        // kept for display; the marking below does its own comparison.
        matrix.limit = matrix.median * (100 - tolerancePercent) / 100;
    }
    // A cell still marked kOk here proves that some pair was reached, so the median it is compared
    // with is set.
    for (Cell& cell : matrix.cells) {
        // Compared as average * 100 < median * (100 - tolerance), so that a pair exactly at the
        // limit is not flagged by a rounding of the division.
        if (cell.mark == Mark::kOk && cell.record->averageBitsPerSecond * 100 < matrix.median * (100 - tolerancePercent))
            cell.mark = Mark::kBelow;
        if (cell.mark == Mark::kBelow) ++matrix.below;
        if (cell.mark == Mark::kFailed) ++matrix.failed;
    }
    return matrix;
}

// The median decides, not the fastest pair: at 940 Mbit/s the report stays in Mbit/s even if one
// pair reached 2 Gbit/s. Without a median it falls back to Mbit/s.
Unit UnitOf(const Matrix& matrix) {
    double scale = matrix.median;
    if (!matrix.hasMedian) scale = 0;
    return scale >= 1e9 ? Unit{1e9, "Gbit/s", 2} : Unit{1e6, "Mbit/s", 1};
}

std::string Figure(double bitsPerSecond, const Unit& unit) { return SvgFixed(bitsPerSecond / unit.bitsPerUnit, unit.decimals); }

// Drops trailing zeros, then a bare point: 12.50 becomes 12.5% and 20.00 becomes 20%. The two
// decimals asked for put a point before the zeros, which stops the loop from eating into 20
// itself.
std::string PercentText(double percent) {
    std::string text = SvgFixed(percent, 2);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + "%";
}

std::string CellText(const Cell& cell, const Unit& unit) {
    if (cell.mark == Mark::kFailed) return "failed";
    // The star is explained by MedianLine, which is printed with the table and drawn in the heat
    // map's subtitle.
    return Figure(cell.record->averageBitsPerSecond, unit) + (cell.mark == Mark::kBelow ? "*" : "");
}

// Counts UTF-8 characters rather than bytes by skipping continuation bytes, those of the form
// 10xxxxxx. An "é" is two bytes but counts once, which keeps columns aligned for names beyond
// ASCII.
std::size_t Characters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string PaddedLeft(const std::string& text, std::size_t width) {
    const std::size_t used = Characters(text);
    // A text already at or over the width is returned whole, never cut; the test also keeps the
    // unsigned subtraction from wrapping around.
    return used >= width ? text : std::string(width - used, ' ') + text;
}

std::string PaddedRight(const std::string& text, std::size_t width) {
    const std::size_t used = Characters(text);
    return used >= width ? text : text + std::string(width - used, ' ');
}

std::string MedianLine(const Matrix& matrix, const Unit& unit, double tolerancePercent) {
    if (!matrix.hasMedian) return "no pair was reached: no median";
    return "median " + Figure(matrix.median, unit) + " " + unit.name + "; * more than " + PercentText(tolerancePercent) +
           " below it (under " + Figure(matrix.limit, unit) + " " + unit.name + ")";
}

// A table of every row and column when most of its places hold a pair, as in a mesh where
// every node tests every other; for a sparse matrix a line per pair, so that the text grows with
// the pairs that exist rather than with rows times columns.
void PrintTable(const Matrix& matrix, const Unit& unit, const std::vector<std::string>& rows,
                const std::vector<std::string>& columns) {
    // Starts every place as "-", which then remains where no record exists, so an untested pair
    // looks different from a failed one.
    std::vector<std::vector<std::string>> texts(matrix.rows.size(), std::vector<std::string>(matrix.columns.size(), "-"));
    for (const Cell& cell : matrix.cells) texts[cell.row][cell.column] = CellText(cell, unit);
    std::size_t rowWidth = Characters("from \\ to");
    for (const std::string& row : rows) rowWidth = std::max(rowWidth, Characters(row));
    std::vector<std::size_t> widths(matrix.columns.size());
    // A column is as wide as its longest text, heading included, so all texts must exist before
    // the first line is printed.
    for (std::size_t column = 0; column < matrix.columns.size(); ++column) {
        widths[column] = Characters(columns[column]);
        for (std::size_t row = 0; row < matrix.rows.size(); ++row)
            widths[column] = std::max(widths[column], Characters(texts[row][column]));
    }
    PrintLine(std::string("average speed in ") + unit.name + " (rows: from, columns: to)");
    std::string header = PaddedRight("from \\ to", rowWidth);
    for (std::size_t column = 0; column < matrix.columns.size(); ++column)
        header += "  " + PaddedLeft(columns[column], widths[column]);
    PrintLine(header);
    for (std::size_t row = 0; row < matrix.rows.size(); ++row) {
        std::string line = PaddedRight(rows[row], rowWidth);
        for (std::size_t column = 0; column < matrix.columns.size(); ++column)
            line += "  " + PaddedLeft(texts[row][column], widths[column]);
        PrintLine(line);
    }
}

void PrintPairLines(const Matrix& matrix, const Unit& unit, const std::vector<std::string>& rows,
                    const std::vector<std::string>& columns) {
    // Sorts pointers rather than the cells, which stay in record order for the other outputs. Row
    // and column indexes follow the sorted names, so the lines come out by sender, then by
    // receiver.
    std::vector<const Cell*> ordered;
    ordered.reserve(matrix.cells.size());
    for (const Cell& cell : matrix.cells) ordered.push_back(&cell);
    std::sort(ordered.begin(), ordered.end(), [](const Cell* a, const Cell* b) {
        return a->row != b->row ? a->row < b->row : a->column < b->column;
    });
    PrintLine(std::string("average speed in ") + unit.name + " (from -> to; " + std::to_string(matrix.rows.size()) +
              " rows and " + std::to_string(matrix.columns.size()) + " columns, too sparse for a table)");
    for (const Cell* cell : ordered)
        PrintLine(rows[cell->row] + " -> " + columns[cell->column] + "  " + CellText(*cell, unit));
}

void PrintTextMatrix(const Matrix& matrix, const Unit& unit, double tolerancePercent) {
    std::vector<std::string> rows;
    std::vector<std::string> columns;
    // These copies match matrix.rows and matrix.columns index for index, which is what lets the
    // printing functions look names up by a cell's row and column.
    for (const std::string& row : matrix.rows) rows.push_back(TerminalText(row));
    for (const std::string& column : matrix.columns) columns.push_back(TerminalText(column));
    if (MeshGridDrawnWhole(matrix.rows.size(), matrix.columns.size(), matrix.cells.size())) {
        PrintTable(matrix, unit, rows, columns);
    } else {
        PrintPairLines(matrix, unit, rows, columns);
    }
    PrintLine(MedianLine(matrix, unit, tolerancePercent));
    for (const Cell& cell : matrix.cells) {
        if (cell.mark != Mark::kFailed) continue;
        const PairRecord& record = *cell.record;
        const std::string& column = matrix.columns[cell.column];
        PrintLine(TerminalText("failed: " + record.from + " -> " + column + " (" +
                               (column != record.to ? record.to + ": " : "") + record.end +
                               (record.error.empty() ? std::string() : ": " + record.error) + ")"));
    }
    const std::size_t pairs = matrix.cells.size();
    PrintLine(std::to_string(pairs) + (pairs == 1 ? " pair, " : " pairs, ") + std::to_string(matrix.below) +
              " below the tolerance, " + std::to_string(matrix.failed) + " failed");
}

// Speeds stay in bits per second whatever unit the text would use, and absent values become null,
// so a reader can tell "not measured" from 0.
void PrintJsonMatrix(const Matrix& matrix, double tolerancePercent, long malformed) {
    nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
    for (const Cell& cell : matrix.cells) {
        const PairRecord& record = *cell.record;
        // "to" holds the column's name, so an address that was resolved to its node appears here
        // as that node.
        pairs.push_back({
            {"from", matrix.rows[cell.row]},
            {"to", matrix.columns[cell.column]},
            {"average_bits_per_second",
             record.hasAverage ? nlohmann::ordered_json(record.averageBitsPerSecond) : nlohmann::ordered_json(nullptr)},
            {"end", record.end},
            {"error", record.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(record.error)},
            {"mark", cell.mark == Mark::kFailed ? "failed" : cell.mark == Mark::kBelow ? "below" : "ok"},
        });
    }
    PrintJsonLine({
        {"type", "mesh_matrix"},
        {"rows", matrix.rows},
        {"columns", matrix.columns},
        {"median_bits_per_second", matrix.hasMedian ? nlohmann::ordered_json(matrix.median) : nlohmann::ordered_json(nullptr)},
        {"tolerance_percent", tolerancePercent},
        {"limit_bits_per_second", matrix.hasMedian ? nlohmann::ordered_json(matrix.limit) : nlohmann::ordered_json(nullptr)},
        {"below", matrix.below},
        {"failed", matrix.failed},
        {"malformed_lines", malformed},
        {"pairs", pairs},
    });
}

bool WriteHeatMap(const MeshArguments& arguments, const Matrix& matrix, const Unit& unit) {
    MeshHeatMap map;
    map.title = arguments.title.empty() ? "Zanthe网络测速器 mesh" : arguments.title;
    map.subtitle = std::string("average speed in ") + unit.name + " (rows: from, columns: to); " +
                   MedianLine(matrix, unit, arguments.tolerancePercent);
    map.rows = matrix.rows;
    map.columns = matrix.columns;
    double highest = 0;
    // Negative means no reached pair seen yet; the first one replaces it.
    double lowest = -1;
    for (const Cell& cell : matrix.cells) {
        if (cell.mark == Mark::kFailed) continue;
        highest = std::max(highest, cell.record->averageBitsPerSecond);
        lowest = lowest < 0 ? cell.record->averageBitsPerSecond : std::min(lowest, cell.record->averageBitsPerSecond);
    }
    for (const Cell& cell : matrix.cells) {
        HeatMapCell drawn;
        drawn.row = cell.row;
        drawn.column = cell.column;
        drawn.text = CellText(cell, unit);
        const double span = highest - lowest;
        // Among reached pairs the slowest gets 0 and the fastest 1: speeds of 200, 500 and 800
        // give 0, 0.5 and 1. When all are equal the span is 0, and the full shade avoids dividing
        // by it.
        drawn.shade = span > 0 ? (cell.record->averageBitsPerSecond - lowest) / span : 1;
        drawn.mark = cell.mark == Mark::kFailed  ? HeatMapMark::kFailed
                     : cell.mark == Mark::kBelow ? HeatMapMark::kBelowTolerance
                                                 : HeatMapMark::kNone;
        map.cells.push_back(drawn);
    }
    const std::string svg = DrawMeshHeatMap(map);
    return ReplaceFileAtomically(arguments.svgPath.c_str(), reinterpret_cast<const unsigned char*>(svg.data()),
                                 svg.size());
}

}  // namespace

int RunMeshReport(const MeshArguments& arguments) {
    // One reader takes all inputs before the matrix is built, so an address seen in one input can
    // be resolved by a node that names it in another.
    MeshRecordReader records;
    const std::vector<std::string> inputs = arguments.inputs.empty() ? std::vector<std::string>{"-"} : arguments.inputs;
    for (const std::string& input : inputs) {
        if (input == "-") {
            records.Read(std::cin);
            continue;
        }
        std::ifstream in;
        try {
            in.open(std::filesystem::u8path(input), std::ios::binary);
        } catch (const std::exception&) {
        }
        if (!in) {
            PrintProblem("cannot read " + TerminalText(input), kInputExitCode);
            return kInputExitCode;
        }
        records.Read(in);
    }
    // Skipped lines are reported but do not change the exit code; the report goes on with what
    // could be read.
    if (records.Malformed() > 0) {
        PrintErrorLine(std::to_string(records.Malformed()) + " malformed line" + (records.Malformed() == 1 ? "" : "s") +
                       " skipped");
    }
    if (records.Overflow() > 0)
        PrintErrorLine(std::to_string(records.Overflow()) + " pair records beyond the most pairs a report holds skipped");
    // Without this check an empty input would end with 0, as a healthy mesh does.
    if (records.Pairs().empty()) {
        PrintProblem("no mesh pair records in the input", kInputExitCode);
        return kInputExitCode;
    }
    const Matrix matrix = BuildMatrix(records, arguments.tolerancePercent);
    if (matrix.nodes > kMostNodes) {
        PrintProblem("the input names " + std::to_string(matrix.nodes) + " nodes: mesh-report shows at most " +
                         std::to_string(kMostNodes) + " nodes",
                     kInputExitCode);
        return kInputExitCode;
    }
    const Unit unit = UnitOf(matrix);
    if (arguments.json) {
        PrintJsonMatrix(matrix, arguments.tolerancePercent, records.Malformed());
    } else {
        PrintTextMatrix(matrix, unit, arguments.tolerancePercent);
    }
    // Comes after the matrix is printed, so a failed write still leaves the report on the output,
    // though the exit code becomes 2.
    if (!arguments.svgPath.empty()) {
        if (!WriteHeatMap(arguments, matrix, unit)) {
            PrintProblem("cannot write " + TerminalText(arguments.svgPath), kInputExitCode);
            return kInputExitCode;
        }
        // Left out with JSON, whose output should stay parseable line by line.
        if (!arguments.json) PrintLine("wrote " + TerminalText(arguments.svgPath));
    }
    return matrix.below > 0 || matrix.failed > 0 ? kFlaggedExitCode : 0;
}
