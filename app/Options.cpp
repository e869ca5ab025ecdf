/*
 * Turns the command line into an Options value or an error text, and holds the usage and help
 * texts. ParseOptions() works in two passes: a loop reads the arguments one by one, first offering
 * each to ToolkitOptionLength() so that Qt's options are set aside, and then the combinations are
 * checked, when all that was given is known. The first error found ends the parse. The help texts
 * are written by hand, so a new option has to be added both there and in the loop.
 */
#include "app/Options.h"

#include <charconv>
#include <limits>

namespace {

// Accepts a whole decimal number from `min` to `max` and writes `out` only on success. The value
// is read as a long long and compared before it is narrowed, so 4294967296 is refused for a
// uint32_t instead of wrapping to 0. Number must therefore be a type whose limits fit in a long
// long.
template <class Number>
bool ParseNumber(std::string_view text, Number min, Number max, Number& out) {
    // The empty case has to be ruled out first, because front() needs at least one character.
    if (text.empty() || text.front() == '+') return false;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "9600x" stops at the 'x' and is refused. A value too
    // large even for a long long is reported through `error`.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (value < static_cast<long long>(min) || value > static_cast<long long>(max)) return false;
    out = static_cast<Number>(value);
    return true;
}

// A failed parse carries a message and no options; a successful one carries options and an empty
// message.
ParsedOptions Bad(std::string error) { return {std::nullopt, std::move(error)}; }

// Qt's standard options as QApplication takes them: one dash (or two), the
// value as the next argument; -style and -stylesheet also as "-style=VALUE".
// Returns how many arguments at `i` form one, 0 when they do not.
size_t ToolkitOptionLength(const std::vector<std::string_view>& args, size_t i) {
    static constexpr std::string_view kWithValue[] = {
        "platform",        "platformpluginpath", "platformtheme", "plugin",
        "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
        "display",         "geometry",           "title",         "name",
        "style",           "stylesheet"};
    static constexpr std::string_view kFlags[] = {"reverse", "widgetcount", "nograb", "dograb",
                                                  "sync"};
    std::string_view arg = args[i];
    // Two dashes are reduced to one and then the last is dropped, so "-style" and "--style" are
    // both compared as "style". A lone "-" or "--" has no name left and is not a Qt option.
    if (arg.starts_with("--")) arg.remove_prefix(1);
    if (!arg.starts_with("-") || arg.size() < 2) return 0;
    arg.remove_prefix(1);
    for (std::string_view name : kFlags) {
        if (arg == name) return 1;
    }
    for (std::string_view name : kWithValue) {
        // Without a following argument the option is not recognized, and ParseOptions() then
        // reports it as unknown.
        if (arg == name) return i + 1 < args.size() ? 2 : 0;
    }
    // Here the value is part of the same argument, so the length is one.
    for (std::string_view prefix : {"style=", "stylesheet=", "qmljsdebugger="}) {
        if (arg.starts_with(prefix)) return 1;
    }
    return 0;
}

}  // namespace

