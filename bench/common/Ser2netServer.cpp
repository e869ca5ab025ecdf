#include "common/Ser2netServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/ChildProcess.h"
#include "support/LoopbackPort.h"

namespace bench {

namespace {

constexpr int kReadyLimitMs = 10000;

}  // namespace

Ser2netServer::Ser2netServer(const std::string& device, const std::string& scheme)
    : scheme_(scheme), port_(testsupport::FreeTcpPort()) {
    char pattern[] = "/tmp/bench-ser2net-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    const std::string config = dir_ + "/ser2net.yaml";
    {
        std::ofstream out(config);
        out << "%YAML 1.1\n---\n"
            << "connection: &remote\n"
            << "  accepter: " << (scheme == "rfc2217" ? "telnet(rfc2217),tcp," : "tcp,")
            << "127.0.0.1," << port_ << "\n"
            << "  connector: serialdev," << device << ",115200n81,local\n"
            << "  options:\n"
            // Passes what it has at once, in large pieces: the server as
            // fast as it goes, so that the clients' own costs show.
            << "    chardelay: false\n"
            << "    dev-to-net-bufsize: 65536\n"
            << "    net-to-dev-bufsize: 65536\n";
    }
    testsupport::ChildProcess::Setup setup;
    // In the foreground, its own configuration only, no pid file of the system's.
    setup.args = {"/usr/sbin/ser2net", "-n", "-c", config, "-P", dir_ + "/ser2net.pid"};
    child_ = std::make_unique<testsupport::ChildProcess>(setup);
    if (!child_->Started()) return;
    ready_ = testsupport::WaitListening(port_, kReadyLimitMs);
    if (!ready_) std::fprintf(stderr, "ser2net did not listen: %s\n", child_->Err().c_str());
}

Ser2netServer::~Ser2netServer() {
    if (child_ && child_->Started()) {
        child_->Signal(SIGTERM);
        if (!child_->WaitExit(kReadyLimitMs)) child_->Signal(SIGKILL);
    }
    child_.reset();
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool WaitDeviceRaw(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool raw = false;
    for (;;) {
        termios settings{};
        raw = ::tcgetattr(fd, &settings) == 0 && !(settings.c_lflag & (ICANON | ECHO));
        if (raw || std::chrono::steady_clock::now() >= deadline) break;
        // Nothing tells of a change of a line's settings: they are looked at again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
    return raw;
}

std::string Ser2netServer::Url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

}  // namespace bench
