// The keys after Ctrl-T, as one table: each key's help line and action.
#include <chrono>
#include <cstdio>
#include <iterator>

#include "app/console/ConsoleSession.h"

// The order here is the order of the Ctrl-T ? list and of the list of keys in the unknown key
// message. An entry with a null action is listed but never run from here, since FindEscape passes
// over it. B and L have entries of their own beside b and l, so Caps Lock turns a break into the
// baud rate question and a screen clear into the modem lines.
const ConsoleSession::EscapeKey ConsoleSession::kEscapeKeys[] = {
    {'?', "this list (h too)", &ConsoleSession::ListEscapes},
    {'q', "quit (what was typed is sent first)", &ConsoleSession::Quit},
    {'b', "send a break (250 ms)", &ConsoleSession::SendBreak},
    {'B', "change the baud rate: type it, then Enter (the port reopens)", &ConsoleSession::AskBaud},
    {'c', "show the settings in force", &ConsoleSession::ShowSettings},
    {'e', "local echo on or off", &ConsoleSession::ToggleEcho},
    {'f', "saving to the --save file on or off", &ConsoleSession::ToggleSaving},
    {'l', "clear the screen", &ConsoleSession::ClearScreen},
    {'L', "show the modem lines (DTR, RTS, CTS, DSR, RI, DCD)", &ConsoleSession::ShowLines},
    {'p', "DTR off for 100 ms, then on (resets many boards)", &ConsoleSession::PulseDtr},
    {'s', "statistics: bytes in and out, line errors, hang-ups, time connected",
     &ConsoleSession::ShowStatistics},
    {'t', "time stamps on or off", &ConsoleSession::ToggleStamps},
    {'v', "show the version", &ConsoleSession::ShowVersion},
    {'x', "hex view on or off", &ConsoleSession::ToggleHex},
    {'d', "DTR on or off", &ConsoleSession::ToggleDtr},
    {'r', "RTS on or off", &ConsoleSession::ToggleRts},
    {'h', "this list", &ConsoleSession::ListEscapes},
    {InputDecoder::kEscapeKey, "send a Ctrl-T", nullptr},
};

