// Typed text (UTF-8) into the line's character set (--charset), one
// character at a time, so that a character the set lacks is refused on its
// own and the rest still goes out. For UTF-8 the bytes pass as they are.
// UTF-16 and UTF-32 go out without a byte-order mark, in the byte order
// iconv's plain form has on this machine.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class CharsetEncoder {
  public:
    // Null when iconv knows no such charset.
    static std::unique_ptr<CharsetEncoder> ForCharset(const std::string& name);
    virtual ~CharsetEncoder() = default;

    // Appends the line's bytes for one character, given as its UTF-8 bytes;
    // false (nothing appended) when the set has no such character.
    virtual bool Encode(std::string_view character, std::string& out) = 0;
    // True when the bytes go out as typed (UTF-8 on the line), even bytes
    // that are no UTF-8.
    virtual bool PassesBytes() const { return false; }
};
