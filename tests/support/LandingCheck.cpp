// Splitting received bytes at the landings of the openings.
#include "support/LandingCheck.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>

#include "support/Stream.h"

namespace testsupport {

namespace {

constexpr size_t kNoParent = static_cast<size_t>(-1);

// How many bytes of `got` from `at` are the stream's from `offset`, in order.
size_t MatchLength(const std::string& got, size_t at, uint64_t offset, uint32_t seed) {
    size_t n = 0;
    while (at + n < got.size() && got[at + n] == StreamByte(offset + n, seed)) ++n;
    return n;
}

std::string Hex(const std::string& bytes) {
    std::ostringstream s;
    for (char c : bytes) s << " " << std::hex << (static_cast<unsigned>(c) & 0xFF);
    return s.str();
}

// Runs of 4 bytes or more that follow `from`, by the offset they are, for a
// message saying where the bytes came from.
std::string Provenance(const std::string& got, size_t from, uint64_t end, uint32_t seed) {
    std::ostringstream s;
    for (size_t k = from; k < std::min(got.size(), from + 200);) {
        size_t best = 0;
        uint64_t at = 0;
        for (uint64_t offset = 0; offset < end; ++offset) {
            const size_t n = std::min<size_t>(MatchLength(got, k, offset, seed), 4096);
            if (n > best) {
                best = n;
                at = offset;
            }
        }
        if (best < 4) {
            ++k;
            continue;
        }
        s << "; byte " << k << ": " << best << " bytes from offset " << at;
        k += best;
    }
    return s.str();
}

}  // namespace

bool SplitAtLandings(const std::string& got, uint32_t seed, const std::vector<uint64_t>& landings,
                     std::vector<LandingRun>* runs, std::string* why) {
    runs->clear();
    if (got.empty()) return true;
    const std::vector<uint64_t> starts = landings.empty() ? std::vector<uint64_t>{0} : landings;

    // A run that begins at byte `at` with landing `landing`'s offset; the run
    // before it (if any) is `parent`. Every split is tried, depth first; a
    // pair (landing, at) is looked at once.
    struct Run {
        size_t landing;
        size_t at;
        size_t size;
        size_t parent;
    };
    std::vector<Run> found;
    std::set<std::pair<size_t, size_t>> seen;
    std::vector<size_t> todo;
    auto add = [&](size_t landing, size_t at, size_t parent) {
        if (!seen.insert({landing, at}).second) return;
        found.push_back({landing, at, MatchLength(got, at, starts[landing], seed), parent});
        todo.push_back(found.size() - 1);
    };
    for (size_t j = starts.size(); j-- > 0;) add(j, 0, kNoParent);

    size_t furthest = 0;  // the run that got furthest, for a message
    while (!todo.empty()) {
        const size_t k = todo.back();
        todo.pop_back();
        const Run run = found[k];  // a copy: add() grows `found`
        const size_t end = run.at + run.size;
        if (end == got.size()) {
            for (size_t r = k; r != kNoParent; r = found[r].parent) {
                const Run& f = found[r];
                // A run cut short by the next one keeps only its bytes.
                const size_t next = runs->empty() ? got.size() : runs->back().at;
                runs->push_back({f.at, starts[f.landing], next - f.at});
            }
            std::reverse(runs->begin(), runs->end());
            return true;
        }
        if (end > found[furthest].at + found[furthest].size) furthest = k;
        // The next run begins at a later landing, somewhere within this one
        // (its last bytes may be the next's by chance), and never goes back
        // in the stream.
        const uint64_t offset = starts[run.landing];
        for (size_t j = run.landing + 1; j < starts.size(); ++j) {
            if (starts[j] < offset) continue;
            const size_t last =
                static_cast<size_t>(std::min<uint64_t>(end, run.at + (starts[j] - offset)));
            const char first = StreamByte(starts[j], seed);
            for (size_t at = run.at; at <= last; ++at) {
                if (got[at] == first) add(j, at, k);
            }
        }
    }

    const Run& f = found[furthest];
    const size_t i = f.at + f.size;
    const uint64_t next = starts[f.landing] + f.size;
    std::ostringstream s;
    s << "byte " << i << " of " << got.size() << " is not offset " << next
      << " of the stream nor the start of a later opening (landings:";
    for (uint64_t l : landings) s << " " << l;
    s << "); due there:" << Hex(StreamBytes(next, 16, seed))
      << "; bytes there:" << Hex(got.substr(i, 16))
      << Provenance(got, i, starts.back() + 65536, seed);
    *why = s.str();
    return false;
}

std::string DescribeRuns(const std::vector<LandingRun>& runs) {
    std::ostringstream s;
    for (const LandingRun& r : runs) s << (r.at ? " " : "") << r.offset << "+" << r.size;
    return s.str();
}

}  // namespace testsupport
