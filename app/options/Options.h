// Room app/options/: the command line, its help, and the port options a
// component takes from it.
//
// The command line of commtest. With no option the program is the test window
// exactly as its stored description has it; the options only let a user whose
// port is not COM2 (or who has no port at all: --demo) try it.
//
// Long options take "--name value" and "--name=value"; --timestamps takes
// its form only as "--timestamps=FORM". The short forms are -b BAUD (or
// -b115200), -p NAME, -e (--echo), -y PARITY and -f FLOW (picocom's and
// tio's letters for these two; -p is the port here), -d BITS, -s BITS and
// -h (--help). A device as a bare argument, or any option only the console
// has, starts the console without --console: commtest -b 9600 /dev/ttyUSB0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/console/view/LineStamps.h"
#include "component/Comm32.h"

struct Options {
    enum class Mode { Window, Console, ListPorts, Help };
    Mode mode = Mode::Window;
    std::optional<std::string> port;
    std::optional<uint32_t> baud;
    std::optional<int32_t> readInterval;
    std::optional<std::string> log;
    bool demo = false;
    std::optional<std::string> memoDump;  // window, for tests: memo text to a file

    // Console: what Enter sends in interactive mode.
    enum class EnterKey { CR, LF, CRLF };
    // Console: whether a hang-up closes the port and waits for the device
    // (On), or ends the program with status 2 (Off). By default, on in
    // interactive mode and off in line mode.
    enum class Reconnect { Default, On, Off };
    bool raw = false;   // bytes unchanged both ways
    bool line = false;  // line mode even when standard input is a terminal
    EnterKey enter = EnterKey::CR;
    bool echo = false;                    // interactive mode: show typed keys locally
    bool hex = false;                     // received bytes as a hex dump
    std::optional<StampForm> timestamps;  // a stamp before each received line
    bool ansi = false;                    // colour and cursor sequences pass
    std::optional<std::string> charset;   // the line's character set (UTF-8)
    std::optional<std::string> save;      // received bytes kept in this file
    bool saveStamped = false;             // ... as the text view with stamps instead
    Reconnect reconnect = Reconnect::Default;
    std::optional<bool> dtr;  // console: DTR set at each opening; none: as the device has it
    std::optional<bool> rts;  // console: the same for RTS
    bool lowLatency = false;  // console: the driver passes received bytes on at once
    // Console: the line's parity and flow control; none: as the device has them.
    std::optional<TComm32::TParity> parity;
    std::optional<TComm32::TFlowControl> flow;
    bool verbose = false;  // console: the component's own messages too
    bool watch = false;    // --list-ports: report arrivals and removals
    // Window: Qt's own standard options (-platform offscreen ...), seen here
    // only to be accepted; Qt takes them from the command line itself.
    std::vector<std::string> toolkitArgs;
};

struct ParsedOptions {
    std::optional<Options> options;  // empty when the command line is bad
    std::string error;               // why, when it is bad
};

// `args` without the program name.
ParsedOptions ParseOptions(const std::vector<std::string_view>& args);

// The synopsis, one line per form, each ending in a line break.
std::string UsageText();
// The synopsis followed by what each option does.
std::string HelpText();

// The exit status for a bad command line (EX_USAGE).
constexpr int kUsageExitStatus = 64;
