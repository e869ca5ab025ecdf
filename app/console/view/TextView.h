// Received bytes as text (the console's default view): characters of the
// line's charset become UTF-8, and every byte that could upset the terminal
// or be mistaken shows as an escape, so that nothing is dropped:
// - a control character other than CR, LF and TAB (a zero byte too, DEL,
//   and the C1 controls U+0080-U+009F) and a byte that is no character of
//   the charset show as \xNN, two lower-case hex digits for each byte as it
//   came (so Windows-1251's unassigned 0x98 shows as \x98);
// - a backslash shows as \\, so that an escape can be told from the same
//   four characters received;
// - with ansi, a colour, cursor or erase sequence (ESC [, parameters of
//   digits, ';' and ':' only, a final byte that draws) passes unchanged; ESC
//   otherwise shows as \x1b, and so does a sequence that would make the
//   terminal answer or switch a mode (a private marker, an intermediate
//   byte, any other final byte). A sequence cut between chunks waits for
//   its end.
//
// With stamps, each line starts with its stamp and a space: the first
// character after LF, after a CR that no LF follows, or at the very start.
// The stamp is the arrival time of the chunk that brought that character,
// and lines cut between chunks keep one stamp. Pure formatting, no I/O.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/console/view/LineStamps.h"
#include "app/text/CharsetDecoder.h"

class TextView {
  public:
    TextView(std::unique_ptr<CharsetDecoder> decoder, bool ansi)
        : FDecoder(std::move(decoder)), FAnsi(ansi) {}

    // Appends what shows for `bytes` to `out`; `stamps` may be null.
    void Add(std::string_view bytes, LineStamps::Time arrival, LineStamps* stamps,
             std::string& out);
    // What is still held back (a cut character or sequence) shows as
    // escapes: nothing more will come.
    void Finish(LineStamps::Time arrival, LineStamps* stamps, std::string& out);

    // What comes next starts a line (after another view's rows).
    void StartLine() {
        FAtLineStart = true;
        FAfterCr = false;
    }

  private:
    void Show(const DecodedPiece& piece, LineStamps::Time arrival, LineStamps* stamps,
              std::string& out);
    // True when the piece went into (or ended) the sequence being held.
    bool InSequence(const DecodedPiece& piece, std::string& out);
    void ReleaseSequence(std::string& out);

    std::unique_ptr<CharsetDecoder> FDecoder;
    bool FAnsi;
    bool FAtLineStart = true;
    bool FAfterCr = false;  // the line ended with CR: an LF now belongs to it
    std::string FSequence;  // ESC [ ... held until its final byte
    std::vector<DecodedPiece> FPieces;
};

// "\xNN" for each byte, appended to `out`.
void AppendEscapes(std::string_view bytes, std::string& out);
