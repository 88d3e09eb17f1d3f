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
    std::vector<HeatMapCell> cells;    // at most one per row and column; the others are drawn empty
};

std::string DrawMeshHeatMap(const MeshHeatMap& map);
