// The Telnet stream of a remote serial port: decoding what the server sends,
// encoding what goes to it.
#include "platform/network/TelnetCodec.h"

#include <cstring>

namespace platform::telnet {
namespace {

bool isVerb(uint8_t byte) { return byte >= kWill && byte <= kDont; }

// The size of the value each server command carries; 0 for one not known.
size_t valueSizeOf(uint8_t command) {
    switch (command) {
        case cpo::kSetBaudRate:
            return 4;
        case cpo::kSetDataSize:
        case cpo::kSetParity:
        case cpo::kSetStopSize:
        case cpo::kSetControl:
        case cpo::kNotifyLineState:
        case cpo::kNotifyModemState:
        case cpo::kSetLineStateMask:
        case cpo::kSetModemStateMask:
        case cpo::kPurgeData:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

void Decoder::finishSubnegotiation(DecoderEvents& events) {
    if (sbOverflow_ || sbOption_ != kComPort || sbLength_ < 1) {
        ++dropped_;
        return;
    }
    const uint8_t server = sb_[0];
    if (server < cpo::kServerOffset) {  // a client's command sent back to it
        ++dropped_;
        return;
    }
    ComPortCommand command;
    command.command = static_cast<uint8_t>(server - cpo::kServerOffset);
    const size_t length = size_t{sbLength_} - 1;
    if (command.command == cpo::kFlowControlSuspend || command.command == cpo::kFlowControlResume) {
        if (length != 0) {
            ++dropped_;
            return;
        }
    } else if (command.command == cpo::kSignature) {
        // The server's name, or its question for ours: nothing to act on.
        return;
    } else {
        const size_t expected = valueSizeOf(command.command);
        if (expected == 0 || length != expected) {
            ++dropped_;
            return;
        }
        for (size_t i = 0; i < length; ++i) command.value = command.value << 8 | sb_[1 + i];
    }
    events.comPort(command);
}

size_t Decoder::decode(const uint8_t* in, size_t size, uint8_t* out, DecoderEvents& events) {
    size_t written = 0;
    size_t i = 0;
    while (i < size) {
        const uint8_t byte = in[i++];
        switch (state_) {
            case State::Data: {
                if (byte != kIac) {
                    // The common case: a run of plain data up to the next IAC.
                    const uint8_t* start = in + i - 1;
                    const void* iac = std::memchr(start, kIac, size - (i - 1));
                    const size_t run =
                        iac ? static_cast<size_t>(static_cast<const uint8_t*>(iac) - start)
                            : size - (i - 1);
                    std::memmove(out + written, start, run);
                    written += run;
                    i += run - 1;
                } else {
                    state_ = State::Iac;
                }
                break;
            }
            case State::Iac:
                if (byte == kIac) {
                    out[written++] = kIac;
                    state_ = State::Data;
                } else if (isVerb(byte)) {
                    verb_ = byte;
                    state_ = State::Verb;
                } else if (byte == kSb) {
                    state_ = State::Sb;
                } else {
                    // NOP, GA, DM, a stray SE, or a byte that is no command.
                    state_ = State::Data;
                }
                break;
            case State::Verb:
                events.negotiation(verb_, byte);
                state_ = State::Data;
                break;
            case State::Sb:
                sbOption_ = byte;
                sbLength_ = 0;
                sbOverflow_ = false;
                state_ = State::SbData;
                break;
            case State::SbData:
                if (byte == kIac) {
                    state_ = State::SbIac;
                } else if (sbLength_ < kMaxSubnegotiation) {
                    sb_[sbLength_++] = byte;
                } else {
                    sbOverflow_ = true;
                }
                break;
            case State::SbIac:
                if (byte == kIac) {  // a doubled IAC in the value
                    if (sbLength_ < kMaxSubnegotiation) {
                        sb_[sbLength_++] = kIac;
                    } else {
                        sbOverflow_ = true;
                    }
                    state_ = State::SbData;
                } else if (byte == kSe) {
                    state_ = State::Data;
                    finishSubnegotiation(events);
                } else {
                    // Unterminated: dropped, and the IAC starts a command.
                    ++dropped_;
                    state_ = State::Iac;
                    --i;
                }
                break;
        }
    }
    return written;
}

size_t escape(const uint8_t* in, size_t size, uint8_t* out) {
    size_t n = 0;
    size_t i = 0;
    while (i < size) {
        // A run of plain data up to and including the next IAC, copied whole:
        // a byte at a time was most of a stream's sending cost.
        const void* iac = std::memchr(in + i, kIac, size - i);
        const size_t run =
            iac ? static_cast<size_t>(static_cast<const uint8_t*>(iac) - in) + 1 - i : size - i;
        std::memcpy(out + n, in + i, run);
        n += run;
        i += run;
        if (iac) out[n++] = kIac;
    }
    return n;
}

void appendNegotiation(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
    out.insert(out.end(), {kIac, verb, option});
}

void appendComPort(std::vector<uint8_t>& out, uint8_t command, uint32_t value, size_t valueSize) {
    out.insert(out.end(), {kIac, kSb, kComPort, command});
    for (size_t i = valueSize; i-- > 0;) {
        const auto byte = static_cast<uint8_t>(value >> (8 * i));
        out.push_back(byte);
        if (byte == kIac) out.push_back(kIac);
    }
    out.insert(out.end(), {kIac, kSe});
}

}  // namespace platform::telnet
