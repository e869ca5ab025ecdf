// The command line of the serial terminal, the port watch and the window's
// toolkit options: what each form sets, and which combinations are refused.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/options/Options.h"

namespace {

// ParseOptions answers in one of two ways: options is filled for an accepted command line, or it
// is empty and error holds the reason. That is why options is asserted before it is dereferenced,
// and why error is printed when the assertion fails.
TEST(OptionsTerminal, TerminalOptionsSetWhatTheyName) {
    // --map=crlf joins its value with an equals sign while --charset and --save take theirs from
    // the next argument. --save-stamped needs the --save beside it: without a file to save to it
    // is refused.
    const ParsedOptions p =
        ParseOptions({"--console", "--port", "/dev/ttyACM0", "--hex", "--timestamps", "--line",
                      "--echo", "--map=crlf", "--reconnect", "--ansi", "--charset", "KOI8-R",
                      "--save", "log.bin", "--save-stamped"});
    ASSERT_TRUE(p.options) << p.error;
    const Options& o = *p.options;
    EXPECT_EQ(o.mode, Options::Mode::Console);
    EXPECT_TRUE(o.hex && o.line && o.echo && o.ansi && o.saveStamped);
    // --timestamps without a value selects the wall clock; the relative form has to be asked for,
    // as further down.
    EXPECT_EQ(o.timestamps, StampForm::Wall);
    EXPECT_EQ(o.reconnect, Options::Reconnect::On);
    EXPECT_EQ(o.charset, "KOI8-R");
    EXPECT_EQ(o.save, "log.bin");
    // Neither may be switched on as a side effect. --raw cannot be combined with --hex,
    // --timestamps or --ansi, and --watch goes with --list-ports, not with the console.
    EXPECT_FALSE(o.raw || o.watch);
    EXPECT_EQ(o.enter, Options::EnterKey::CRLF);

    struct Map {
        const char* value;
        Options::EnterKey key;
    } maps[] = {{"cr", Options::EnterKey::CR},
                {"lf", Options::EnterKey::LF},
                {"crlf", Options::EnterKey::CRLF}};
    // Here the value is an argument of its own, so together with --map=crlf above both spellings
    // of the option are covered.
    for (const Map& m : maps) {
        const ParsedOptions q = ParseOptions({"--console", "--map", m.value});
        ASSERT_TRUE(q.options) << m.value << ": " << q.error;
        EXPECT_EQ(q.options->enter, m.key) << m.value;
    }
    // What a bare --console leaves unsaid: Enter sends CR, and reconnect stays at Default, a third
    // state that keeps "not mentioned" apart from an explicit On or Off. The charset and the
    // stamps are empty optionals, not preset values.
    const ParsedOptions plain = ParseOptions({"--console"});
    ASSERT_TRUE(plain.options);
    EXPECT_EQ(plain.options->enter, Options::EnterKey::CR);
    EXPECT_EQ(plain.options->reconnect, Options::Reconnect::Default);
    EXPECT_FALSE(plain.options->charset || plain.options->timestamps);

    const ParsedOptions relative = ParseOptions({"--console", "--timestamps=relative"});
    ASSERT_TRUE(relative.options) << relative.error;
    EXPECT_EQ(relative.options->timestamps, StampForm::Relative);
    // Off is an explicit choice and differs from the Default seen above. --exit-on-hangup leads to
    // the same value.
    const ParsedOptions off = ParseOptions({"--console", "--no-reconnect"});
    ASSERT_TRUE(off.options) << off.error;
    EXPECT_EQ(off.options->reconnect, Options::Reconnect::Off);

    // --watch is valid only as an addition to --list-ports; alone or with --console it is refused.
    const ParsedOptions watch = ParseOptions({"--list-ports", "--watch"});
    ASSERT_TRUE(watch.options) << watch.error;
    EXPECT_EQ(watch.options->mode, Options::Mode::ListPorts);
    EXPECT_TRUE(watch.options->watch);
}

// The device may stand before or after the options, and -b takes its number joined on or as the
// next argument: "-b115200" and "-b", "115200" both give 115200. -p has only the separate form,
// because a joined one could not be told from Qt's -platform.
TEST(OptionsTerminal, FamiliarShortFormsAndABareDeviceMeanWhatTheyDoElsewhere) {
    struct Case {
        std::vector<std::string_view> args;
        std::string port;
        uint32_t baud;
        bool echo;
    } cases[] = {
        {{"--console", "-b", "115200", "/dev/ttyUSB0"}, "/dev/ttyUSB0", 115200, false},
        {{"--console", "/dev/ttyUSB0", "-b115200", "-e"}, "/dev/ttyUSB0", 115200, true},
        {{"--console", "-p", "/dev/ttyACM1", "-b", "9600"}, "/dev/ttyACM1", 9600, false},
        {{"-p", "/dev/ttyS3", "-b", "57600"}, "/dev/ttyS3", 57600, false},  // the window too
    };
    for (const Case& c : cases) {
        const ParsedOptions p = ParseOptions(c.args);
        ASSERT_TRUE(p.options) << c.port << ": " << p.error;
        EXPECT_EQ(p.options->port, c.port);
        // The optional is compared with a plain number, so a baud rate that was never set counts
        // as unequal and fails the row without being dereferenced.
        EXPECT_EQ(p.options->baud, c.baud);
        EXPECT_EQ(p.options->echo, c.echo);
    }
}

// Qt's own options are not interpreted but collected for the toolkit, and they leave the mode at
// Window. With --console, --list-ports or a bare device they are refused.
TEST(OptionsTerminal, TheWindowTakesQtsStandardOptionsAsQtWritesThem) {
    const ParsedOptions p =
        ParseOptions({"-platform", "offscreen", "--port", "COM3", "-style=Fusion", "-reverse",
                      "--qwindowtitle", "Test", "-stylesheet", "a.qss"});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->mode, Options::Mode::Window);
    EXPECT_EQ(*p.options->port, "COM3");
    // The ten arguments given become eight: --port and COM3 are taken out, the rest keep their
    // order and spelling. "-style=Fusion" stays one argument, and "offscreen" and "Test" follow
    // the options they belong to.
    const std::vector<std::string> expected = {"-platform",   "offscreen",      "-style=Fusion",
                                               "-reverse",    "--qwindowtitle", "Test",
                                               "-stylesheet", "a.qss"};
    EXPECT_EQ(p.options->toolkitArgs, expected);
}

