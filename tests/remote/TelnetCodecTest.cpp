// The Telnet stream of a remote port, decoded from bytes a server could send
// and split at every point a TCP segment or a read could split it: the data
// comes out byte-exact, the commands in order, and what is malformed or too
// long is dropped without taking data with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/network/TelnetCodec.h"
#include "support/RemoteServers.h"

namespace {

using namespace platform::telnet;

// Both kinds of callback go into one list of plain texts, so a test compares the order across
// negotiations and COM-PORT commands as well as the numbers. DO for option 44, for instance, is
// kept as "opt 253 44".
struct Heard : DecoderEvents {
    std::vector<std::string> said;  // in order
    void negotiation(uint8_t verb, uint8_t option) override {
        said.push_back("opt " + std::to_string(verb) + " " + std::to_string(option));
    }
    void comPort(const ComPortCommand& command) override {
        said.push_back("cpo " + std::to_string(command.command) + " " +
                       std::to_string(command.value));
    }
};

struct Decoded {
    std::string data;
    std::vector<std::string> said;
};

// The stream decoded in pieces of `split` bytes (0: at once).
Decoded DecodeInPieces(const std::string& stream, size_t split) {
    // One decoder serves all the pieces: a sequence cut between two calls comes out right only if
    // its state is carried over from one call to the next.
    Decoder decoder;
    Heard heard;
    Decoded out;
    // For a split of 0 the step is larger than the stream, so the first piece holds all of it; the
    // extra one also keeps the step above zero.
    const size_t step = split ? split : stream.size() + 1;
    for (size_t at = 0; at < stream.size(); at += step) {
        std::string piece = stream.substr(at, step);
        std::vector<uint8_t> buffer(piece.begin(), piece.end());
        // Input and output are the same buffer, so this also tests decoding in place: the decoder
        // must not write past what it has already read, and a piece cannot yield more bytes than
        // it had.
        const size_t n = decoder.decode(buffer.data(), buffer.size(), buffer.data(), heard);
        EXPECT_LE(n, piece.size());
        out.data.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    out.said = heard.said;
    return out;
}

std::string Escaped(const std::string& data) {
    // In the worst case each byte is an IAC and is doubled. The one byte more keeps the buffer
    // from being empty when there is no data.
    std::vector<uint8_t> out(2 * data.size() + 1);
    const size_t n = escape(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out.data());
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

std::string AllByteValuesAndRunsOfIac() {
    std::string data;
    for (int round = 0; round < 3; ++round) {
        for (int v = 0; v < 256; ++v) data.push_back(static_cast<char>(v));
        // The run joins the 255 that ends the loop above and the 255 that starts the text below,
        // so the unbroken runs are 3, 100 and 197 bytes long.
        data.append(static_cast<size_t>(1 + 97 * round), '\xff');
        data += "\xff\xf0\xff\xfa\xff\xfb";  // what would be commands, as data
    }
    return data;
}

TEST(TelnetCodec, EveryByteValueAndRunsOfIacComeOutExactAtEverySplit) {
    const std::string data = AllByteValuesAndRunsOfIac();
    const std::string stream = Escaped(data);
    // Makes sure that something was escaped; otherwise the round trip would prove little.
    EXPECT_GT(stream.size(), data.size());
    // Steps of 1 part the two bytes of each doubled IAC, and odd steps shift the cuts against the
    // pairs. The data is 1080 bytes before escaping, so even 1000 cuts the stream.
    for (size_t split : {0, 1, 2, 3, 5, 7, 64, 255, 1000}) {
        SCOPED_TRACE(split);
        const Decoded d = DecodeInPieces(stream, split);
        EXPECT_EQ(d.data, data);
        EXPECT_TRUE(d.said.empty());
    }
}

TEST(TelnetCodec, CommandsComeInOrderWithTheDataAroundThemAtEverySplit) {
    using testsupport::BigEndian;
    using testsupport::ComPortCommand;
    using testsupport::Negotiation;
    // The baud rate ends in the byte 0xff, so a value inside a subnegotiation has to be unescaped
    // too: 00 01 C2 FF is 65536 + 49919 = 115455. Answers numbered from 101 are reported less 100,
    // and those without a value report 0.
    const std::string stream = "ab" + Negotiation(kDo, kComPort) + "c\xff\xff" +
                               ComPortCommand(101, BigEndian(0x0001C2FF, 4)) + "d" +
                               ComPortCommand(106, "\x08") + ComPortCommand(107, "\xff") +
                               ComPortCommand(108, "") + ComPortCommand(109, "") + "e";
    const std::vector<std::string> expected = {"opt 253 44", "cpo 1 115455", "cpo 6 8",
                                               "cpo 7 255",  "cpo 8 0",      "cpo 9 0"};
    for (size_t split = 0; split <= 9; ++split) {
        SCOPED_TRACE(split);
        const Decoded d = DecodeInPieces(stream, split);
        // The literal is broken after \xff because a hex escape takes in all the hex digits that
        // follow, and "d" and "e" are such digits.
        EXPECT_EQ(d.data,
                  "abc\xff"
                  "de");
        EXPECT_EQ(d.said, expected);
    }
}

struct BadCase {
    const char* what;
    std::string stream;
    std::string data;               // what comes out
    std::vector<std::string> said;  // what is told of
};

TEST(TelnetCodec, MalformedAndOversizedSequencesAreSkippedAndTheStreamGoesOn) {
    using namespace std::string_literals;
    using testsupport::ComPortCommand;
    const std::string huge(100000, 'x');
    // Each stream has "a" before the bad part and "b" after it, so data lost on either side shows.
    // The case cut short by a command needs the s suffix: it holds a zero byte, at which a plain
    // literal would end.
    const std::vector<BadCase> cases = {
        {"a subnegotiation far over the limit",
         "a\xff\xfa\x2c\x65" + huge +
             "\xff\xf0"
             "b",
         "ab",
         {}},
        {"a baud-rate answer of the wrong size",
         "a" + ComPortCommand(101, "\x01\x02") + "b",
         "ab",
         {}},
        {"an unknown COM-PORT command", "a" + ComPortCommand(150, "\x01") + "b", "ab", {}},
        {"a client's command sent back",
         "a" + ComPortCommand(1, "\x00\x00\x25\x80") + "b",
         "ab",
         {}},
        {"another option's subnegotiation",
         "a\xff\xfa\x18\x01\xff\xf0"
         "b",
         "ab",
         {}},
        {"a subnegotiation cut short by a command",
         "a\xff\xfa\x2c\x65\x00\xff\xfd\x2c"
         "b"s,
         "ab",
         {"opt 253 44"}},
        {"IAC and a byte that is no command",
         "a\xff\x05"
         "b",
         "ab",
         {}},
        {"NOP, GA and a stray SE",
         "a\xff\xf1\xff\xf9\xff\xf0"
         "b",
         "ab",
         {}},
        {"a notification with no value", "a" + ComPortCommand(106, "") + "b", "ab", {}},
        {"suspend with a value", "a" + ComPortCommand(108, "\x01") + "b", "ab", {}},
        {"a signature", "a" + ComPortCommand(100, "ser2net") + "b", "ab", {}},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Even at 4096 the oversized case is spread over 25 calls, so the limit has to hold across
        // calls and not just within one buffer.
        for (size_t split : {0, 1, 3, 4096}) {
            SCOPED_TRACE(split);
            const Decoded d = DecodeInPieces(c.stream, split);
            EXPECT_EQ(d.data, c.data);
            EXPECT_EQ(d.said, c.said);
        }
    }
}

TEST(TelnetCodec, CommandsGoOutWithTheirValuesEscaped) {
    std::vector<uint8_t> out;
    appendComPort(out, 1, 0x0000FFFF, 4);
    // 255 250 44 opens the subnegotiation and 1 is the command. The value follows in four bytes,
    // highest first, with both 255s doubled, and 255 240 closes it.
    const std::vector<uint8_t> expected = {255, 250, 44, 1, 0, 0, 255, 255, 255, 255, 255, 240};
    EXPECT_EQ(out, expected);
    // Read back by a server, the value is the one asked for.
    const testsupport::ClientCommands parsed =
        testsupport::ParseClient(std::string(out.begin(), out.end()));
    ASSERT_EQ(parsed.comPort.size(), 1u);
    // The length is given because the value starts with zero bytes; without it the string would be
    // empty.
    EXPECT_EQ(parsed.comPort[0].second, std::string("\x00\x00\xff\xff", 4));
}

}  // namespace