// When an option with a value is given twice, the later one wins. Combinations are judged only
// after the loop, so the order of the options does not matter to them.
ParsedOptions ParseOptions(const std::vector<std::string_view>& args) {
    Options o;
    bool console = false, listPorts = false, help = false, map = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // Asked before the program's own options, so a name in the toolkit tables would hide an
        // option of the same name below.
        if (const size_t length = ToolkitOptionLength(args, i)) {
            for (size_t k = 0; k < length; ++k) o.toolkitArgs.emplace_back(args[i + k]);
            // The loop's own ++i takes the last step: for "-style fusion" the length is 2 and only
            // 1 is added here.
            i += length - 1;
            continue;
        }
        std::string_view name = args[i];
        std::optional<std::string_view> inlineValue;
        // Only options with two dashes are split, and only at the first '=': "--log=a=b" gives the
        // name "--log" and the value "a=b". This runs after the toolkit check, which needs the
        // argument whole.
        if (const size_t eq = name.find('='); name.starts_with("--") && eq != name.npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // Takes the option's value, from "=value" or from the next argument.
        auto value = [&](std::string_view& out) {
            // An inline value may be empty, as in "--port="; the options that need a text test for
            // that themselves.
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            // Moves the loop's index too, so that the value is not read again as an option. It is
            // taken whatever it begins with, which is what lets "--read-interval -1" work.
            out = args[++i];
            return true;
        };
        // Reports failure when a value was attached, as in "--demo=1". The flag is set by then,
        // but the callers return an error and drop the options.
        auto flag = [&](bool& out) {
            out = true;
            return !inlineValue;
        };
        std::string_view v;
        const std::string option(name);
        if (name == "--port") {
            if (!value(v) || v.empty()) return Bad("--port needs a device name");
            o.port = std::string(v);
        } else if (name == "--baud") {
            // Has no value until ParseNumber() succeeds; on failure the function returns before it
            // is used. The lower bound of 1 refuses a rate of 0.
            uint32_t baud;
            if (!value(v) ||
                !ParseNumber<uint32_t>(v, 1, std::numeric_limits<uint32_t>::max(), baud)) {
                return Bad("--baud needs a positive whole number of bits per second");
            }
            o.baud = baud;
        } else if (name == "--read-interval") {
            int32_t ms;
            if (!value(v) || !ParseNumber<int32_t>(v, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max(), ms)) {
                return Bad("--read-interval needs a whole number of milliseconds");
            }
            o.readInterval = ms;
        } else if (name == "--log") {
            if (!value(v) || v.empty()) return Bad("--log needs a file name");
            o.log = std::string(v);
        } else if (name == "--memo-dump") {
            if (!value(v) || v.empty()) return Bad("--memo-dump needs a file name");
            o.memoDump = std::string(v);
        } else if (name == "--demo") {
            if (!flag(o.demo)) return Bad("--demo takes no value");
        } else if (name == "--console") {
            if (!flag(console)) return Bad("--console takes no value");
        } else if (name == "--raw") {
            if (!flag(o.raw)) return Bad("--raw takes no value");
        } else if (name == "--exit-on-hangup") {
            if (!flag(o.exitOnHangup)) return Bad("--exit-on-hangup takes no value");
        } else if (name == "--line") {
            if (!flag(o.line)) return Bad("--line takes no value");
        } else if (name == "--map") {
            if (!value(v)) return Bad("--map needs cr, lf or crlf");
            if (v == "cr") {
                o.enter = Options::EnterKey::CR;
            } else if (v == "lf") {
                o.enter = Options::EnterKey::LF;
            } else if (v == "crlf") {
                o.enter = Options::EnterKey::CRLF;
            } else {
                return Bad("--map needs cr, lf or crlf");
            }
            // The stored choice cannot show that --map was given, since "cr" is also what Enter
            // sends without it. The separate flag lets the checks below refuse --map outside the
            // console.
            map = true;
        } else if (name == "--echo") {
            if (!flag(o.echo)) return Bad("--echo takes no value");
        } else if (name == "--hex") {
            if (!flag(o.hex)) return Bad("--hex takes no value");
        } else if (name == "--timestamps") {
            if (!flag(o.timestamps)) return Bad("--timestamps takes no value");
        } else if (name == "--reconnect") {
            if (!flag(o.reconnect)) return Bad("--reconnect takes no value");
        } else if (name == "--watch") {
            if (!flag(o.watch)) return Bad("--watch takes no value");
        } else if (name == "--list-ports") {
            if (!flag(listPorts)) return Bad("--list-ports takes no value");
        } else if (name == "--help" || name == "-h") {
            if (!flag(help)) return Bad("--help takes no value");
        } else if (name.starts_with("-")) {
            return Bad("unknown option " + option);
        } else {
            return Bad("unexpected argument " + option);
        }
    }

    // Help goes ahead of the combination checks, so "--help --port X --demo" still shows it, while
    // an argument the loop refuses is reported instead. A fresh Options is returned so that
    // nothing else from the command line comes along.
    if (help) {
        Options helpOnly;
        helpOnly.mode = Options::Mode::Help;
        return {helpOnly, {}};
    }
    if (console && listPorts) return Bad("--console and --list-ports exclude each other");
    if (o.port && o.demo) return Bad("--port and --demo exclude each other");
    // True when something was given that has a meaning only with --console. It is used twice: to
    // refuse such options with --list-ports and to refuse them for the window.
    const bool consoleOnly =
        o.raw || o.exitOnHangup || o.line || map || o.echo || o.hex || o.timestamps || o.reconnect;
    // Only the window starts Qt with these arguments; in the other two modes the first of them is
    // named in the error.
    if (!o.toolkitArgs.empty() && (console || listPorts)) {
        return Bad(o.toolkitArgs.front() + " belongs to the window");
    }
    if (o.watch && !listPorts) return Bad("--watch needs --list-ports");
    if (listPorts) {
        // The listing opens no port, so the port's settings and the log files are refused along
        // with the console's options.
        if (o.port || o.baud || o.readInterval || o.log || o.memoDump || consoleOnly) {
            return Bad("--list-ports takes only --demo and --watch");
        }
        o.mode = Options::Mode::ListPorts;
    } else if (console) {
        if (o.memoDump) return Bad("--memo-dump belongs to the window");
        if (o.raw && (o.hex || o.timestamps)) {
            // When both were given with --raw, only --hex is named.
            return Bad(std::string(o.hex ? "--hex" : "--timestamps") +
                       " shows received data in text mode: it does not combine with --raw");
        }
        if (o.reconnect && o.exitOnHangup) {
            return Bad("--reconnect and --exit-on-hangup exclude each other");
        }
        o.mode = Options::Mode::Console;
    } else if (consoleOnly) {
        // Names one option, picked in this fixed order and not in that of the command line. The
        // last arm is reached without a test, so an option added to consoleOnly needs its own arm
        // here; otherwise the message would blame --reconnect.
        const char* first = o.raw            ? "--raw"
                            : o.exitOnHangup ? "--exit-on-hangup"
                            : o.line         ? "--line"
                            : map            ? "--map"
                            : o.echo         ? "--echo"
                            : o.hex          ? "--hex"
                            : o.timestamps   ? "--timestamps"
                                             : "--reconnect";
        return Bad(std::string(first) + " needs --console");
    }
    // For the window no mode is assigned above; the one a new Options starts with stays in force.
    return {o, {}};
}

