#include "app/ConsoleSession.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/DemoDevice.h"
#include "app/DrainQueue.h"
#include "app/RawTerminal.h"
#include "platform/Win32.h"

namespace {

// Received chunks dispatched in one turn of the loop before standard input
// is looked at again: at most 32 KiB on the screen between two looks.
constexpr size_t kChunksPerTurn = 16;
// The wait for what was sent, at the end, in slices so that received data
// still shows and a signal still stops it.
constexpr DWORD kDrainSliceMs = 100;
// Received chunks wait in the component's queue while standard output has
// this much still to take: a reader that stops reading holds back what is
// received, never the keys or the signals.
constexpr size_t kMostWaitingOutput = 64 * 1024;

ConsoleOutput::Form FormOf(const Options& o) {
    return o.raw   ? ConsoleOutput::Form::Raw
           : o.hex ? ConsoleOutput::Form::Hex
                   : ConsoleOutput::Form::Text;
}

bool Interactive(const Options& o) { return ::isatty(STDIN_FILENO) && !o.line; }

InputDecoder::Mode InputModeOf(const Options& o) {
    if (Interactive(o)) return InputDecoder::Mode::Keys;
    return o.raw ? InputDecoder::Mode::Raw : InputDecoder::Mode::Lines;
}

}  // namespace

ConsoleSession::ConsoleSession(const Options& options)
    : FOptions(options),
      FInteractive(Interactive(options)),
      FOutput(FormOf(options), CharsetDecoder::ForCharset(options.charset.value_or("UTF-8")),
              options.ansi, options.timestamps),
      // --raw sends typed bytes as they are: UTF-8 on the line passes them.
      FInput(InputModeOf(options), options.enter,
             CharsetEncoder::ForCharset(options.raw ? "UTF-8" : options.charset.value_or("UTF-8"))),
      FSession(FStreams, [this](std::string_view bytes) { Received(bytes); }) {}

