#include "app/Options.h"

#include <charconv>
#include <limits>

namespace {

template <class Number>
bool ParseNumber(std::string_view text, Number min, Number max, Number& out) {
    if (text.empty() || text.front() == '+') return false;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (value < static_cast<long long>(min) || value > static_cast<long long>(max)) return false;
    out = static_cast<Number>(value);
    return true;
}

ParsedOptions Bad(std::string error) { return {std::nullopt, std::move(error)}; }

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string_view>& args) {
    Options o;
    bool console = false, listPorts = false, help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> inlineValue;
        if (const size_t eq = name.find('='); name.starts_with("--") && eq != name.npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // Takes the option's value, from "=value" or from the next argument.
        auto value = [&](std::string_view& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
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

    if (help) {
        Options helpOnly;
        helpOnly.mode = Options::Mode::Help;
        return {helpOnly, {}};
    }
    if (console && listPorts) return Bad("--console and --list-ports exclude each other");
    if (o.port && o.demo) return Bad("--port and --demo exclude each other");
    if (listPorts) {
        if (o.port || o.baud || o.readInterval || o.log || o.raw || o.exitOnHangup || o.memoDump) {
            return Bad("--list-ports takes only --demo");
        }
        o.mode = Options::Mode::ListPorts;
    } else if (console) {
        if (o.memoDump) return Bad("--memo-dump belongs to the window");
        o.mode = Options::Mode::Console;
    } else if (o.raw || o.exitOnHangup) {
        return Bad(std::string(o.raw ? "--raw" : "--exit-on-hangup") + " needs --console");
    }
    return {o, {}};
}

std::string UsageText() {
    return "usage: commtest [--port NAME | --demo] [--baud N] [--read-interval MS] [--log FILE]\n"
           "       commtest --console [--port NAME | --demo] [--baud N] [--read-interval MS]\n"
           "                [--log FILE] [--raw] [--exit-on-hangup]\n"
           "       commtest --list-ports [--demo]\n"
           "       commtest --help\n";
}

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
           "  --console            no window: send each line of standard input followed by\n"
           "                       CR LF, print each received chunk as one line; ends at\n"
           "                       end of input (once every line is written), SIGINT\n"
           "                       or SIGTERM\n"
           "  --raw                console: pass bytes unchanged (no UTF-8/Windows-1251\n"
           "                       conversion, even on a terminal)\n"
           "  --exit-on-hangup     console: exit with status 2 when the port asks to hang up\n"
           "  --list-ports         list this machine's serial devices (and, with --demo,\n"
           "                       the virtual device's path)\n"
           "  --help               this text\n";
}
