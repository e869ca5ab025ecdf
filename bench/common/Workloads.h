// The workloads, each against one implementation. Each prints its result
// line (Report.h) and returns the program's exit status: 0, or 1 when the
// workload could not complete or a byte was lost or corrupted.
#pragma once

#include "common/Impl.h"
#include "common/Options.h"

namespace bench {

int RunRx(Impl& impl, const Options& options);
int RunTx(Impl& impl, const Options& options);
int RunRoundTrip(Impl& impl, const Options& options);
int RunSendLatency(Impl& impl, const Options& options);
int RunIdle(Impl& impl, const Options& options);
int RunScale(Impl& impl, const Options& options);
int RunTimer(Impl& impl, const Options& options);

// Dispatches on options.workload.
int RunWorkload(Impl& impl, const Options& options);

}  // namespace bench
