// The Telnet stream of a remote serial port, both ways: the decoder that
// splits what a server sends into the port's data and the commands around it
// (option negotiation, and the COM-PORT option's subnegotiations), and the
// encoding of data and commands on the way out.
//
// What comes from the network is untrusted: the decoder takes any byte
// sequence in pieces split anywhere, keeps a few bytes of state between
// them, never holds more than kMaxSubnegotiation bytes of a subnegotiation
// (a longer one is read to its end and dropped), and skips what is malformed
// (an IAC followed by a byte that is no command, an IAC inside a
// subnegotiation that ends it, a COM-PORT command with a value of the wrong
// size). It writes at most as many data bytes as it was given, so data can
// be decoded in place of the caller's buffer.
//
// Not thread-safe: one decoder per connection, used under its owner's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::telnet {

// Commands (RFC 854) and options.
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPort = 44;

// COM-PORT commands as the client sends them; the server's are 100 more.
namespace cpo {
constexpr uint8_t kSignature = 0;
constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetDataSize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kNotifyLineState = 6;
constexpr uint8_t kNotifyModemState = 7;
constexpr uint8_t kFlowControlSuspend = 8;
constexpr uint8_t kFlowControlResume = 9;
constexpr uint8_t kSetLineStateMask = 10;
constexpr uint8_t kSetModemStateMask = 11;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kServerOffset = 100;
}  // namespace cpo

// The longest subnegotiation kept; COM-PORT needs 6 bytes, a signature text more.
constexpr size_t kMaxSubnegotiation = 64;

// One COM-PORT command from the server, its value checked for size.
struct ComPortCommand {
    uint8_t command = 0;  // the client's number: kSetBaudRate for the server's 101
    uint32_t value = 0;   // the value (baud rate: 4 bytes; the rest: 1 byte)
};

class DecoderEvents {
  public:
    virtual ~DecoderEvents() = default;
    // WILL, WONT, DO or DONT `option`.
    virtual void negotiation(uint8_t verb, uint8_t option) = 0;
    // A well-formed COM-PORT command from the server.
    virtual void comPort(const ComPortCommand& command) = 0;
};

class Decoder {
  public:
    // Decodes `size` bytes into `out` (room for `size` bytes), telling
    // `events` of each command in stream order. Returns the data bytes
    // written; `out` may be `in`.
    size_t decode(const uint8_t* in, size_t size, uint8_t* out, DecoderEvents& events);
    // Back to the start of a stream.
    void reset() { *this = Decoder{}; }
    // Subnegotiations dropped for size or form, for tests.
    size_t dropped() const { return dropped_; }

  private:
    enum class State : uint8_t { Data, Iac, Verb, Sb, SbData, SbIac };
    // A complete subnegotiation of option `sbOption_`.
    void finishSubnegotiation(DecoderEvents& events);

    State state_ = State::Data;
    uint8_t verb_ = 0;
    uint8_t sbOption_ = 0;
    bool sbOverflow_ = false;
    uint8_t sbLength_ = 0;
    uint8_t sb_[kMaxSubnegotiation] = {};
    size_t dropped_ = 0;
};

// Writes `size` data bytes into `out` (room for 2 * size) with every IAC
// doubled; returns the bytes written.
size_t escape(const uint8_t* in, size_t size, uint8_t* out);
// Appends IAC `verb` `option`.
void appendNegotiation(std::vector<uint8_t>& out, uint8_t verb, uint8_t option);
// Appends IAC SB COM-PORT `command` value IAC SE, the value big-endian in
// `valueSize` bytes (1 or 4), an IAC in it doubled.
void appendComPort(std::vector<uint8_t>& out, uint8_t command, uint32_t value, size_t valueSize);

}  // namespace platform::telnet
