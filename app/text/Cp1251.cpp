// Windows-1251 <-> UTF-8 through the C library's iconv, so that the console
// needs no GUI toolkit for its text. Two cases iconv leaves open are settled
// here, as the callers rely on them:
// - byte 0x98, unassigned in the code page (iconv refuses it), decodes as
//   U+0098 and U+0098 encodes back to 0x98, so every byte sequence survives a
//   round trip;
// - a character the code page lacks (iconv refuses it) becomes one '?', and
//   every byte of a malformed UTF-8 sequence (overlong forms, surrogates, a
//   sequence cut short) becomes one '?' each.
#include "app/text/Cp1251.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace {

// One conversion descriptor, reset before each use. iconv descriptors are
// not shared between threads: each thread holds its own.
class Converter {
  public:
    Converter(const char* to, const char* from) : FCd(iconv_open(to, from)) {}
    ~Converter() {
        if (Valid()) iconv_close(FCd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Valid() const { return FCd != reinterpret_cast<iconv_t>(-1); }

    // Converts from `in` as far as it goes into `out` (appended). Returns the
    // bytes of `in` consumed; `error` is 0 when all of it went, else errno
    // (EILSEQ: an unconvertible or malformed sequence at the stop; EINVAL: a
    // sequence cut short at the end).
    size_t Convert(std::string_view in, std::string& out, int& error) {
        iconv(FCd, nullptr, nullptr, nullptr, nullptr);
        char* inPtr = const_cast<char*>(in.data());
        size_t inLeft = in.size();
        error = 0;
        while (inLeft > 0) {
            char buffer[1024];
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            const size_t r = iconv(FCd, &inPtr, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<size_t>(outPtr - buffer));
            if (r == static_cast<size_t>(-1) && errno != E2BIG) {
                error = errno;
                break;
            }
        }
        return in.size() - inLeft;
    }

    // The length of the one well-formed character at the start of `in`, or 0
    // when it is malformed or cut short (for a UTF-8 -> UTF-32 converter);
    // `c` gets the character.
    size_t OneCharacter(std::string_view in, char32_t& c) {
        iconv(FCd, nullptr, nullptr, nullptr, nullptr);
        char* inPtr = const_cast<char*>(in.data());
        size_t inLeft = in.size();
        unsigned char word[4] = {};
        char* outPtr = reinterpret_cast<char*>(word);
        size_t outLeft = sizeof word;
        const size_t r = iconv(FCd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (outLeft != 0 || (r == static_cast<size_t>(-1) && errno != E2BIG)) return 0;
        c = static_cast<char32_t>(word[0] | (word[1] << 8) | (word[2] << 16) |
                                  (static_cast<uint32_t>(word[3]) << 24));
        return in.size() - inLeft;
    }

  private:
    iconv_t FCd;
};

Converter& Decoder() {
    thread_local Converter decoder("UTF-8", "CP1251");
    return decoder;
}

Converter& Encoder() {
    thread_local Converter encoder("CP1251", "UTF-8");
    return encoder;
}

Converter& Utf8Reader() {
    thread_local Converter reader("UTF-32LE", "UTF-8");
    return reader;
}

constexpr char kUnassignedByte = '\x98';
constexpr char32_t kUnassignedCharacter = 0x0098;

}  // namespace

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    Converter& decoder = Decoder();
    while (!bytes.empty()) {
        int error = 0;
        const size_t done = decoder.Valid() ? decoder.Convert(bytes, out, error) : 0;
        bytes.remove_prefix(done);
        if (bytes.empty()) break;
        // Only 0x98 stops the decoder; anything else would mean no iconv.
        out += bytes.front() == kUnassignedByte ? "\xC2\x98" : "?";
        bytes.remove_prefix(1);
    }
    return out;
}

std::string Utf8ToCp1251(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    Converter& encoder = Encoder();
    Converter& reader = Utf8Reader();
    while (!utf8.empty()) {
        int error = 0;
        const size_t done = encoder.Valid() ? encoder.Convert(utf8, out, error) : 0;
        utf8.remove_prefix(done);
        if (utf8.empty()) break;
        // Stopped at a character the code page lacks (skip it whole) or at a
        // malformed sequence (skip one byte).
        char32_t c = 0;
        const size_t length = reader.Valid() ? reader.OneCharacter(utf8, c) : 0;
        if (length == 0) {
            out += '?';
            utf8.remove_prefix(1);
        } else {
            out += c == kUnassignedCharacter ? kUnassignedByte : '?';
            utf8.remove_prefix(length);
        }
    }
    return out;
}