namespace {

// Above what any UART takes: a typing slip, not a rate.
constexpr unsigned long kMostBaud = 20000000;

// Ctrl-T B's line, with the digits typed after it.
constexpr char kBaudPrompt[] = "baud rate: type it and Enter (another key leaves it as it is): ";

// The escape key is a control character that would not show in a message, so it is spelled out;
// other keys stand for themselves.
std::string KeyName(char key) {
    return key == InputDecoder::kEscapeKey ? "Ctrl-T" : std::string(1, key);
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

// The flow control value is used directly as the index, so the texts must keep the enumeration's
// order, and a new value there needs a text here or the read goes past the array.
const char* FlowText(TComm32::TFlowControl flow) {
    static constexpr const char* kTexts[] = {"none", "RTS/CTS", "XON/XOFF"};
    return kTexts[static_cast<size_t>(flow)];
}

std::string StampName(std::optional<StampForm> form) {
    if (!form) return "off";
    return *form == StampForm::Wall ? "on (wall clock)" : "on (relative)";
}

}  // namespace

// Skipping null actions means that whatever is returned can be called without another check. The
// first match wins, so a second entry for the same key would be listed but never run.
const ConsoleSession::EscapeKey* ConsoleSession::FindEscape(char key) {
    for (const EscapeKey& escape : kEscapeKeys) {
        if (escape.key == key && escape.action) return &escape;
    }
    return nullptr;
}

// The exact key is tried first, then its small letter: 'Q' has no entry, so it becomes 'q' and
// quits, while 'B' is found at once and never falls back to 'b'. Digits and other signs get no
// second try.
void ConsoleSession::Escape(char key) {
    const EscapeKey* escape = FindEscape(key);
    // A capital with no key of its own is its small letter: Caps Lock on.
    if (!escape && key >= 'A' && key <= 'Z')
        escape = FindEscape(static_cast<char>(key - 'A' + 'a'));
    if (escape) {
        (this->*escape->action)();
        return;
    }
    // The keys are gathered from the table, so a new entry shows up in this message by itself.
    std::string keys;
    for (const EscapeKey& e : kEscapeKeys) keys += (keys.empty() ? "" : ", ") + KeyName(e.key);
    FStreams.Say("Ctrl-T is followed by one of " + keys + " (Ctrl-T ? lists them)");
}

// Only sets the flag. Handle drops the events that follow, ReadInput returns false, and Loop then
// ends as it does at the end of input, which lets Run drain what was already sent before the port
// closes.
void ConsoleSession::Quit() { FQuit = true; }

void ConsoleSession::ListEscapes() {
    std::string list = "commtest: escape keys:\n";
    for (const EscapeKey& escape : kEscapeKeys) {
        // The indent, "Ctrl-T " and the padded key take 17 characters, so a help text of up to 109
        // fits with its line break and the closing null. A longer one would be cut and run into
        // the next line.
        char line[128];
        std::snprintf(line, sizeof line, "  Ctrl-T %-8s%s\n", KeyName(escape.key).c_str(),
                      escape.help);
        list += line;
    }
    // SayLines adds no prefix, which is why the list's heading carries its own.
    FStreams.SayLines(list);
}

void ConsoleSession::ToggleEcho() {
    FOptions.echo = !FOptions.echo;
    FStreams.Say(std::string("echo ") + OnOff(FOptions.echo));
}

void ConsoleSession::ToggleHex() {
    // Raw output has no other form to switch to, so the option stays untouched and Settings goes
    // on saying "raw".
    if (FOptions.raw) {
        FStreams.Say("--raw shows bytes unchanged: no hex view");
        return;
    }
    FOptions.hex = !FOptions.hex;
    // Whatever the change of form gives back for the screen is written before the message, so it
    // stays with the output that came before the switch.
    FStreams.Out(
        FOutput.SetForm(FOptions.hex ? ConsoleOutput::Form::Hex : ConsoleOutput::Form::Text));
    FStreams.Say(std::string("hex view ") + OnOff(FOptions.hex));
}

void ConsoleSession::ToggleStamps() {
    if (FOptions.raw) {
        FStreams.Say("--raw shows bytes unchanged: no time stamps");
        return;
    }
    // Back on in the form the command line named, else the wall clock.
    FOutput.SetStamps(FOutput.Stamps()
                          ? std::nullopt
                          : std::optional(FOptions.timestamps.value_or(StampForm::Wall)));
    // Read back from FOutput, which holds the state in force. FOptions.timestamps is never changed
    // here, so stamps named as relative at the start come back as relative after being off.
    FStreams.Say("time stamps " + StampName(FOutput.Stamps()));
}

void ConsoleSession::ShowSettings() { FStreams.Say(Settings()); }

void ConsoleSession::SendBreak() { FSession.SendBreak(250); }

void ConsoleSession::ToggleDtr() { FSession.ToggleLine(PortSession::Line::DTR); }

void ConsoleSession::ToggleRts() { FSession.ToggleLine(PortSession::Line::RTS); }

void ConsoleSession::PulseDtr() { FSession.PulseDtr(100); }

void ConsoleSession::ShowLines() { FSession.ShowLines(); }

void ConsoleSession::ClearScreen() {
    // Home, erase the screen, and the scrollback where the terminal keeps one.
    if (!FStreams.Out("\x1b[H\x1b[2J\x1b[3J")) FOutputBroken = true;
}

void ConsoleSession::ToggleSaving() {
    if (!FSave) {
        FStreams.Say("no --save file: nothing to save to");
        return;
    }
    // Received looks at this flag before it adds a chunk. The file stays open, and what was added
    // before is still written.
    FSaving = !FSaving;
    FStreams.Say("saving to " + FSave->Path() + " " + OnOff(FSaving));
}

void ConsoleSession::ShowVersion() { FStreams.Say("commtest " COMMTEST_VERSION); }

void ConsoleSession::ShowStatistics() {
    std::string connected = "not connected";
    if (const auto time = FSession.Connected()) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*time).count();
        char text[48];
        // Hours are not wrapped into days: 3725 seconds show as 1:02:05 and 90000 as 25:00:00.
        std::snprintf(text, sizeof text, "connected for %lld:%02lld:%02lld",
                      static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60),
                      static_cast<long long>(seconds % 60));
        connected = text;
    }
    // Reports of line errors are counted apart and are not part of the bytes in; bytes out are
    // those the port session accepted.
    FStreams.Say(Counted(FBytesIn, "byte", "bytes") + " in, " + std::to_string(FBytesOut) +
                 " out, " + Counted(FLineErrors, "line error", "line errors") + ", " +
                 Counted(FSession.HangUps(), "hang-up", "hang-ups") + ", " + connected);
}

