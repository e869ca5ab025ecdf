// The keys after Ctrl-T, as one table: each key's help line and action.
#include <cstdio>
#include <iterator>

#include "app/ConsoleSession.h"

// The order of the rows is the order of both listings. Letters must be lower case here, because
// Escape() folds the typed key before it compares. A null action marks a row that is only listed:
// Escape() passes over it.
const ConsoleSession::EscapeKey ConsoleSession::kEscapeKeys[] = {
    {'q', "quit (what was typed is sent first)", &ConsoleSession::Quit},
    {'e', "echo on or off", &ConsoleSession::ToggleEcho},
    {'x', "hex view on or off", &ConsoleSession::ToggleHex},
    {'t', "time stamps on or off", &ConsoleSession::ToggleStamps},
    {'c', "show the settings in force", &ConsoleSession::ShowSettings},
    {'b', "send a break (250 ms)", &ConsoleSession::SendBreak},
    {'d', "DTR on or off", &ConsoleSession::ToggleDtr},
    {'r', "RTS on or off", &ConsoleSession::ToggleRts},
    {'p', "DTR off for 100 ms, then on (resets many boards)", &ConsoleSession::PulseDtr},
    {'l', "show the modem lines (DTR, RTS, CTS, DSR, RI, DCD)", &ConsoleSession::ShowLines},
    {'h', "this list", &ConsoleSession::ListEscapes},
    {InputDecoder::kEscapeKey, "send a Ctrl-T", nullptr},
};

namespace {

// The escape key is a control character and would not show in a message, so its name is spelled
// out.
std::string KeyName(char key) {
    return key == InputDecoder::kEscapeKey ? "Ctrl-T" : std::string(1, key);
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

std::string StampName(std::optional<StampForm> form) {
    if (!form) return "off";
    return *form == StampForm::Wall ? "on (wall clock)" : "on (relative)";
}

}  // namespace

// Looks the key up in kEscapeKeys and runs the first matching row's action. Capitals count as
// small letters ('Q' quits like 'q') and '?' is another way to ask for the list.
void ConsoleSession::Escape(char key) {
    if (key >= 'A' && key <= 'Z') key = static_cast<char>(key - 'A' + 'a');
    if (key == '?') key = 'h';
    for (const EscapeKey& escape : kEscapeKeys) {
        if (escape.key == key && escape.action) {
            (this->*escape.action)();
            return;
        }
    }
    // Reached for an unknown key and for a row without an action. The list of keys is built from
    // the table, so a new row appears here by itself.
    std::string keys;
    for (const EscapeKey& escape : kEscapeKeys)
        keys += (keys.empty() ? "" : ", ") + KeyName(escape.key);
    FStreams.Say("Ctrl-T is followed by one of " + keys + " (Ctrl-T h lists them)");
}

// Only sets a flag. Handle() looks at it before each event, so input behind the quit key is
// dropped, and ReadInput() then returns false, which ends the loop the same way as end of input
// does.
void ConsoleSession::Quit() { FQuit = true; }

void ConsoleSession::ListEscapes() {
    std::string list = "commtest: escape keys:\n";
    for (const EscapeKey& escape : kEscapeKeys) {
        // The key name is padded to eight columns so that the help texts line up: "q" gets seven
        // blanks, "Ctrl-T" two. snprintf cuts a line that does not fit, its line break included,
        // so help texts must stay well below the buffer's size.
        char line[128];
        std::snprintf(line, sizeof line, "  Ctrl-T %-8s%s\n", KeyName(escape.key).c_str(),
                      escape.help);
        list += line;
    }
    FStreams.SayLines(list);
}

void ConsoleSession::ToggleEcho() {
    FOptions.echo = !FOptions.echo;
    FStreams.Say(std::string("echo ") + OnOff(FOptions.echo));
}

void ConsoleSession::ToggleHex() {
    if (FOptions.raw) {
        FStreams.Say("--raw shows bytes unchanged: no hex view");
        return;
    }
    FOptions.hex = !FOptions.hex;
    // SetForm() hands back text that belongs on standard output; it is written before the message.
    // FOptions.hex has to change together with the form, since Settings() reads the view from it.
    FStreams.Out(
        FOutput.SetForm(FOptions.hex ? ConsoleOutput::Form::Hex : ConsoleOutput::Form::Text));
    FStreams.Say(std::string("hex view ") + OnOff(FOptions.hex));
}

// Whether stamps are on is asked of FOutput. FOptions.timestamps is never changed here, so
// switching off does not lose the form given at the start.
void ConsoleSession::ToggleStamps() {
    if (FOptions.raw) {
        FStreams.Say("--raw shows bytes unchanged: no time stamps");
        return;
    }
    // Back on in the form the command line named, else the wall clock.
    FOutput.SetStamps(FOutput.Stamps()
                          ? std::nullopt
                          : std::optional(FOptions.timestamps.value_or(StampForm::Wall)));
    FStreams.Say("time stamps " + StampName(FOutput.Stamps()));
}

void ConsoleSession::ShowSettings() { FStreams.Say(Settings()); }

// The help text in kEscapeKeys repeats this duration; change both together. The same holds for the
// 100 ms in PulseDtr().
void ConsoleSession::SendBreak() { FSession.SendBreak(250); }

void ConsoleSession::ToggleDtr() { FSession.ToggleLine(PortSession::Line::DTR); }

void ConsoleSession::ToggleRts() { FSession.ToggleLine(PortSession::Line::RTS); }

void ConsoleSession::PulseDtr() { FSession.PulseDtr(100); }

void ConsoleSession::ShowLines() { FSession.ShowLines(); }

// Port, baud rate and reconnecting come from the session, the stamps from FOutput, and the rest
// from FOptions, which the toggles keep up to date. The line therefore shows the present state,
// not the command line.
std::string ConsoleSession::Settings() const {
    const char* view = FOptions.raw ? "raw" : FOptions.hex ? "hex view" : "text view";
    const char* enter = FOptions.enter == Options::EnterKey::CR   ? "CR"
                        : FOptions.enter == Options::EnterKey::LF ? "LF"
                                                                  : "CR LF";
    std::string s = FSession.Port() + " at " + std::to_string(FSession.Baud()) + " baud, " +
                    (FOptions.raw ? std::string("no charset") : "charset " + Charset()) + ", " +
                    view + ", time stamps " + StampName(FOutput.Stamps()) + ", echo " +
                    OnOff(FOptions.echo) + ", Enter sends " + enter + ", ANSI sequences " +
                    (FOptions.ansi ? "passed" : "escaped") + ", reconnect " +
                    OnOff(FSession.Reconnects());
    if (FOptions.save) s += ", saving to " + *FOptions.save;
    return s;
}
