// Debugger output: goes to a sink that tests can capture, nowhere by default.
#include <mutex>

#include "platform/Win32Internal.h"

namespace {

std::mutex& sinkLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
DebugOutputSink gSink = nullptr;
void* gContext = nullptr;

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    std::lock_guard guard(sinkLock());
    if (gSink && text) gSink(text, gContext);
}

void SetDebugOutputSink(DebugOutputSink sink, void* context) {
    std::lock_guard guard(sinkLock());
    gSink = sink;
    gContext = context;
}
