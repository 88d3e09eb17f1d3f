/*
 * Turns a finished matrix into lines of text. The caller picks a unit with MatrixUnitOf and passes
 * it on, so that all figures share it. PairMatrixTextLines cleans the names first, hands them to
 * the table or to the line-per-pair form, then adds the median, the failed pairs and the counts.
 * The cleaned names stay parallel to the matrix's rows and columns, so a cell's indexes fit both.
 */
#include "mesh/pair_matrix_text.h"

#include <algorithm>
#include <cstddef>

#include "measure/fixed_point_text.h"
#include "platform/outside_text.h"

namespace {

std::string Figure(double bitsPerSecond, const MatrixUnit& unit) {
    return FixedPointText(bitsPerSecond / unit.bitsPerUnit, unit.decimals);
}

// Drops the zeros after the point, then the point: "12.50" becomes "12.5%" and "10.00" becomes
// "10%". The point stops the loop, so the zero of the 10 itself is kept.
std::string PercentText(double percent) {
    std::string text = FixedPointText(percent, 2);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + "%";
}

// Counts UTF-8 code points rather than bytes, by leaving out continuation bytes (binary 10xxxxxx):
// "é" is two bytes but counts as one. Padding by bytes would shift the columns after such a name.
std::size_t Characters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// A text as wide as the column or wider is returned whole; the check also keeps the unsigned
// subtraction from wrapping.
std::string PaddedLeft(const std::string& text, std::size_t width) {
    const std::size_t used = Characters(text);
    return used >= width ? text : std::string(width - used, ' ') + text;
}

std::string PaddedRight(const std::string& text, std::size_t width) {
    const std::size_t used = Characters(text);
    return used >= width ? text : text + std::string(width - used, ' ');
}

void AddTable(const PairMatrix& matrix, const MatrixUnit& unit, const std::vector<std::string>& rows,
              const std::vector<std::string>& columns, std::vector<std::string>* lines) {
    // The full grid is filled with "-" first, so a pair that has no record still takes its place
    // in the row.
    std::vector<std::vector<std::string>> texts(matrix.rows.size(),
                                                std::vector<std::string>(matrix.columns.size(), "-"));
    for (const MatrixCell& cell : matrix.cells) texts[cell.row][cell.column] = MatrixCellText(cell, unit);
    std::size_t rowWidth = Characters("from \\ to");
    for (const std::string& row : rows) rowWidth = std::max(rowWidth, Characters(row));
    std::vector<std::size_t> widths(matrix.columns.size());
    // A column is as wide as its heading or its widest figure, whichever is longer, so all texts
    // must be known before the header is written.
    for (std::size_t column = 0; column < matrix.columns.size(); ++column) {
        widths[column] = Characters(columns[column]);
        for (std::size_t row = 0; row < matrix.rows.size(); ++row)
            widths[column] = std::max(widths[column], Characters(texts[row][column]));
    }
    lines->push_back(std::string("average speed in ") + unit.name + " (rows: from, columns: to)");
    std::string header = PaddedRight("from \\ to", rowWidth);
    for (std::size_t column = 0; column < matrix.columns.size(); ++column)
        header += "  " + PaddedLeft(columns[column], widths[column]);
    lines->push_back(header);
    for (std::size_t row = 0; row < matrix.rows.size(); ++row) {
        std::string line = PaddedRight(rows[row], rowWidth);
        for (std::size_t column = 0; column < matrix.columns.size(); ++column)
            line += "  " + PaddedLeft(texts[row][column], widths[column]);
        lines->push_back(line);
    }
}

void AddPairLines(const PairMatrix& matrix, const MatrixUnit& unit, const std::vector<std::string>& rows,
                  const std::vector<std::string>& columns, std::vector<std::string>* lines) {
    // Sorts pointers, as the matrix is const and its cells are in the order of the records. Row
    // and column names are sorted, so ordering by index is ordering by name.
    std::vector<const MatrixCell*> ordered;
    ordered.reserve(matrix.cells.size());
    for (const MatrixCell& cell : matrix.cells) ordered.push_back(&cell);
    std::sort(ordered.begin(), ordered.end(), [](const MatrixCell* a, const MatrixCell* b) {
        return a->row != b->row ? a->row < b->row : a->column < b->column;
    });
    lines->push_back(std::string("average speed in ") + unit.name + " (from -> to; " +
                     std::to_string(matrix.rows.size()) + " rows and " + std::to_string(matrix.columns.size()) +
                     " columns, too sparse for a table)");
    for (const MatrixCell* cell : ordered)
        lines->push_back(rows[cell->row] + " -> " + columns[cell->column] + "  " + MatrixCellText(*cell, unit));
}

}  // namespace

MatrixUnit MatrixUnitOf(const PairMatrix& matrix) {
    double scale = matrix.median;
    if (!matrix.hasMedian) scale = 0;
    return scale >= 1e9 ? MatrixUnit{1e9, "Gbit/s", 2} : MatrixUnit{1e6, "Mbit/s", 1};
}

std::string MatrixCellText(const MatrixCell& cell, const MatrixUnit& unit) {
    // Comes before the figure because a failed record may have no average, and its 0 would look
    // like a measured speed.
    if (cell.mark == PairMark::kFailed) return "failed";
    return Figure(cell.record->averageBitsPerSecond, unit) + (cell.mark == PairMark::kBelow ? "*" : "");
}

// The limit was computed when the matrix was built, while the percentage is passed in here: both
// must come from the same tolerance, or the line contradicts itself.
std::string MatrixMedianLine(const PairMatrix& matrix, const MatrixUnit& unit, double tolerancePercent) {
    if (!matrix.hasMedian) return "no pair was reached: no median";
    return "median " + Figure(matrix.median, unit) + " " + unit.name + "; * more than " +
           PercentText(tolerancePercent) + " below it (under " + Figure(matrix.limit, unit) + " " + unit.name + ")";
}

std::vector<std::string> PairMatrixTextLines(const PairMatrix& matrix, const MatrixUnit& unit, double tolerancePercent,
                                             bool asTable) {
    std::vector<std::string> lines;
    std::vector<std::string> rows;
    std::vector<std::string> columns;
    // Cleaning may change a name's length, so it has to come before the widths are measured.
    for (const std::string& row : matrix.rows) rows.push_back(TerminalText(row));
    for (const std::string& column : matrix.columns) columns.push_back(TerminalText(column));
    if (asTable) {
        AddTable(matrix, unit, rows, columns, &lines);
    } else {
        AddPairLines(matrix, unit, rows, columns, &lines);
    }
    lines.push_back(MatrixMedianLine(matrix, unit, tolerancePercent));
    for (const MatrixCell& cell : matrix.cells) {
        if (cell.mark != PairMark::kFailed) continue;
        const PairRecord& record = *cell.record;
        const std::string& column = matrix.columns[cell.column];
        lines.push_back(TerminalText("failed: " + record.from + " -> " + column + " (" +
                                     (column != record.to ? record.to + ": " : "") + record.end +
                                     (record.error.empty() ? std::string() : ": " + record.error) + ")"));
    }
    // Counts filled places, not records read: two records that landed in one place are one pair.
    const std::size_t pairs = matrix.cells.size();
    lines.push_back(std::to_string(pairs) + (pairs == 1 ? " pair, " : " pairs, ") + std::to_string(matrix.below) +
                    " below the tolerance, " + std::to_string(matrix.failed) + " failed");
    return lines;
}
