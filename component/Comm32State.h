// TComm32's private state: everything a component holds, behind the one
// pointer its public class keeps, so that a field added here leaves the
// class's size and layout, and with them every program built against the
// installed header, as they are. Not installed.
//
// Touched on the owner's thread only, like the component's methods; the
// worker threads get copies of the handles they need when they start.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "component/Comm32.h"
#include "component/NotifyGate.h"
#include "component/WorkerThreads.h"
#include "platform/Win32Internal.h"

// The close event, the write thread's queue-ready event and the device of
// one opening; closed when the last holder lets go: the component at the
// end of ClosePort, or a worker thread left behind once it has ended.
struct COMM32_LOCAL TComm32::TPortHandles {
    HANDLE CloseEvent = nullptr;
    HANDLE QueueReady = nullptr;
    HANDLE Device = nullptr;

    TPortHandles() = default;
    TPortHandles(const TPortHandles&) = delete;
    TPortHandles& operator=(const TPortHandles&) = delete;
    ~TPortHandles() {
        if (CloseEvent) CloseHandle(CloseEvent);
        if (QueueReady) CloseHandle(QueueReady);
        if (Device) CloseHandle(Device);
    }
};

struct COMM32_LOCAL TComm32::TState {
    // The port: its name and settings, and the trace log's name in force.
    std::string FPortName;
    uint32_t FBaudRate = 0;
    uint32_t FBits = 0;      // kept for the owner, never applied: the device gets 8
    uint32_t FStopBits = 0;  // kept for the owner, never applied: the device gets 1
    int32_t FIntervalTimeout = 0;
    std::string FLogName;
    // A log name set while the port is open waits here until ClosePort.
    std::string FPendingLogName;
    bool FLogNamePending = false;

    // The events, fired on the owner's thread.
    TReceiveDataEvent FOnReceiveData;
    TNotifyEvent FOnRequestHangup;
    TModemChangeEvent FOnModemChange;

    // The notification window the worker threads post to. The gate is shared
    // with every worker thread, also one left behind; closed by the
    // destructor before the window goes.
    HWND FNotifyWindow = nullptr;
    std::shared_ptr<TNotifyGate> FNotifyGate;

    // The opening in force (all null while the port is closed): the device
    // and the close event, also held by FPortHandles, and the worker threads.
    HANDLE FCommHandle = nullptr;
    HANDLE FCloseEvent = nullptr;
    std::shared_ptr<TPortHandles> FPortHandles;
    std::unique_ptr<TReadThread> FReadThread;
    std::unique_ptr<TWriteThread> FWriteThread;
    std::unique_ptr<TModemThread> FModemThread;

    // Line controls: the DTR and RTS asked for (none: the device's own) and
    // the low-latency mode.
    std::optional<bool> FDtr;
    std::optional<bool> FRts;
    bool FLowLatency = false;
    // Parity and flow control asked for (none: the device's own).
    std::optional<TParity> FParity;
    std::optional<TFlowControl> FFlowControl;
};
