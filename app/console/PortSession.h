// The port of one console session: opening it (naming the reason when that
// fails), sending, and what a hang-up does. With reconnect, the port is
// closed, the device's path is watched (TPortMonitor on its folder: no
// polling) and the port is reopened with the same settings once the path is
// back; what is sent meanwhile is refused with a message. A port on another
// machine (rfc2217://, socket://) has no path to watch: its server is tried
// again every second until it takes the connection. Without reconnect, the
// session is over (the program ends with status 2).
//
// Lives on the thread that dispatches the component's messages; Tend() does
// what a message asked for, after the dispatch.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/console/ConsoleStreams.h"
#include "app/options/Options.h"
#include "component/Comm32.h"
#include "component/PortMonitor.h"

class PortSession {
  public:
    using Received = std::function<void(std::string_view bytes)>;
    struct Setup {
        bool reconnect = false;       // follow the device when it goes and returns
        bool reconnectAsked = false;  // the command line asked for it
        std::string demoPath;         // the demo device, instead of any port
        // Said after the port and its settings at the first opening (or
        // when the device is first waited for); nothing when empty.
        std::string banner;
    };

    PortSession(ConsoleStreams& streams, Received received);
    ~PortSession();
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    // Opens the port, or with reconnect waits for a missing device. False
    // when the program is to end with status 1 (it said why).
    bool Start(const Options& options, const Setup& setup);
    // Sends bytes as they are; false (with a message) when they cannot go.
    bool Send(std::string_view bytes);
    // What the last dispatched messages asked for: closing after a hang-up,
    // reopening once the device is back.
    void Tend();
    // Waits at most `ms` for what was sent to be handed to the device:
    // WAIT_OBJECT_0 when it has been, WAIT_TIMEOUT when not yet, else failed.
    DWORD Drain(DWORD ms);
    void Close();

    // The line controls (PortLines.cpp), on the open port. Each says on its
    // own line what it did, or why it did nothing: the device is away, or
    // has no modem lines (a pseudo-terminal).
    enum class Line { DTR, RTS };
    void ToggleLine(Line line);
    // DTR off for `ms`, then on again: what resets many boards.
    void PulseDtr(DWORD ms);
    void SendBreak(DWORD ms);
    // DTR and RTS as set, CTS, DSR, RI and DCD as the device has them.
    void ShowLines();
    // Closes the port and opens it again at `baud`; at the rate before when
    // the device refuses it. Says what it did.
    void Reopen(uint32_t baud);

    // How long the loop may sleep before Tend() has something to do: the
    // next try of an away server; -1 when nothing is timed.
    int MsUntilDue() const;

    bool Away() const { return FAway; }
    bool HungUp() const { return FHungUp; }  // without reconnect: the session is over
    bool Reconnects() const { return FReconnect; }
    unsigned HangUps() const { return FHangUps; }
    // How long the port has been open this time; nothing while it is not.
    std::optional<std::chrono::steady_clock::duration> Connected() const;
    const std::string& Port() const;
    uint32_t Baud() const;
    // The line as the device has it, read back from it, or as asked while
    // the device is away.
    TComm32::TLineSettings LineSettings() const;
    // The port and its line as the device has it ("/dev/ttyUSB0 at 115200
    // 8N1, RTS/CTS"; the flow control only when on), or as asked while the
    // device is away.
    std::string LineSummary() const;

  private:
    enum class Opened { Yes, Missing, Failed };
    Opened OpenReporting();
    void SayLinesSkipped();
    void SayLineSettingsSkipped();
    void SayBanner();
    // The component's own message after ours, with --verbose only.
    std::string Verbose(const std::string& message1251) const;
    void RequestHangup();
    void GoAway();
    void TryReopen();
    bool SendPiece(std::string_view piece);
    // Runs one line control, saying why when it fails; false then.
    bool LineControl(const std::function<void()>& control);

    ConsoleStreams& FStreams;
    Received FReceived;
    std::unique_ptr<TComm32> FComm;
    std::unique_ptr<TPortMonitor> FMonitor;
    std::string FDevicePath;  // the path behind the port's name
    bool FReconnect = false;
    bool FAway = false;           // waiting for the device
    bool FHangupSeen = false;     // said once for each opening
    bool FHangupPending = false;  // close and wait, from Tend
    bool FReopenWanted = false;   // the device's path appeared
    bool FNetwork = false;        // a port on another machine
    // When an away server is tried next.
    std::optional<std::chrono::steady_clock::time_point> FRetryAt;
    std::string FLastFailure;  // said once while the same reason holds
    bool FHungUp = false;
    // DTR and RTS as last set: a port raises both when it opens.
    bool FDtr = true;
    bool FRts = true;
    bool FLinesAsked = false;  // --dtr or --rts given
    bool FVerbose = false;
    std::string FBanner;  // said once, then emptied
    unsigned FHangUps = 0;
    std::chrono::steady_clock::time_point FOpenedAt;
    bool FOpen = false;
};

// The component's message (Windows-1251) as the console shows it: UTF-8,
// ending in a full stop.
std::string ShownMessage(const std::string& message1251);
// The parity's word as the options take it ("none", "odd", "even", "mark", "space").
const char* ParityName(TComm32::TParity parity);
