/*
 * Writes a finished matrix as ordered JSON, so that the keys come out in the order they are listed
 * here, and computes nothing itself: marks, median and limit are taken as BuildPairMatrix left
 * them. The tolerance must therefore be the one the matrix was built with.
 */
#include "mesh/pair_matrix_json.h"

nlohmann::ordered_json PairMatrixJson(const PairMatrix& matrix, double tolerancePercent, long malformedLines) {
    nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
    for (const MatrixCell& cell : matrix.cells) {
        // The names come from the matrix and the rest from the record, so "to" is the node's name
        // where the record held only an address of that node.
        const PairRecord& record = *cell.record;
        pairs.push_back({
            {"from", matrix.rows[cell.row]},
            {"to", matrix.columns[cell.column]},
            {"average_bits_per_second",
             record.hasAverage ? nlohmann::ordered_json(record.averageBitsPerSecond) : nlohmann::ordered_json(nullptr)},
            {"end", record.end},
            {"error", record.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(record.error)},
            {"mark", cell.mark == PairMark::kFailed  ? "failed"
                     : cell.mark == PairMark::kBelow ? "below"
                                                     : "ok"},
        });
    }
    // Without a median both it and the limit are null, since their 0 would read as a measured
    // speed. Wrapping both branches gives the conditional one type.
    return {
        {"type", "mesh_matrix"},
        {"rows", matrix.rows},
        {"columns", matrix.columns},
        {"median_bits_per_second",
         matrix.hasMedian ? nlohmann::ordered_json(matrix.median) : nlohmann::ordered_json(nullptr)},
        {"tolerance_percent", tolerancePercent},
        {"limit_bits_per_second",
         matrix.hasMedian ? nlohmann::ordered_json(matrix.limit) : nlohmann::ordered_json(nullptr)},
        {"below", matrix.below},
        {"failed", matrix.failed},
        {"malformed_lines", malformedLines},
        {"pairs", pairs},
    };
}
