#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "mesh/mesh_records.h"

// The matrix of a mesh's pairs: a row for each node that tested, a column for each peer it
// tested, each pair's latest record in its place, and the pairs more than a tolerance below the
// median of the reached pairs marked.

// A report of more nodes is no table anyone reads, and the heat map of a full mesh of them holds a
// million cells already: the names beyond are refused rather than drawn.
inline constexpr std::size_t kMostMatrixNodes = 1000;

enum class PairMark { kOk, kBelow, kFailed };

struct MatrixCell {
    std::size_t row;
    std::size_t column;
    const PairRecord* record;
    PairMark mark;
};

struct PairMatrix {
    std::vector<std::string> rows;
    std::vector<std::string> columns;
    std::vector<MatrixCell> cells;  // only the places that have a record, in the order of the records
    std::size_t nodes = 0;          // the names of the rows and the columns, each once
    bool hasMedian = false;
    double median = 0;
    double limit = 0;
    int below = 0;
    int failed = 0;
};

// The matrix of the records' pairs, whose cells point into `records` (which must outlive it). The
// column of an address that exactly one node named as its own in its summary is that node's. With
// more than kMostMatrixNodes names only `nodes` is set.
PairMatrix BuildPairMatrix(const MeshRecordReader& records, double tolerancePercent);

// Each cell's shade for a heat map, in the order of the cells: from 0 at the slowest reached pair
// to 1 at the fastest (1 for every cell when they are all as fast).
std::vector<double> PairShades(const PairMatrix& matrix);
