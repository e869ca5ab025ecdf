// What every implementation under test gives the workloads: ports opened on a
// pseudo-terminal's slave, driven from the owner's thread (the thread that
// calls runUntil), as an application would drive it.
//
// Contract:
// - open, send, close and runUntil run on the owner's thread only.
// - The receiver runs on the owner's thread, except where an implementation
//   says so (libserialport's blocking reader runs it on its own thread); it
//   must copy what it keeps.
// - wake() may be called from any thread: runUntil looks at its condition again.
// - close() runs after the far side has gone (the pty master is closed), so a
//   reader blocked without a time limit ends on the hang-up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bench {

using Receiver = std::function<void(const uint8_t* data, size_t size)>;

class Port {
  public:
    virtual ~Port() = default;
    // Hands `size` bytes over for sending; false when they were refused.
    virtual bool send(const uint8_t* data, size_t size) = 0;
    virtual void close() = 0;
};

class Impl {
  public:
    virtual ~Impl() = default;
    // The short name used in result lines.
    virtual std::string name() const = 0;
    // Opens the device at `path`; readIntervalMs is the inter-byte interval for
    // implementations that have one. Null when it cannot be opened (the reason
    // is printed).
    virtual std::unique_ptr<Port> open(const std::string& path, int readIntervalMs,
                                       Receiver receiver) = 0;
    // Runs the owner's event loop until `done` holds (checked after every event
    // handled and every wake) or `limit` passes; false on the limit.
    virtual bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) = 0;
    virtual void wake() = 0;
    // Called by a receiver when its port's state changed in a way the owner
    // waits for; only implementations whose receivers run on other threads
    // need to act on it.
    virtual void receiverChanged() {}
    virtual bool hasReadInterval() const { return false; }
};

}  // namespace bench
