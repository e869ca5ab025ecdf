// A bench program's command line: which workload, and its sizes.
//   --workload rx|tx|rtt|sendlat|idle|scale|timer
//   --bytes N      rx, tx: bytes streamed; scale: bytes over all ports
//   --count N      rtt, sendlat: round trips or sends
//   --interval MS  the inter-byte read interval, where an implementation has one
//   --ports N      idle, scale: ports open at once
//   --seconds S    idle: how long the ports sit idle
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
};

// Exits with a usage line on a malformed command line.
Options ParseOptions(int argc, char** argv);

}  // namespace bench
