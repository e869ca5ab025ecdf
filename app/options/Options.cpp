/*
 * Turns the argument list into an Options value or one error message, in two passes. The loop in
 * ParseOptions reads the arguments left to right into a Reading and refuses what is wrong on its
 * own, such as an unknown name or a malformed value. Check then judges the combination, when order
 * no longer matters, and settles the mode: a bare device or a console-only option anywhere on the
 * line means the console, unless ports are to be listed. The first error found ends the work.
 * Tables hold the plain switches and the named values, so that the loop needs no branch for each.
 */
#include "app/options/Options.h"

#include <charconv>
#include <limits>

#include "app/text/Iconv.h"

namespace {

// Reads the whole text as a decimal number from min to max; `out` is written only on success. The
// number is read as long long, which holds the full range of both types used here, so -1 for a
// uint32_t fails the range test instead of wrapping to 4294967295.
template <class Number>
bool ParseNumber(std::string_view text, Number min, Number max, Number& out) {
    if (text.empty() || text.front() == '+') return false;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "9600x" stops at the x, short of the end, and is refused; a number too large for long long
    // comes back as an error.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (value < static_cast<long long>(min) || value > static_cast<long long>(max)) return false;
    out = static_cast<Number>(value);
    return true;
}

ParsedOptions Bad(std::string error) { return {std::nullopt, std::move(error)}; }

// Qt's standard options as QApplication takes them: one dash (or two), the
// value as the next argument; -style and -stylesheet also as "-style=VALUE".
// Returns how many arguments at `i` form one, 0 when they do not.
size_t ToolkitOptionLength(const std::vector<std::string_view>& args, size_t i) {
    // Names stand here without dashes, as the argument is compared after its dashes are cut.
    static constexpr std::string_view kWithValue[] = {
        "platform",        "platformpluginpath", "platformtheme", "plugin",
        "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
        "display",         "geometry",           "title",         "name",
        "style",           "stylesheet"};
    static constexpr std::string_view kFlags[] = {"reverse", "widgetcount", "nograb", "dograb",
                                                  "sync"};
    std::string_view arg = args[i];
    // Two dashes become one, so that --platform and -platform meet the same tests. A lone "--"
    // shrinks to "-" and fails the length test.
    if (arg.starts_with("--")) arg.remove_prefix(1);
    if (!arg.starts_with("-") || arg.size() < 2) return 0;
    arg.remove_prefix(1);
    for (std::string_view name : kFlags) {
        if (arg == name) return 1;
    }
    for (std::string_view name : kWithValue) {
        // With its value missing the option is not taken as Qt's, and the caller goes on to its
        // own options: a final "-platform" then looks like -p with text joined on and is refused
        // as unknown.
        if (arg == name) return i + 1 < args.size() ? 2 : 0;
    }
    // The '=' is part of the prefix, so "-style=fusion" counts as one argument while "-style
    // fusion" has matched above as two.
    for (std::string_view prefix : {"style=", "stylesheet=", "qmljsdebugger="}) {
        if (arg.starts_with(prefix)) return 1;
    }
    return 0;
}

// Where an option belongs: a console-only option starts the console.
enum class Scope { Any, Console };

// The options that only switch something on.
struct FlagOption {
    std::string_view name;
    // A pointer to member lets one line in ParseOptions set whichever switch was found.
    bool Options::*field;
    Scope scope;
};
constexpr FlagOption kFlagOptions[] = {
    {"--demo", &Options::demo, Scope::Any},
    {"--raw", &Options::raw, Scope::Console},
    {"--line", &Options::line, Scope::Console},
    {"--echo", &Options::echo, Scope::Console},
    {"--hex", &Options::hex, Scope::Console},
    {"--ansi", &Options::ansi, Scope::Console},
    {"--watch", &Options::watch, Scope::Any},
    {"--save-stamped", &Options::saveStamped, Scope::Console},
    {"--low-latency", &Options::lowLatency, Scope::Console},
    {"--verbose", &Options::verbose, Scope::Console},
};

// The values --parity and --flow take, with the letters picocom and tio take.
struct Named {
    std::string_view name, letter;
    // The enum value as an int, so that one table type serves both parity and flow control;
    // ParseOptions casts it back to the enum of the table it searched.
    int value;
};
constexpr Named kParities[] = {
    {"none", "n", static_cast<int>(TComm32::TParity::None)},
    {"odd", "o", static_cast<int>(TComm32::TParity::Odd)},
    {"even", "e", static_cast<int>(TComm32::TParity::Even)},
    {"mark", "m", static_cast<int>(TComm32::TParity::Mark)},
    {"space", "s", static_cast<int>(TComm32::TParity::Space)},
};
// A row has room for two spellings, so a setting with four takes two rows: rts, h, rtscts and hard
// all give RtsCts.
constexpr Named kFlows[] = {
    {"none", "n", static_cast<int>(TComm32::TFlowControl::None)},
    {"rts", "h", static_cast<int>(TComm32::TFlowControl::RtsCts)},
    {"rtscts", "hard", static_cast<int>(TComm32::TFlowControl::RtsCts)},
    {"xon", "x", static_cast<int>(TComm32::TFlowControl::XonXoff)},
    {"xonxoff", "soft", static_cast<int>(TComm32::TFlowControl::XonXoff)},
};

// Exact, case-sensitive match on either spelling: "e" and "even" give Even, "E" gives nothing.
template <size_t N>
std::optional<int> ValueNamed(const Named (&table)[N], std::string_view text) {
    for (const Named& n : table) {
        if (text == n.name || text == n.letter) return n.value;
    }
    return std::nullopt;
}

// The short forms, as the long option each stands for.
std::string_view LongFormOf(char shortName) {
    switch (shortName) {
        case 'b':
            return "--baud";
        case 'p':
            return "--port";
        case 'e':
            return "--echo";
        case 'h':
            return "--help";
        case 'y':
            return "--parity";
        case 'f':
            return "--flow";
        case 'd':
            return "--databits";
        case 's':
            return "--stopbits";
        // Empty tells ParseOptions that the letter is no short form.
        default:
            return {};
    }
}

// What the whole command line said, before the checks between options.
struct Reading {
    Options o;
    bool console = false, listPorts = false, help = false;
    // The two ways to turn reconnecting off are kept apart so that an error can name the one that
    // was typed.
    bool exitOnHangup = false, reconnectOn = false, reconnectOff = false;
    std::optional<std::string> device;  // the bare argument
    std::string consoleOnly;            // the first console-only option seen
};

// Declared ahead because ParseOptions calls it; the definition follows in the reopened unnamed
// namespace.
std::optional<std::string> Check(Reading& r);

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string_view>& args) {
    Reading r;
    Options& o = r.o;
    for (size_t i = 0; i < args.size(); ++i) {
        // Qt's options must be tried before the short forms: "-display :0" would otherwise be read
        // as -d with the value "isplay".
        if (const size_t length = ToolkitOptionLength(args, i)) {
            for (size_t k = 0; k < length; ++k) o.toolkitArgs.emplace_back(args[i + k]);
            // The loop's own ++i steps over the last of them.
            i += length - 1;
            continue;
        }
        std::string_view name = args[i];
        std::optional<std::string_view> inlineValue;
        // Splits at the first '=', so "--log=a=b.txt" names the file a=b.txt. A bare device name
        // containing '=' stays whole, as it has no leading dashes.
        if (const size_t eq = name.find('='); name.starts_with("--") && eq != name.npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        } else if (name.size() >= 2 && name[0] == '-' && name[1] != '-' &&
                   !LongFormOf(name[1]).empty()) {
            const std::string_view rest = name.substr(2);
            name = LongFormOf(name[1]);
            // "-b115200", "-ye": the value joined on. Not for -p: "-platform" is Qt's.
            if (!rest.empty()) {
                // -e and -h are switches with no value to join, so "-ex" is refused, quoted as it
                // was typed.
                if (name == "--port" || name == "--echo" || name == "--help") {
                    return Bad("unknown option " + std::string(args[i]));
                }
                inlineValue = rest;
            }
        } else if (!name.starts_with("-")) {
            if (r.device) {
                return Bad("more than one device: " + *r.device + " and " + std::string(name));
            }
            r.device = std::string(name);
            continue;
        }
        // Takes the option's value, from "=value" or from the next argument.
        auto value = [&](std::string_view& out) {
            // An inline value counts even when empty: "--log=" is refused for its empty name and
            // does not swallow the argument after it.
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            // The next argument is taken even if it starts with a dash, which lets
            // "--read-interval -1" through. Advancing `i` keeps the loop from reading it again as
            // an option.
            out = args[++i];
            return true;
        };
        auto consoleOnly = [&] {
            if (r.consoleOnly.empty()) r.consoleOnly = std::string(name);
        };
        // Short forms are already replaced here, so messages built from this name the long option,
        // --databits for -d.
        const std::string option(name);
        std::string_view v;
        const FlagOption* flag = nullptr;
        for (const FlagOption& f : kFlagOptions) {
            if (name == f.name) flag = &f;
        }
        if (flag) {
            if (inlineValue) return Bad(option + " takes no value");
            o.*(flag->field) = true;
            if (flag->scope == Scope::Console) consoleOnly();
        } else if (name == "--port") {
            if (!value(v) || v.empty()) return Bad("--port needs a device name");
            o.port = std::string(v);
        } else if (name == "--baud") {
            uint32_t baud;
            // value() has to run first, since it fills `v`. Zero and negative rates fail the
            // minimum of 1.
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
        } else if (name == "--log" || name == "--memo-dump" || name == "--save") {
            if (!value(v) || v.empty()) return Bad(option + " needs a file name");
            (name == "--log" ? o.log : name == "--save" ? o.save : o.memoDump) = std::string(v);
            if (name == "--save") consoleOnly();
        } else if (name == "--charset") {
            if (!value(v) || v.empty()) return Bad("--charset needs a name, such as UTF-8");
            if (!CharsetKnown(std::string(v))) {
                return Bad("unknown charset " + std::string(v) + " (iconv -l lists the names)");
            }
            o.charset = std::string(v);
            consoleOnly();
        } else if (name == "--timestamps") {
            // The next argument is not looked at, so in "--timestamps /dev/ttyUSB0" the path
            // remains the bare device.
            if (!inlineValue || *inlineValue == "wall") {
                o.timestamps = StampForm::Wall;
            } else if (*inlineValue == "relative") {
                o.timestamps = StampForm::Relative;
            } else {
                return Bad("--timestamps takes wall or relative, as --timestamps=relative");
            }
            consoleOnly();
        } else if (name == "--dtr" || name == "--rts") {
            if (!value(v) || (v != "on" && v != "off")) return Bad(option + " needs on or off");
            (name == "--dtr" ? o.dtr : o.rts) = v == "on";
            consoleOnly();
        } else if (name == "--parity") {
            // A missing value and an unknown one both end as nullopt and share one message.
            const std::optional<int> parity = value(v) ? ValueNamed(kParities, v) : std::nullopt;
            if (!parity) return Bad("--parity needs none, odd, even, mark or space");
            o.parity = static_cast<TComm32::TParity>(*parity);
            consoleOnly();
        } else if (name == "--flow" || name == "--flowcontrol") {
            const std::optional<int> flow = value(v) ? ValueNamed(kFlows, v) : std::nullopt;
            if (!flow) return Bad(option + " needs none, rts (RTS/CTS) or xon (XON/XOFF)");
            o.flow = static_cast<TComm32::TFlowControl>(*flow);
            consoleOnly();
        } else if (name == "--databits" || name == "--stopbits") {
            // The component always sets 8 data bits and 1 stop bit: asking
            // for those is harmless, anything else could not be kept.
            const std::string_view only = name == "--databits" ? "8" : "1";
            if (!value(v)) return Bad(option + " needs a number");
            // Compared as text, so "08" is refused as well. An accepted value is not stored, but
            // it still selects the console.
            if (v != only) {
                return Bad(option + " " + std::string(v) + ": not possible: the port always has " +
                           (name == "--databits" ? "8 data bits" : "1 stop bit"));
            }
            consoleOnly();
        } else if (name == "--map") {
            if (!value(v) || (v != "cr" && v != "lf" && v != "crlf")) {
                return Bad("--map needs cr, lf or crlf");
            }
            // `v` has passed the test above, so the last branch can only be crlf.
            o.enter = v == "cr"   ? Options::EnterKey::CR
                      : v == "lf" ? Options::EnterKey::LF
                                  : Options::EnterKey::CRLF;
            consoleOnly();
        } else if (name == "--reconnect" || name == "--no-reconnect" ||
                   name == "--exit-on-hangup") {
            if (inlineValue) return Bad(option + " takes no value");
            (name == "--reconnect"      ? r.reconnectOn
             : name == "--no-reconnect" ? r.reconnectOff
                                        : r.exitOnHangup) = true;
            consoleOnly();
        } else if (name == "--console" || name == "--list-ports" || name == "--help") {
            if (inlineValue) return Bad(option + " takes no value");
            (name == "--console"      ? r.console
             : name == "--list-ports" ? r.listPorts
                                      : r.help) = true;
        } else {
            return Bad("unknown option " + option);
        }
    }
    // Help comes before Check, so a clash between options does not hide it; an argument the loop
    // refused has already returned its error. Fresh Options keep the other settings out of the
    // result.
    if (r.help) {
        Options helpOnly;
        helpOnly.mode = Options::Mode::Help;
        return {helpOnly, {}};
    }
    if (std::optional<std::string> error = Check(r)) return Bad(std::move(*error));
    return {r.o, {}};
}

