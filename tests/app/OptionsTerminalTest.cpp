// The command line of the serial terminal, the port watch and the window's
// toolkit options: what each form sets, and which combinations are refused.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/Options.h"

namespace {

// Feeds argument lists to ParseOptions and checks the ParsedOptions that comes back: an accepted
// line fills options, a refused one leaves it empty and puts a message in error. The tests of
// accepted lines assert options before reading through it, so an unexpected refusal ends the test
// with the parser's message. The last test runs a table of lines that must be refused.
TEST(OptionsTerminal, TerminalOptionsSetWhatTheyName) {
    const ParsedOptions p =
        ParseOptions({"--console", "--port", "/dev/ttyACM0", "--hex", "--timestamps", "--line",
                      "--echo", "--map=crlf", "--reconnect"});
    ASSERT_TRUE(p.options) << p.error;
    const Options& o = *p.options;
    EXPECT_EQ(o.mode, Options::Mode::Console);
    EXPECT_TRUE(o.hex && o.timestamps && o.line && o.echo && o.reconnect);
    // Options not given must stay off; raw and exitOnHangup would also clash with --hex and
    // --reconnect, as the last test shows.
    EXPECT_FALSE(o.raw || o.exitOnHangup || o.watch);
    EXPECT_EQ(o.enter, Options::EnterKey::CRLF);

    struct Map {
        const char* value;
        Options::EnterKey key;
    } maps[] = {{"cr", Options::EnterKey::CR},
                {"lf", Options::EnterKey::LF},
                {"crlf", Options::EnterKey::CRLF}};
    for (const Map& m : maps) {
        // Here the value is an argument of its own; above it was joined with an equals sign, and
        // both forms must work.
        const ParsedOptions q = ParseOptions({"--console", "--map", m.value});
        ASSERT_TRUE(q.options) << m.value << ": " << q.error;
        EXPECT_EQ(q.options->enter, m.key) << m.value;
    }
    const ParsedOptions plain = ParseOptions({"--console"});
    ASSERT_TRUE(plain.options);
    EXPECT_EQ(plain.options->enter, Options::EnterKey::CR);

    const ParsedOptions watch = ParseOptions({"--list-ports", "--watch"});
    ASSERT_TRUE(watch.options) << watch.error;
    EXPECT_EQ(watch.options->mode, Options::Mode::ListPorts);
    EXPECT_TRUE(watch.options->watch);
}

TEST(OptionsTerminal, TheWindowTakesQtsStandardOptionsAsQtWritesThem) {
    // The program's own --port COM3 sits among the toolkit's options and must not end up in
    // toolkitArgs, which keeps the rest in order and spelled as typed, with one dash or two, the
    // value joined or separate.
    const ParsedOptions p =
        ParseOptions({"-platform", "offscreen", "--port", "COM3", "-style=Fusion", "-reverse",
                      "--qwindowtitle", "Test", "-stylesheet", "a.qss"});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->mode, Options::Mode::Window);
    EXPECT_EQ(*p.options->port, "COM3");
    const std::vector<std::string> expected = {"-platform",   "offscreen",      "-style=Fusion",
                                               "-reverse",    "--qwindowtitle", "Test",
                                               "-stylesheet", "a.qss"};
    EXPECT_EQ(p.options->toolkitArgs, expected);
}

TEST(OptionsTerminal, CombinationsThatMeanNothingAreRefused) {
    const std::vector<std::vector<std::string_view>> bad = {
        {"--console", "--raw", "--hex"},
        {"--console", "--raw", "--timestamps"},
        {"--console", "--reconnect", "--exit-on-hangup"},
        {"--console", "--map", "enter"},
        {"--console", "--map"},
        {"--console", "--watch"},
        {"--watch"},
        {"--hex"},
        {"--reconnect"},
        {"--line"},
        {"--list-ports", "--hex"},
        {"--console", "-platform", "offscreen"},
        {"--list-ports", "-reverse"},
        {"-platform"},  // a value missing
        {"--console", "--echo=yes"},
    };
    for (const auto& args : bad) {
        // A refusal needs both halves: no options, and a message to show the user.
        const ParsedOptions p = ParseOptions(args);
        std::string joined;
        for (auto a : args) joined += std::string(a) + ' ';
        EXPECT_FALSE(p.options) << joined;
        EXPECT_FALSE(p.error.empty()) << joined;
    }
}

}  // namespace
