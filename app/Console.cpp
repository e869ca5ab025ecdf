#include "app/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ConsoleOutput.h"
#include "app/Cp1251.h"
#include "app/DemoDevice.h"
#include "app/DrainQueue.h"
#include "app/ErrorBoxText.h"
#include "app/PortOptions.h"
#include "app/SignalDescriptor.h"
#include "component/Comm32.h"
#include "component/PortMonitor.h"
#include "platform/Win32.h"
#include "platform/detail/DeviceNames.h"

namespace {

constexpr char kHangupLine[] = "hang-up requested by the port\n";
constexpr char kEscapeKey = 0x14;  // Ctrl-T
constexpr char kEscapeHelp[] =
    "commtest: escape keys:\n"
    "  Ctrl-T q       quit (what was typed is sent first)\n"
    "  Ctrl-T h       this list\n"
    "  Ctrl-T Ctrl-T  send a Ctrl-T\n";
// SendData takes at most 65535 bytes at a time.
constexpr size_t kMostPerSend = 65535;
// How long a refused send waits for the write thread to make room.
constexpr DWORD kRoomWaitMs = 5000;

// Writes everything, or gives up on a descriptor that fails for good.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void Say(const std::string& text) { WriteAll(STDERR_FILENO, "commtest: " + text + "\n"); }

std::string Shown(const std::string& message1251) {
    std::string message = MessageWithFullStop(message1251);
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return Cp1251ToUtf8(message);
}

void Complain(const std::string& message1251) { Say(Shown(message1251)); }

// Runs one operation of the component; an exception that leaves it is shown
// (as the window's error box would) and the program goes on.
template <class Operation>
bool Guarded(Operation&& operation) {
    try {
        operation();
        return true;
    } catch (const Exception& E) {
        Complain(E.Message());
    } catch (const std::exception& E) {
        Complain(E.what());
    }
    return false;
}

std::string Lowered(const char* text) {
    std::string s = text;
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// Why a device could not be opened, in the system's words, found by looking
// at the path again: the component's message says only that it failed.
// `missing` is set when there is no such path.
std::string OpenFailureReason(const std::string& path, DWORD code, bool& missing) {
    missing = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        missing = errno == ENOENT;
        return errno == ENOENT ? "no such file" : Lowered(std::strerror(errno));
    }
    if (!S_ISCHR(st.st_mode)) return "not a character device";
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY) return "busy: another program has it open";
        return Lowered(std::strerror(errno));
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (locked) return "busy: another program has it open";
    char text[256] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text, nullptr) > 0) {
        std::string s = text;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) {
            s.pop_back();
        }
        return Lowered(s.c_str());
    }
    return "error " + std::to_string(code);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Bytes at the end of `s` that begin a UTF-8 character whose rest has not
// been read yet.
size_t IncompleteUtf8Tail(std::string_view s) {
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const auto c = static_cast<unsigned char>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t length = (c & 0xE0) == 0xC0   ? 2
                              : (c & 0xF0) == 0xE0 ? 3
                              : (c & 0xF8) == 0xF0 ? 4
                                                   : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// The terminal on standard input in raw mode for as long as this lives: no
// line editing, no echo, no signal keys (Ctrl-C goes out as a byte), no
// CR/LF translation of input. Output processing stays on, so that messages
// still start at the left edge. The settings found are put back when it goes.
class RawTerminal {
  public:
    RawTerminal() {
        if (::tcgetattr(STDIN_FILENO, &FSaved) != 0) return;
        termios raw = FSaved;
        raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                              ICRNL | IXON);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
        raw.c_cflag |= CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        FActive = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
    }
    ~RawTerminal() {
        if (FActive) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &FSaved);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

  private:
    termios FSaved{};
    bool FActive = false;
};

class ConsoleSession {
  public:
    explicit ConsoleSession(const Options& options)
        : FOptions(options),
          FOutput(options.raw   ? ConsoleOutput::Form::Raw
                  : options.hex ? ConsoleOutput::Form::Hex
                                : ConsoleOutput::Form::Text,
                  !options.raw && isatty(STDOUT_FILENO), options.timestamps) {}
    int Run();

