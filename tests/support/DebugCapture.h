// Captures what the process writes to the debugger output, for one test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/Win32Internal.h"

namespace testsupport {

class DebugCapture {
  public:
    // The object's address is registered as the context, so it must stay valid until the
    // destructor clears it.
    DebugCapture() { SetDebugOutputSink(&DebugCapture::Sink, this); }
    ~DebugCapture() { SetDebugOutputSink(nullptr, nullptr); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> Texts() const {
        // The copy is made under the lock, so a test can walk through it while Sink adds more.
        std::lock_guard guard(lock_);
        return texts_;
    }

  private:
    static void Sink(const char* text, void* context) {
        auto* self = static_cast<DebugCapture*>(context);
        std::lock_guard guard(self->lock_);
        // Stores its own copy of the text, so the pointer is needed only during the call.
        self->texts_.emplace_back(text);
    }
    mutable std::mutex lock_;
    std::vector<std::string> texts_;
};

}  // namespace testsupport