std::string UsageText() {
    // The short form; HelpText() begins with it, so the syntax lines are kept in one place.
    return "usage: commtest [--port NAME | --demo] [--baud N] [--read-interval MS] [--log FILE]\n"
           "                [Qt options such as -platform offscreen]\n"
           "       commtest --console [--port NAME | --demo] [--baud N] [--read-interval MS]\n"
           "                [--log FILE] [--raw | --hex] [--timestamps] [--line] [--echo]\n"
           "                [--map cr|lf|crlf] [--reconnect | --exit-on-hangup]\n"
           "       commtest --list-ports [--demo] [--watch]\n"
           "       commtest --help\n";
}

// Descriptions start in the same column, 23 characters in, and continuation lines are indented to
// match. Backslashes are doubled for the compiler: "\\xNN" prints as \xNN, and the four in a row
// print as two.
std::string HelpText() {
    return UsageText() +
           "\n"
           "Without --console: the test window on port COM2 (/dev/ttyS1) at 9600 baud.\n"
           "\n"
           "  --port NAME          device to open instead of COM2 (COMn names /dev/ttyS(n-1))\n"
           "  --baud N             line speed in bits per second instead of 9600\n"
           "  --read-interval MS   longest pause between received bytes of one chunk (25)\n"
           "  --log FILE           write the component's trace log to FILE\n"
           "  --demo               use a built-in virtual device: a pseudo-terminal whose\n"
           "                       far side echoes every line back\n"
           "  --console            no window: a serial terminal on standard input and output.\n"
           "                       When standard input is a terminal, interactive: each key\n"
           "                       goes out as typed, Ctrl-T q quits, Ctrl-T h lists the\n"
           "                       escape keys, Ctrl-T Ctrl-T sends a Ctrl-T. Otherwise (or\n"
           "                       with --line) each line of input goes out followed by\n"
           "                       CR LF. Received text is shown as it comes, its own line\n"
           "                       ends included; a control byte other than CR, LF and TAB\n"
           "                       shows as \\xNN (two hex digits) and a backslash as \\\\.\n"
           "                       Windows-1251 text becomes UTF-8 (and typed UTF-8 becomes\n"
           "                       Windows-1251) on a terminal. Ends at end of input (once\n"
           "                       everything read is written), Ctrl-T q, SIGINT, SIGTERM\n"
           "                       or SIGHUP; the terminal's settings are restored.\n"
           "  --raw                console: bytes unchanged both ways, nothing added, no\n"
           "                       escapes, no conversion\n"
           "  --hex                console: received bytes as a hex dump, 16 a row: offset,\n"
           "                       hex, printable form (each chunk starts a row)\n"
           "  --timestamps         console: each received chunk after its local arrival time,\n"
           "                       [YYYY-MM-DD HH:MM:SS.mmm]\n"
           "  --line               console: line mode even on a terminal\n"
           "  --echo               console, interactive: show typed keys locally\n"
           "  --map cr|lf|crlf     console, interactive: what Enter sends (cr)\n"
           "  --reconnect          console: when the device is missing or hangs up, wait for\n"
           "                       its path to appear again and reopen it with the same\n"
           "                       settings; input meanwhile is refused with a message\n"
           "  --exit-on-hangup     console: exit with status 2 when the port asks to hang up\n"
           "  --list-ports         list this machine's serial devices: path, by-id names,\n"
           "                       driver, USB ids and strings (and, with --demo, the virtual\n"
           "                       device's path)\n"
           "  --watch              with --list-ports: then print a line for each device that\n"
           "                       arrives or leaves, until interrupted\n"
           "  --help               this text\n"
           "\n"
           "The window also takes Qt's standard options (-platform, -style, -display ...).\n";
}
