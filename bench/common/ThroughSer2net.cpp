/*
 * Puts a ser2net server between the implementation under test and the device. open starts the
 * server, has the inner implementation connect to its URL, waits for the device to turn raw, and
 * returns both as one ServedPort that owns them.
 */
#include "common/ThroughSer2net.h"

#include <cstdio>

#include "common/Ser2netServer.h"

namespace bench {

namespace {

// The port, and the server behind it, which goes after the port has closed.
class ServedPort : public Port {
  public:
    ServedPort(std::unique_ptr<Ser2netServer> server, std::unique_ptr<Port> port)
        : server_(std::move(server)), port_(std::move(port)) {}
    ~ServedPort() override { close(); }

    bool send(const uint8_t* data, size_t size) override { return port_->send(data, size); }
    // Both pointers are null afterwards, so the destructor's call after an explicit close does
    // nothing. send must not follow, as it goes through port_ unchecked.
    void close() override {
        if (port_) port_->close();
        port_.reset();
        server_.reset();
    }

  private:
    std::unique_ptr<Ser2netServer> server_;
    std::unique_ptr<Port> port_;
};

}  // namespace

std::unique_ptr<Port> ThroughSer2net::open(const std::string& path, int readIntervalMs,
                                           Receiver receiver) {
    auto server = std::make_unique<Ser2netServer>(path, scheme_);
    if (!server->Ready()) {
        std::fprintf(stderr, "ser2net on %s did not start\n", path.c_str());
        return nullptr;
    }
    auto port = inner_.open(server->Url(), readIntervalMs, std::move(receiver));
    if (!port) return nullptr;
    if (!WaitDeviceRaw(path)) {
        std::fprintf(stderr, "ser2net did not open %s\n", path.c_str());
        port->close();
        return nullptr;
    }
    return std::make_unique<ServedPort>(std::move(server), std::move(port));
}

}  // namespace bench
