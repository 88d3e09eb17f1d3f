/*
 * Gathers the pair records of the inputs in one reader, builds a single matrix from them and shows
 * that matrix as text or JSON and, when a file is named, as a drawing. The checks run from input
 * to matrix, and each one that fails returns before the matrix is printed. Text and drawing share
 * the same matrix and unit, so their figures agree.
 */
#include "app/cli/mesh/mesh_report.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/console_output.h"
#include "chart/mesh_heat_map.h"
#include "mesh/mesh_records.h"
#include "mesh/pair_matrix.h"
#include "mesh/pair_matrix_json.h"
#include "mesh/pair_matrix_text.h"
#include "platform/atomic_file.h"
#include "platform/outside_text.h"

namespace {

constexpr int kFlaggedExitCode = 1;
// Also returned when the SVG file cannot be written.
constexpr int kInputExitCode = 2;

// The heat map is drawn by chart/, beside which mesh/ stands: the command joins the two.
bool WriteHeatMap(const MeshArguments& arguments, const PairMatrix& matrix, const MatrixUnit& unit) {
    MeshHeatMap map;
    map.title = arguments.title.empty() ? "Zanthe网络测速器 mesh" : arguments.title;
    map.subtitle = std::string("average speed in ") + unit.name + " (rows: from, columns: to); " +
                   MatrixMedianLine(matrix, unit, arguments.tolerancePercent);
    map.rows = matrix.rows;
    map.columns = matrix.columns;
    // The shades run parallel to the matrix's cells, one per cell in the same order, hence the
    // loop by index.
    const std::vector<double> shades = PairShades(matrix);
    for (std::size_t i = 0; i < matrix.cells.size(); ++i) {
        const MatrixCell& cell = matrix.cells[i];
        HeatMapCell drawn;
        drawn.row = cell.row;
        drawn.column = cell.column;
        drawn.text = MatrixCellText(cell, unit);
        drawn.shade = shades[i];
        // Translated value by value, so the two enums need not share an order; a mark that is
        // neither failed nor below is drawn plain.
        drawn.mark = cell.mark == PairMark::kFailed  ? HeatMapMark::kFailed
                     : cell.mark == PairMark::kBelow ? HeatMapMark::kBelowTolerance
                                                     : HeatMapMark::kNone;
        map.cells.push_back(drawn);
    }
    const std::string svg = DrawMeshHeatMap(map);
    return ReplaceFileAtomically(arguments.svgPath.c_str(), reinterpret_cast<const unsigned char*>(svg.data()),
                                 svg.size());
}

}  // namespace

int RunMeshReport(const MeshArguments& arguments) {
    // One reader for the whole run, so that pairs from several nodes' files meet in one matrix.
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
            // One file that cannot be opened ends the command, even after others were read: a
            // matrix lacking a node's records could pass for a complete one.
            PrintProblem("cannot read " + TerminalText(input), kInputExitCode);
            return kInputExitCode;
        }
        records.Read(in);
    }
    // Malformed lines are counted and mentioned, but do not change the exit code.
    if (records.Malformed() > 0) {
        PrintErrorLine(std::to_string(records.Malformed()) + " malformed line" + (records.Malformed() == 1 ? "" : "s") +
                       " skipped");
    }
    if (records.Overflow() > 0)
        PrintErrorLine(std::to_string(records.Overflow()) + " pair records beyond the most pairs a report holds skipped");
    // Tested after the notes above, so that an input of nothing but malformed lines shows their
    // count before this problem.
    if (records.Pairs().empty()) {
        PrintProblem("no mesh pair records in the input", kInputExitCode);
        return kInputExitCode;
    }
    const PairMatrix matrix = BuildPairMatrix(records, arguments.tolerancePercent);
    // The nodes are known once the matrix is built; stopping here spares laying out a grid beyond
    // the limit.
    if (matrix.nodes > kMostMatrixNodes) {
        PrintProblem("the input names " + std::to_string(matrix.nodes) + " nodes: mesh-report shows at most " +
                         std::to_string(kMostMatrixNodes) + " nodes",
                     kInputExitCode);
        return kInputExitCode;
    }
    const MatrixUnit unit = MatrixUnitOf(matrix);
    if (arguments.json) {
        PrintJsonLine(PairMatrixJson(matrix, arguments.tolerancePercent, records.Malformed()));
    } else {
        // The size of the grid decides whether the text is laid out as a table.
        const bool asTable = MeshGridDrawnWhole(matrix.rows.size(), matrix.columns.size(), matrix.cells.size());
        for (const std::string& line : PairMatrixTextLines(matrix, unit, arguments.tolerancePercent, asTable))
            PrintLine(line);
    }
    if (!arguments.svgPath.empty()) {
        // The matrix is already printed at this point, so a failed write loses just the drawing;
        // its exit code 2 takes precedence over 1 for flagged pairs.
        if (!WriteHeatMap(arguments, matrix, unit)) {
            PrintProblem("cannot write " + TerminalText(arguments.svgPath), kInputExitCode);
            return kInputExitCode;
        }
        // Left out with --json, to keep the output a single JSON object.
        if (!arguments.json) PrintLine("wrote " + TerminalText(arguments.svgPath));
    }
    // One flagged or failed pair is enough for 1.
    return matrix.below > 0 || matrix.failed > 0 ? kFlaggedExitCode : 0;
}
