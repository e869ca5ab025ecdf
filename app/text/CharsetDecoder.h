// Received bytes split into the characters of the line's character set
// (--charset), for the text view: each piece is one character with the bytes
// it came as, or bytes that are no character of the set (shown as escapes).
// A character cut between two chunks waits for the rest of it.
//
// Three ways, chosen by the charset: UTF-8 by hand (the default, and the
// fastest); a set of one byte a character (Windows-1251, KOI8-R, ISO-8859-x
// ...) through a table of 256 entries made with iconv at the start; any other
// (Shift_JIS, GB18030 ...) through iconv a code at a time, where one code may
// be two characters (BIG5-HKSCS 88 62: Ê and a combining macron).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct DecodedPiece {
    static constexpr char32_t kNoCharacter = 0xFFFFFFFF;
    char32_t character;  // kNoCharacter: `bytes` are not a character of the set
    // As received; valid until the next call of the decoder. A code that
    // gives two characters gives its bytes with the first and none with the
    // second.
    std::string_view bytes;
};

class CharsetDecoder {
  public:
    // Null when iconv knows no such charset.
    static std::unique_ptr<CharsetDecoder> ForCharset(const std::string& name);
    virtual ~CharsetDecoder() = default;

    // Appends the pieces of `bytes` to `out`. The bytes of a character cut
    // at the end are kept for the next call.
    virtual void Decode(std::string_view bytes, std::vector<DecodedPiece>& out) = 0;
    // The bytes still kept, as no character: nothing more will come. The
    // pieces of the Decode before stay valid.
    void Finish(std::vector<DecodedPiece>& out);

  protected:
    // Joins what was kept with the new bytes, when anything was kept.
    std::string_view Joined(std::string_view bytes);
    // Keeps the cut character at the end for the next call.
    void Keep(std::string_view tail) { FKept.assign(tail); }

  private:
    std::string FKept, FJoined, FFinished;
};

// The UTF-8 form of a character (nothing for kNoCharacter), appended to `out`.
void AppendUtf8(char32_t character, std::string& out);
