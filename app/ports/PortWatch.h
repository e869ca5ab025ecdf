// Room app/ports/: --list-ports --watch, and where the list is read from;
// the listing itself is the component's (component/PortList.h).
//
// --list-ports --watch: after the list, one line for each serial device that
// arrives ("arrived PATH") or leaves ("removed PATH"), until SIGINT, SIGTERM
// or SIGHUP. Learns of changes through TPortMonitor on the device folder and
// the by-id folder, and compares the list before and after each change, so a
// by-id link or an unrelated node in /dev prints nothing.
#pragma once

#include "app/ports/PortRoots.h"

// Exit status 0 when interrupted; 1 when the folders cannot be watched.
// Standard error says "commtest: watching for serial devices" once every
// change from then on is seen.
int WatchPorts(const TPortListRoots& roots);
