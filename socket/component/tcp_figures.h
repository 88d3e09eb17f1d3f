#pragma once
// What the system tells of a connection's TCP state, as TERN_TCP_FIGURES: Linux's TCP_INFO
// (posix/tcp_figures.cpp), Windows' SIO_TCP_INFO (win/tcp_figures.cpp). Each system's own record is
// turned into the interface's figures by a function of its file that the tests call with records
// of their own, since a real connection shows only the values its path gives.
#include "socket/component/net.h"
#include "socket/tern_socket.h"

namespace tern_component {

// Reads the socket's figures into *figures (all of it written): false, with *figures all 0, where
// the system tells nothing of this socket.
bool ReadTcpFigures(SocketHandle socket, TERN_TCP_FIGURES* figures);

}  // namespace tern_component