  private:
    enum class OpenResult { Opened, Missing, Failed };

    OpenResult OpenReporting();
    void ReceiveData(void* Buffer, uint16_t BufferLength);
    void RequestHangup();
    void PortArrived(const std::string& Name);
    void GoAway();
    void TryReopen();
    // Sends bytes as they are; false (with a message) when they cannot go.
    bool Send(std::string_view bytes);
    bool ReadInput();  // false at end of input or on Ctrl-T q
    void HandleKeys(std::string_view keys);
    std::string ToDevice(std::string text);
    void DrainBeforeClose(SignalDescriptor& interrupts, int wakeup);

    const Options& FOptions;
    ConsoleOutput FOutput;
    std::unique_ptr<TComm32> FComm;
    std::unique_ptr<TPortMonitor> FMonitor;
    std::string FDevicePath;  // the path behind the port's name
    bool FInteractive = false;
    bool FConvertInput = false;
    bool FHangupExit = false;
    bool FOutputBroken = false;
    bool FAway = false;           // --reconnect: waiting for the device
    bool FHangupPending = false;  // --reconnect: close and wait, from the loop
    bool FReopenWanted = false;   // --reconnect: the device's path appeared
    bool FQuit = false;           // Ctrl-T q
    bool FEscape = false;         // Ctrl-T seen, its command next
    std::string FPartialLine;
    std::string FPartialCharacter;  // typed UTF-8 not complete yet
};

