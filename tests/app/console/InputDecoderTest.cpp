// What the console makes of its standard input, without a program around
// it: keys, Enter, the Ctrl-T escapes, lines, the line's charset and what it
// refuses, and the echo of each key, as a table of reads and the events
// they give.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/console/InputDecoder.h"

namespace {

using Mode = InputDecoder::Mode;
using Enter = Options::EnterKey;
using Kind = InputDecoder::Event::Kind;

// The events in one line: send "bytes" (echo "text"), escape 'k', refused [c c].
std::string Described(const std::vector<InputDecoder::Event>& events) {
    // An empty event list leaves this string empty, so an expected "" asserts that the read or End
    // gave no events. Order shows too, because events are joined with " | " in the order the
    // decoder returned them.
    std::string s;
    for (const InputDecoder::Event& e : events) {
        if (!s.empty()) s += " | ";
        if (e.kind == Kind::Send) {
            s += "send \"" + e.bytes + "\"";
            // An echo is printed only when there is one, so an expected string without an echo
            // part also asserts that the echo is empty, as in the line and raw mode cases.
            if (!e.echo.empty()) s += " echo \"" + e.echo + "\"";
        } else if (e.kind == Kind::Escape) {
            s += std::string("escape '") + e.key + "'";
        } else {
            // Refused characters are joined by single spaces in one bracket: é and 😀 refused in
            // one read give refused [é 😀].
            s += "refused [";
            for (size_t i = 0; i < e.refused.size(); ++i) s += (i ? " " : "") + e.refused[i];
            s += "]";
        }
    }
    return s;
}

// One row of a table: the settings a decoder is built with, what is fed to it, and what must come
// back. Check runs a row on its own, so rows do not depend on their order.
struct Case {
    const char* name;
    Mode mode;
    Enter enter;
    const char* charset;
    std::vector<std::string> reads;  // the last entry is what End gives
    // One string for each read, in order, then one for End, so this list is one longer than
    // `reads`. A missing last entry fails the comparison even when End gives nothing.
    std::vector<std::string> events;
};

// Runs one row through a fresh decoder, so bytes or a Ctrl-T held back by one case cannot leak
// into the next.
void Check(const Case& c) {
    InputDecoder decoder(c.mode, c.enter, CharsetEncoder::ForCharset(c.charset));
    std::vector<std::string> got;
    for (const std::string& read : c.reads) got.push_back(Described(decoder.Feed(read)));
    // End comes after the last read because it gives up what Feed still holds: an unfinished line,
    // or a character cut short.
    got.push_back(Described(decoder.End()));
    // The lists are compared whole, which pins down which read gave an event as well as its
    // content. EXPECT rather than ASSERT lets the remaining rows run after a failure.
    EXPECT_EQ(got, c.events) << c.name;
}

TEST(InputDecoder, KeysGoOutAsTypedWithEnterMappedAndTheirEcho) {
    // Some literals are split, as in "ab\x03" "c\r", because a hex escape takes every hex digit
    // that follows: unsplit, \x03c would be read as one escape. The echo shows a control byte as
    // the text \x03 and doubles a typed backslash, so the two stay distinguishable.
    const Case cases[] = {
        {"Ctrl-C is a key like any other; Enter sends CR and echoes a line break",
         Mode::Keys,
         Enter::CR,
         "UTF-8",
         {"ab\x03"
          "c\r"},
         {"send \"ab\x03"
          "c\r\" echo \"ab\\x03c\n\"",
          ""}},
        {"Enter as LF", Mode::Keys, Enter::LF, "UTF-8", {"x\r"}, {"send \"x\n\" echo \"x\n\"", ""}},
        {"Enter as CR LF",
         Mode::Keys,
         Enter::CRLF,
         "UTF-8",
         {"x\ry\r"},
         {"send \"x\r\ny\r\n\" echo \"x\ny\n\"", ""}},
        {"a backslash echoes as the text view shows one",
         Mode::Keys,
         Enter::CR,
         "UTF-8",
         {"a\\b"},
         {"send \"a\\b\" echo \"a\\\\b\"", ""}},
        {"UTF-8 on a UTF-8 line",
         Mode::Keys,
         Enter::CR,
         "UTF-8",
         {"✓ é"},
         {"send \"✓ é\" echo \"✓ é\"", ""}},
        {"a character cut between reads waits for its rest",
         Mode::Keys,
         Enter::CR,
         "UTF-8",
         {"a\xE2\x9C",
          "\x93"
          "b"},
         {"send \"a\" echo \"a\"", "send \"✓b\" echo \"✓b\"", ""}},
        {"a byte that is no UTF-8 goes as typed on a UTF-8 line",
         Mode::Keys,
         Enter::CR,
         "UTF-8",
         {"\xFF"},
         {"send \"\xFF\" echo \"\\xff\"", ""}},
    };
    for (const Case& c : cases) Check(c);
}

TEST(InputDecoder, CtrlTHandsTheNextKeyBackAndCtrlTCtrlTSendsOne) {
    // In the first row, the doubled Ctrl-T becomes one 0x14 byte inside the running send, so "a",
    // 0x14 and "b" leave as one event. The later Ctrl-T h ends that send, and "c" starts another.
    // The second row needs the pending Ctrl-T to survive from one Feed to the next.
    const Case cases[] = {
        {"the keys before an escape go first, those after it after",
         Mode::Keys,
         Enter::CR,
         "UTF-8",
         {"a\x14\x14"
          "b\x14h"
          "c"},
         {"send \"a\x14"
          "b\" echo \"a\\x14b\" | escape 'h' | send \"c\" echo \"c\"",
          ""}},
        {"Ctrl-T and its key in two reads",
         Mode::Keys,
         Enter::CR,
         "UTF-8",
         {"typed\x14", "q"},
         {"send \"typed\" echo \"typed\"", "escape 'q'", ""}},
        {"keys after Ctrl-T q are handed back too: the program stops taking them",
         Mode::Keys,
         Enter::CR,
         "UTF-8",
         {"\x14qafter"},
         {"escape 'q' | send \"after\" echo \"after\"", ""}},
        {"no escape in line mode",
         Mode::Lines,
         Enter::CR,
         "UTF-8",
         {"a\x14q\n"},
         {"send \"a\x14q\r\n\"", ""}},
    };
    for (const Case& c : cases) Check(c);
}

TEST(InputDecoder, TheLinesCharsetTakesWhatItHasAndRefusesTheRest) {
    // A refused character does not split the send around it: in the first row "!" and Enter follow
    // ✓, yet go out with the word before it, and the refusal comes after the send. With "café 😀"
    // the space between the two refused characters is still sent, giving "caf ". The lone 0xD0
    // starts a two-byte UTF-8 character, so Feed gives nothing and End refuses it.
    const Case cases[] = {
        {"Windows-1251 keys",
         Mode::Keys,
         Enter::CR,
         "WINDOWS-1251",
         {"Привет✓!\r"},
         {"send \"\xCF\xF0\xE8\xE2\xE5\xF2!\r\" echo \"Привет!\n\" | refused [✓]", ""}},
        {"a byte that is no UTF-8 is refused on any other line",
         Mode::Keys,
         Enter::CR,
         "WINDOWS-1251",
         {"a\xFF"},
         {"send \"a\" echo \"a\" | refused [\\xff]", ""}},
        {"ASCII has no é and no emoji",
         Mode::Keys,
         Enter::CR,
         "ASCII",
         {"café 😀"},
         {"send \"caf \" echo \"caf \" | refused [é 😀]", ""}},
        {"a cut character at the end of input",
         Mode::Keys,
         Enter::CR,
         "KOI8-R",
         {"\xD0"},
         {"", "refused [\\xd0]"}},
        {"KOI8-R lines",
         Mode::Lines,
         Enter::CR,
         "KOI8-R",
         {"Привет ✓\n"},
         {"send \"\xF0\xD2\xC9\xD7\xC5\xD4 \r\n\" | refused [✓]", ""}},
    };
    for (const Case& c : cases) Check(c);
}

// iconv's plain UTF-16 and UTF-32 (and UNICODE, UCS-2 with a mark) put a
// byte-order mark first; typed a character at a time, each character would
// carry one. They go out in the byte order the plain form has here (the
// machine's own), each character as its code units alone.
TEST(InputDecoder, UnicodeFormsSendEachCharacterWithoutAByteOrderMark) {
    // Expected bytes for the forms that name no byte order follow the machine running the test, so
    // the table holds on either kind.
    const bool little = std::endian::native == std::endian::little;
    // `units` of `size` bytes each, in the byte order `little` says.
    auto Units = [](std::initializer_list<uint32_t> units, size_t size, bool little) {
        std::string s;
        for (uint32_t unit : units) {
            for (size_t i = 0; i < size; ++i) {
                // Picks which byte of the unit goes out next. For 0xE9 in two bytes, little-endian
                // shifts by 0 then 8 and gives E9 00; big-endian shifts by 8 then 0 and gives 00
                // E9.
                const size_t shift = 8 * (little ? i : size - 1 - i);
                s += static_cast<char>((unit >> shift) & 0xFF);
            }
        }
        return s;
    };
    // Takes std::string rather than literals because these encodings are full of zero bytes, which
    // would cut a C string short.
    auto Sent = [](const std::string& bytes, const std::string& echo) {
        return "send \"" + bytes + "\" echo \"" + echo + "\"";
    };
    // U+1F600 is past U+FFFF, so UTF-16 needs the surrogate pair D83D DE00, while UTF-32 holds it
    // in one four-byte unit. The UTF-16BE row passes false instead of `little`, since its order is
    // fixed by its name.
    const Case cases[] = {
        {"UTF-16, two characters in one read",
         Mode::Keys,
         Enter::CR,
         "UTF-16",
         {"aé"},
         {Sent(Units({'a', 0xE9}, 2, little), "aé"), ""}},
        {"UTF-16, one character a read, and one of two code units",
         Mode::Keys,
         Enter::CR,
         "UTF16",
         {"a", "😀"},
         {Sent(Units({'a'}, 2, little), "a"), Sent(Units({0xD83D, 0xDE00}, 2, little), "😀"), ""}},
        {"UTF-32",
         Mode::Keys,
         Enter::CR,
         "UTF-32",
         {"aé", "😀"},
         {Sent(Units({'a', 0xE9}, 4, little), "aé"), Sent(Units({0x1F600}, 4, little), "😀"), ""}},
        {"UNICODE: UCS-2 with a mark, and still no character past U+FFFF",
         Mode::Keys,
         Enter::CR,
         "UNICODE",
         {"a😀"},
         {Sent(Units({'a'}, 2, little), "a") + " | refused [😀]", ""}},
        {"UTF-16 lines: Enter's CR LF in the same form",
         Mode::Lines,
         Enter::CR,
         "UTF-16",
         {"ok\n"},
         {"send \"" + Units({'o', 'k', '\r', '\n'}, 2, little) + "\"", ""}},
        {"a form that names its byte order is as it was",
         Mode::Keys,
         Enter::CR,
         "UTF-16BE",
         {"aé"},
         {Sent(Units({'a', 0xE9}, 2, false), "aé"), ""}},
    };
    for (const Case& c : cases) Check(c);
}

TEST(InputDecoder, LinesGoOutWithCrLfAndTheLastOneAtTheEnd) {
    // In the first row "tw" is held until the next read completes it as "two", and "three", which
    // never gets a newline, is sent by End with CR LF added. The raw row gives explicit lengths so
    // that its trailing zero byte counts: 7 bytes read, and 14 expected with the 6 characters
    // before them and the closing quote.
    const Case cases[] = {
        {"complete lines of a read go together; a cut one waits",
         Mode::Lines,
         Enter::CR,
         "UTF-8",
         {"one\n\ntw", "o\nthree"},
         {"send \"one\r\n\r\n\"", "send \"two\r\n\"", "send \"three\r\n\""}},
        {"the 1251 bytes of a script on a UTF-8 line go as they are",
         Mode::Lines,
         Enter::CR,
         "UTF-8",
         {"\xCF\xF0\xE8\n"},
         {"send \"\xCF\xF0\xE8\r\n\"", ""}},
        {"raw: every byte as read, nothing added",
         Mode::Raw,
         Enter::CR,
         "UTF-8",
         {std::string("a\x14q\r\n\xFF\0", 7)},
         {std::string("send \"a\x14q\r\n\xFF\0\"", 14), ""}},
    };
    for (const Case& c : cases) Check(c);
}

}  // namespace
