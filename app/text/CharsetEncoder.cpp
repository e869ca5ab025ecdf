#include "app/text/CharsetEncoder.h"

#include <optional>

#include "app/text/Iconv.h"

namespace {

class Utf8Encoder : public CharsetEncoder {
  public:
    bool Encode(std::string_view character, std::string& out) override {
        out.append(character);
        return true;
    }
    bool PassesBytes() const override { return true; }
};

// `text` (UTF-8) in `charset` by a fresh descriptor, so from the initial
// state; nothing when iconv cannot convert it all.
std::optional<std::string> Converted(const std::string& charset, std::string_view text) {
    Iconv cd(charset, "UTF-8");
    char buffer[64];
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    if (!cd.Valid() || cd.Step(text, outPtr, outLeft) != 0 || !text.empty()) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(outPtr - buffer));
}

// iconv's plain UTF-16 and UTF-32 (and UNICODE, UCS-2 with a mark) start
// from the initial state with a byte-order mark, and every character starts
// from it here: each would carry a mark. The same form that names its byte
// order carries none; the one chosen is the one whose output, behind the
// mark, is the plain form's, so that the byte order stays the one the plain
// form has on this machine (the machine's own, little-endian on x86). Any
// other name is used as it is.
std::string WithoutByteOrderMark(const std::string& name) {
    static const char* const kNamedOrders[] = {"UTF-16LE", "UTF-16BE", "UTF-32LE",
                                               "UTF-32BE", "UCS-2LE",  "UCS-2BE"};
    // A character of the first plane and one past it, which UCS-2 lacks.
    static const std::string_view kProbes[] = {"A", "\xF0\x9F\x98\x80"};
    for (const char* named : kNamedOrders) {
        const std::optional<std::string> mark = Converted(named, "\xEF\xBB\xBF");  // U+FEFF
        bool same = mark.has_value();
        for (std::string_view probe : kProbes) {
            const std::optional<std::string> plain = Converted(name, probe);
            const std::optional<std::string> bare = Converted(named, probe);
            same = same && (plain && bare ? *plain == *mark + *bare : !plain && !bare);
        }
        if (same) return named;
    }
    return name;
}

class IconvEncoder : public CharsetEncoder {
  public:
    explicit IconvEncoder(const std::string& name) : FCd(WithoutByteOrderMark(name), "UTF-8") {}
    bool Encode(std::string_view character, std::string& out) override {
        char buffer[64];
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        std::string_view in = character;
        const int error = FCd.Step(in, outPtr, outLeft);
        if (error != 0 || !in.empty()) {
            FCd.Reset();
            return false;
        }
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        // Each character ends in the initial shift state: what follows it
        // may be sent on its own.
        FCd.Reset(&out);
        return true;
    }

  private:
    Iconv FCd;
};

}  // namespace

std::unique_ptr<CharsetEncoder> CharsetEncoder::ForCharset(const std::string& name) {
    if (IsUtf8Name(name)) return std::make_unique<Utf8Encoder>();
    if (!CharsetKnown(name)) return nullptr;
    return std::make_unique<IconvEncoder>(name);
}
