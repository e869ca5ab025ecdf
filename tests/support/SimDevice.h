// A simulated serial device, for tests only: the faults that only hardware
// produces (line errors, a refused setting, I/O errors on demand, a write the
// device never takes), on demand.
//
// Create one, then open it by its name with CreateFileA as any port:
//
//     auto sim = SimDevice::Create();               // name "\\.\SIM1", "\\.\SIM2", ...
//     HANDLE h = CreateFileA(sim->Name().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
//                            nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
//
// Data behaves as on a pseudo-terminal: it passes through a socket pair whose
// far end the test holds (peerWrite/peerRead; closePeer makes the device
// vanish). The device is exclusive (a second CreateFileA fails with
// ERROR_ACCESS_DENIED), can be closed and opened again, and keeps its line
// settings meanwhile. Any positive baud rate is accepted and read back.
//
// Every injection is one-shot and may be made before the device is opened
// (it then waits for the opening) or while it is open. Injections of one kind
// take effect in the order made. All methods may be called from any thread.
// The failing calls are the answers of the device's backend (SimFaults.h):
// the platform's serial device only carries them out, as it would a
// driver's. A call on a device whose far end has gone fails with the
// device's own code before any of them. Failing calls not taken while the
// device is open go when it closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Win32Internal.h"

namespace testsupport {

class SimDevice {
  public:
    enum class When {
        AtCall,        // the next call returns FALSE with the code
        OnCompletion,  // the pending operation (or else the next one, which goes
                       // pending) completes with the code: GetOverlappedResult gives it
    };

    // A new device under `name`, or under "\\.\SIM<n>" when `name` is empty.
    static std::shared_ptr<SimDevice> Create(const std::string& name = {});
    ~SimDevice();  // the name is forgotten; an open handle works on until closed
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    const std::string& Name() const;
    bool IsOpen() const;

    // ---- the far end of the line ----
    bool PeerWrite(const std::vector<uint8_t>& bytes);
    // Reads until `count` bytes came or `limit` passed; returns what came.
    std::vector<uint8_t> PeerRead(size_t count, std::chrono::milliseconds limit);
    std::vector<uint8_t> PeerDrain();
    // The far end goes away: pending operations end with ERROR_GEN_FAILURE.
    void ClosePeer();

    // ---- line errors and comm events ----
    // The device reports line conditions (CE_FRAME, CE_OVERRUN, CE_RXPARITY,
    // CE_BREAK, CE_RXOVER, any mix): ClearCommError returns them (once, then 0),
    // and a comm-event wait on EV_ERR completes with EV_ERR, or the next
    // WaitCommEvent completes at once when none is pending. Flags 0 still
    // signal EV_ERR, with nothing for ClearCommError to report.
    void LineError(DWORD errors);
    // A comm-event wait completes with this event mask (0 is allowed), or the
    // next WaitCommEvent completes at once with it when none is pending.
    void CommEvent(DWORD eventMask);

    // ---- failing calls ----
    void FailRead(DWORD code, When when);
    void FailWrite(DWORD code, When when);
    void FailWaitCommEvent(DWORD code, When when);
    void FailClearCommError(DWORD code);
    // The next SetCommState is refused with `code`; the settings stay.
    void RefuseNextSetCommState(DWORD code);
    // The next write goes pending and stays so until it is purged, cancelled
    // or the device is closed: a line that never drains.
    void HoldNextWrite();

    struct State;  // shared with the open device

  private:
    explicit SimDevice(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace testsupport