int ConsoleSession::Run() {
    SignalDescriptor interrupts;
    if (interrupts.Fd() < 0) {
        FStreams.Say(std::string("signalfd: ") + std::strerror(errno));
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Raw before the port opens, so that the first line, which names the
    // port, is said with the keys already live.
    std::optional<RawTerminal> terminal;
    if (FInteractive) terminal.emplace();
    std::optional<DemoDevice> demo;
    if (!Begin(demo)) return 1;
    const int wakeup = GetQueueWakeupFd();
    const bool inputEnded = Loop(interrupts, wakeup);
    if (inputEnded && !FSession.Away() && !FSession.HungUp() && !FOutputBroken) {
        DrainBeforeClose(interrupts, wakeup);
    }
    FSession.Close();
    FStreams.Out(FOutput.Finish());
    if (FSaveView) FSave->Add(FSaveView->Finish());
    FinishSaving(interrupts);
    terminal.reset();
    FStreams.EndLine();
    FinishOutput(interrupts);
    if (FSession.HungUp()) return 2;
    return FOutputBroken ? 1 : 0;
}

bool ConsoleSession::Begin(std::optional<DemoDevice>& demo) {
    if (!OpenSaveFile()) return false;
    if (FOptions.demo) {
        try {
            demo.emplace();
        } catch (const std::exception& E) {
            FStreams.Say(std::string("no demo device: ") + E.what());
            return false;
        }
    }
    PortSession::Setup setup;
    setup.reconnect = FOptions.reconnect == Options::Reconnect::On ||
                      (FOptions.reconnect == Options::Reconnect::Default && FInteractive);
    setup.reconnectAsked = FOptions.reconnect == Options::Reconnect::On;
    if (demo) setup.demoPath = demo->Path();
    // The first line names the port and its line as the device took them.
    if (FInteractive) setup.banner = "; Ctrl-T q quits, Ctrl-T ? lists keys";
    if (!FSession.Start(FOptions, setup)) return false;
    if (demo) FStreams.Say("demo device " + demo->Path());
    return true;
}

bool ConsoleSession::Loop(SignalDescriptor& interrupts, int wakeup) {
    while (!FSession.HungUp() && !FOutputBroken) {
        // A descriptor of -1 is not watched.
        pollfd fds[5] = {{interrupts.Fd(), POLLIN, 0},
                         {TakesReceived() ? wakeup : -1, POLLIN, 0},
                         {STDIN_FILENO, POLLIN, 0},
                         {FStreams.Waiting() ? FStreams.OutFd() : -1, POLLOUT, 0},
                         {FSave && FSave->WaitsForRoom() ? FSave->Fd() : -1, POLLOUT, 0}};
        if (::poll(fds, 5, SleepLimitMs()) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[0].revents) {
            interrupts.Consume();
            return false;
        }
        // Standard input first: a flood of received data never starves it.
        if (fds[2].revents && !ReadInput()) return true;
        if (fds[3].revents && !FStreams.Flush()) FOutputBroken = true;
        if (fds[1].revents) DispatchSome();
        FSession.Tend();
        WriteSaved(false);
    }
    return false;
}

bool ConsoleSession::OpenSaveFile() {
    if (!FOptions.save) return true;
    std::string error;
    FSave = SessionLog::Open(*FOptions.save, error);
    if (!FSave) {
        FStreams.Say(*FOptions.save + ": cannot write the session log (" + error + ")");
        return false;
    }
    if (FOptions.saveStamped) {
        FSaveView.emplace(ConsoleOutput::Form::Text, CharsetDecoder::ForCharset(Charset()), false,
                          FOptions.timestamps.value_or(StampForm::Wall));
    }
    return true;
}

void ConsoleSession::Received(std::string_view bytes) {
    const auto now = std::chrono::system_clock::now();
    if (FSaveView) {
        FSave->Add(FSaveView->Chunk(bytes, now));
    } else if (FSave) {
        FSave->Add(bytes);
    }
    if (!FStreams.Out(FOutput.Chunk(bytes, now))) FOutputBroken = true;
}

void ConsoleSession::DispatchSome() {
    try {
        DrainThreadQueue(kChunksPerTurn);
    } catch (const std::exception& E) {
        FStreams.Say(ShownMessage(E.what()));
    }
}

int ConsoleSession::SleepLimitMs() const { return FSave ? FSave->MsUntilDue() : -1; }

bool ConsoleSession::TakesReceived() const { return FStreams.Waiting() < kMostWaitingOutput; }

void ConsoleSession::WriteSaved(bool force) {
    if (!FSave) return;
    std::string error;
    if (!FSave->WriteDue(error, force)) SaySavingStops(error);
}

void ConsoleSession::FinishSaving(SignalDescriptor& interrupts) {
    if (!FSave) return;
    std::string error;
    if (!FSave->Finish(error, interrupts.Fd())) SaySavingStops(error);
}

void ConsoleSession::SaySavingStops(const std::string& error) {
    FStreams.Say(FSave->Path() + ": cannot write the session log (" + error + "); saving stops");
}

// What standard output has not taken yet, for as long as its reader takes
// some; a reader that stopped loses the rest, and the status says so.
void ConsoleSession::FinishOutput(SignalDescriptor& interrupts) {
    const size_t lost = FStreams.Finish(interrupts.Fd());
    if (lost == 0) return;
    FOutputBroken = true;
    FStreams.Say("standard output takes no more: " + Counted(lost, "byte", "bytes") + " not shown");
}

bool ConsoleSession::ReadInput() {
    char buffer[65536];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        Handle(FInput.End());
        return false;
    }
    Handle(FInput.Feed(std::string_view(buffer, static_cast<size_t>(n))));
    return !FQuit;
}

void ConsoleSession::Handle(const std::vector<InputDecoder::Event>& events) {
    for (const InputDecoder::Event& event : events) {
        if (FQuit) return;  // what follows Ctrl-T q stays unsent
        switch (event.kind) {
            case InputDecoder::Event::Kind::Send:
                if (FSession.Send(event.bytes) && FOptions.echo) FStreams.Out(event.echo);
                break;
            case InputDecoder::Event::Kind::Escape:
                Escape(event.key);
                break;
            case InputDecoder::Event::Kind::Refused: {
                std::string characters;
                for (const std::string& c : event.refused) characters += " " + c;
                FStreams.Say("not in " + Charset() + ", not sent:" + characters);
                break;
            }
        }
    }
}

// At end of input the bytes read so far are still being written: closing now
// would drop them. Wait for the write thread to hand them all to the device,
// in short slices so that received data still shows and a signal still stops.
void ConsoleSession::DrainBeforeClose(SignalDescriptor& interrupts, int wakeup) {
    while (FSession.Drain(kDrainSliceMs) == WAIT_TIMEOUT) {
        pollfd fds[3] = {{interrupts.Fd(), POLLIN, 0},
                         {TakesReceived() ? wakeup : -1, POLLIN, 0},
                         {FStreams.Waiting() ? FStreams.OutFd() : -1, POLLOUT, 0}};
        if (::poll(fds, 3, 0) > 0) {
            if (fds[0].revents) {
                interrupts.Consume();
                return;
            }
            if (fds[2].revents && !FStreams.Flush()) FOutputBroken = true;
            if (fds[1].revents) DispatchSome();
        }
        if (FSession.HungUp() || FSession.Away() || FOutputBroken) return;
    }
}
