#pragma once
#include "app/cli/mesh/mesh_arguments.h"

// The mesh command: every peer tested in turn, one "pair" JSON line each and a "mesh_summary" per
// round. The process's exit code: 0 when a single round reached every peer, 1 when some peer
// failed or the name did not resolve, 130 after Ctrl+C or SIGTERM (which end it at once).
int RunMesh(const MeshArguments& arguments);
