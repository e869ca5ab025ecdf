// The one internal interface behind which a serial device's hardware sits: the
// terminal device (a tty or pty file descriptor) in the product, and the
// simulated device in the tests. Everything above it (overlapped operations,
// time-outs, cancellation, line-error events) is shared logic in SerialDevice.
// What only hardware does (refuse or fail a request, hold a write back) is a
// backend's answer to a request, so the faults of the simulated device sit
// behind this interface and nowhere else.
//
// Threading: the device calls every method with its own lock held, from the
// caller's thread or its engine thread, never two at once; lineControl,
// startBreak and stopWatchingModemLines say otherwise for themselves. A backend may call
// back into the device only through SerialEvents, and never while it holds a
// lock of its own that the device's calls take (lock order: device, backend).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Win32Internal.h"

namespace platform {

// The code with which operations end, and later calls fail, once a device has
// gone away (the far side of a pseudo-terminal closed, a USB adapter
// unplugged: read gives 0 or EIO, poll gives POLLHUP, or ENXIO/ENODEV). The
// component's threads treat any code but ERROR_INVALID_HANDLE as a failure
// that asks the owner to hang up, which is what a vanished device should
// cause; "A device attached to the system is not functioning." says it best.
constexpr DWORD kDeviceGoneError = ERROR_GEN_FAILURE;

// The result of one non-blocking transfer.
struct Transfer {
    size_t count = 0;          // application bytes moved (marks already removed)
    bool wouldBlock = false;   // the device had nothing (more) to give or take
    DWORD error = 0;           // non-zero: the transfer failed with this code
    bool gone = false;         // the device went away (far side closed, unplugged)
    DWORD lineErrors = 0;      // CE_* conditions found while reading
    DWORD modemChanges = 0;    // MS_* lines found changed while reading
    bool flowChanged = false;  // writesPaused() changed while reading
};

// A request as the device hands it on, for a backend that answers requests
// itself before any byte moves, as a driver answers one the moment it
// arrives. The terminal backend takes every one; the simulated device of the
// tests answers with the faults only hardware gives.
enum class Request : uint8_t { Read, Write, WaitCommEvent, ClearCommError };

struct Answer {
    enum class Kind : uint8_t {
        Take,    // the device goes on with the request
        Refuse,  // the call fails at once with `code`
        Fail,    // the request goes pending and ends at once with `code`
                 // (ClearCommError: fails at once)
        Hold,    // a write goes pending and the line takes none of it until it
                 // is ended (purged, cancelled, failed, or the device closed);
                 // the writes after it wait behind it. Other requests: Take.
    };
    Kind kind = Kind::Take;
    DWORD code = 0;
};

// What a backend can tell its device at any time, from any thread.
class SerialEvents {
  public:
    virtual ~SerialEvents() = default;
    // CE_* conditions were detected; completes a pending EV_ERR wait.
    virtual void reportLineErrors(DWORD errors) = 0;
    // Completes the pending comm-event wait with `eventMask` (success), or the
    // next WaitCommEvent at once when none is pending.
    virtual void reportCommEvent(DWORD eventMask) = 0;
    // The modem lines in `changedLines` (MS_* bits) changed.
    virtual void reportModemChange(DWORD changedLines) = 0;
    // The backend has a failure for a request that may be pending now: the
    // device asks it (SerialBackend::pendingFailure) about each kind of
    // request it has pending, the first read or write and the comm-event wait.
    virtual void reportFailures() = 0;
};

class SerialBackend {
  public:
    virtual ~SerialBackend() = default;
    // Called once, before any other call and without the device's lock, with
    // the device the backend serves.
    virtual void attach(std::weak_ptr<SerialEvents> /*events*/) {}
    // Readable when data is waiting, writable when the device takes data;
    // POLLHUP/POLLERR when it went away.
    virtual int pollFd() const = 0;
    virtual DWORD fileType() const { return FILE_TYPE_CHAR; }
    virtual Transfer read(uint8_t* buffer, size_t size) = 0;
    virtual Transfer write(const uint8_t* data, size_t size) = 0;
    // Each returns 0 or the error code.
    virtual DWORD getState(DCB& dcb) = 0;
    // `dcb` is already checked: BaudRate > 0, ByteSize 5-8, Parity and StopBits known.
    virtual DWORD setState(const DCB& dcb) = 0;
    virtual DWORD purge(bool receive, bool transmit) = 0;
    virtual DWORD queueSizes(DWORD& in, DWORD& out) = 0;

    // How the backend answers a request as it arrives, after the device's own
    // checks (a closed device, one that went away).
    virtual Answer answer(Request /*request*/) { return {}; }
    // Asked after SerialEvents::reportFailures: the code with which the
    // pending request of this kind ends, or 0 to let it run on.
    virtual DWORD pendingFailure(Request /*request*/) { return 0; }

    // The far side asked for the output to pause (a remote port's
    // flow-control suspend): no write is offered to the line until it is
    // over, which a read's Transfer tells (flowChanged). Asked under the
    // device's lock.
    virtual bool writesPaused() const { return false; }
    // Data is waiting in the backend itself, read from the descriptor while
    // a call waited for an answer: the descriptor will not say so.
    virtual bool hasBuffered() const { return false; }

    // Line controls. A device without modem lines keeps these answers.
    // The MS_* bits of the lines that are on.
    virtual DWORD modemStatus(DWORD& /*status*/) { return ERROR_NOT_SUPPORTED; }
    // SETRTS, CLRRTS, SETDTR, CLRDTR or CLRBREAK (already checked). Made
    // without the device's lock, alongside any other call: a remote port
    // waits here for the server's answer, and reads, writes and the engine
    // go on meanwhile.
    virtual DWORD lineControl(DWORD /*function*/) { return ERROR_NOT_SUPPORTED; }
    // Waits until the output queued in the device has gone, then holds the
    // line in a break: a break must not cut bytes sent before it, and a
    // driver's own wait for them has no end while the far side holds the
    // output back. So this too is made without the device's lock, alongside
    // any other call: ERROR_TIMEOUT once the output has not moved for
    // `stall`, ERROR_OPERATION_ABORTED soon after `cancel` is set.
    virtual DWORD startBreak(std::chrono::milliseconds /*stall*/,
                             const std::atomic<bool>& /*cancel*/) {
        return ERROR_NOT_SUPPORTED;
    }
    virtual DWORD setLowLatency(bool /*on*/) { return ERROR_NOT_SUPPORTED; }
    // From now on, tells the device of every change of the modem lines
    // (SerialEvents::reportModemChange); a second call does nothing.
    virtual DWORD watchModemLines() { return ERROR_NOT_SUPPORTED; }
    // Stops that, and returns once nothing more is reported. Made without
    // the device's lock: once the device is closed, when no other call can
    // come.
    virtual void stopWatchingModemLines() {}
};

}  // namespace platform
