// An implementation's ports served through ser2net: each pty slave a
// workload opens is handed to a ser2net of its own on the loopback, and the
// implementation under test opens that server's URL instead. The far side
// stays the workload's own thread on the pty master, so local and remote
// figures come from the same workloads.
#pragma once

#include <memory>
#include <string>

#include "common/Impl.h"

namespace bench {

class ThroughSer2net : public Impl {
  public:
    // `scheme`: "rfc2217" (Telnet with COM-PORT) or "socket" (plain TCP).
    ThroughSer2net(Impl& inner, std::string scheme) : inner_(inner), scheme_(std::move(scheme)) {}

    std::string name() const override { return inner_.name() + "_" + scheme_; }
    std::unique_ptr<Port> open(const std::string& path, int readIntervalMs,
                               Receiver receiver) override;
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        return inner_.runUntil(done, limit);
    }
    void wake() override { inner_.wake(); }
    void receiverChanged() override { inner_.receiverChanged(); }
    bool hasReadInterval() const override { return inner_.hasReadInterval(); }

  private:
    Impl& inner_;
    const std::string scheme_;
};

}  // namespace bench
