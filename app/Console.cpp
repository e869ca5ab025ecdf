#include "app/Console.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/Cp1251.h"
#include "app/DemoDevice.h"
#include "app/DrainQueue.h"
#include "app/ErrorBoxText.h"
#include "app/PortOptions.h"
#include "component/Comm32.h"
#include "platform/Win32.h"

namespace {

constexpr char kHangupLine[] = "hang-up requested by the port\n";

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

void Complain(const std::string& message1251) {
    WriteAll(STDERR_FILENO, "commtest: " + Cp1251ToUtf8(MessageWithFullStop(message1251)) + "\n");
}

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

// SIGINT and SIGTERM as a readable descriptor. They are blocked first, in
// this thread and so in every thread started after it, so that no thread
// takes them the default way. They stay blocked: a second signal during the
// close must not kill the program before the port is closed.
class SignalDescriptor {
  public:
    SignalDescriptor() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        FFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~SignalDescriptor() {
        if (FFd >= 0) ::close(FFd);
    }
    SignalDescriptor(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(const SignalDescriptor&) = delete;
    int Fd() const { return FFd; }
    // Takes the pending signal, so that it counts once.
    void Consume() {
        signalfd_siginfo info;
        [[maybe_unused]] ssize_t n = ::read(FFd, &info, sizeof info);
    }

  private:
    int FFd = -1;
};

class ConsoleSession {
  public:
    explicit ConsoleSession(const Options& options) : FOptions(options) {}
    int Run();

  private:
    void ReceiveData(void* Buffer);
    void RequestHangup();
    void SendLine(std::string line);
    bool ReadInput();  // false at end of input
    void DrainBeforeClose(SignalDescriptor& interrupts, int wakeup);

    const Options& FOptions;
    std::unique_ptr<TComm32> FComm;
    bool FConvertOutput = false;
    bool FConvertInput = false;
    bool FHangupExit = false;
    bool FOutputBroken = false;
    std::string FPartialLine;
};

int ConsoleSession::Run() {
    SignalDescriptor interrupts;
    if (interrupts.Fd() < 0) {
        Complain(std::string("signalfd: ") + std::strerror(errno));
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    FConvertOutput = !FOptions.raw && isatty(STDOUT_FILENO);
    FConvertInput = !FOptions.raw && isatty(STDIN_FILENO);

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
    FComm->SetOnReceiveData([this](TObject*, void* Buffer, uint16_t) { ReceiveData(Buffer); });
    FComm->SetOnRequestHangup([this](TObject*) { RequestHangup(); });

    const int wakeup = GetQueueWakeupFd();
    bool opened = false;
    if (!Guarded([&] { opened = FComm->OpenPort(); })) return 1;
    if (!opened) {
        Complain("the port could not be opened");
        return 1;
    }
    if (demo) WriteAll(STDERR_FILENO, "commtest: demo device " + demo->Path() + "\n");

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
        if (!stop && fds[2].revents) {
            inputOpen = ReadInput();
            if (!inputOpen) stop = true;
        }
    }

    if (!inputOpen && !FHangupExit && !FOutputBroken) DrainBeforeClose(interrupts, wakeup);
    Guarded([&] { FComm->ClosePort(); });
    FComm.reset();
    if (FHangupExit) return 2;
    return FOutputBroken ? 1 : 0;
}

// At end of input the lines read so far are still being written: closing now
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
        if (FHangupExit || FOutputBroken) return;
    }
}

void ConsoleSession::ReceiveData(void* Buffer) {
    const char* bytes = static_cast<const char*>(Buffer);
    std::string text(bytes, std::strlen(bytes));
    if (FConvertOutput) text = Cp1251ToUtf8(text);
    text += '\n';
    if (!WriteAll(STDOUT_FILENO, text)) FOutputBroken = true;
}

void ConsoleSession::RequestHangup() {
    WriteAll(STDERR_FILENO, kHangupLine);
    if (FOptions.exitOnHangup) FHangupExit = true;
}

void ConsoleSession::SendLine(std::string line) {
    if (FConvertInput) line = Utf8ToCp1251(line);
    line += "\r\n";
    // SendData takes at most 65535 bytes; a longer line goes out in pieces,
    // in order, the CR LF with the last.
    std::string_view rest = line;
    while (!rest.empty()) {
        const std::string_view piece = rest.substr(0, 65535);
        bool sent = false;
        Guarded([&] { sent = FComm->SendData(piece.data(), static_cast<uint16_t>(piece.size())); });
        if (!sent) {
            WriteAll(STDERR_FILENO, "commtest: line not sent\n");
            return;
        }
        rest.remove_prefix(piece.size());
    }
}

bool ConsoleSession::ReadInput() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        if (!FPartialLine.empty()) SendLine(std::move(FPartialLine));
        FPartialLine.clear();
        return false;
    }
    FPartialLine.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t lf; (lf = FPartialLine.find('\n', start)) != std::string::npos; start = lf + 1) {
        SendLine(FPartialLine.substr(start, lf - start));
    }
    FPartialLine.erase(0, start);
    return true;
}

}  // namespace

int RunConsole(const Options& options) { return ConsoleSession(options).Run(); }
