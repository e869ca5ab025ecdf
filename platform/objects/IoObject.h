// Kernel objects on which a thread can leave overlapped operations pending.
#pragma once

#include "platform/objects/KernelObject.h"

namespace platform {

class IoObject : public KernelObject {
  public:
    // Cancels every operation that thread `threadId` started and that is still
    // pending, completing each with ERROR_OPERATION_ABORTED, and returns only
    // once none of them will touch its caller's memory again.
    virtual void cancelOperationsOf(DWORD threadId) = 0;
};

// Devices register here so that a thread's end can cancel its operations.
void registerIoObject(const std::shared_ptr<IoObject>& object);

// Called by a thread made with CreateThread right before it ends.
void cancelOperationsOfThread(DWORD threadId);

}  // namespace platform
