/*
 * Renders a matrix of node pairs as one SVG string. The sizes are worked out first from the label
 * lengths, then the parts are appended back to front: headings, empty places, coloured cells,
 * outlines, legend. Row and column names are measured in the same cut form in which they are
 * drawn, so the room reserved fits the text. Cells whose indices lie outside the name lists are
 * left out.
 */
#include "chart/mesh_heat_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "chart/svg_text.h"

namespace {

constexpr double kCellHeight = 34;
constexpr double kMinCellWidth = 84;
constexpr double kMargin = 24;
constexpr double kTitleHeight = 64;
// A rough width of one character at 12 px, enough that labels do not overlap their neighbours.
constexpr double kCharWidth = 7.5;
// Names beyond this many characters are cut with an ellipsis: the drawing stays bounded.
constexpr std::size_t kLongestLabel = 40;

// Characters, not bytes, of a UTF-8 text.
std::size_t Characters(const std::string& text) {
    std::size_t count = 0;
    // Bytes of the form 10xxxxxx continue a character, so only the others count: "é" is two bytes
    // and adds one.
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string Label(const std::string& text) {
    if (Characters(text) <= kLongestLabel) return text;
    std::size_t count = 0;
    std::size_t i = 0;
    // Stops at the first byte of the 40th character: 39 whole characters are kept and the ellipsis
    // makes 40. Continuation bytes fail the first test and leave the count alone, so no character
    // is split.
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++count > kLongestLabel - 1) break;
    }
    return text.substr(0, i) + "…";
}

// From a pale blue to the speed chart's first colour.
std::string Shade(double shade) {
    // Infinity and not-a-number become 0 before the clamp, as neither could be mixed into a
    // colour. A shade of 1.7 is drawn as 1.
    const double t = std::clamp(std::isfinite(shade) ? shade : 0.0, 0.0, 1.0);
    // Each channel runs in a straight line between its two ends. At 0.5 red lies between 232 and
    // 31, at 131.5, and rounds to 132; the whole colour is #84b4d7. The clamped t keeps each
    // channel to two hex digits, which fill the buffer exactly.
    const auto mix = [t](int low, int high) { return static_cast<int>(std::lround(low + (high - low) * t)); };
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", mix(0xe8, 0x1f), mix(0xf1, 0x77), mix(0xfa, 0xb4));
    return colour;
}

}  // namespace

// A grid is drawn whole with up to 400 places, or up to four places per cell. One of 100 by 100 is
// whole with 2500 cells, but not with 2499.
bool MeshGridDrawnWhole(std::size_t rows, std::size_t columns, std::size_t cells) {
    constexpr std::size_t kSmallGrid = 400;
    constexpr std::size_t kPlacesPerCell = 4;
    // Compared without a product that could overflow.
    if (rows == 0 || columns == 0) return true;
    // Rounded-down division gives the product's own answer: rows exceeds limit / columns just when
    // rows times columns exceeds the limit. The return above keeps the divisor from being 0.
    if (rows > kSmallGrid / columns && rows > (kPlacesPerCell * cells) / columns) return false;
    return rows * columns <= std::max(kSmallGrid, kPlacesPerCell * cells);
}

