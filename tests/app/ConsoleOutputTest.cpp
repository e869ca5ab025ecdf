// How the console shows received bytes, without a program around it: the
// escape of every byte value, text conversion, lines continued across chunks,
// and the hex rows.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/ConsoleOutput.h"

namespace {

TEST(ConsoleOutput, EveryControlByteButCrLfTabShowsAsAnEscapeAndNothingIsDropped) {
    ConsoleOutput plain(ConsoleOutput::Form::Text, false, false);
    std::string all;
    // An int counter can reach 256 and end the loop, which an 8-bit char could not.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string shown = plain.Chunk(all);
    std::string expected;
    for (int b = 0; b < 256; ++b) {
        char escape[8];
        if (b == '\t' || b == '\n' || b == '\r') {
            expected += static_cast<char>(b);
        } else if (b < 0x20 || b == 0x7F) {
            // Byte 0x1B becomes the four characters \x1b, which fit the buffer with their
            // terminator.
            std::snprintf(escape, sizeof escape, "\\x%02x", b);
            expected += escape;
        } else if (b == '\\') {
            // Doubling the backslash keeps a received backslash distinct from one that starts an
            // escape.
            expected += "\\\\";
        } else {
            expected += static_cast<char>(b);  // from 0x80 up unchanged without conversion
        }
    }
    EXPECT_EQ(shown, expected);
}

TEST(ConsoleOutput, ConversionGivesUtf8AndEscapesTheUnassignedByte) {
    ConsoleOutput converted(ConsoleOutput::Form::Text, true, false);
    // The explicit length 9 keeps the zero byte, where a plain literal would end. Six Windows-1251
    // letters become two UTF-8 bytes each; 0x98 has no character in that code page.
    EXPECT_EQ(converted.Chunk(std::string("\xCF\xF0\xE8\xE2\xE5\xF2\x98\x00!", 9)),
              "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\\x98\\x00!");
}

TEST(ConsoleOutput, ALineCutBetweenChunksStaysOneLineAndRawAddsNothing) {
    ConsoleOutput text(ConsoleOutput::Form::Text, false, false);
    EXPECT_EQ(text.Chunk("par"), "par");
    EXPECT_TRUE(text.LineOpen());
    EXPECT_EQ(text.Chunk("t\r\n"), "t\r\n");
    EXPECT_FALSE(text.LineOpen());

    // Conversion and stamps are both switched on here, yet raw form must still return its input
    // unchanged.
    ConsoleOutput raw(ConsoleOutput::Form::Raw, true, true);
    const std::string bytes("a\0\x1b\xff\r\n", 6);
    EXPECT_EQ(raw.Chunk(bytes), bytes);
}

TEST(ConsoleOutput, HexRowsRunOnAcrossChunksAndAStampStandsAbove) {
    ConsoleOutput hex(ConsoleOutput::Form::Hex, true, false);
    EXPECT_EQ(hex.Chunk(std::string(17, 'A')),
              "00000000  41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41  |AAAAAAAAAAAAAAAA|\n"
              "00000010  41                                                |A|\n");
    // The 17 bytes before put this chunk at offset 0x11. It starts its own row instead of filling
    // up the short one.
    EXPECT_EQ(hex.Chunk(std::string("\x00\x7f\x80 z", 5)),
              "00000011  00 7f 80 20 7a                                    |... z|\n");
    EXPECT_EQ(hex.Chunk(""), "");

    // A fixed moment, in whatever zone this machine has: the stamp's shape.
    ConsoleOutput stamped(ConsoleOutput::Form::Hex, false, true);
    // Zone offsets are whole seconds, so the milliseconds stay 123 everywhere.
    const auto when =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1234567890123));
    const std::string stamp = ConsoleOutput::Stamp(when);
    // Brackets 2, date 10, space 1, time 8, dot 1, milliseconds 3. The assertion also keeps the
    // subtraction below from wrapping.
    ASSERT_EQ(stamp.size(), 25u) << stamp;
    EXPECT_EQ(stamp.substr(stamp.size() - 5), ".123]");
    EXPECT_EQ(stamped.Chunk("hi", when),
              stamp + "\n00000000  68 69                                             |hi|\n");
    ConsoleOutput text(ConsoleOutput::Form::Text, false, true);
    EXPECT_EQ(text.Chunk("a", when), stamp + " a");
    // "a" left its line open, so a newline precedes this stamp; "b\n" closes the line, so the next
    // stamp needs none.
    EXPECT_EQ(text.Chunk("b\n", when), "\n" + stamp + " b\n");
    EXPECT_EQ(text.Chunk("c", when), stamp + " c");
}

}  // namespace
