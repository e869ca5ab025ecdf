#include "common/BenchMain.h"

#include <signal.h>

#include <cstdio>
#include <exception>

#include "common/Options.h"
#include "common/ThroughSer2net.h"
#include "common/Workloads.h"

namespace bench {

// Status 2 when a run cannot be set up (no pseudo-terminal to be had).
int BenchMain(int argc, char** argv, Impl& impl) try {
    // A far side that writes after the slave went away must not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    const Options options = ParseOptions(argc, argv);
    if (!options.serve.empty()) {
        ThroughSer2net served(impl, options.serve);
        return RunWorkload(served, options);
    }
    return RunWorkload(impl, options);
} catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
}

}  // namespace bench
