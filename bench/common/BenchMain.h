// The body of every implementation's bench program: parses the command line
// and runs the workload against `impl`.
#pragma once

#include "common/Impl.h"

namespace bench {

int BenchMain(int argc, char** argv, Impl& impl);

}  // namespace bench
