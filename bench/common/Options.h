// A bench program's command line: which workload, and its sizes.
//   --workload rx|tx|rtt|sendlat|idle|scale|timer
//   --bytes N      rx, tx: bytes streamed; scale: bytes over all ports
//   --count N      rtt, sendlat: round trips or sends
//   --interval MS  the inter-byte read interval, where an implementation has one
//   --ports N      idle, scale: ports open at once
//   --seconds S    idle: how long the ports sit idle
//   --serve SCHEME rfc2217|socket: each pty is served by ser2net on the
//                  loopback, and the implementation opens its URL instead
//   --pattern P    bytes (every byte value, the default) | text (printable
//                  only: no 0xFF, so nothing for Telnet to double)
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct Options {
    std::string workload;
    uint64_t bytes = 64ull << 20;
    int count = 2000;
    int interval = 25;
    int ports = 1;
    double seconds = 5;
    std::string serve;
    bool text = false;
};

// Exits with a usage line on a malformed command line.
Options ParseOptions(int argc, char** argv);

}  // namespace bench
