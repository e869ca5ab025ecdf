#include "app/console/PortSession.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "app/console/OpenFailure.h"
#include "app/options/PortOptions.h"
#include "app/text/Cp1251.h"
#include "app/text/MessageFullStop.h"

namespace {

// SendData takes at most 65535 bytes at a time.
constexpr size_t kMostPerSend = 65535;
// How long a refused send waits for the write thread to make room.
constexpr DWORD kRoomWaitMs = 5000;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How often an away server is tried again.
constexpr auto kRetryEvery = std::chrono::seconds(1);

bool IsNetworkPort(const std::string& name) {
    auto startsWith = [&](std::string_view prefix) {
        if (name.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(name[i])) != prefix[i]) return false;
        }
        return true;
    };
    return startsWith("rfc2217://") || startsWith("socket://");
}

// The component names a port on another machine and the reason in its
// message ("... rfc2217://host:2000: connection refused"): the reason.
std::string NetworkReason(const std::string& message, const std::string& port) {
    const size_t at = message.find(port + ": ");
    return at == std::string::npos ? std::string() : message.substr(at + port.size() + 2);
}

// A server that is not there now (stopped, restarting, its machine away)
// may come back; an unknown host or a malformed name will not.
bool ServerAway(DWORD code) {
    return code == ERROR_CONNECTION_REFUSED || code == ERROR_SEM_TIMEOUT ||
           code == ERROR_GEN_FAILURE || code == ERROR_HOST_UNREACHABLE ||
           code == ERROR_NETWORK_UNREACHABLE;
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
    // The console's speed unless told otherwise: what boards and adapters
    // mostly use today (the window keeps its stored 9600).
    FComm->SetBaudRate(115200);
    FComm->SetBits(8);
    FComm->SetStopBits(1);
    FComm->SetCommPort("COM2");
    FComm->SetReadInterval(25);
    ApplyPortOptions(*FComm, options);
    if (!setup.demoPath.empty()) FComm->SetCommPort(setup.demoPath);
    FComm->SetOnReceiveData([this](TObject*, void* Buffer, uint16_t BufferLength) {
        FReceived(std::string_view(static_cast<const char*>(Buffer), BufferLength));
    });
    FComm->SetOnRequestHangup([this](TObject*) { RequestHangup(); });
    FDtr = options.dtr.value_or(true);
    FRts = options.rts.value_or(true);
    FLinesAsked = options.dtr.has_value() || options.rts.has_value();
    FVerbose = options.verbose;
    FBanner = setup.banner;
    FDevicePath = FComm->DevicePath();

    FReconnect = setup.reconnect;
    FNetwork = IsNetworkPort(FDevicePath);
    if (FReconnect && !FNetwork) {
        // Watching starts before the first look at the device, so that its
        // arrival cannot fall between the two.
        FMonitor = std::make_unique<TPortMonitor>(nullptr);
        FMonitor->SetFolders({FolderOf(FDevicePath)});
        FMonitor->SetOnPortArrived([this](TObject*, const std::string& Name) {
            if (FAway && BaseNameOf(Name) == BaseNameOf(FDevicePath)) FReopenWanted = true;
        });
        if (!FMonitor->Open()) {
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
    if (opened == Opened::Failed || (opened == Opened::Missing && !FReconnect)) return false;
    if (opened == Opened::Missing) {
        FAway = true;
        if (FNetwork) FRetryAt = std::chrono::steady_clock::now() + kRetryEvery;
        FStreams.Say(Port() + ": waiting for the device to appear");
        SayBanner();
    }
    return true;
}

PortSession::Opened PortSession::OpenReporting() {
    const TerminalCheck check(FDevicePath);
    if (check.NotATerminal()) {
        FStreams.Say(Port() + ": cannot open: not a serial device");
        return Opened::Failed;
    }
    try {
        if (FComm->OpenPort()) {
            FHangupSeen = false;
            FOpenedAt = std::chrono::steady_clock::now();
            FOpen = true;
            SayBanner();
            SayLinesSkipped();
            SayLineSettingsSkipped();
            return Opened::Yes;
        }
        FStreams.Say(Port() + ": cannot open: the system has no room for the port's events");
        return Opened::Failed;
    } catch (const Exception& E) {
        // Taken first: what follows may set it again.
        const DWORD code = GetLastError();
        // DTR or RTS asked for on the command line and refused by the
        // device for a reason other than having no modem lines.
        for (const char* line : {"DTR", "RTS"}) {
            if (E.Message().starts_with(std::string("Set") + line + ": ")) {
                FStreams.Say(Port() + ": cannot set " + line + ": " + SystemReason(code) +
                             Verbose(E.Message()));
                return Opened::Failed;
            }
        }
        bool missing = false;
        std::string what;
        if (FNetwork) {
            const std::string reason = NetworkReason(E.Message(), Port());
            what = "cannot open: " + (reason.empty() ? SystemReason(code) : reason);
            missing = ServerAway(code);
            // Tried every second while away: each reason is said once.
            if (FAway && what == FLastFailure) return Opened::Missing;
            FLastFailure = what;
        } else {
            what = OpenFailureText(FDevicePath, code, missing);
        }
        FStreams.Say(Port() + ": " + what + Verbose(E.Message()));
        return missing ? Opened::Missing : Opened::Failed;
    } catch (const std::exception& E) {
        FStreams.Say(Port() + ": cannot open: " + E.what());
        return Opened::Failed;
    }
}

std::string PortSession::Verbose(const std::string& message1251) const {
    if (!FVerbose) return {};
    return " [the component: " + ShownMessage(message1251) + "]";
}

void PortSession::SayBanner() {
    if (FBanner.empty()) return;
    FStreams.Say(LineSummary() + FBanner);
    FBanner.clear();
}

void PortSession::SayLinesSkipped() {
    // The component opens a device without modem lines and skips the lines
    // asked for: the user learns that they were not set.
    if (!FLinesAsked) return;
    try {
        FComm->GetModemStatus();
    } catch (const Exception&) {
        FStreams.Say(Port() + ": --dtr and --rts not applied: the device has no modem lines");
    }
}

const char* ParityName(TComm32::TParity parity) {
    static constexpr const char* kNames[] = {"none", "odd", "even", "mark", "space"};
    return kNames[static_cast<size_t>(parity)];
}

namespace {

const char* FlowName(TComm32::TFlowControl flow) {
    static constexpr const char* kNames[] = {"none", "rts", "xon"};
    return kNames[static_cast<size_t>(flow)];
}

}  // namespace

void PortSession::SayLineSettingsSkipped() {
    // The component skips a parity the device refuses (a pseudo-terminal
    // has none) and opens it all the same: the session runs, and says so.
    const std::optional<TComm32::TParity> parity = FComm->Parity();
    const std::optional<TComm32::TFlowControl> flow = FComm->FlowControl();
    if (!parity && !flow) return;
    TComm32::TLineSettings line;
    try {
        line = FComm->GetLineSettings();
    } catch (const Exception& E) {
        FStreams.Say(Port() + ": cannot read the line's settings back" + Verbose(E.Message()));
        return;
    }
    if (parity && line.Parity != *parity) {
        FStreams.Say(Port() + ": --parity " + ParityName(*parity) +
                     " not applied: the device refused it (a pseudo-terminal has no parity); "
                     "the line stays at parity " +
                     ParityName(line.Parity));
    }
    if (flow && line.FlowControl != *flow) {
        FStreams.Say(Port() + ": --flow " + FlowName(*flow) +
                     " not applied: the device refused it; the line stays at flow control " +
                     FlowName(line.FlowControl));
    }
}

void PortSession::RequestHangup() {
    if (FAway || FHungUp) return;
    // A failed read asks twice: one message for the opening.
    if (!FHangupSeen) ++FHangUps;
    if (!FHangupSeen && !FReconnect) {
        FStreams.Say(Port() + ": the device went away; the session ends");
    }
    FHangupSeen = true;
    if (FReconnect) {
        FHangupPending = true;
    } else {
        FHungUp = true;
    }
}

void PortSession::Tend() {
    if (FHangupPending) GoAway();
    if (FRetryAt && std::chrono::steady_clock::now() >= *FRetryAt) {
        FRetryAt.reset();
        FReopenWanted = true;
    }
    if (FReopenWanted) TryReopen();
}

int PortSession::MsUntilDue() const {
    if (!FRetryAt) return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*FRetryAt - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

void PortSession::GoAway() {
    FHangupPending = false;
    Close();
    FAway = true;
    FStreams.Say(Port() + ": the device went away; waiting for it to return");
    if (FNetwork) {
        FLastFailure.clear();
        FRetryAt = std::chrono::steady_clock::now() + kRetryEvery;
        return;
    }
    // It may be back already (its arrival seen while the port was still open).
    struct stat st {};
    if (::stat(FDevicePath.c_str(), &st) == 0) FReopenWanted = true;
}

void PortSession::TryReopen() {
    FReopenWanted = false;
    if (!FAway) return;
    if (OpenReporting() != Opened::Yes) {
        // Said why; waits for the next arrival, or the server's next try.
        if (FNetwork) FRetryAt = std::chrono::steady_clock::now() + kRetryEvery;
        return;
    }
    FAway = false;
    FLastFailure.clear();
    FStreams.Say(Port() + ": reopened");
}

bool PortSession::Send(std::string_view bytes) {
    if (bytes.empty()) return true;
    if (FAway || FHungUp || FHangupPending) {
        FStreams.Say(Port() + ": device away, " + Counted(bytes.size(), "byte", "bytes") +
                     " not sent");
        return false;
    }
    for (size_t at = 0; at < bytes.size(); at += kMostPerSend) {
        if (!SendPiece(bytes.substr(at, kMostPerSend))) {
            FStreams.Say(Port() + ": " + Counted(bytes.size() - at, "byte", "bytes") + " not sent");
            return false;
        }
    }
    return true;
}

bool PortSession::SendPiece(std::string_view piece) {
    const auto size = static_cast<uint16_t>(piece.size());
    try {
        if (FComm->SendData(piece.data(), size)) return true;
        // The write thread's queue may be full: let it catch up once.
        if (FComm->Drain(kRoomWaitMs) != WAIT_OBJECT_0) return false;
        return FComm->SendData(piece.data(), size);
    } catch (const Exception& E) {
        // A trace line that the log could not take.
        FStreams.Say(Port() + ": cannot send: the trace log cannot be written" +
                     Verbose(E.Message()));
    } catch (const std::exception& E) {
        FStreams.Say(Port() + ": cannot send: " + E.what());
    }
    return false;
}

DWORD PortSession::Drain(DWORD ms) {
    if (FAway || FHungUp) return WAIT_FAILED;
    try {
        return FComm->Drain(ms);
    } catch (const std::exception&) {
        return WAIT_FAILED;
    }
}

void PortSession::Close() {
    FOpen = false;
    if (!FComm) return;
    try {
        FComm->ClosePort();
    } catch (const Exception& E) {
        // The port is closed; only a trace line was lost.
        FStreams.Say(Port() + ": closed, but the trace log could not be written" +
                     Verbose(E.Message()));
    } catch (const std::exception& E) {
        FStreams.Say(Port() + ": closed, but " + E.what());
    }
}

const std::string& PortSession::Port() const {
    static const std::string kNone;
    return FComm ? FComm->CommPort() : kNone;
}

uint32_t PortSession::Baud() const { return FComm ? FComm->BaudRate() : 0; }

TComm32::TLineSettings PortSession::LineSettings() const {
    TComm32::TLineSettings line;
    if (!FComm) return line;
    bool read = false;
    if (!FAway && !FHungUp) {
        try {
            line = FComm->GetLineSettings();
            read = true;
        } catch (const std::exception&) {
        }
    }
    if (!read) {  // the device is away: what will be asked of it
        line.BaudRate = FComm->BaudRate();
        line.Parity = FComm->Parity().value_or(TComm32::TParity::None);
        line.FlowControl = FComm->FlowControl().value_or(TComm32::TFlowControl::None);
    }
    return line;
}

std::string PortSession::LineSummary() const {
    if (!FComm) return {};
    const TComm32::TLineSettings line = LineSettings();
    static constexpr char kLetters[] = "NOEMS";
    std::string s = Port() + " at " + std::to_string(line.BaudRate) + " " +
                    std::to_string(line.DataBits) + kLetters[static_cast<size_t>(line.Parity)] +
                    std::to_string(line.StopBits);
    if (line.FlowControl == TComm32::TFlowControl::RtsCts) s += ", RTS/CTS";
    if (line.FlowControl == TComm32::TFlowControl::XonXoff) s += ", XON/XOFF";
    return s;
}
