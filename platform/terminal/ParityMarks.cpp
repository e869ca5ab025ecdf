// Removing the terminal layer's error marks and classifying them.
#include "platform/terminal/ParityMarks.h"

#include <algorithm>

namespace platform {

MarkCounts ParityMarkParser::parse(const uint8_t* raw, size_t size, uint8_t* out) {
    MarkCounts counts;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = raw[i];
        switch (state_) {
            case State::Data:
                if (byte == 0xFF) {
                    state_ = State::Escape;
                } else {
                    out[counts.data++] = byte;
                }
                break;
            case State::Escape:
                if (byte == 0x00) {
                    state_ = State::Mark;
                } else {
                    // 0xFF 0xFF is one data 0xFF. Anything else cannot follow a
                    // 0xFF while PARMRK is on; the byte is kept, the lone 0xFF
                    // dropped, so the output never outgrows the input.
                    out[counts.data++] = byte;
                    state_ = State::Data;
                }
                break;
            case State::Mark:
                if (byte == 0x00) {
                    ++counts.zeroMarks;
                } else {
                    ++counts.errorMarks;
                    out[counts.data++] = byte;
                }
                state_ = State::Data;
                break;
        }
    }
    return counts;
}

DWORD MarkClassifier::classify(const MarkCounts& marks, const LineCounters& now) {
    // Unsigned differences stay right when a counter wraps.
    const uint32_t frame = now.frame - last_.frame;
    const uint32_t parity = now.parity - last_.parity;
    const uint32_t overrun = now.overrun - last_.overrun;
    const uint32_t brk = now.brk - last_.brk;
    const uint32_t bufOverrun = now.bufOverrun - last_.bufOverrun;
    last_ = now;
    // Rises that no mark ever uses up (errors the terminal layer dropped) must
    // not pile up without end.
    constexpr uint64_t kKeep = 1u << 16;
    frame_ = std::min(frame_ + frame, kKeep);
    parity_ = std::min(parity_ + parity, kKeep);
    brk_ = std::min(brk_ + brk, kKeep);

    DWORD flags = 0;
    if (overrun) flags |= CE_OVERRUN;
    if (bufOverrun) flags |= CE_RXOVER;
    for (size_t i = 0; i < marks.errorMarks; ++i) {
        if (parity_ > 0) {
            --parity_;
            flags |= CE_RXPARITY;
        } else {
            if (frame_ > 0) --frame_;
            flags |= CE_FRAME;
        }
    }
    for (size_t i = 0; i < marks.zeroMarks; ++i) {
        if (brk_ > 0) {
            --brk_;
            flags |= CE_BREAK;
        } else if (frame_ > 0) {
            --frame_;
            flags |= CE_FRAME;
        } else if (parity_ > 0) {
            --parity_;
            flags |= CE_RXPARITY;
        } else {
            flags |= CE_BREAK;
        }
    }
    return flags;
}

}  // namespace platform
