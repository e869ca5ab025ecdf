// The command line: what each accepted form sets, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/options/Options.h"

namespace {

// The tests below hand their braced lists to ParseOptions through this helper. The vector lives
// until the call returns, and the views in it point at string literals, which last for the whole
// program; a view of a temporary string would not be a sound replacement.
ParsedOptions Parse(std::vector<std::string_view> args) { return ParseOptions(args); }

// Settings that were not given stay empty, so they can be told from given ones. No number could
// stand for "not given" in readInterval, for example, since -1 is itself an accepted value.
TEST(Options, NoOptionIsTheWindowWithItsStoredSettings) {
    const ParsedOptions p = Parse({});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->mode, Options::Mode::Window);
    EXPECT_FALSE(p.options->port || p.options->baud || p.options->readInterval || p.options->log ||
                 p.options->memoDump);
    EXPECT_FALSE(p.options->demo || p.options->raw);
    EXPECT_EQ(p.options->reconnect, Options::Reconnect::Default);
}

TEST(Options, AcceptedFormsSetWhatTheyName) {
    {
        // "-1" follows an option that needs a value, so it is read as that value and not as an
        // unknown short option. --port names a device without leaving the window mode, unlike a
        // bare device.
        const ParsedOptions p = Parse({"--port", "/dev/ttyUSB0", "--baud=115200", "--read-interval",
                                       "-1", "--log", "trace.txt"});
        ASSERT_TRUE(p.options) << p.error;
        EXPECT_EQ(p.options->mode, Options::Mode::Window);
        EXPECT_EQ(*p.options->port, "/dev/ttyUSB0");
        EXPECT_EQ(*p.options->baud, 115200u);
        EXPECT_EQ(*p.options->readInterval, -1);
        EXPECT_EQ(*p.options->log, "trace.txt");
    }
    {
        // 4294967295 is 2^32 - 1, the largest rate an unsigned 32-bit number holds; one more is
        // among the refused values below.
        const ParsedOptions p =
            Parse({"--console", "--demo", "--raw", "--exit-on-hangup", "--baud", "4294967295"});
        ASSERT_TRUE(p.options) << p.error;
        EXPECT_EQ(p.options->mode, Options::Mode::Console);
        EXPECT_TRUE(p.options->demo && p.options->raw);
        // --exit-on-hangup has no field of its own here: it shows as reconnect being Off.
        EXPECT_EQ(p.options->reconnect, Options::Reconnect::Off);
        EXPECT_EQ(*p.options->baud, 4294967295u);
    }
    {
        const ParsedOptions p =
            Parse({"--console", "--dtr", "off", "--rts=on", "--low-latency", "/dev/ttyUSB0"});
        ASSERT_TRUE(p.options) << p.error;
        // The comparison is with an optional that holds false, because an optional holding false
        // still counts as true in a condition. "off" must remain distinct from a line that was not
        // mentioned.
        EXPECT_EQ(p.options->dtr, std::optional<bool>(false));
        EXPECT_EQ(p.options->rts, std::optional<bool>(true));
        EXPECT_TRUE(p.options->lowLatency);
        const ParsedOptions none = Parse({"--console", "/dev/ttyUSB0"});
        ASSERT_TRUE(none.options) << none.error;
        // For dtr and rts this tests whether a value is present, not whether it is on.
        EXPECT_FALSE(none.options->dtr || none.options->rts || none.options->lowLatency);
    }
    {
        const ParsedOptions p = Parse({"--list-ports", "--demo"});
        ASSERT_TRUE(p.options) << p.error;
        EXPECT_EQ(p.options->mode, Options::Mode::ListPorts);
        EXPECT_TRUE(p.options->demo);
    }
    {
        const ParsedOptions p = Parse({"--demo", "--memo-dump", "/tmp/memo.txt"});
        ASSERT_TRUE(p.options) << p.error;
        EXPECT_EQ(*p.options->memoDump, "/tmp/memo.txt");
    }
    {
        // --help decides the mode even though another valid option comes before it.
        const ParsedOptions p = Parse({"--port", "COM3", "--help"});
        ASSERT_TRUE(p.options) << p.error;
        EXPECT_EQ(p.options->mode, Options::Mode::Help);
    }
}

// Numbers are checked at their edges: 4294967296 is one past the largest baud rate and 2147483648
// one past the largest signed 32-bit interval. Zero, a sign before a baud rate and letters among
// the digits ("96OO" ends in two letters O) are refused, as are an empty value, a value given to a
// plain flag, and options of different modes together.
TEST(Options, BadCommandLinesAreRefusedWithAReason) {
    const std::vector<std::vector<std::string_view>> bad = {
        {"--frobnicate"},
        {"COM2", "COM3"},  // one device at a time
        {"--port"},
        {"--port="},
        {"--baud", "0"},
        {"--baud", "-5"},
        {"--baud", "+5"},
        {"--baud", "4294967296"},
        {"--baud", "96OO"},
        {"--read-interval", "2147483648"},
        {"--read-interval", "ten"},
        {"--log"},
        {"--demo=yes"},
        {"--raw", "--hex"},
        {"--exit-on-hangup", "--reconnect"},
        {"--port", "/dev/ttyS1", "--demo"},
        {"--console", "--list-ports"},
        {"--list-ports", "--port", "COM1"},
        {"--console", "--memo-dump", "x"},
        {"--console", "--dtr"},
        {"--console", "--dtr", "maybe"},
        {"--console", "--rts=1"},
        {"--console", "--low-latency=yes"},
        {"--dtr", "on", "--list-ports"},
        {"--low-latency", "--memo-dump", "x"},
    };
    for (const auto& args : bad) {
        const ParsedOptions p = Parse(args);
        std::string joined;
        for (auto a : args) joined += std::string(a) + ' ';
        EXPECT_FALSE(p.options) << joined;
        EXPECT_FALSE(p.error.empty()) << joined;
    }
}

TEST(Options, UsageNamesEveryFormAndHelpEveryPublicOption) {
    const std::string usage = UsageText();
    // The bracket belongs to the first form because there --port is optional; the other two need
    // their mode option.
    for (const char* form : {"commtest [--port", "commtest --console", "commtest --list-ports"}) {
        EXPECT_NE(usage.find(form), std::string::npos) << form;
    }
    const std::string help = HelpText();
    // The texts are searched for as plain substrings, so each must match the help to the
    // character. The comma in "-b,", "-p," and "-e," is needed: without it "-b" would already be
    // found inside "--baud", "-p" inside "--port" and "-e" inside "--exit-on-hangup".
    for (const char* option : {"--port",
                               "--baud",
                               "--read-interval",
                               "--log",
                               "--demo",
                               "--console",
                               "--raw",
                               "--exit-on-hangup",
                               "--list-ports",
                               "--charset",
                               "--save",
                               "--save-stamped",
                               "--ansi",
                               "--no-reconnect",
                               "--timestamps[=FORM]",
                               "-b,",
                               "-p,",
                               "-e,",
                               "Ctrl-T x",
                               "--dtr on|off",
                               "--rts on|off",
                               "--low-latency",
                               "Ctrl-T b",
                               "Ctrl-T d",
                               "Ctrl-T r",
                               "Ctrl-T p",
                               "Ctrl-T l"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

}  // namespace
