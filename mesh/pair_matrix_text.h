#pragma once
#include <string>
#include <vector>

#include "mesh/pair_matrix.h"

// The texts of a pair matrix: its figures, its median line and the report's lines.

// The unit of a matrix's figures: Gbit/s when its median is a gigabit a second or more, else Mbit/s.
struct MatrixUnit {
    double bitsPerUnit;
    const char* name;
    int decimals;
};
MatrixUnit MatrixUnitOf(const PairMatrix& matrix);

// The figure of a cell in the unit ("94.1", "9.87"), "*" after it for a pair below the tolerance;
// "failed" for a failed pair.
std::string MatrixCellText(const MatrixCell& cell, const MatrixUnit& unit);
// "median 94.1 Mbit/s; * more than 10% below it (under 84.7 Mbit/s)", or why there is no median.
std::string MatrixMedianLine(const PairMatrix& matrix, const MatrixUnit& unit, double tolerancePercent);

// The text report's lines, names made safe for a terminal: a table of every row and column when
// `asTable` (as in a mesh where every node tests every other), otherwise a line per pair, so that
// the text grows with the pairs that exist rather than with rows times columns; then the median,
// each failed pair and the counts.
std::vector<std::string> PairMatrixTextLines(const PairMatrix& matrix, const MatrixUnit& unit, double tolerancePercent,
                                             bool asTable);
