// ser2net (the Debian package, /usr/sbin/ser2net) serving one pty slave on a
// free loopback port, with a configuration file of its own: Telnet with the
// COM-PORT option (rfc2217://), or a plain TCP accepter without Telnet
// (socket://). Ended when the object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace testsupport {
class ChildProcess;
}

namespace bench {

class Ser2netServer {
  public:
    // `scheme` is "rfc2217" or "socket". Ready() tells whether it listens.
    Ser2netServer(const std::string& device, const std::string& scheme);
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    bool Ready() const { return ready_; }
    // "rfc2217://127.0.0.1:PORT" or "socket://127.0.0.1:PORT".
    std::string Url() const;

  private:
    std::string scheme_;
    std::string dir_;
    uint16_t port_ = 0;
    std::unique_ptr<testsupport::ChildProcess> child_;
    bool ready_ = false;
};

// A connection accepted is not yet a device opened: ser2net opens the slave
// and puts it in raw mode after accepting, and bytes a far side writes before
// that meet the pty's cooked line (echoed, translated). Waits, within a
// limit, until the slave at `path` is raw; false at the limit.
bool WaitDeviceRaw(const std::string& path);

}  // namespace bench