TEST(OptionsTerminal, CombinationsThatMeanNothingAreRefused) {
    // The rows cover views that --raw excludes, opposite reconnect choices, missing or unknown
    // values, a second device, options of another mode, and line settings the port cannot have. A
    // flag such as -e takes no value, so "-e3" is refused although "-b115200" is fine.
    const std::vector<std::vector<std::string_view>> bad = {
        {"--console", "--raw", "--hex"},
        {"--console", "--raw", "--timestamps"},
        {"--console", "--raw", "--ansi"},
        {"--console", "--raw", "--charset", "UTF-8"},
        {"--console", "--reconnect", "--exit-on-hangup"},
        {"--console", "--reconnect", "--no-reconnect"},
        {"--console", "--map", "enter"},
        {"--console", "--map"},
        {"--console", "--watch"},
        {"--console", "--timestamps=iso"},
        {"--console", "--charset", "NO-SUCH-CHARSET"},
        {"--console", "--charset", "ASCII//TRANSLIT"},  // would send '?' silently
        {"--console", "--charset"},
        {"--console", "--save-stamped"},
        {"--console", "--save"},
        {"--console", "/dev/ttyS0", "/dev/ttyS1"},
        {"--console", "--port", "/dev/ttyS0", "/dev/ttyS1"},
        {"--console", "--demo", "/dev/ttyS0"},
        {"--console", "-x"},
        {"--console", "-e3"},
        {"--console", "-p/dev/ttyS0"},  // no value joined on to -p: "-platform" is Qt's
        {"--list-ports", "/dev/ttyUSB0"},
        {"--watch"},
        {"--list-ports", "--hex"},
        {"--list-ports", "--parity", "even"},
        {"--parity", "evens"},
        {"--parity"},
        {"-y", "x"},
        {"--flow", "hardware"},
        {"-f"},
        {"--databits", "7"},
        {"-d7"},
        {"--stopbits", "2"},
        {"--stopbits", "1.5"},
        {"/dev/ttyUSB0", "-platform", "offscreen"},  // the window's, given to the console
        {"--list-ports", "-b", "9600"},
        {"--console", "-platform", "offscreen"},
        {"--list-ports", "-reverse"},
        {"-platform"},  // a value missing
        {"--console", "--echo=yes"},
    };
    // Only the refusal and the presence of a reason are checked, not its wording. A new row should
    // therefore have a single cause for being refused, with everything else in it valid.
    for (const auto& args : bad) {
        const ParsedOptions p = ParseOptions(args);
        std::string joined;
        for (auto a : args) joined += std::string(a) + ' ';
        EXPECT_FALSE(p.options) << joined;
        EXPECT_FALSE(p.error.empty()) << joined;
    }
}

}  // namespace