std::string DrawMeshHeatMap(const MeshHeatMap& map) {
    std::size_t longestRow = 4;
    for (const std::string& name : map.rows) longestRow = std::max(longestRow, Characters(Label(name)));
    // One width serves all columns, set by the longest cut label. Nine characters need 79.5 px and
    // stay at 84, ten need 87, and the cut at 40 caps it at 312.
    double cellWidth = kMinCellWidth;
    for (const std::string& name : map.columns)
        cellWidth = std::max(cellWidth, static_cast<double>(Characters(Label(name))) * kCharWidth + 12);
    const double left = kMargin + static_cast<double>(longestRow) * kCharWidth + 12;
    const double top = kTitleHeight + 24;
    const double gridWidth = cellWidth * static_cast<double>(map.columns.size());
    const double gridHeight = kCellHeight * static_cast<double>(map.rows.size());
    // Asked once, because the legend and the drawing of empty places must agree: only the whole
    // form prints a dash.
    const bool whole = MeshGridDrawnWhole(map.rows.size(), map.columns.size(), map.cells.size());
    const char* const legend = whole ? "darker: faster; red outline: below the tolerance; dashed: failed; -: no record"
                                     : "darker: faster; red outline: below the tolerance; dashed: failed; blank: no record";
    // Wide enough for the texts above and below the grid, whose widths are only estimated.
    const double textWidth = std::max(static_cast<double>(Characters(map.subtitle)) * kCharWidth + 2 * kMargin,
                                      left + static_cast<double>(Characters(legend)) * kCharWidth + kMargin);
    const int width = static_cast<int>(std::ceil(std::max({left + gridWidth + kMargin, textWidth, 480.0})));
    const int height = static_cast<int>(std::ceil(top + gridHeight + 64));

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
           std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
           "\" font-family=\"" + SvgEscaped(kSvgFontFamily) + "\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text class=\"title\" x=\"" + SvgFixed(width / 2.0, 1) +
           "\" y=\"28\" text-anchor=\"middle\" font-size=\"17\" font-weight=\"bold\">" + SvgEscaped(map.title) +
           "</text>\n";
    svg += "<text class=\"unit\" x=\"" + SvgFixed(width / 2.0, 1) + "\" y=\"50\" text-anchor=\"middle\">" +
           SvgEscaped(map.subtitle) + "</text>\n";
    svg += "<text x=\"" + SvgFixed(left - 6, 1) + "\" y=\"" + SvgFixed(top - 8, 1) +
           "\" text-anchor=\"end\" fill=\"#606060\">from \\ to</text>\n";

    for (std::size_t column = 0; column < map.columns.size(); ++column) {
        svg += "<text class=\"column\" x=\"" + SvgFixed(left + cellWidth * (static_cast<double>(column) + 0.5), 1) +
               "\" y=\"" + SvgFixed(top - 8, 1) + "\" text-anchor=\"middle\">" +
               SvgEscaped(Label(map.columns[column])) + "</text>\n";
    }
    for (std::size_t row = 0; row < map.rows.size(); ++row) {
        svg += "<text class=\"row\" x=\"" + SvgFixed(left - 6, 1) + "\" y=\"" +
               SvgFixed(top + kCellHeight * (static_cast<double>(row) + 0.5) + 4, 1) + "\" text-anchor=\"end\">" +
               SvgEscaped(Label(map.rows[row])) + "</text>\n";
    }

    // Visiting every place is affordable here, as a whole grid has at most 400 places or four per
    // cell, whichever is more.
    if (whole) {
        // Every place first as an empty cell, so that a missing pair shows as a gap in the grid.
        std::vector<bool> filled(map.rows.size() * map.columns.size(), false);
        for (const HeatMapCell& cell : map.cells) {
            // Both indices are tested, not just the combined position: with three columns, row 0
            // column 3 would otherwise mark the place of row 1 column 0.
            if (cell.row < map.rows.size() && cell.column < map.columns.size())
                filled[cell.row * map.columns.size() + cell.column] = true;
        }
        for (std::size_t row = 0; row < map.rows.size(); ++row) {
            for (std::size_t column = 0; column < map.columns.size(); ++column) {
                if (filled[row * map.columns.size() + column]) continue;
                const double x = left + cellWidth * static_cast<double>(column);
                const double y = top + kCellHeight * static_cast<double>(row);
                svg += "<g class=\"missing\"><rect x=\"" + SvgFixed(x, 1) + "\" y=\"" + SvgFixed(y, 1) +
                       "\" width=\"" + SvgFixed(cellWidth, 1) + "\" height=\"" + SvgFixed(kCellHeight, 1) +
                       "\" fill=\"#fafafa\" stroke=\"#e0e0e0\"/><text x=\"" + SvgFixed(x + cellWidth / 2, 1) +
                       "\" y=\"" + SvgFixed(y + kCellHeight / 2 + 4, 1) +
                       "\" text-anchor=\"middle\" fill=\"#a0a0a0\">-</text></g>\n";
            }
        }
    } else {
        // The empty places all at once: one ground under the grid, its colour that of an empty cell.
        svg += "<rect class=\"ground\" x=\"" + SvgFixed(left, 1) + "\" y=\"" + SvgFixed(top, 1) + "\" width=\"" +
               SvgFixed(gridWidth, 1) + "\" height=\"" + SvgFixed(gridHeight, 1) +
               "\" fill=\"#fafafa\" stroke=\"#e0e0e0\"/>\n";
    }
    // Outlines come after all fills, so that no neighbour covers a flagged cell's border.
    std::string outlines;
    for (const HeatMapCell& cell : map.cells) {
        if (cell.row >= map.rows.size() || cell.column >= map.columns.size()) continue;
        const double x = left + cellWidth * static_cast<double>(cell.column);
        const double y = top + kCellHeight * static_cast<double>(cell.row);
        const bool failed = cell.mark == HeatMapMark::kFailed;
        const std::string fill = failed ? "#d9d9d9" : Shade(cell.shade);
        // White text goes on fills above 0.55. The grey of a failed cell keeps dark text whatever
        // its shade.
        const bool dark = !failed && cell.shade > 0.55;
        const char* mark = failed ? "failed" : cell.mark == HeatMapMark::kBelowTolerance ? "below" : "ok";
        // The data attributes carry the full names, while the visible headings may be cut.
        svg += "<g class=\"cell\" data-from=\"" + SvgEscaped(map.rows[cell.row]) + "\" data-to=\"" +
               SvgEscaped(map.columns[cell.column]) + "\" data-mark=\"" + mark + "\"><rect x=\"" + SvgFixed(x, 1) +
               "\" y=\"" + SvgFixed(y, 1) + "\" width=\"" + SvgFixed(cellWidth, 1) + "\" height=\"" +
               SvgFixed(kCellHeight, 1) + "\" fill=\"" + fill + "\" stroke=\"#ffffff\"/><text x=\"" +
               SvgFixed(x + cellWidth / 2, 1) + "\" y=\"" + SvgFixed(y + kCellHeight / 2 + 4, 1) +
               "\" text-anchor=\"middle\" fill=\"" + (dark ? "#ffffff" : "#202020") + "\">" +
               SvgEscaped(cell.text) + "</text></g>\n";
        // Both marks get the red frame, and dashes set a failure apart. The frame is inset by half
        // its 3 px stroke, so it lies wholly inside the cell.
        if (cell.mark != HeatMapMark::kNone) {
            outlines += "<rect class=\"outline\" x=\"" + SvgFixed(x + 1.5, 1) + "\" y=\"" + SvgFixed(y + 1.5, 1) +
                        "\" width=\"" + SvgFixed(cellWidth - 3, 1) + "\" height=\"" + SvgFixed(kCellHeight - 3, 1) +
                        "\" fill=\"none\" stroke=\"#d62728\" stroke-width=\"3\"" +
                        (failed ? " stroke-dasharray=\"6 3\"" : "") + "/>\n";
        }
    }
    svg += outlines;
    svg += "<text class=\"legend\" x=\"" + SvgFixed(left, 1) + "\" y=\"" + SvgFixed(top + gridHeight + 28, 1) +
           "\" fill=\"#404040\">" + legend + "</text>\n";
    svg += "</svg>\n";
    return svg;
}
