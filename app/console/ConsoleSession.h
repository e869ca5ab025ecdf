// One run of the console (Console.h): the loop, what comes from standard
// input and from the port, and the escape keys' actions.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/console/ConsoleStreams.h"
#include "app/console/InputDecoder.h"
#include "app/console/PortSession.h"
#include "app/console/SessionLog.h"
#include "app/console/view/ConsoleOutput.h"
#include "app/demo/DemoDevice.h"
#include "app/loop/SignalDescriptor.h"
#include "app/options/Options.h"

class ConsoleSession {
  public:
    explicit ConsoleSession(const Options& options);
    int Run();

    // A key after Ctrl-T, its help text, and what it does. Adding a key is
    // one line in the table (ConsoleEscapes.cpp) and its action here.
    struct EscapeKey {
        char key;
        const char* help;
        void (ConsoleSession::*action)();  // null: the input decoder does it
    };
    static const EscapeKey kEscapeKeys[];

  private:
    // The escape keys' actions (ConsoleEscapes.cpp).
    void Escape(char key);
    void Quit();
    void ListEscapes();
    void ToggleEcho();
    void ToggleHex();
    void ToggleStamps();
    void ShowSettings();
    void SendBreak();
    void ToggleDtr();
    void ToggleRts();
    void PulseDtr();
    void ShowLines();
    void ClearScreen();
    void ToggleSaving();
    void ShowVersion();
    void ShowStatistics();
    void AskBaud();
    void BaudKeys(std::string_view echo);
    void EndBaud(bool enter);
    static const EscapeKey* FindEscape(char key);

    // Opens the save file, the demo device and the port; false when the
    // program is to end with status 1 (it said why).
    bool Begin(std::optional<DemoDevice>& demo);
    // Runs until input ends or Ctrl-T q (true), or a signal, a hang-up
    // without reconnect, or broken output (false).
    bool Loop(SignalDescriptor& interrupts, int wakeup);
    bool OpenSaveFile();
    void Received(std::string_view bytes);
    bool ReadInput();  // false at end of input or on Ctrl-T q
    void Handle(const std::vector<InputDecoder::Event>& events);
    void DrainBeforeClose(SignalDescriptor& interrupts, int wakeup);
    void DispatchSome();
    // Whether the queue held chunks at the last look: the start of a backlog.
    void NoteQueue(bool waiting);
    bool ScreenBehind() const;
    // Says what the screen skipped, at most once a second unless `atEnd`.
    void SayNotShown(bool atEnd);
    // At the end, before the port closes (bounded in time).
    void TakeDelivered();
    void WriteSaved(bool force);
    // At the end, each for as long as its reader takes what waits.
    void FinishSaving(SignalDescriptor& interrupts);
    void FinishOutput(SignalDescriptor& interrupts);
    void SaySavingStops(const std::string& error);
    int SleepLimitMs() const;
    std::string Settings() const;
    std::string Charset() const { return FOptions.charset.value_or("UTF-8"); }

    Options FOptions;  // the echo and view toggles change it as the program runs
    bool FInteractive;
    ConsoleStreams FStreams;
    ConsoleOutput FOutput;
    std::unique_ptr<SessionLog> FSave;
    std::optional<ConsoleOutput> FSaveView;  // --save-stamped: the text view, stamped
    InputDecoder FInput;
    PortSession FSession;
    bool FQuit = false;
    bool FOutputBroken = false;
    // Since when received chunks have waited in the queue, without a break.
    std::optional<std::chrono::steady_clock::time_point> FBacklogSince;
    size_t FNotShown = 0;    // bytes skipped and not yet told of
    bool FSkipping = false;  // the last chunk went to --save only
    std::optional<std::chrono::steady_clock::time_point> FNotShownSaid;
    bool FTakingLast = false;               // the end's last chunks: --save only
    bool FSaving = true;                    // Ctrl-T f
    std::optional<std::string> FBaudTyped;  // after Ctrl-T B: the digits so far
    uint64_t FBytesIn = 0, FBytesOut = 0, FLineErrors = 0;
};
