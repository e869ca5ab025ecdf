#include "app/console/ConsoleSession.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/console/RawTerminal.h"
#include "app/demo/DemoDevice.h"
#include "app/loop/DispatchQueue.h"
#include "platform/Win32.h"

namespace {

// Received chunks dispatched in one turn of the loop before standard input
// is looked at again: at most 32 KiB on the screen between two looks.
constexpr size_t kChunksPerTurn = 16;
// The wait for what was sent, at the end, in slices so that received data
// still shows and a signal still stops it.
constexpr DWORD kDrainSliceMs = 100;
// The screen is behind when standard output has this much still to take, or
// has had a byte waiting this long, or received chunks have waited this long
// in the queue. What comes then goes to --save only, counted, until the
// screen has caught up: it never lags the device by much more than this, and
// a reader that stops reading holds neither the keys nor the signals.
constexpr size_t kMostWaitingOutput = 64 * 1024;
constexpr size_t kMostWaitingForPipe = 16 * 1024 * 1024;
constexpr auto kMostLag = std::chrono::milliseconds(400);
// The least time between two notices of bytes the screen did not show.
constexpr auto kNoticeEvery = std::chrono::seconds(1);
// At the end, what the port had delivered to the queue is taken for --save;
// the screen shows of it what this leaves time for, so that a quit under a
// flood still ends at once.
constexpr auto kLastShowing = std::chrono::milliseconds(60);
constexpr auto kLastTaking = std::chrono::milliseconds(120);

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
    FStreams.EndTyping();  // the program ends while a rate is typed
    if (inputEnded && !FSession.Away() && !FSession.HungUp() && !FOutputBroken) {
        DrainBeforeClose(interrupts, wakeup);
    }
    TakeDelivered();
    FSession.Close();
    SayNotShown(true);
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
                         {wakeup, POLLIN, 0},
                         {STDIN_FILENO, POLLIN, 0},
                         {FStreams.Waiting() ? FStreams.OutFd() : -1, POLLOUT, 0},
                         {FSave && FSave->WaitsForRoom() ? FSave->Fd() : -1, POLLOUT, 0}};
        if (::poll(fds, 5, SleepLimitMs()) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        NoteQueue(fds[1].revents != 0);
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
    // The component's report of a line error comes as a chunk of its own.
    if (bytes.starts_with("Comm Event: ") && bytes.find(", EvtMask = ") != bytes.npos) {
        ++FLineErrors;
    } else {
        FBytesIn += bytes.size();
    }
    if (FSaveView && FSaving) {
        FSave->Add(FSaveView->Chunk(bytes, now));
    } else if (FSave && FSaving) {
        FSave->Add(bytes);
    }
    if (FOutputBroken) return;
    if (ScreenBehind()) {
        // Only the first chunk of a skip can leave a line open.
        if (!FSkipping && !FStreams.Out(FOutput.Skip(0, now))) FOutputBroken = true;
        FSkipping = true;
        FOutput.Skip(bytes.size(), now);
        FNotShown += bytes.size();
        return;
    }
    FSkipping = false;
    SayNotShown(false);
    if (!FStreams.Out(FOutput.Chunk(bytes, now))) FOutputBroken = true;
}

bool ConsoleSession::ScreenBehind() const {
    if (FTakingLast) return true;
    // A pipe or a file is no screen: its reader gets every byte, up to a
    // bound on what waits for it.
    if (!FStreams.OutIsTerminal()) return FStreams.Waiting() >= kMostWaitingForPipe;
    const auto now = std::chrono::steady_clock::now();
    if (FBacklogSince && now - *FBacklogSince > kMostLag) return true;
    if (FStreams.Waiting() >= kMostWaitingOutput) return true;
    const auto oldest = FStreams.OldestWaiting();
    return oldest && now - *oldest > kMostLag;
}

void ConsoleSession::SayNotShown(bool atEnd) {
    if (FNotShown == 0) return;
    // Under a long flood the screen skips many times a second: one notice a
    // second, with all it skipped since the last, says it without flooding
    // the screen itself.
    const auto now = std::chrono::steady_clock::now();
    if (!atEnd && FNotShownSaid && now - *FNotShownSaid < kNoticeEvery) return;
    FNotShownSaid = now;
    FStreams.Say("the screen fell behind: " + Counted(FNotShown, "byte", "bytes") + " not shown" +
                 (FSave ? " (all kept in " + FSave->Path() + ")" : std::string()));
    FNotShown = 0;
}

void ConsoleSession::NoteQueue(bool waiting) {
    if (!waiting) {
        FBacklogSince.reset();
    } else if (!FBacklogSince) {
        FBacklogSince = std::chrono::steady_clock::now();
    }
}

void ConsoleSession::DispatchSome() {
    try {
        if (DispatchThreadQueue(kChunksPerTurn) < kChunksPerTurn) NoteQueue(false);
    } catch (const std::exception& E) {
        FStreams.Say(ShownMessage(E.what()));
    }
}

// What the port delivered before the end is in the queue: --save gets all of
// it, the screen what it has time for, and chunks that come meanwhile are
// taken while there is time.
void ConsoleSession::TakeDelivered() {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto spent = std::chrono::steady_clock::now() - start;
        if (spent > kLastTaking) return;
        FTakingLast = spent > kLastShowing;
        try {
            if (DispatchThreadQueue(kChunksPerTurn) < kChunksPerTurn) return;
        } catch (const std::exception& E) {
            FStreams.Say(ShownMessage(E.what()));
        }
    }
}

int ConsoleSession::SleepLimitMs() const {
    const int save = FSave ? FSave->MsUntilDue() : -1;
    const int port = FSession.MsUntilDue();
    if (save < 0) return port;
    return port < 0 ? save : std::min(save, port);
}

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
        if (FBaudTyped && event.kind == InputDecoder::Event::Kind::Send) {
            BaudKeys(event.echo);
            continue;
        }
        if (FBaudTyped) EndBaud(false);  // a Ctrl-T key ends the typing
        switch (event.kind) {
            case InputDecoder::Event::Kind::Send:
                if (FSession.Send(event.bytes)) {
                    FBytesOut += event.bytes.size();
                    if (FOptions.echo) FStreams.Out(event.echo);
                }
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
                         {wakeup, POLLIN, 0},
                         {FStreams.Waiting() ? FStreams.OutFd() : -1, POLLOUT, 0}};
        if (::poll(fds, 3, 0) >= 0) {
            NoteQueue(fds[1].revents != 0);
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
