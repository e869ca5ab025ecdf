// The class library's run-body start seam, told which worker thread starts.
#include "support/WorkerStart.h"

#include "classlib/ThreadsInternal.h"
#include "component/WorkerThreads.h"

namespace testsupport {
namespace {

std::function<void(const char*)>& Hook() {
    static auto* hook = new std::function<void(const char*)>;  // threads may start at exit
    return *hook;
}

void RunBodyStart(TThread& thread) {
    const char* name = dynamic_cast<TReadThread*>(&thread)    ? "read"
                       : dynamic_cast<TWriteThread*>(&thread) ? "write"
                                                              : nullptr;
    if (!name) return;
    if (const auto& hook = Hook()) hook(name);
}

}  // namespace

std::function<void(const char* thread)>& OnWorkerStart() {
    static const bool installed = (classlib_internal::SetRunBodyStartHook(&RunBodyStart), true);
    (void)installed;
    return Hook();
}

}  // namespace testsupport
