#pragma once
// Plain TCP sockets on the loopback address for the sandbox's own servers
// and proxy, which run their accept loops on threads of their own.
#include <QtGlobal>

namespace sandbox {

// A listening socket on 127.0.0.1 with a port the system chose, which is
// written to `port`; -1 when it cannot be made.
int listenOnLoopback(quint16& port);

// A socket connected to 127.0.0.1:`port`; -1 when the connection fails.
int connectToLoopback(quint16 port);

} // namespace sandbox
