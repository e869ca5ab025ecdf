// What one end received of the other's stream over the openings of a port:
// runs of the stream in order, the first from where the first opening began
// (or a later one), each later run from where a later opening began (its
// landing). The bytes between are what a close dropped; nothing else may be
// missing, come twice or come from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct LandingRun {
    size_t at;        // where in the bytes received it begins
    uint64_t offset;  // the stream offset of its first byte
    size_t size;
};

// Splits `got` (bytes of stream `seed`) into such runs, given the landings
// in the order the openings began; false, with the reason, when it cannot be.
//
// Where a run ends is searched for, not taken from the first byte that
// differs: the records of a stream share their middle bytes across 256
// records, so the bytes received after a gap may match the dropped bytes
// for a few bytes more.
bool SplitAtLandings(const std::string& got, uint32_t seed, const std::vector<uint64_t>& landings,
                     std::vector<LandingRun>* runs, std::string* why);

// The runs as text for a trace: "0+2682 2714+42550" (offset+size each).
std::string DescribeRuns(const std::vector<LandingRun>& runs);

}  // namespace testsupport
