#pragma once
#include "measure/tcp_figures.h"
#include "socket/tern_socket.h"

// A connection's TCP figures as the component reads them from its socket now: an empty record
// (told false) for a connection that is not open, or where the system tells nothing.
TcpFigures ReadServerTcpFigures(HP_Server server, HP_CONNID connId);
TcpFigures ReadAgentTcpFigures(HP_Agent agent, HP_CONNID connId);

// The component's record as TcpFigures: each figure whose bit is set, and the name.
TcpFigures TcpFiguresOf(const TERN_TCP_FIGURES& figures);
