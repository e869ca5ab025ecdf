// Fuzz target for the Telnet/COM-PORT decoder of remote ports (what a server
// sends is untrusted), in two ways:
//
// - Any bytes, split into pieces at arbitrary points: the decoder never
//   writes more data than it was given, and what it makes of the stream does
//   not depend on where the pieces were cut (the same data and the same
//   commands, in the same order, as decoding it whole).
// - A server's stream built from the input (data bytes, commands of every
//   kind, with malformed and oversized ones among them), escaped as a server
//   would: the data must come out byte-exact and the well-formed commands
//   exactly, in order, whatever the split.
//
// Any difference aborts, and so fails the fuzzing run.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/network/TelnetCodec.h"

namespace {

using namespace platform::telnet;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "Telnet decoder differs from the model: %s\n", what);
    std::abort();
}

void Check(bool holds, const char* what) {
    if (!holds) Fail(what);
}

struct Heard : DecoderEvents {
    std::vector<uint32_t> said;
    void negotiation(uint8_t verb, uint8_t option) override {
        said.push_back(0x10000u | verb << 8 | option);
    }
    void comPort(const ComPortCommand& command) override {
        said.push_back(0x20000u | command.command);
        said.push_back(command.value);
    }
};

struct Result {
    std::vector<uint8_t> data;
    std::vector<uint32_t> said;
};

Result Decode(const std::vector<uint8_t>& stream, const std::vector<size_t>& cuts) {
    Decoder decoder;
    Heard heard;
    Result r;
    size_t at = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : stream.size();
        if (end < at) continue;
        std::vector<uint8_t> piece(stream.begin() + static_cast<long>(at),
                                   stream.begin() + static_cast<long>(end));
        const size_t n = decoder.decode(piece.data(), piece.size(), piece.data(), heard);
        Check(n <= piece.size(), "more data out than in");
        r.data.insert(r.data.end(), piece.begin(), piece.begin() + static_cast<long>(n));
        at = end;
    }
    r.said = heard.said;
    return r;
}

std::vector<size_t> Cuts(FuzzedDataProvider& in, size_t size) {
    std::vector<size_t> cuts;
    size_t at = 0;
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < count && at < size; ++i) {
        at += in.ConsumeIntegralInRange<size_t>(1, 64);
        cuts.push_back(std::min(at, size));
    }
    return cuts;
}

void AnyBytes(FuzzedDataProvider& in) {
    const std::vector<uint8_t> stream =
        in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096));
    const Result whole = Decode(stream, {});
    const Result pieces = Decode(stream, Cuts(in, stream.size()));
    Check(whole.data == pieces.data, "data depends on the split");
    Check(whole.said == pieces.said, "commands depend on the split");
}

void Push(std::vector<uint8_t>& out, uint8_t byte) {
    out.push_back(byte);
    if (byte == kIac) out.push_back(kIac);
}

void ServerStream(FuzzedDataProvider& in) {
    std::vector<uint8_t> stream;
    Result expected;
    const size_t parts = in.ConsumeIntegralInRange<size_t>(0, 64);
    for (size_t p = 0; p < parts && in.remaining_bytes() > 0; ++p) {
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: {  // data, escaped
                const size_t n = in.ConsumeIntegralInRange<size_t>(0, 300);
                for (size_t i = 0; i < n; ++i) {
                    const uint8_t b = in.ConsumeBool() ? kIac : in.ConsumeIntegral<uint8_t>();
                    Push(stream, b);
                    expected.data.push_back(b);
                }
                break;
            }
            case 1: {  // a negotiation
                const uint8_t verb = in.ConsumeIntegralInRange<uint8_t>(kWill, kDont);
                const uint8_t option = in.ConsumeIntegral<uint8_t>();
                stream.insert(stream.end(), {kIac, verb, option});
                expected.said.push_back(0x10000u | verb << 8 | option);
                break;
            }
            case 2: {  // a well-formed COM-PORT command from the server
                static constexpr uint8_t kCommands[] = {1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 8, 9};
                const uint8_t command = in.PickValueInArray(kCommands);
                const size_t size = command == 1 ? 4 : command == 8 || command == 9 ? 0 : 1;
                uint32_t value = 0;
                stream.insert(stream.end(), {kIac, kSb, kComPort, uint8_t(command + 100)});
                for (size_t i = 0; i < size; ++i) {
                    const uint8_t b = in.ConsumeBool() ? kIac : in.ConsumeIntegral<uint8_t>();
                    Push(stream, b);
                    value = value << 8 | b;
                }
                stream.insert(stream.end(), {kIac, kSe});
                expected.said.push_back(0x20000u | command);
                expected.said.push_back(value);
                break;
            }
            case 3: {  // a subnegotiation that is dropped: too long, wrong size, other option
                const uint8_t option = in.ConsumeBool() ? kComPort : in.ConsumeIntegral<uint8_t>();
                const size_t size = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(70, 3000)
                                                     : in.ConsumeIntegralInRange<size_t>(3, 20);
                stream.insert(stream.end(), {kIac, kSb, option, 101});  // a baud answer is 4 bytes
                for (size_t i = 0; i < size; ++i) Push(stream, in.ConsumeIntegral<uint8_t>());
                if (size == 4 && option == kComPort) stream.push_back(0);  // never 4
                stream.insert(stream.end(), {kIac, kSe});
                break;
            }
            case 4: {  // a command with no effect: NOP, GA, DM, a stray SE
                static constexpr uint8_t kNoEffect[] = {241, 249, 242, 240, 243, 244};
                stream.insert(stream.end(), {kIac, in.PickValueInArray(kNoEffect)});
                break;
            }
            default: {  // a subnegotiation cut short by a negotiation, which counts
                stream.insert(stream.end(), {kIac, kSb, kComPort, 106});
                const uint8_t option = in.ConsumeIntegral<uint8_t>();
                stream.insert(stream.end(), {kIac, kDo, option});
                expected.said.push_back(0x10000u | kDo << 8 | option);
                break;
            }
        }
    }
    const Result got = Decode(stream, Cuts(in, stream.size()));
    Check(got.data == expected.data, "data not byte-exact");
    Check(got.said == expected.said, "commands not as sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        AnyBytes(in);
    } else {
        ServerStream(in);
    }
    return 0;
}
