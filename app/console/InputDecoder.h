// What the console reads on standard input, turned into what goes to the
// device. Pure: no I/O, so that every key can be checked in a table.
//
// - Keys (interactive): each key goes out as typed; Enter (CR) sends what
//   the Enter mapping says; Ctrl-T starts an escape: the next key is handed
//   back as an escape key (Ctrl-T Ctrl-T sends one Ctrl-T). Each key sent
//   comes with its echo: the key as the text view would show it, Enter as a
//   line break.
// - Lines (a pipe, a file, --line): each complete line goes out followed by
//   CR LF; at the end, a last line without LF too. The complete lines of one
//   read go out in one piece.
// - Raw (--raw without a terminal): bytes go out exactly as read.
//
// Keys and lines are UTF-8 text put into the line's charset a character at
// a time; a character the charset lacks is refused (reported, not sent), as
// is a byte that is no UTF-8 unless the line's charset is UTF-8 itself (then
// it goes as typed). A character cut between two reads waits for its rest.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/Options.h"
#include "app/text/CharsetDecoder.h"
#include "app/text/CharsetEncoder.h"

class InputDecoder {
  public:
    enum class Mode { Keys, Lines, Raw };
    static constexpr char kEscapeKey = 0x14;  // Ctrl-T

    struct Event {
        enum class Kind { Send, Escape, Refused };
        Kind kind = Kind::Send;
        std::string bytes;                 // Send: for the device
        std::string echo;                  // Send, keys only: what --echo shows
        char key = 0;                      // Escape: the key after Ctrl-T
        std::vector<std::string> refused;  // Refused: each character as typed, or \xNN
    };

    // `encoder` is the line's charset; not needed for Raw.
    InputDecoder(Mode mode, Options::EnterKey enter, std::unique_ptr<CharsetEncoder> encoder);

    std::vector<Event> Feed(std::string_view input);
    // End of input: what is still held (a last line, a cut character).
    std::vector<Event> End();

  private:
    void Keys(const std::vector<DecodedPiece>& pieces, std::vector<Event>& events);
    void Key(const DecodedPiece& piece, std::vector<Event>& events);
    void Lines(std::string_view input, bool atEnd, std::vector<Event>& events);
    // Puts one character into the line's charset: false when refused.
    bool Put(const DecodedPiece& piece, std::string& out);
    void Refuse(const DecodedPiece& piece);
    Event& Sending(std::vector<Event>& events);

    Mode FMode;
    Options::EnterKey FEnter;
    std::unique_ptr<CharsetEncoder> FEncoder;
    std::unique_ptr<CharsetDecoder> FTyped;  // splits UTF-8 into characters
    std::vector<DecodedPiece> FPieces;
    std::vector<std::string> FRefused;
    bool FEscape = false;  // Ctrl-T came; its key is next
    std::string FLine;     // lines: the line not complete yet
};
