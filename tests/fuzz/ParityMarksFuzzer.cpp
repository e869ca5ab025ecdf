// Fuzz target for the read side's removal of the terminal layer's in-band
// error marks (ParityMarkParser) and the line errors they stand for
// (MarkClassifier), as the serial backend uses them: a stream of raw bytes
// read in pieces split at arbitrary points, the driver's error counters read
// after each piece. What comes out is compared with a simple model:
//
// - Raw streams (any bytes at all): the data bytes and the marks counted must
//   be those of a reading of the whole stream at once, with look-ahead instead
//   of a state carried between pieces.
// - Line streams: a sequence of what a UART can receive (a byte, a byte with a
//   parity or framing error, a break, an overrun) is turned into the bytes the
//   terminal layer would deliver and the counters the driver would keep. The
//   data must come out exactly; the error flags must name exactly the errors
//   completed in each piece when the counters are read in step with the marks,
//   and must name every error that occurred, and nothing else, over the whole
//   stream when counters run ahead of the marks (a counter rises as soon as
//   the UART sees the error, before its mark can be read).
//
// Any difference aborts, and so fails the fuzzing run.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/terminal/ParityMarks.h"

namespace {

using Bytes = std::vector<uint8_t>;
using platform::LineCounters;
using platform::MarkClassifier;
using platform::MarkCounts;
using platform::ParityMarkParser;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "error-mark parser differs from the model: %s\n", what);
    std::abort();
}

void Check(bool holds, const char* what) {
    if (!holds) Fail(what);
}

// ---- the pieces the parser is fed ------------------------------------------

// Cuts `size` bytes into pieces at points the input chooses; every piece but
// the last may be empty, as a read may bring nothing new.
std::vector<size_t> PieceSizes(FuzzedDataProvider& input, size_t size) {
    std::vector<size_t> sizes;
    size_t left = size;
    while (left > 0 && input.remaining_bytes() > 0) {
        const size_t piece = input.ConsumeIntegralInRange<size_t>(0, left);
        sizes.push_back(piece);
        left -= piece;
    }
    sizes.push_back(left);
    return sizes;
}

// Feeds one piece into a buffer of exactly the piece's size, as the backend
// does, so that a write past it is caught.
MarkCounts ParsePiece(ParityMarkParser& parser, const uint8_t* raw, size_t size, Bytes& data) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    const MarkCounts counts = parser.parse(raw, size, out.get());
    Check(counts.data <= size, "more bytes out than in");
    data.insert(data.end(), out.get(), out.get() + counts.data);
    return counts;
}

// ---- raw streams -----------------------------------------------------------

struct WholeReading {
    Bytes data;
    size_t errorMarks = 0;
    size_t zeroMarks = 0;
    bool endsInMark = false;
};

// The whole stream read at once, looking ahead: 0xFF 0xFF is a data 0xFF,
// 0xFF 0x00 c a mark (an error keeping c, or with c = 0 a break yielding
// nothing), 0xFF followed by anything else that byte alone.
WholeReading ReadWhole(const Bytes& raw) {
    WholeReading r;
    size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] != 0xFF) {
            r.data.push_back(raw[i++]);
            continue;
        }
        if (i + 1 == raw.size()) {
            r.endsInMark = true;
            break;
        }
        const uint8_t next = raw[i + 1];
        if (next != 0x00) {
            r.data.push_back(next);
            i += 2;
            continue;
        }
        if (i + 2 == raw.size()) {
            r.endsInMark = true;
            break;
        }
        if (raw[i + 2] == 0x00) {
            ++r.zeroMarks;
        } else {
            ++r.errorMarks;
            r.data.push_back(raw[i + 2]);
        }
        i += 3;
    }
    return r;
}

void FuzzRaw(FuzzedDataProvider& input) {
    const Bytes raw = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 4096));
    ParityMarkParser parser;
    Bytes data;
    MarkCounts total;
    size_t at = 0;
    for (size_t piece : PieceSizes(input, raw.size())) {
        const MarkCounts counts = ParsePiece(parser, raw.data() + at, piece, data);
        total.errorMarks += counts.errorMarks;
        total.zeroMarks += counts.zeroMarks;
        at += piece;
    }
    const WholeReading whole = ReadWhole(raw);
    Check(data == whole.data, "raw: data bytes");
    Check(total.errorMarks == whole.errorMarks, "raw: error marks");
    Check(total.zeroMarks == whole.zeroMarks, "raw: zero marks");
    Check(parser.inMark() == whole.endsInMark, "raw: mark left open at the end");
}

// ---- line streams ----------------------------------------------------------

enum class Kind : uint8_t { Byte, Parity, Frame, Break, Overrun, BufferOverrun };

