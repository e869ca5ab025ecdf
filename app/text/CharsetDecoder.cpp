#include "app/text/CharsetDecoder.h"

#include <array>
#include <cerrno>
#include <cstdint>

#include "app/text/Iconv.h"

namespace {

constexpr char32_t kNone = DecodedPiece::kNoCharacter;

unsigned char At(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past
// U+10FFFF. A byte that cannot start or continue a character is one piece
// of no character, and the next byte is looked at afresh.
class Utf8Decoder : public CharsetDecoder {
  public:
    void Decode(std::string_view bytes, std::vector<DecodedPiece>& out) override {
        const std::string_view s = Joined(bytes);
        size_t i = 0;
        while (i < s.size()) {
            const unsigned char lead = At(s, i);
            if (lead < 0x80) {
                out.push_back({lead, s.substr(i, 1)});
                ++i;
                continue;
            }
            const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                                  : lead >= 0xE0 && lead <= 0xEF ? 3
                                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                 : 0;
            size_t good = length ? 1 : 0;  // bytes that still fit a character
            while (good && good < length && i + good < s.size() &&
                   Continues(lead, good, At(s, i + good))) {
                ++good;
            }
            if (good && good < length && i + good == s.size()) {
                Keep(s.substr(i));  // cut short by the chunk's end: the rest may come
                return;
            }
            if (!good || good < length) {
                out.push_back({kNone, s.substr(i, 1)});
                ++i;
                continue;
            }
            char32_t c = lead & (0xFF >> (length + 1));
            for (size_t k = 1; k < length; ++k) c = (c << 6) | (At(s, i + k) & 0x3F);
            out.push_back({c, s.substr(i, length)});
            i += length;
        }
        Keep({});
    }

  private:
    // Whether `b` may be byte `k` (from 1) of a character led by `lead`.
    static bool Continues(unsigned char lead, size_t k, unsigned char b) {
        if (k == 1) {
            if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;  // overlong below
            if (lead == 0xED) return b >= 0x80 && b <= 0x9F;  // surrogates above
            if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
            if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;  // past U+10FFFF
        }
        return (b & 0xC0) == 0x80;
    }
};

// One byte a character: what each byte is, found once.
class TableDecoder : public CharsetDecoder {
  public:
    explicit TableDecoder(const std::array<char32_t, 256>& table) : FTable(table) {}
    void Decode(std::string_view bytes, std::vector<DecodedPiece>& out) override {
        for (size_t i = 0; i < bytes.size(); ++i)
            out.push_back({FTable[At(bytes, i)], bytes.substr(i, 1)});
    }

  private:
    std::array<char32_t, 256> FTable;
};

// The most characters one code gives: two in the sets known (BIG5-HKSCS
// 88 62 is Ê and a combining macron), with room to spare.
constexpr size_t kMostPerCode = 8;

// One step of `cd`: the bytes iconv takes from the start of `s`, and every
// character they give. The bytes are offered one more at a time, so that a
// step ends with its code and never takes the next one, and the output has
// room for all a code gives: with room for one, iconv would hold the second
// back until bytes of the next code came.
struct Step {
    size_t taken = 0;
    int error = 0;  // of the last try: EINVAL when `s` ends inside a code
    size_t count = 0;
    std::array<char32_t, kMostPerCode> characters{};
};

Step OneStep(Iconv& cd, std::string_view s) {
    Step step;
    for (size_t offered = 1; offered <= s.size(); ++offered) {
        unsigned char words[4 * kMostPerCode];
        char* out = reinterpret_cast<char*>(words);
        size_t outLeft = sizeof words;
        std::string_view in = s.substr(0, offered);
        step.error = cd.Step(in, out, outLeft);
        step.taken = offered - in.size();
        step.count = (sizeof words - outLeft) / 4;
        for (size_t k = 0; k < step.count; ++k) {
            const unsigned char* w = words + 4 * k;
            step.characters[k] = static_cast<char32_t>(w[0] | (w[1] << 8) | (w[2] << 16) |
                                                       (static_cast<uint32_t>(w[3]) << 24));
        }
        if (step.error != EINVAL || step.taken > 0 || step.count > 0) break;
    }
    return step;
}

// Any other set, a code at a time, keeping iconv's shift state between
// codes and chunks.
class IconvDecoder : public CharsetDecoder {
  public:
    explicit IconvDecoder(const std::string& name) : FCd("UTF-32LE", name) {}
    void Decode(std::string_view bytes, std::vector<DecodedPiece>& out) override {
        const std::string_view s = Joined(bytes);
        size_t from = 0;  // where the bytes of the next character start (a shift before it)
        size_t i = 0;
        while (i < s.size()) {
            const Step step = OneStep(FCd, s.substr(i));
            if (step.count > 0) {
                // The bytes go with the first character; the others came in them too.
                const std::string_view code = s.substr(from, i + step.taken - from);
                out.push_back({step.characters[0], code});
                for (size_t k = 1; k < step.count; ++k) {
                    out.push_back({step.characters[k], code.substr(code.size())});
                }
                i += step.taken;
                from = i;
            } else if (step.taken > 0) {
                i += step.taken;  // a shift sequence takes bytes and gives no character
            } else if (step.error == EINVAL) {
                Keep(s.substr(i));
                return;
            } else {
                out.push_back({kNone, s.substr(i, 1)});
                FCd.Reset();
                from = ++i;
            }
        }
        Keep({});
    }

  private:
    Iconv FCd;
};

}  // namespace

std::unique_ptr<CharsetDecoder> CharsetDecoder::ForCharset(const std::string& name) {
    if (IsUtf8Name(name)) return std::make_unique<Utf8Decoder>();
    if (!CharsetKnown(name)) return nullptr;
    Iconv cd("UTF-32LE", name);
    std::array<char32_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        cd.Reset();
        const char byte = static_cast<char>(b);
        const Step step = OneStep(cd, std::string_view(&byte, 1));
        if (step.taken == 1 && step.count == 1) {
            table[static_cast<size_t>(b)] = step.characters[0];
        } else if (step.taken == 0 && step.error == EILSEQ) {
            table[static_cast<size_t>(b)] = kNone;
        } else {
            return std::make_unique<IconvDecoder>(name);  // a lead byte, or a shift
        }
    }
    return std::make_unique<TableDecoder>(table);
}

void CharsetDecoder::Finish(std::vector<DecodedPiece>& out) {
    // A buffer of its own: pieces of the last Decode may still point into FJoined.
    FFinished = FKept;
    FKept.clear();
    for (size_t i = 0; i < FFinished.size(); ++i) {
        out.push_back({kNone, std::string_view(FFinished).substr(i, 1)});
    }
}

std::string_view CharsetDecoder::Joined(std::string_view bytes) {
    if (FKept.empty()) return bytes;
    FJoined = FKept + std::string(bytes);
    return FJoined;
}

void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
