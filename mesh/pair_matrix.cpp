/*
 * Builds the matrix in passes over the records, each needing the one before. First the addresses
 * are mapped to nodes and the row and column names gathered and sorted, then each record is placed
 * by its index in those names. The median comes from the cells that did not fail, and only then
 * can cells be marked as below it and counted. PairShades works on the finished matrix and reads
 * the averages through the cells' record pointers.
 */
#include "mesh/pair_matrix.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace {

// The column of an address that exactly one node named as its own is that node's; an address that
// several name (127.0.0.1) or none stays as it is.
std::map<std::string, std::string> NodeOfAddress(const MeshRecordReader& records) {
    std::map<std::string, std::string> owner;
    std::set<std::string> shared;
    for (const auto& [node, addresses] : records.SelfAddresses()) {
        for (const std::string& address : addresses) {
            const auto found = owner.find(address);
            // A node that lists the same address twice does not make it shared; a second node
            // does.
            if (found != owner.end() && found->second != node) shared.insert(address);
            owner[address] = node;
        }
    }
    // Shared addresses are removed only after every node was seen: erased at once, an address
    // named by three nodes would end up owned by the third.
    for (const std::string& address : shared) owner.erase(address);
    return owner;
}

// Sorts its own copy, so the caller's order stays. There must be at least one value; of an even
// number the middle two are averaged: 1, 3, 5, 9 gives (3 + 5) / 2 = 4.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

PairMatrix BuildPairMatrix(const MeshRecordReader& records, double tolerancePercent) {
    PairMatrix matrix;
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
    // A name that is both a row and a column counts once: rows a, b and columns b, c make 3 nodes.
    std::set<std::string> nodeNames = rows;
    nodeNames.insert(columns.begin(), columns.end());
    matrix.nodes = nodeNames.size();
    if (matrix.nodes > kMostMatrixNodes) return matrix;
    matrix.rows.assign(rows.begin(), rows.end());
    matrix.columns.assign(columns.begin(), columns.end());
    std::vector<double> reached;
    // Two records that land in one place (an address and its node's name) keep the later one.
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> place;
    for (const PairRecord& pair : records.Pairs()) {
        // The rows were copied from a set, so they are sorted and hold each `from`: the lower
        // bound is the name itself, and its offset is the index. The same goes for the columns.
        const std::size_t row = static_cast<std::size_t>(
            std::lower_bound(matrix.rows.begin(), matrix.rows.end(), pair.from) - matrix.rows.begin());
        const std::size_t column = static_cast<std::size_t>(
            std::lower_bound(matrix.columns.begin(), matrix.columns.end(), columnOf(pair.to)) - matrix.columns.begin());
        const MatrixCell cell{row, column, &pair, pair.failed ? PairMark::kFailed : PairMark::kOk};
        const auto found = place.find({row, column});
        if (found != place.end()) {
            // The replacing record takes over the slot of the first, so the order of the cells and
            // the indexes held in `place` stay valid.
            matrix.cells[found->second] = cell;
        } else {
            place.emplace(std::make_pair(row, column), matrix.cells.size());
            matrix.cells.push_back(cell);
        }
    }
    for (const MatrixCell& cell : matrix.cells) {
        if (cell.mark != PairMark::kFailed) reached.push_back(cell.record->averageBitsPerSecond);
    }
    if (!reached.empty()) {
        matrix.hasMedian = true;
        matrix.median = Median(reached);
        // With a median of 200 and a tolerance of 10 the limit is 200 * 90 / 100 = 180. It is kept
        // for display; the marking below does its own comparison.
        matrix.limit = matrix.median * (100 - tolerancePercent) / 100;
    }
    for (MatrixCell& cell : matrix.cells) {
        // Compared as average * 100 < median * (100 - tolerance), so that a pair exactly at the
        // limit is not flagged by a rounding of the division.
        if (cell.mark == PairMark::kOk &&
            cell.record->averageBitsPerSecond * 100 < matrix.median * (100 - tolerancePercent))
            cell.mark = PairMark::kBelow;
        // Counted after the marking, in the same pass. Without a median there is no kOk cell, so
        // the median's 0 is never compared.
        if (cell.mark == PairMark::kBelow) ++matrix.below;
        if (cell.mark == PairMark::kFailed) ++matrix.failed;
    }
    return matrix;
}

std::vector<double> PairShades(const PairMatrix& matrix) {
    double highest = 0;
    // -1 means that no reached pair was seen yet; averages are not negative, so it cannot be
    // mistaken for one.
    double lowest = -1;
    for (const MatrixCell& cell : matrix.cells) {
        if (cell.mark == PairMark::kFailed) continue;
        highest = std::max(highest, cell.record->averageBitsPerSecond);
        lowest = lowest < 0 ? cell.record->averageBitsPerSecond : std::min(lowest, cell.record->averageBitsPerSecond);
    }
    std::vector<double> shades;
    shades.reserve(matrix.cells.size());
    for (const MatrixCell& cell : matrix.cells) {
        const double span = highest - lowest;
        // With averages from 100 to 300, a pair at 150 gets 50 / 200 = 0.25. A span of 0 would
        // divide by zero, so equal speeds give 1. Each cell adds one entry, which keeps the
        // shades' indexes equal to the cells'.
        shades.push_back(span > 0 ? (cell.record->averageBitsPerSecond - lowest) / span : 1);
    }
    return shades;
}
