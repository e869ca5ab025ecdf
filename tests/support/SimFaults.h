// The faults of a simulated serial device, kept for its backend to answer
// requests with (platform/serial/SerialBackend.h): one-shot faults of
// ReadFile, WriteFile, WaitCommEvent and ClearCommError, taken in the order
// made. The platform's serial device knows nothing of them; it only carries
// out the backend's answer.
//
// Thread safety: every method may be called from any thread. The device asks
// with its own lock held, so nothing here calls the device.
#pragma once

#include <deque>
#include <mutex>

#include "platform/serial/SerialBackend.h"

namespace testsupport {

enum class SimFault {
    AtCall,        // the call fails with the code
    OnCompletion,  // the pending request (or else the next, which goes pending) ends with it
    Hold,          // a write goes pending and stays so until purged, cancelled or closed
};

class SimFaults {
  public:
    void Add(platform::Request request, SimFault fault, DWORD code);
    // The first fault of the request's kind, taken, as the backend's answer;
    // Take when there is none.
    platform::Answer AnswerTo(platform::Request request);
    // The first fault on completion of the request's kind, taken: the code
    // with which the pending request ends; 0 when there is none.
    DWORD PendingFailure(platform::Request request);
    // The faults of an opening go with it.
    void Clear();

  private:
    struct Entry {
        SimFault fault;
        DWORD code;
    };
    std::deque<Entry>& Of(platform::Request request) {
        return faults_[static_cast<size_t>(request)];
    }

    std::mutex lock_;
    std::deque<Entry> faults_[4];  // by request
};

}  // namespace testsupport