namespace {

// A device named bare, or any option only the console has, starts the
// console; without either the window starts, as it always has.
TEST(OptionsTerminal, ADeviceOrAConsoleOptionStartsTheConsoleWithoutConsole) {
    // What decides is whether an option belongs to the console alone. -b, --port and --demo are
    // shared with the window, so they do not change the mode, while "COM3" in front of "-b 9600"
    // does, because a bare word is a device.
    struct Case {
        std::vector<std::string_view> args;
        Options::Mode mode;
    } cases[] = {
        {{"/dev/ttyUSB0"}, Options::Mode::Console},
        {{"COM3", "-b", "9600"}, Options::Mode::Console},
        {{"-e"}, Options::Mode::Console},
        {{"--hex"}, Options::Mode::Console},
        {{"--reconnect"}, Options::Mode::Console},
        {{"--no-reconnect"}, Options::Mode::Console},
        {{"--save", "x"}, Options::Mode::Console},
        {{"--charset", "UTF-8"}, Options::Mode::Console},
        {{"--line"}, Options::Mode::Console},
        {{"--parity", "odd"}, Options::Mode::Console},
        {{"--verbose"}, Options::Mode::Console},
        {{}, Options::Mode::Window},
        {{"--port", "/dev/ttyUSB0"}, Options::Mode::Window},
        {{"-b", "9600", "--demo"}, Options::Mode::Window},
    };
    for (const Case& c : cases) {
        // The arguments are joined into one label so that a failure names its row; for the row
        // without arguments the label is empty.
        std::string joined;
        for (auto a : c.args) joined += std::string(a) + ' ';
        const ParsedOptions p = ParseOptions(c.args);
        ASSERT_TRUE(p.options) << joined << ": " << p.error;
        EXPECT_EQ(p.options->mode, c.mode) << joined;
    }
    const ParsedOptions bare = ParseOptions({"/dev/ttyUSB0"});
    ASSERT_TRUE(bare.options);
    EXPECT_EQ(bare.options->port, "/dev/ttyUSB0");
    // The baud rate stays an empty optional when none was given, so whoever opens the port can
    // tell that from a chosen rate.
    EXPECT_FALSE(bare.options->baud);  // the console's own default applies
}

// "D" is simply a bare word taken as the device, which puts each row in console mode without
// --console. Long names, single letters, joined and separate values must all end in the same enum
// value: "rts", "h" and "hard" each give RtsCts.
TEST(OptionsTerminal, ParityAndFlowTakeTheirNamesAndTheLettersOfPicocomAndTio) {
    using P = TComm32::TParity;
    using F = TComm32::TFlowControl;
    struct Case {
        std::vector<std::string_view> args;
        // An empty optional means the option was not given, which is not the same as None. The row
        // with only "D" expects both empty, while "-fn", "-y", "n" expects None in both.
        std::optional<P> parity;
        std::optional<F> flow;
    } cases[] = {
        {{"D"}, std::nullopt, std::nullopt},
        {{"D", "--parity", "none"}, P::None, std::nullopt},
        {{"D", "--parity=odd"}, P::Odd, std::nullopt},
        {{"D", "-y", "e"}, P::Even, std::nullopt},
        {{"D", "-ym"}, P::Mark, std::nullopt},
        {{"D", "--parity", "space"}, P::Space, std::nullopt},
        {{"D", "--flow", "rts"}, std::nullopt, F::RtsCts},
        {{"D", "-f", "h"}, std::nullopt, F::RtsCts},
        {{"D", "--flowcontrol=hard"}, std::nullopt, F::RtsCts},
        {{"D", "--flow", "xon"}, std::nullopt, F::XonXoff},
        {{"D", "-f", "soft"}, std::nullopt, F::XonXoff},
        {{"D", "-fn", "-y", "n"}, P::None, F::None},
        {{"D", "--databits", "8", "-s", "1"}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (auto a : c.args) joined += std::string(a) + ' ';
        const ParsedOptions p = ParseOptions(c.args);
        ASSERT_TRUE(p.options) << joined << ": " << p.error;
        EXPECT_EQ(p.options->mode, Options::Mode::Console) << joined;
        // Comparing optional with optional checks presence as well as value: nullopt equals only
        // another empty optional, so a default filled in by the parser would fail here.
        EXPECT_EQ(p.options->parity, c.parity) << joined;
        EXPECT_EQ(p.options->flow, c.flow) << joined;
    }
    // 8 data bits and 1 stop bit are accepted in the table above because they ask for what the
    // port does anyway. 7 is refused, and here the whole message is compared, so rewording it
    // means changing this line too.
    const ParsedOptions seven = ParseOptions({"D", "--databits", "7"});
    ASSERT_FALSE(seven.options);
    EXPECT_EQ(seven.error, "--databits 7: not possible: the port always has 8 data bits");
}

}  // namespace
