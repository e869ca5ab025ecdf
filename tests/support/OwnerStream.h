// The owner's side of a checked stream: what OnReceiveData delivers is taken
// by a StreamCheck, chunk by chunk, and SendStream sends the next bytes of a
// stream with SendData.
#pragma once

#include <cstdint>

#include "component/Comm32.h"
#include "support/StreamCheck.h"

namespace testsupport {

class Receiver {
  public:
    explicit Receiver(uint32_t seed) : check_(seed) {}

    // The handler to give the component.
    TReceiveDataEvent Handler() {
        return [this](TObject*, void* Buffer, uint16_t BufferLength) {
            const char* bytes = static_cast<const char*>(Buffer);
            if (BufferLength == 0 || BufferLength > 2048 || bytes[BufferLength] != 0) {
                wellFormed_ = false;
            }
            lastChunkStart_ = check_.Taken();
            ++chunks_;
            check_.Take(bytes, BufferLength);
        };
    }

    void Restart(uint32_t seed) {
        check_.Restart(seed);
        chunks_ = 0;
        lastChunkStart_ = 0;
    }

    const StreamCheck& Check() const { return check_; }
    StreamCheck& Check() { return check_; }
    uint64_t Bytes() const { return check_.Taken(); }
    uint64_t Chunks() const { return chunks_; }
    // Bytes taken before the last chunk began.
    uint64_t LastChunkStart() const { return lastChunkStart_; }
    // Every chunk held 1 to 2048 bytes followed by a zero.
    bool WellFormed() const { return wellFormed_; }
    // Every byte before the last chunk was the stream's, in order (until
    // the first wrong byte, offsets and counts agree).
    bool WrongOnlyInTheLastChunk() const {
        const uint64_t first = check_.FirstWrong();
        return first == StreamCheck::kNone || first >= lastChunkStart_;
    }

  private:
    StreamCheck check_;
    uint64_t chunks_ = 0;
    uint64_t lastChunkStart_ = 0;
    bool wellFormed_ = true;
};

// Sends the next `size` bytes of stream `seed` from `offset`; advances the
// offset when SendData accepted them.
inline bool SendStream(TComm32& comm, uint32_t seed, uint64_t& offset, uint16_t size) {
    const std::string bytes = StreamBytes(offset, size, seed);
    if (!comm.SendData(bytes.data(), size)) return false;
    offset += size;
    return true;
}

}  // namespace testsupport
