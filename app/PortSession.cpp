/*
 * Keeps one serial port for the console: opens it, sends in pieces, and closes and reopens it as
 * the device goes and returns. Start creates the component and must come before any Send. The
 * hang-up and arrival callbacks leave flags behind, and Tend acts on them by closing or reopening
 * the port. While the device is away, or once a hang-up has ended the session, Send and Drain
 * refuse at once.
 */
#include "app/PortSession.h"

#include <sys/stat.h>

#include "app/Cp1251.h"
#include "app/MessageFullStop.h"
#include "app/OpenFailure.h"
#include "app/PortOptions.h"

namespace {

// SendData takes at most 65535 bytes at a time.
constexpr size_t kMostPerSend = 65535;
// How long a refused send waits for the write thread to make room.
constexpr DWORD kRoomWaitMs = 5000;

// "/dev/ttyS0" gives "/dev", "/ttyS0" gives "/", and a bare "ttyS0" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ShownMessage(const std::string& message1251) {
    std::string message = MessageWithFullStop(message1251);
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return Cp1251ToUtf8(message);
}

PortSession::PortSession(ConsoleStreams& streams, Received received)
    : FStreams(streams), FReceived(std::move(received)) {}

PortSession::~PortSession() { Close(); }

bool PortSession::Start(const Options& options, const Setup& setup) {
    FComm = std::make_unique<TComm32>(nullptr);
    // The defaults go in first so that the options can replace them; the demo path is set last and
    // so wins over a port named in the options.
    FComm->SetBaudRate(9600);
    FComm->SetBits(8);
    FComm->SetStopBits(1);
    FComm->SetCommPort("COM2");
    FComm->SetReadInterval(25);
    ApplyPortOptions(*FComm, options);
    if (!setup.demoPath.empty()) FComm->SetCommPort(setup.demoPath);
    // The receiver gets a view into the component's buffer, not a copy, so it must copy whatever
    // it keeps after the call.
    FComm->SetOnReceiveData([this](TObject*, void* Buffer, uint16_t BufferLength) {
        FReceived(std::string_view(static_cast<const char*>(Buffer), BufferLength));
    });
    FComm->SetOnRequestHangup([this](TObject*) { RequestHangup(); });
    FDtr = options.dtr.value_or(true);
    FRts = options.rts.value_or(true);
    FLinesAsked = options.dtr.has_value() || options.rts.has_value();
    // Taken once the port name is final: the watched folder, the terminal check and the test for a
    // returned device all use this path.
    FDevicePath = FComm->DevicePath();

    FReconnect = setup.reconnect;
    if (FReconnect) {
        // Watching starts before the first look at the device, so that its
        // arrival cannot fall between the two.
        FMonitor = std::make_unique<TPortMonitor>(nullptr);
        FMonitor->SetFolders({FolderOf(FDevicePath)});
        FMonitor->SetOnPortArrived([this](TObject*, const std::string& Name) {
            // Only the last part of the path is compared, and an arrival counts only while the
            // session is waiting; GoAway looks for a device that came back earlier.
            if (FAway && BaseNameOf(Name) == BaseNameOf(FDevicePath)) FReopenWanted = true;
        });
        if (!FMonitor->Open()) {
            // Without a monitor no return could be noticed, so reconnecting is switched off. That
            // fails the start only if reconnecting was asked for; otherwise the session goes on.
            FMonitor.reset();
            FReconnect = false;
            if (setup.reconnectAsked) {
                FStreams.Say(Port() + ": cannot watch for the device (no inotify)");
                return false;
            }
            FStreams.Say(Port() +
                         ": cannot watch for the device (no inotify): a hang-up ends "
                         "the session");
        }
    }
    const Opened opened = OpenReporting();
    // A missing device is worth waiting for only when reconnecting; other failures end the start
    // either way.
    if (opened == Opened::Failed || (opened == Opened::Missing && !FReconnect)) return false;
    if (opened == Opened::Missing) {
        FAway = true;
        FStreams.Say(Port() + ": waiting for the device to appear");
    }
    return true;
}

// Tries to open the port once and prints the reason if that fails. Missing tells the callers that
// the device may still appear, Failed that the attempt broke down for another reason.
PortSession::Opened PortSession::OpenReporting() {
    const TerminalCheck check(FDevicePath);
    if (check.NotATerminal()) {
        FStreams.Say(Port() + ": not a terminal device, so not a serial port");
        return Opened::Failed;
    }
    try {
        if (FComm->OpenPort()) {
            FHangupSeen = false;
            FOpenedAt = std::chrono::steady_clock::now();
            FOpen = true;
            SayLinesSkipped();
            return Opened::Yes;
        }
        FStreams.Say(Port() + ": the port could not be opened");
        return Opened::Failed;
    } catch (const Exception& E) {
        // DTR or RTS asked for on the command line and refused by the
        // device: the message names the call and the reason already.
        if (E.Message().starts_with("SetDTR: ") || E.Message().starts_with("SetRTS: ")) {
            FStreams.Say(Port() + ": " + E.Message() +
                         " (--dtr and --rts need a device with modem lines)");
            return Opened::Failed;
        }
        // Fetched before the calls below, which might replace the thread's last error.
        const DWORD code = GetLastError();
        bool missing = false;
        const std::string reason = OpenFailureReason(FDevicePath, code, missing);
        FStreams.Say(Port() + ": " + ShownMessage(E.Message()) + " (" + reason + ")");
        return missing ? Opened::Missing : Opened::Failed;
    } catch (const std::exception& E) {
        FStreams.Say(Port() + ": " + ShownMessage(E.what()));
        return Opened::Failed;
    }
}

