// A TComm32 on a simulated device, with its trace log watched live, for the
// faults that only hardware produces. Members are made in order: the device,
// the log, then the owner, which closes the port first when the test ends.
#pragma once

#include <memory>

#include "support/LogTap.h"
#include "support/PortOwner.h"
#include "support/SimDevice.h"

namespace testsupport {

struct SimPort {
    std::shared_ptr<testsupport::SimDevice> sim = testsupport::SimDevice::Create();
    LogTap tap;
    PortOwner owner{sim->Name(), tap.Path()};

    // Opens the port and waits until the read thread has both of its
    // operations pending: a line-error wait and a read.
    bool OpenAndWait() {
        return owner.Comm.OpenPort() &&
               tap.WaitForLine("Waiting for data from comm connection.") >= 0;
    }
};

}  // namespace testsupport
