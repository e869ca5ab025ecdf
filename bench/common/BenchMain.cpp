#include "common/BenchMain.h"

#include <signal.h>

#include "common/Options.h"
#include "common/Workloads.h"

namespace bench {

int BenchMain(int argc, char** argv, Impl& impl) {
    // A far side that writes after the slave went away must not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    return RunWorkload(impl, ParseOptions(argc, argv));
}

}  // namespace bench