// An empty string is not the same as no value: once FBaudTyped holds one, Handle passes typed keys
// to BaudKeys instead of the port, until EndBaud resets it.
void ConsoleSession::AskBaud() {
    FBaudTyped = "";
    FStreams.ShowTyping(kBaudPrompt, *FBaudTyped);
}

// Keys while the baud rate is typed (as echoed): digits, Backspace, Enter;
// any other key leaves the rate as it is. What comes after the end of the
// typing in the same keys is not sent.
void ConsoleSession::BaudKeys(std::string_view echo) {
    while (!echo.empty()) {
        if (echo[0] >= '0' && echo[0] <= '9') {
            *FBaudTyped += echo[0];
            echo.remove_prefix(1);
        } else if (echo.starts_with("\\x7f") || echo.starts_with("\\x08")) {
            // The echo spells Backspace as four visible characters, so "96\x7f" leaves "9". With
            // no digits left it does nothing, and the typing goes on.
            if (!FBaudTyped->empty()) FBaudTyped->pop_back();
            echo.remove_prefix(4);
        } else {
            // EndBaud resets FBaudTyped, so the loop must not go round again: the next pass would
            // use a value that is gone.
            EndBaud(echo[0] == '\n' || echo[0] == '\r');
            return;
        }
        // Key by key, so that keys that came together (a paste, or digits
        // and Enter at once) show as typed too.
        FStreams.ShowTyping(kBaudPrompt, *FBaudTyped);
    }
}

void ConsoleSession::EndBaud(bool enter) {
    // Copied before the reset, which destroys the digits. The reset comes ahead of each way out,
    // so keys go to the port again whether the rate was taken or not.
    const std::string typed = *FBaudTyped;
    FBaudTyped.reset();
    FStreams.EndTyping();
    if (!enter || typed.empty()) {
        FStreams.Say("baud rate unchanged (" + std::to_string(FSession.Baud()) + ")");
        return;
    }
    // The typed text holds digits only, and eight at most are converted, so stoul cannot throw. A
    // longer one becomes 0 and is refused together with a typed 0.
    const unsigned long baud = typed.size() <= 8 ? std::stoul(typed) : 0;
    if (baud == 0 || baud > kMostBaud) {
        FStreams.Say("no baud rate " + typed + ": unchanged (" + std::to_string(FSession.Baud()) +
                     ")");
        return;
    }
    // The limit above keeps the rate well within 32 bits, so the cast loses nothing.
    FSession.Reopen(static_cast<uint32_t>(baud));
}

std::string ConsoleSession::Settings() const {
    // Raw is tested first because it overrides the hex option.
    const char* view = FOptions.raw ? "raw" : FOptions.hex ? "hex view" : "text view";
    const char* enter = FOptions.enter == Options::EnterKey::CR   ? "CR"
                        : FOptions.enter == Options::EnterKey::LF ? "LF"
                                                                  : "CR LF";
    // Port, rate and line settings are asked of the session, not taken from the options, so a rate
    // changed with Ctrl-T B shows here.
    const TComm32::TLineSettings line = FSession.LineSettings();
    std::string s = FSession.Port() + " at " + std::to_string(FSession.Baud()) + " baud, parity " +
                    ParityName(line.Parity) + ", flow control " + FlowText(line.FlowControl) +
                    ", " + (FOptions.raw ? std::string("no charset") : "charset " + Charset()) +
                    ", " + view + ", time stamps " + StampName(FOutput.Stamps()) + ", echo " +
                    OnOff(FOptions.echo) + ", Enter sends " + enter + ", ANSI sequences " +
                    (FOptions.ansi ? "passed" : "escaped") + ", reconnect " +
                    OnOff(FSession.Reconnects());
    if (FOptions.save) s += ", saving to " + *FOptions.save + (FSaving ? "" : " (off)");
    return s;
}
