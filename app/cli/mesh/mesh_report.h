#pragma once
#include "app/cli/mesh/mesh_arguments.h"

// mesh-report: the matrix of a mesh's pairs from its JSON lines (files, or standard input), as
// text, as JSON (--json) and as an SVG heat map (-o). Pairs more than the tolerance below the
// median of the reached pairs are flagged. The process's exit code: 0 when no pair is flagged or
// failed, 1 when some is, 2 when a file cannot be read, the input holds no pair at all or names
// more than 1000 nodes.
int RunMeshReport(const MeshArguments& arguments);
