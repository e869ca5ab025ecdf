// The raw floors' shared shape: plain non-blocking descriptors served from one
// poll(2) loop on the owner's thread. A readable port is read in reads of
// 2048 bytes until it has no more (at most 64 KiB per turn, so that one busy
// port does not starve the rest); writes go out at once, and what the
// descriptor does not take waits for POLLOUT. The local device's floor and
// the remote one differ only in how they get their descriptor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/Impl.h"

namespace bench {

class PollLoopImpl : public Impl {
  public:
    PollLoopImpl();
    ~PollLoopImpl() override;
    PollLoopImpl(const PollLoopImpl&) = delete;
    PollLoopImpl& operator=(const PollLoopImpl&) = delete;

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override;
    void wake() override;

    class FdPort;

  protected:
    // A port served by this loop on `fd` (non-blocking, now owned by the
    // port). A socket's sends say MSG_NOSIGNAL: a server gone is a failed
    // send, not a signal.
    std::unique_ptr<Port> adopt(int fd, bool socket, Receiver receiver);

  private:
    friend class FdPort;
    void forget(FdPort* port);

    int wakeFd_;
    std::vector<FdPort*> ports_;
};

}  // namespace bench
