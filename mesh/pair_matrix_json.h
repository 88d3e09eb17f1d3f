#pragma once
#include <nlohmann/json.hpp>

#include "mesh/pair_matrix.h"

// The matrix as one JSON object, {"type": "mesh_matrix", ...}: its rows and columns, the median,
// the tolerance and its limit, the counts, and each pair with its mark ("ok", "below", "failed").
nlohmann::ordered_json PairMatrixJson(const PairMatrix& matrix, double tolerancePercent, long malformedLines);
