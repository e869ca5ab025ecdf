// The in-band error marks of the Linux terminal layer, and the line errors
// they stand for.
//
// With PARMRK and INPCK set (and neither IGNPAR nor ISTRIP), the terminal layer
// reports a character received with a parity or framing error as
// 0xFF 0x00 c, a break as 0xFF 0x00 0x00, and doubles a data byte 0xFF as
// 0xFF 0xFF. ParityMarkParser removes the marks so the application gets the
// bytes that came down the line; MarkClassifier tells parity from framing
// errors (the marks look alike) by the driver's TIOCGICOUNT counters, which
// are also the only source of overruns. Both are pure and single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Win32Internal.h"

namespace platform {

struct MarkCounts {
    size_t data = 0;        // application bytes written to `out`
    size_t errorMarks = 0;  // 0xFF 0x00 c with c != 0: a parity or framing error
    size_t zeroMarks = 0;   // 0xFF 0x00 0x00: a break, or an error on a 0x00
};

class ParityMarkParser {
  public:
    // Copies the application bytes of `raw` into `out`, which has room for
    // `size` bytes (never more come out than go in), and counts the marks it
    // removed. A mark or doubled 0xFF split across calls is finished by the
    // call that brings its end. The character of an error mark is kept, as the
    // UART received it; a break is no character and yields none.
    MarkCounts parse(const uint8_t* raw, size_t size, uint8_t* out);
    // Forgets a partial mark (the input was flushed).
    void reset() { state_ = State::Data; }
    bool inMark() const { return state_ != State::Data; }

  private:
    enum class State { Data, Escape, Mark };  // after 0xFF; after 0xFF 0x00
    State state_ = State::Data;
};

// The driver's error counters (struct serial_icounter_struct, in plain types).
struct LineCounters {
    uint32_t frame = 0;
    uint32_t parity = 0;
    uint32_t overrun = 0;
    uint32_t brk = 0;
    uint32_t bufOverrun = 0;
};

class MarkClassifier {
  public:
    explicit MarkClassifier(const LineCounters& start = {}) : last_(start) {}
    // The CE_* flags for the marks just parsed, given the counters read right
    // after the read that brought them. A counter may rise before its mark is
    // read, so the rises are kept until marks use them up; a mark without one
    // is taken as a framing error (c != 0) or a break (c == 0).
    DWORD classify(const MarkCounts& marks, const LineCounters& now);

  private:
    LineCounters last_;
    uint64_t frame_ = 0;  // counter rises not yet matched by a mark
    uint64_t parity_ = 0;
    uint64_t brk_ = 0;
};

}  // namespace platform
