// The Windows-1251 converter against glibc's own table (iconv), which is an
// independent account of the code page, for every byte and every character
// it covers.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "app/text/Cp1251.h"

namespace {

// iconv's UTF-8 for one Windows-1251 byte; empty where the byte is unassigned.
std::string IconvUtf8Of(unsigned char byte) {
    // Opened and closed within each call, so a byte that iconv rejects leaves no conversion state
    // behind for the next one.
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    // A marker distinct from the empty string, so that the caller can tell a missing converter
    // from an unassigned byte.
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1, outLeft = sizeof out;
    // iconv moves outPtr past what it wrote, so the result is the range from out to outPtr and
    // needs no terminator.
    const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return {};
    return std::string(out, outPtr);
}

TEST(Cp1251, EveryAssignedByteDecodesAsIconvSaysAndEncodesBack) {
    int assigned = 0;
    for (int b = 1; b < 256; ++b) {
        const std::string expected = IconvUtf8Of(static_cast<unsigned char>(b));
        ASSERT_NE(expected, "<no iconv>");
        const std::string byte(1, static_cast<char>(b));
        if (expected.empty()) continue;  // unassigned (0x98): checked below
        ++assigned;
        EXPECT_EQ(Cp1251ToUtf8(byte), expected) << "byte " << b;
        // Encodes iconv's text, not the converter's own output, so matching mistakes in the two
        // directions cannot cancel out.
        EXPECT_EQ(Utf8ToCp1251(expected), byte) << "byte " << b;
    }
    // Bytes 1 to 255 less 0x98 make 254; without this count, a loop that skipped every byte would
    // pass.
    EXPECT_GE(assigned, 254);
}

TEST(Cp1251, EveryByteSurvivesARoundTripEvenTheUnassignedOne) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xC2\x98");
}

TEST(Cp1251, RussianTextBothWays) {
    const std::string utf8 = "Ошибка открытия порта";
    const std::string cp1251 =
        "\xCE\xF8\xE8\xE1\xEA\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xFF \xEF\xEE\xF0\xF2\xE0";
    EXPECT_EQ(Utf8ToCp1251(utf8), cp1251);
    EXPECT_EQ(Cp1251ToUtf8(cp1251), utf8);
    // These three lie outside the unbroken run 0xC0 to 0xFF that holds the other Russian letters.
    EXPECT_EQ(Utf8ToCp1251("Ёё№"), "\xA8\xB8\xB9");
}

TEST(Cp1251, CharactersOutsideTheCodePageAndBadSequencesBecomeQuestionMarks) {
    // A well-formed character without a byte gives one mark whatever its length, while C0 AF gives
    // two and ED A0 80 three, one for each byte.
    struct Case {
        const char* name;
        std::string utf8;
        std::string expected;
    } cases[] = {
        {"Latin letter with accent", "caf\xC3\xA9", "caf?"},
        {"CJK",
         "a\xE4\xB8\xAD"
         "b",
         "a?b"},
        {"emoji, four bytes, one character", "\xF0\x9F\x98\x80", "?"},
        {"lone continuation byte", "a\x80z", "a?z"},
        {"cut sequence at the end", "ab\xD0", "ab?"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"surrogate encoded in UTF-8", "\xED\xA0\x80", "???"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1251(c.utf8), c.expected) << c.name;
}

}  // namespace