int ConsoleSession::Run() {
    SignalDescriptor interrupts;
    if (interrupts.Fd() < 0) {
        Say(std::string("signalfd: ") + std::strerror(errno));
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const bool inputIsTerminal = isatty(STDIN_FILENO);
    FInteractive = inputIsTerminal && !FOptions.line;
    FConvertInput = !FOptions.raw && inputIsTerminal;

    std::optional<DemoDevice> demo;
    if (FOptions.demo && !Guarded([&] { demo.emplace(); })) return 1;

    FComm = std::make_unique<TComm32>(nullptr);
    FComm->SetBaudRate(9600);
    FComm->SetBits(8);
    FComm->SetStopBits(1);
    FComm->SetCommPort("COM2");
    FComm->SetReadInterval(25);
    ApplyPortOptions(*FComm, FOptions);
    if (demo) FComm->SetCommPort(demo->Path());
    FComm->SetOnReceiveData([this](TObject*, void* Buffer, uint16_t BufferLength) {
        ReceiveData(Buffer, BufferLength);
    });
    FComm->SetOnRequestHangup([this](TObject*) { RequestHangup(); });
    FDevicePath = platform::devicePath(FComm->CommPort());

    const int wakeup = GetQueueWakeupFd();
    if (FOptions.reconnect) {
        // Watching starts before the first look at the device, so that its
        // arrival cannot fall between the two.
        FMonitor = std::make_unique<TPortMonitor>(nullptr);
        FMonitor->SetFolders({FolderOf(FDevicePath)});
        FMonitor->SetOnPortArrived(
            [this](TObject*, const std::string& Name) { PortArrived(Name); });
        if (!FMonitor->Open()) {
            Say(FComm->CommPort() + ": cannot watch for the device (no inotify)");
            return 1;
        }
    }
    const OpenResult opened = OpenReporting();
    if (opened == OpenResult::Failed || (opened == OpenResult::Missing && !FOptions.reconnect)) {
        return 1;
    }
    if (opened == OpenResult::Missing) {
        FAway = true;
        Say(FComm->CommPort() + ": waiting for the device to appear");
    }
    if (demo) Say("demo device " + demo->Path());

    std::optional<RawTerminal> terminal;
    if (FInteractive) {
        terminal.emplace();
        Say(FComm->CommPort() + ": Ctrl-T q quits, Ctrl-T h lists the escape keys");
    }

    bool inputOpen = true;
    bool stop = false;
    while (!stop && !FHangupExit && !FOutputBroken) {
        pollfd fds[3] = {{interrupts.Fd(), POLLIN, 0},
                         {wakeup, POLLIN, 0},
                         {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) {
            interrupts.Consume();
            stop = true;
        }
        if (fds[1].revents) Guarded([] { DrainThreadQueue(); });
        if (FHangupPending) GoAway();
        if (FReopenWanted) TryReopen();
        if (!stop && fds[2].revents) {
            inputOpen = ReadInput();
            if (!inputOpen) stop = true;
        }
    }

    if (!inputOpen && !FAway && !FHangupExit && !FOutputBroken) {
        DrainBeforeClose(interrupts, wakeup);
    }
    Guarded([&] { FComm->ClosePort(); });
    FComm.reset();
    FMonitor.reset();
    terminal.reset();
    if (FOutput.LineOpen() && isatty(STDOUT_FILENO)) WriteAll(STDOUT_FILENO, "\n");
    if (FHangupExit) return 2;
    return FOutputBroken ? 1 : 0;
}

ConsoleSession::OpenResult ConsoleSession::OpenReporting() {
    try {
        if (FComm->OpenPort()) return OpenResult::Opened;
        Say(FComm->CommPort() + ": the port could not be opened");
        return OpenResult::Failed;
    } catch (const Exception& E) {
        const DWORD code = GetLastError();
        bool missing = false;
        const std::string reason = OpenFailureReason(FDevicePath, code, missing);
        Say(FComm->CommPort() + ": " + Shown(E.Message()) + " (" + reason + ")");
        return missing ? OpenResult::Missing : OpenResult::Failed;
    } catch (const std::exception& E) {
        Say(FComm->CommPort() + ": " + Shown(E.what()));
        return OpenResult::Failed;
    }
}

// At end of input the bytes read so far are still being written: closing now
// would drop them. Wait for the write thread to hand them all to the device,
// in short slices so that received data still shows and a signal still stops.
void ConsoleSession::DrainBeforeClose(SignalDescriptor& interrupts, int wakeup) {
    for (;;) {
        DWORD result = WAIT_FAILED;
        if (!Guarded([&] { result = FComm->Drain(100); }) || result != WAIT_TIMEOUT) return;
        pollfd fds[2] = {{interrupts.Fd(), POLLIN, 0}, {wakeup, POLLIN, 0}};
        if (::poll(fds, 2, 0) > 0) {
            if (fds[0].revents) {
                interrupts.Consume();
                return;
            }
            if (fds[1].revents) Guarded([] { DrainThreadQueue(); });
        }
        if (FHangupExit || FOutputBroken || FHangupPending) return;
    }
}

void ConsoleSession::ReceiveData(void* Buffer, uint16_t BufferLength) {
    const std::string shown =
        FOutput.Chunk(std::string_view(static_cast<const char*>(Buffer), BufferLength));
    if (!WriteAll(STDOUT_FILENO, shown)) FOutputBroken = true;
}

void ConsoleSession::RequestHangup() {
    WriteAll(STDERR_FILENO, kHangupLine);
    if (FOptions.exitOnHangup) FHangupExit = true;
    if (FOptions.reconnect && !FAway) FHangupPending = true;
}

void ConsoleSession::PortArrived(const std::string& Name) {
    if (FAway && BaseNameOf(Name) == BaseNameOf(FDevicePath)) FReopenWanted = true;
}

void ConsoleSession::GoAway() {
    FHangupPending = false;
    Guarded([&] { FComm->ClosePort(); });
    FAway = true;
    Say(FComm->CommPort() + ": port closed; waiting for the device to return");
    // It may be back already (its arrival seen while the port was still open).
    struct stat st {};
    if (::stat(FDevicePath.c_str(), &st) == 0) FReopenWanted = true;
}

void ConsoleSession::TryReopen() {
    FReopenWanted = false;
    if (!FAway) return;
    if (OpenReporting() != OpenResult::Opened) return;  // said why; waits for the next arrival
    FAway = false;
    Say(FComm->CommPort() + ": reopened");
}

bool ConsoleSession::Send(std::string_view bytes) {
    if (bytes.empty()) return true;
    if (FAway) {
        Say(FComm->CommPort() + ": device away, " + std::to_string(bytes.size()) +
            " bytes not sent");
        return false;
    }
    while (!bytes.empty()) {
        const std::string_view piece = bytes.substr(0, kMostPerSend);
        bool sent = false;
        Guarded([&] { sent = FComm->SendData(piece.data(), static_cast<uint16_t>(piece.size())); });
        if (!sent) {
            // The write thread's queue may be full: let it catch up once.
            DWORD room = WAIT_FAILED;
            Guarded([&] { room = FComm->Drain(kRoomWaitMs); });
            if (room == WAIT_OBJECT_0) {
                Guarded([&] {
                    sent = FComm->SendData(piece.data(), static_cast<uint16_t>(piece.size()));
                });
            }
        }
        if (!sent) {
            Say(FComm->CommPort() + ": " + std::to_string(bytes.size()) + " bytes not sent");
            return false;
        }
        bytes.remove_prefix(piece.size());
    }
    return true;
}

std::string ConsoleSession::ToDevice(std::string text) {
    if (!FConvertInput) return text;
    return Utf8ToCp1251(text);
}

void ConsoleSession::HandleKeys(std::string_view keys) {
    std::string out;
    std::string echo;
    for (char c : keys) {
        if (FEscape) {
            FEscape = false;
            if (c == 'q' || c == 'Q') {
                FQuit = true;
                break;
            }
            if (c == 'h' || c == 'H' || c == '?') {
                WriteAll(STDERR_FILENO, kEscapeHelp);
            } else if (c == kEscapeKey) {
                out += c;
            } else {
                Say("Ctrl-T is followed by q, h or Ctrl-T (Ctrl-T h lists them)");
            }
            continue;
        }
        if (c == kEscapeKey) {
            FEscape = true;
            continue;
        }
        if (c == '\r') {
            switch (FOptions.enter) {
                case Options::EnterKey::CR:
                    out += "\r";
                    break;
                case Options::EnterKey::LF:
                    out += "\n";
                    break;
                case Options::EnterKey::CRLF:
                    out += "\r\n";
                    break;
            }
            echo += '\n';  // the terminal's output processing makes it CR LF
        } else {
            out += c;
            echo += c;
        }
    }
    if (FConvertInput) {
        // A character cut between two reads waits for its rest.
        out = FPartialCharacter + out;
        const size_t tail = IncompleteUtf8Tail(out);
        FPartialCharacter = out.substr(out.size() - tail);
        out.resize(out.size() - tail);
    }
    if (FOptions.echo && !echo.empty()) WriteAll(STDOUT_FILENO, echo);
    Send(ToDevice(std::move(out)));
}

bool ConsoleSession::ReadInput() {
    char buffer[65536];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        if (!FPartialLine.empty()) Send(ToDevice(std::move(FPartialLine)) + "\r\n");
        FPartialLine.clear();
        return false;
    }
    const std::string_view input(buffer, static_cast<size_t>(n));
    if (FInteractive) {
        HandleKeys(input);
        return !FQuit;
    }
    if (FOptions.raw) {
        Send(input);
        return true;
    }
    // Every complete line of this read goes out in one request, so that a
    // script piped in at once does not fill the write thread's queue.
    FPartialLine.append(input);
    std::string lines;
    size_t start = 0;
    for (size_t lf; (lf = FPartialLine.find('\n', start)) != std::string::npos; start = lf + 1) {
        lines += ToDevice(FPartialLine.substr(start, lf - start)) + "\r\n";
    }
    FPartialLine.erase(0, start);
    Send(lines);
    return true;
}

}  // namespace

int RunConsole(const Options& options) { return ConsoleSession(options).Run(); }