void PortSession::SayLinesSkipped() {
    // The component opens a device without modem lines and skips the lines
    // asked for: the user learns that they were not set.
    if (!FLinesAsked) return;
    try {
        // Only a probe: the status is ignored, and an exception means that there are no modem
        // lines.
        FComm->GetModemStatus();
    } catch (const Exception&) {
        FStreams.Say(Port() + ": --dtr and --rts not applied: the device has no modem lines");
    }
}

// Runs inside the component's callback, so it does not close the port itself. With reconnect it
// leaves a pending mark for Tend; without, it marks the session as ended.
void PortSession::RequestHangup() {
    if (FAway || FHungUp) return;
    // A failed read asks twice: one message for the opening.
    if (!FHangupSeen) {
        FStreams.Say("hang-up requested by the port");
        ++FHangUps;
    }
    FHangupSeen = true;
    if (FReconnect) {
        FHangupPending = true;
    } else {
        FHungUp = true;
    }
}

void PortSession::Tend() {
    // GoAway comes first because it may set FReopenWanted: a device that is already back is then
    // reopened in the same call.
    if (FHangupPending) GoAway();
    if (FReopenWanted) TryReopen();
}

void PortSession::GoAway() {
    FHangupPending = false;
    Close();
    FAway = true;
    FStreams.Say(Port() + ": port closed; waiting for the device to return");
    // It may be back already (its arrival seen while the port was still open).
    struct stat st {};
    if (::stat(FDevicePath.c_str(), &st) == 0) FReopenWanted = true;
}

void PortSession::TryReopen() {
    // Cleared before the attempt, so that a failed one is not repeated at every Tend.
    FReopenWanted = false;
    if (!FAway) return;
    if (OpenReporting() != Opened::Yes) return;  // said why; waits for the next arrival
    FAway = false;
    FStreams.Say(Port() + ": reopened");
}

bool PortSession::Send(std::string_view bytes) {
    if (bytes.empty()) return true;
    if (FAway || FHungUp || FHangupPending) {
        FStreams.Say(Port() + ": device away, " + Counted(bytes.size(), "byte", "bytes") +
                     " not sent");
        return false;
    }
    // 150000 bytes go out as pieces of 65535, 65535 and 18930. If the second is refused, 84465 are
    // reported as not sent, counted from the start of that piece.
    for (size_t at = 0; at < bytes.size(); at += kMostPerSend) {
        if (!SendPiece(bytes.substr(at, kMostPerSend))) {
            FStreams.Say(Port() + ": " + Counted(bytes.size() - at, "byte", "bytes") + " not sent");
            return false;
        }
    }
    return true;
}

bool PortSession::SendPiece(std::string_view piece) {
    // The cast loses nothing, because Send cuts pieces to at most 65535 bytes.
    const auto size = static_cast<uint16_t>(piece.size());
    try {
        if (FComm->SendData(piece.data(), size)) return true;
        // The write thread's queue may be full: let it catch up once.
        if (FComm->Drain(kRoomWaitMs) != WAIT_OBJECT_0) return false;
        // Only one retry: a second refusal counts as a failure, and Send then gives up the rest.
        return FComm->SendData(piece.data(), size);
    } catch (const Exception& E) {
        FStreams.Say(ShownMessage(E.Message()));
    } catch (const std::exception& E) {
        FStreams.Say(ShownMessage(E.what()));
    }
    return false;
}

// Failures come back as WAIT_FAILED without a message, so the caller must check the result.
DWORD PortSession::Drain(DWORD ms) {
    if (FAway || FHungUp) return WAIT_FAILED;
    try {
        return FComm->Drain(ms);
    } catch (const std::exception&) {
        return WAIT_FAILED;
    }
}

// May run more than once: GoAway calls it and the destructor calls it again, possibly with no
// component if Start never ran. Errors are printed here, since an exception leaving the destructor
// would end the program.
void PortSession::Close() {
    FOpen = false;
    if (!FComm) return;
    try {
        FComm->ClosePort();
    } catch (const Exception& E) {
        FStreams.Say(ShownMessage(E.Message()));
    } catch (const std::exception& E) {
        FStreams.Say(ShownMessage(E.what()));
    }
}

const std::string& PortSession::Port() const {
    // Static, so that the returned reference stays valid when there is no component yet.
    static const std::string kNone;
    return FComm ? FComm->CommPort() : kNone;
}

uint32_t PortSession::Baud() const { return FComm ? FComm->BaudRate() : 0; }
