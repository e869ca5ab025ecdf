// Servers of remote serial ports for tests: ser2net (the Debian package)
// started in the foreground on a pseudo-terminal with a configuration file of
// the test's own and a free port, and a scripted TCP server on the loopback
// whose thread plays whatever a test tells it, well-behaved or hostile.
// Free of GoogleTest. Every wait has a limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/LoopbackPort.h"
#include "support/TempDir.h"

namespace testsupport {

class Ser2net {
  public:
    // Serves `device` on loopback `port` (a free one when 0): Telnet with
    // the COM-PORT option when `telnet`, else the bytes as they are.
    Ser2net(const TempDir& dir, const std::string& device, bool telnet, uint16_t port = 0);
    bool Ready() const { return ready_; }
    uint16_t Port() const { return port_; }
    // "rfc2217://127.0.0.1:PORT" or "socket://127.0.0.1:PORT".
    std::string Url() const;
    // Ends it at once (SIGKILL), as a server that crashes or a machine that
    // is switched off: the kernel closes its connections.
    void Kill();
    std::string Log() const { return child_ ? child_->Out() + child_->Err() : std::string(); }

  private:
    bool telnet_;
    uint16_t port_;
    std::unique_ptr<ChildProcess> child_;
    bool ready_ = false;
};

// A TCP server on the loopback that accepts connections one at a time and
// runs `script` on each, in a thread of its own, until the script returns
// (the connection is then closed) or the server goes.
class ScriptedServer {
  public:
    using Script = std::function<void(int fd, ScriptedServer& server)>;
    explicit ScriptedServer(Script script, bool acceptConnections = true);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Url(bool telnet = true) const;
    // Set when the server is going: scripts end their loops on it.
    bool Stopping() const { return stopping_.load(); }
    int Connections() const { return connections_.load(); }
    // Set (auto-reset) whenever Receive got bytes, or a script sets it: for
    // a pump to wake on.
    void* Heard() const { return heard_; }

    // Helpers for scripts. Each gives up once the server is going or the
    // peer closed.
    // Sends every byte; false when it could not.
    bool Send(int fd, std::string_view bytes);
    // Reads what comes within `limitMs` (until `enough` holds of all read so
    // far); the bytes, raw.
    std::string Receive(int fd, unsigned limitMs,
                        const std::function<bool(const std::string&)>& enough);

  private:
    void Run();
    Script script_;
    int listener_ = -1;
    int stopFd_ = -1;
    uint16_t port_ = 0;
    bool accept_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    void* heard_;  // an event HANDLE
    std::thread thread_;
};

// What a Telnet COM-PORT client sent, as a server reads it.
struct ClientCommands {
    std::string data;                                      // plain data, IACs undoubled
    std::vector<std::pair<uint8_t, uint8_t>> options;      // (verb, option)
    std::vector<std::pair<uint8_t, std::string>> comPort;  // (command, value)
};
// Parses a whole client stream (complete sequences only).
ClientCommands ParseClient(std::string_view bytes);

// Byte strings a server sends.
std::string Negotiation(uint8_t verb, uint8_t option);
std::string ComPortCommand(uint8_t serverCommand, std::string_view value);
std::string BigEndian(uint32_t value, int bytes);

// A good-enough COM-PORT server's opening: asks for and agrees to the
// options, then answers every SET-BAUDRATE, SET-DATASIZE, SET-STOPSIZE and
// SET-PARITY with the value asked, until the client's settings are answered.
// Returns what the client sent meanwhile; false when it did not get that far.
// `first` goes out just before the first answer to a setting.
bool ServeOpening(int fd, ScriptedServer& server, ClientCommands* seen = nullptr,
                  std::string_view first = {});

// The resident set of this process, in bytes.
uint64_t ResidentBytes();

}  // namespace testsupport