namespace {

// The checks between options, and the mode.
std::optional<std::string> Check(Reading& r) {
    Options& o = r.o;
    if (r.console && r.listPorts) return "--console and --list-ports exclude each other";
    // Tested before the device is copied to o.port, so that the message can quote the stray
    // argument.
    if (r.device && r.listPorts) {
        return "unexpected argument " + *r.device + " (--list-ports takes only --demo and --watch)";
    }
    // A device named bare, or an option of the console's own, says which is meant.
    if (!r.listPorts && (r.device || !r.consoleOnly.empty())) r.console = true;
    if (r.device && o.port) return "the device is given twice: " + *o.port + " and " + *r.device;
    // From here on a bare device and --port are the same thing, so the next test also refuses a
    // bare device together with --demo. --port alone does not select the console.
    if (r.device) o.port = r.device;
    if (o.port && o.demo) return "--port and --demo exclude each other";
    // Must follow the choice of console above: "-platform offscreen /dev/ttyUSB0" is refused
    // although --console was not typed.
    if (!o.toolkitArgs.empty() && (r.console || r.listPorts)) {
        return o.toolkitArgs.front() + " belongs to the window";
    }
    if (o.watch && !r.listPorts) return "--watch needs --list-ports";
    if (r.listPorts) {
        // The options listed by field are those the window shares; the console's own are covered
        // by consoleOnly.
        if (o.port || o.baud || o.readInterval || o.log || o.memoDump || !r.consoleOnly.empty()) {
            return "--list-ports takes only --demo and --watch";
        }
        o.mode = Options::Mode::ListPorts;
        return std::nullopt;
    }
    // The window: mode keeps its default, and the checks below concern the console alone.
    if (!r.console) return std::nullopt;
    if (o.memoDump) return "--memo-dump belongs to the window";
    if (o.raw && (o.hex || o.timestamps || o.ansi || o.charset)) {
        // Names the first clash in this order, so --raw --ansi --hex reports --hex.
        const char* other = o.hex          ? "--hex"
                            : o.timestamps ? "--timestamps"
                            : o.ansi       ? "--ansi"
                                           : "--charset";
        return std::string(other) + " works on the text view: it does not combine with --raw";
    }
    if (o.saveStamped && !o.save) return "--save-stamped needs --save FILE";
    // --no-reconnect and --exit-on-hangup may stand together, as both mean Off; only --reconnect
    // contradicts them.
    if (r.reconnectOn && (r.reconnectOff || r.exitOnHangup)) {
        return std::string("--reconnect and ") +
               (r.exitOnHangup ? "--exit-on-hangup" : "--no-reconnect") + " exclude each other";
    }
    // Default is kept apart from Off, so that the choice can still depend on interactive or line
    // mode later.
    o.reconnect = r.reconnectOn                      ? Options::Reconnect::On
                  : r.reconnectOff || r.exitOnHangup ? Options::Reconnect::Off
                                                     : Options::Reconnect::Default;
    o.mode = Options::Mode::Console;
    return std::nullopt;
}

}  // namespace