struct Event {
    Kind kind;
    uint8_t byte;
    size_t end = 0;  // raw offset just past its mark (its position, if it has none)
};

DWORD FlagOf(Kind kind) {
    switch (kind) {
        case Kind::Parity:
            return CE_RXPARITY;
        case Kind::Frame:
            return CE_FRAME;
        case Kind::Break:
            return CE_BREAK;
        case Kind::Overrun:
            return CE_OVERRUN;
        case Kind::BufferOverrun:
            return CE_RXOVER;
        case Kind::Byte:
            break;
    }
    return 0;
}

void Count(Kind kind, LineCounters& counters) {
    switch (kind) {
        case Kind::Parity:
            ++counters.parity;
            break;
        case Kind::Frame:
            ++counters.frame;
            break;
        case Kind::Break:
            ++counters.brk;
            break;
        case Kind::Overrun:
            ++counters.overrun;
            break;
        case Kind::BufferOverrun:
            ++counters.bufOverrun;
            break;
        case Kind::Byte:
            break;
    }
}

void FuzzLine(FuzzedDataProvider& input) {
    // The driver's counters start anywhere, near their wrap too.
    const LineCounters start{input.ConsumeIntegral<uint32_t>(), input.ConsumeIntegral<uint32_t>(),
                             input.ConsumeIntegral<uint32_t>(), input.ConsumeIntegral<uint32_t>(),
                             input.ConsumeIntegral<uint32_t>()};
    // 0: counters in step with the marks; n: they count n events ahead.
    const size_t ahead = input.ConsumeIntegralInRange<size_t>(0, 4);

    std::vector<Event> events(input.ConsumeIntegralInRange<size_t>(0, 1024));
    Bytes raw;
    Bytes expected;
    for (Event& e : events) {
        const uint8_t pick = input.ConsumeIntegral<uint8_t>();
        e.byte = input.ConsumeIntegral<uint8_t>();
        // Mostly bytes, as on a line; every kind of error now and then.
        e.kind = pick < 160   ? Kind::Byte
                 : pick < 180 ? Kind::Parity
                 : pick < 200 ? Kind::Frame
                 : pick < 220 ? Kind::Break
                 : pick < 240 ? Kind::Overrun
                              : Kind::BufferOverrun;
        switch (e.kind) {
            case Kind::Byte:
                if (e.byte == 0xFF) raw.push_back(0xFF);  // doubled
                raw.push_back(e.byte);
                expected.push_back(e.byte);
                break;
            case Kind::Parity:
            case Kind::Frame:
                // The character as the UART got it; on 0x00 it looks like a
                // break and yields nothing.
                raw.insert(raw.end(), {0xFF, 0x00, e.byte});
                if (e.byte != 0) expected.push_back(e.byte);
                break;
            case Kind::Break:
                raw.insert(raw.end(), {0xFF, 0x00, 0x00});
                break;
            case Kind::Overrun:
            case Kind::BufferOverrun:
                break;  // counted, never marked
        }
        e.end = raw.size();
    }

    ParityMarkParser parser;
    MarkClassifier classifier(start);
    Bytes data;
    DWORD everyFlag = 0;
    DWORD everyKind = 0;
    for (const Event& e : events) everyKind |= FlagOf(e.kind);
    size_t at = 0;
    size_t counted = 0;   // events the counters include so far
    size_t finished = 0;  // events whose bytes have all been read
    for (size_t piece : PieceSizes(input, raw.size())) {
        const MarkCounts counts = ParsePiece(parser, raw.data() + at, piece, data);
        at += piece;
        // The events whose bytes have all been read now: their marks are
        // counted in this piece (the last piece ends the stream).
        DWORD kinds = 0;
        size_t done = finished;
        while (done < events.size() && events[done].end <= at) kinds |= FlagOf(events[done++].kind);
        finished = done;
        counted = std::max(counted, std::min(events.size(), finished + ahead));
        LineCounters now = start;
        for (size_t i = 0; i < counted; ++i) Count(events[i].kind, now);
        const DWORD flags = classifier.classify(counts, now);
        everyFlag |= flags;
        if (ahead == 0) Check(flags == kinds, "line: flags of a piece, counters in step");
        Check((flags & ~everyKind) == 0, "line: a flag for an error that never occurred");
    }
    Check(data == expected, "line: data bytes");
    Check(!parser.inMark(), "line: a mark left open after a whole stream");
    Check(everyFlag == everyKind, "line: flags over the whole stream");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    if (input.ConsumeBool()) {
        FuzzLine(input);
    } else {
        FuzzRaw(input);
    }
    return 0;
}
