// Windows-1251 <-> UTF-8. 0x00-0x7F is ASCII; 0xC0-0xFF is the Russian
// alphabet U+0410-U+044F in order; the rest of the upper half is this table.
#include "app/Cp1251.h"

#include <array>
#include <cstdint>

namespace {

// Indexed by the byte less 0x80 and used in both directions: byte 0x88 is entry 8, U+20AC. The
// unassigned 0x98 maps to U+0098, so it survives a round trip.
constexpr std::array<char16_t, 64> kUpper80toBF = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// The alphabet needs no table because both ranges run in step: 0xC0 gives U+0410 and 0xFF gives
// U+044F.
char32_t CharOf(unsigned char byte) {
    if (byte < 0x80) return byte;
    if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
    return kUpper80toBF[byte - 0x80];
}

// The reverse of CharOf(), searching the table for what lies outside the two plain ranges: U+20AC
// is found at index 8 and gives 0x88. A character the charset lacks becomes '?', and so does the
// U+FFFD that NextUtf8() returns for malformed input.
char ByteOf(char32_t c) {
    if (c < 0x80) return static_cast<char>(c);
    if (c >= 0x0410 && c <= 0x044F) return static_cast<char>(0xC0 + (c - 0x0410));
    for (size_t i = 0; i < kUpper80toBF.size(); ++i) {
        if (kUpper80toBF[i] == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

// Three bytes are enough, since CharOf() yields nothing above U+FFFF. U+20AC takes the last branch
// and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one character at `pos` and advances past it; a malformed sequence
// yields U+FFFD and advances by one byte.
char32_t NextUtf8(std::string_view s, size_t& pos) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    size_t length;
    char32_t c;
    // The smallest value that needs this many bytes. It serves to refuse overlong forms: C0 AF
    // would decode to 0x2F, which is below 0x80.
    char32_t least;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is not read past it. Only the lead byte is skipped: E2 82 at the end yields U+FFFD twice.
    if (pos + length > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(s[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, values beyond Unicode's last code point, and surrogates, which UTF-8
    // does not allow.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return c;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string out;
    // Two bytes per character is an estimate; characters that need three make the string grow by
    // itself.
    out.reserve(bytes.size() * 2);
    for (char b : bytes) AppendUtf8(out, CharOf(static_cast<unsigned char>(b)));
    return out;
}

std::string Utf8ToCp1251(std::string_view utf8) {
    std::string out;
    // Enough in every case: each step reads at least one byte and writes exactly one.
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) out += ByteOf(NextUtf8(utf8, pos));
    return out;
}
