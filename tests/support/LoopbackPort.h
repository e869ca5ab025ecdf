// Loopback TCP ports for servers a test or a bench starts beside it.
#pragma once

#include <cstdint>

namespace testsupport {

// A loopback port nobody listens on right now.
uint16_t FreeTcpPort();
// True once something listens on loopback `port`, looking at the kernel's
// table of sockets (no connection is made: to a server of one client, such as
// ser2net, a connection would be its client); false at the limit.
bool WaitListening(uint16_t port, unsigned limitMs);

}  // namespace testsupport
