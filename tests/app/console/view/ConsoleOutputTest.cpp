// How the console shows received bytes, without a program around it: the
// escape of every byte value, the line's charset, characters and colour
// sequences cut between chunks, a stamp for each line, the hex rows and a
// change of view while the program runs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/console/view/ConsoleOutput.h"

namespace {

using Form = ConsoleOutput::Form;
using Time = ConsoleOutput::Time;

const Time kStart = Time(std::chrono::milliseconds(1'700'000'000'000));

Time At(int ms) { return kStart + std::chrono::milliseconds(ms); }

ConsoleOutput Text(const std::string& charset = "UTF-8", bool ansi = false,
                   std::optional<StampForm> stamps = std::nullopt) {
    return ConsoleOutput(Form::Text, CharsetDecoder::ForCharset(charset), ansi, stamps, kStart);
}

std::string Escape(int b) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", b);
    return text;
}

TEST(ConsoleOutput, EveryByteValueShowsAsItselfOrAnEscapeAndNothingIsDropped) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // On a UTF-8 line no byte from 0x80 up is a character on its own; in
    // ISO-8859-1 each is, and 0x80-0x9F are the C1 controls.
    std::string utf8, latin1;
    for (int b = 0; b < 256; ++b) {
        std::string shown;
        if (b == '\t' || b == '\n' || b == '\r') {
            shown = std::string(1, static_cast<char>(b));
        } else if (b < 0x20 || b == 0x7F) {
            shown = Escape(b);
        } else if (b == '\\') {
            shown = "\\\\";
        } else if (b < 0x80) {
            shown = std::string(1, static_cast<char>(b));
        }
        utf8 += b < 0x80 ? shown : Escape(b);
        if (b < 0x80) {
            latin1 += shown;
        } else if (b < 0xA0) {
            latin1 += Escape(b);
        } else {
            latin1 += static_cast<char>(0xC0 | (b >> 6));
            latin1 += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    EXPECT_EQ(Text("UTF-8").Chunk(all, At(0)), utf8);
    EXPECT_EQ(Text("ISO-8859-1").Chunk(all, At(0)), latin1);
}

TEST(ConsoleOutput, TheLinesCharsetBecomesUtf8AndWhatIsNoCharacterShowsByteForByte) {
    struct Case {
        const char* charset;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"UTF-8", "Привет ✓ ok", "Привет ✓ ok"},
        {"UTF-8", "\xC0\xAF", "\\xc0\\xaf"},                    // overlong slash
        {"UTF-8", "\xED\xA0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"UTF-8", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"UTF-8", "a\x80z", "a\\x80z"},                         // a lone continuation byte
        {"UTF-8", "\xE2\x9C!", "\\xe2\\x9c!"},                  // a character broken off
        {"UTF-8",
         "\xC2\x9B"
         "31m",
         "\\xc2\\x9b"
         "31m"},  // C1 CSI: a control
        {"utf8", "\xC3\xA9", "é"},
        {"WINDOWS-1251", "\xCF\xF0\xE8\xE2\xE5\xF2\x98", "Привет\\x98"},  // 0x98 is unassigned
        {"CP1251", "\xA8\xB8\xB9", "Ёё№"},
        {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
        {"SHIFT_JIS",
         "\x82\xA0\x82\xA2"
         "A",
         "あいA"},  // two bytes a character: iconv, in steps
        {"SHIFT_JIS", "\x82\x20", "\\x82 "},
    };
    for (const Case& c : cases) {
        ConsoleOutput out = Text(c.charset);
        EXPECT_EQ(out.Chunk(c.bytes, At(0)) + out.Finish(At(0)), c.shown) << c.charset;
    }
}

TEST(ConsoleOutput, ACharacterCutBetweenChunksShowsOnceWhole) {
    struct Case {
        const char* charset;
        std::vector<std::string> chunks;
        std::vector<std::string> shown;  // for each chunk, then for the end
    } cases[] = {
        {"UTF-8", {"ok \xE2", "\x9C", "\x93!"}, {"ok ", "", "✓!", ""}},
        {"UTF-8", {"\xF0\x9F", "\x98\x80"}, {"", "😀", ""}},
        {"UTF-8", {"\xE2\x9C", "x"}, {"", "\\xe2\\x9cx", ""}},  // the rest never came
        {"UTF-8", {"end \xE2\x9C"}, {"end ", "\\xe2\\x9c"}},    // nothing more: escapes at the end
        {"SHIFT_JIS", {"\x82", "\xA0"}, {"", "あ", ""}},
    };
    for (const Case& c : cases) {
        ConsoleOutput out = Text(c.charset);
        std::vector<std::string> shown;
        for (const std::string& chunk : c.chunks) shown.push_back(out.Chunk(chunk, At(0)));
        shown.push_back(out.Finish(At(0)));
        EXPECT_EQ(shown, c.shown) << c.charset << " " << c.chunks.front();
    }
}

// Some sets give two characters for one code: BIG5-HKSCS 88 62 is Ê and a
// combining macron, EUC-JISX0213 A4 F7 is か and a combining semi-voiced
// mark. Both show, wherever the chunk ends, and what follows shows as itself.
TEST(ConsoleOutput, ACodeOfTwoCharactersShowsBothAndWhatFollowsAsItself) {
    struct Case {
        const char* charset;
        std::vector<std::string> chunks;
        std::vector<std::string> shown;  // for each chunk, then for the end
    } cases[] = {
        {"BIG5-HKSCS",
         {"\x88\x62"
          "A"},
         {"Ê̄A", ""}},
        {"BIG5-HKSCS", {"\x88\x62", "A"}, {"Ê̄", "A", ""}},
        {"BIG5-HKSCS",
         {"\x88",
          "\x62"
          "A"},
         {"", "Ê̄A", ""}},
        {"BIG5-HKSCS", {"x\x88\x62\x88\x62\r\n"}, {"xÊ̄Ê̄\r\n", ""}},
        {"BIG5-HKSCS", {"\x88\x62\x88"}, {"Ê̄", "\\x88"}},  // a cut code after it
        {"EUC-JISX0213",
         {"\xA4\xF7"
          "a"},
         {"か゚a", ""}},
    };
    for (const Case& c : cases) {
        ConsoleOutput out = Text(c.charset);
        std::vector<std::string> shown;
        for (const std::string& chunk : c.chunks) shown.push_back(out.Chunk(chunk, At(0)));
        shown.push_back(out.Finish(At(0)));
        EXPECT_EQ(shown, c.shown) << c.charset << " " << c.chunks.front();
    }
}

TEST(ConsoleOutput, AnsiPassesColourAndCursorSequencesAndEscapesEverythingElse) {
    struct Case {
        bool ansi;
        std::vector<std::string> chunks;
        std::string shown;
    } cases[] = {
        {true,
         {"\x1b[1;31mred\x1b[0m \x1b[2K\x1b[10;5H"},
         "\x1b[1;31mred\x1b[0m \x1b[2K\x1b[10;5H"},
        {false, {"\x1b[31mred"}, "\\x1b[31mred"},
        {true, {"\x1b[3", "1mred"}, "\x1b[31mred"},                       // cut between chunks
        {true, {"\x1b(B\x1b]0;title\x07"}, "\\x1b(B\\x1b]0;title\\x07"},  // not ESC [
        {true, {std::string("\x1b[1\x00m", 5)}, "\\x1b[1\\x00m"},  // a control inside: not one
        // What makes the terminal answer (into standard input, so to the
        // device) or switch a mode, such as mouse reporting, stays escaped.
        {true, {"\x1b[6n\x1b[c\x1b[?1000h\x1b[21t"}, "\\x1b[6n\\x1b[c\\x1b[?1000h\\x1b[21t"},
        {true, {"\x1b[" + std::string(70, '1') + "m"}, "\\x1b[" + std::string(70, '1') + "m"},
        {true, {"ends in \x1b["}, "ends in \\x1b["},  // held, and shown at the end
    };
    for (const Case& c : cases) {
        ConsoleOutput out = Text("UTF-8", c.ansi);
        std::string shown;
        for (const std::string& chunk : c.chunks) shown += out.Chunk(chunk, At(0));
        shown += out.Finish(At(0));
        EXPECT_EQ(shown, c.shown) << c.chunks.front();
    }
}

// Only a sequence whose parameters are digits, ';' and ':' and whose final
// byte draws passes: a private marker (<=>?) or an intermediate byte makes
// it another command, which may switch the keyboard's protocol (after which
// Ctrl-T q is no longer a key) or make the terminal answer to the device.
TEST(ConsoleOutput, AnsiPassesOnlyPlainParametersWithADrawingFinalByte) {
    struct Case {
        std::string sequence;
        bool passes;
    } cases[] = {
        // Keyboard protocols: pushed, set, popped, asked for.
        {"\x1b[>1u", false},
        {"\x1b[=31;1u", false},
        {"\x1b[<u", false},
        {"\x1b[?u", false},
        // Reports the terminal answers, and modes it switches.
        {"\x1b[?4m", false},
        {"\x1b[?1;1S", false},
        {"\x1b[>4;2m", false},
        {"\x1b[?1000r", false},
        {"\x1b[1;>2m", false},
        // Intermediate bytes, even before a final byte that draws.
        {"\x1b[2 @", false},
        {"\x1b[1;1;2;2;7$r", false},
        {"\x1b[!p", false},
        // Colours (both forms), cursor moves and saves, erasing, scrolling.
        {"\x1b[1;31m", true},
        {"\x1b[38:5:1m", true},
        {"\x1b[38;2;10;20;30m", true},
        {"\x1b[m", true},
        {"\x1b[10;5H", true},
        {"\x1b[A", true},
        {"\x1b[3B", true},
        {"\x1b[2J", true},
        {"\x1b[K", true},
        {"\x1b[s", true},
        {"\x1b[u", true},
        {"\x1b[1;24r", true},
        {"\x1b[2S", true},
        {"\x1b[4@", true},
    };
    for (const Case& c : cases) {
        ConsoleOutput out = Text("UTF-8", true);
        const std::string shown = out.Chunk(c.sequence + "x", At(0)) + out.Finish(At(0));
        const std::string expected = c.passes ? c.sequence : "\\x1b" + c.sequence.substr(1);
        EXPECT_EQ(shown, expected + "x") << shown;
    }
}

TEST(ConsoleOutput, EachLineGetsOneStampWhenItsFirstCharacterCameAndNoneInsideIt) {
    struct Chunk {
        std::string bytes;
        int ms;
    };
    struct Case {
        std::vector<Chunk> chunks;
        std::string shown;
    } cases[] = {
        // A line cut between chunks keeps its one stamp.
        {{{"par", 1000}, {"t\r\n", 2500}}, "[1.000 +1.000] part\r\n"},
        {{{"one\r\ntwo\r\nthr", 1000}, {"ee\r\n", 1200}},
         "[1.000 +1.000] one\r\n[1.000 +0.000] two\r\n[1.000 +0.000] three\r\n"},
        // CR LF cut between chunks is one line end; the next line's stamp
        // is the time of its own first character.
        {{{"x\r", 1000}, {"\ny", 1500}}, "[1.000 +1.000] x\r\n[1.500 +0.500] y"},
        // A CR that no LF follows ends a line; LF alone too; empty lines count.
        {{{"a\rb\nc", 2000}}, "[2.000 +2.000] a\r[2.000 +0.000] b\n[2.000 +0.000] c"},
        {{{"\r\n\r\n", 3000}}, "[3.000 +3.000] \r\n[3.000 +0.000] \r\n"},
        // A line waits for its first character before it is stamped.
        {{{"end\n", 1000}, {"", 1200}, {"next", 4000}}, "[1.000 +1.000] end\n[4.000 +3.000] next"},
    };
    for (const Case& c : cases) {
        ConsoleOutput out = Text("UTF-8", false, StampForm::Relative);
        std::string shown;
        for (const Chunk& chunk : c.chunks) shown += out.Chunk(chunk.bytes, At(chunk.ms));
        EXPECT_EQ(shown, c.shown) << c.chunks.front().bytes;
    }
    // The wall clock's form: local time to the millisecond.
    ConsoleOutput wall = Text("UTF-8", false, StampForm::Wall);
    const std::string stamp = LineStamps::Wall(At(123));
    ASSERT_EQ(stamp.size(), 25u) << stamp;
    EXPECT_EQ(stamp.substr(stamp.size() - 5), ".123]");
    EXPECT_EQ(wall.Chunk("a\nb", At(123)), stamp + " a\n" + stamp + " b");
}

TEST(ConsoleOutput, HexRowsRunOnAcrossChunksEachWithItsStamp) {
    ConsoleOutput hex(Form::Hex, CharsetDecoder::ForCharset("UTF-8"), false, std::nullopt, kStart);
    EXPECT_EQ(hex.Chunk(std::string(17, 'A'), At(0)),
              "00000000  41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41  |AAAAAAAAAAAAAAAA|\n"
              "00000010  41                                                |A|\n");
    EXPECT_EQ(hex.Chunk(std::string("\x00\x7f\x80 z", 5), At(0)),
              "00000011  00 7f 80 20 7a                                    |... z|\n");
    EXPECT_EQ(hex.Chunk("", At(0)), "");

    ConsoleOutput stamped(Form::Hex, CharsetDecoder::ForCharset("UTF-8"), false,
                          StampForm::Relative, kStart);
    EXPECT_EQ(stamped.Chunk(std::string(18, 'h'), At(250)),
              "[0.250 +0.250] 00000000  68 68 68 68 68 68 68 68  68 68 68 68 68 68 68 68  "
              "|hhhhhhhhhhhhhhhh|\n"
              "[0.250 +0.000] 00000010  68 68                                             |hh|\n");
}

TEST(ConsoleOutput, TheViewAndTheStampsChangeWhileTheProgramRuns) {
    ConsoleOutput out = Text("UTF-8");
    EXPECT_EQ(out.Chunk("prompt> ", At(0)), "prompt> ");
    EXPECT_EQ(out.SetForm(Form::Hex), "\n");  // the rows start on a line of their own
    // The offset counts every byte received, those shown as text too.
    EXPECT_EQ(out.Chunk("hi", At(0)),
              "00000008  68 69                                             |hi|\n");
    EXPECT_EQ(out.SetForm(Form::Text), "");
    out.SetStamps(StampForm::Relative);
    EXPECT_EQ(out.Chunk("back\r\n", At(2000)), "[2.000 +2.000] back\r\n");
    out.SetStamps(std::nullopt);
    EXPECT_EQ(out.Chunk("plain", At(3000)), "plain");

    // Raw adds nothing, changes nothing, and has no other view.
    ConsoleOutput raw(Form::Raw, CharsetDecoder::ForCharset("UTF-8"), true, StampForm::Wall);
    const std::string bytes("a\0\x1b\xff\r\n", 6);
    EXPECT_EQ(raw.Chunk(bytes), bytes);
    EXPECT_EQ(raw.SetForm(Form::Hex), "");
    EXPECT_EQ(raw.Chunk(bytes), bytes);
}

}  // namespace
