// The command line of commtest. With no option the program is the test window
// exactly as its stored description has it; the options only let a user whose
// port is not COM2 (or who has no port at all: --demo) try it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Options {
    enum class Mode { Window, Console, ListPorts, Help };
    Mode mode = Mode::Window;
    std::optional<std::string> port;
    std::optional<uint32_t> baud;
    std::optional<int32_t> readInterval;
    std::optional<std::string> log;
    bool demo = false;
    bool raw = false;                     // console: bytes unchanged both ways
    bool exitOnHangup = false;            // console: a hang-up request ends the program
    std::optional<std::string> memoDump;  // window, for tests: memo text to a file

    // Console: what Enter sends in interactive mode.
    enum class EnterKey { CR, LF, CRLF };
    bool line = false;  // line mode even when standard input is a terminal
    EnterKey enter = EnterKey::CR;
    bool echo = false;        // interactive mode: show typed keys locally
    bool hex = false;         // received bytes as a hex dump
    bool timestamps = false;  // each received chunk after its arrival time
    bool reconnect = false;   // wait for a missing or vanished device to return
    bool watch = false;       // --list-ports: report arrivals and removals
    // Window: Qt's own standard options (-platform offscreen ...), seen here
    // only to be accepted; Qt takes them from the command line itself.
    std::vector<std::string> toolkitArgs;
};

struct ParsedOptions {
    std::optional<Options> options;  // empty when the command line is bad
    std::string error;               // why, when it is bad
};

// `args` without the program name. Accepts "--name value" and "--name=value".
ParsedOptions ParseOptions(const std::vector<std::string_view>& args);

// The synopsis, one line per form, each ending in a line break.
std::string UsageText();
// The synopsis followed by what each option does.
std::string HelpText();

// The exit status for a bad command line (EX_USAGE).
constexpr int kUsageExitStatus = 64;
