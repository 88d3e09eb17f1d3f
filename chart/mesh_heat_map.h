#pragma once
// The matrix of a mesh's node pairs as a heat map: one self-contained SVG text, each pair a cell
// shaded by its speed, its figure written in it; flagged and failed pairs outlined. Drawing only:
// the report decides the figures and the marks.
#include <cstddef>
#include <string>
#include <vector>

enum class HeatMapMark { kNone, kBelowTolerance, kFailed };

struct HeatMapCell {
    std::size_t row = 0;
    std::size_t column = 0;
    std::string text;    // the figure, or why there is none
    double shade = 0;    // 0 (slowest) to 1 (fastest); a failed cell is grey whatever it says
    HeatMapMark mark = HeatMapMark::kNone;
};

struct MeshHeatMap {
    std::string title;     // UTF-8, as every text here
    std::string subtitle;  // the unit, the median and the tolerance
    std::vector<std::string> rows;     // from
    std::vector<std::string> columns;  // to
    std::vector<HeatMapCell> cells;    // at most one per row and column
};

// Whether a grid of rows x columns is drawn (or printed) place by place, each empty place as one:
// when it is small, or when most of its places hold a cell, as in a mesh where every node tests
// every other. A sparse grid of many names shows only its cells, on a plain ground, so that the
// drawing grows with the cells that exist rather than with rows times columns.
bool MeshGridDrawnWhole(std::size_t rows, std::size_t columns, std::size_t cells);

std::string DrawMeshHeatMap(const MeshHeatMap& map);
