#include "app/console/view/TextView.h"

#include <string_view>

namespace {

constexpr char32_t kEsc = 0x1B;
// Longer than any colour or cursor sequence a device sends: past this the
// bytes are not one, and show as escapes.
constexpr size_t kLongestSequence = 64;
// The final bytes of the sequences that only draw: colour (m), cursor moves
// and saves, erasing, inserting and deleting, scrolling. Any other (a report
// asked of the terminal, ESC [ 6n or ESC [ c, or a mode switched, such as
// mouse reporting) would make the terminal type into standard input, which
// goes to the device: those stay escaped.
constexpr std::string_view kDrawingFinals = "@ABCDEFGHJKLMPSTXdfmrsu`";
// What a drawing sequence may carry between ESC [ and its final byte. A
// private marker (<=>?) or an intermediate byte (space to /) before the same
// final byte is another command: ESC [ > 1 u switches the keyboard's
// protocol (keys then come as sequences, and Ctrl-T q no longer quits),
// ESC [ ? 1 ; 1 S and ESC [ ? u make the terminal answer.
constexpr std::string_view kPlainParameters = "0123456789;:";

bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// `sequence` is ESC [, its parameters and its final byte.
bool Draws(std::string_view sequence) {
    const std::string_view parameters = sequence.substr(2, sequence.size() - 3);
    return kDrawingFinals.find(sequence.back()) != std::string_view::npos &&
           parameters.find_first_not_of(kPlainParameters) == std::string_view::npos;
}

}  // namespace

void AppendEscapes(std::string_view bytes, std::string& out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += "\\x";
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
}

void TextView::Add(std::string_view bytes, LineStamps::Time arrival, LineStamps* stamps,
                   std::string& out) {
    FPieces.clear();
    FDecoder->Decode(bytes, FPieces);
    out.reserve(out.size() + bytes.size() + 16);
    for (const DecodedPiece& piece : FPieces) Show(piece, arrival, stamps, out);
}

void TextView::Finish(LineStamps::Time arrival, LineStamps* stamps, std::string& out) {
    FPieces.clear();
    FDecoder->Finish(FPieces);
    for (const DecodedPiece& piece : FPieces) Show(piece, arrival, stamps, out);
    ReleaseSequence(out);
}

void TextView::Show(const DecodedPiece& piece, LineStamps::Time arrival, LineStamps* stamps,
                    std::string& out) {
    if (!FSequence.empty() && InSequence(piece, out)) return;
    const char32_t c = piece.character;
    if (FAtLineStart && !(FAfterCr && c == '\n')) {
        if (stamps) {
            out += stamps->Next(arrival);
            out += ' ';
        }
        FAtLineStart = false;
    }
    FAfterCr = false;
    if (c == '\n' || c == '\r') {
        out += static_cast<char>(c);
        FAtLineStart = true;
        FAfterCr = c == '\r';
    } else if (c == '\t') {
        out += '\t';
    } else if (c == kEsc && FAnsi) {
        FSequence.assign(1, '\x1b');
    } else if (c == '\\') {
        out += "\\\\";
    } else if (c == DecodedPiece::kNoCharacter || IsControl(c)) {
        AppendEscapes(piece.bytes, out);
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        AppendUtf8(c, out);
    }
}

bool TextView::InSequence(const DecodedPiece& piece, std::string& out) {
    const char32_t c = piece.character;
    const bool fits =
        FSequence.size() == 1 ? c == '[' : (c >= 0x20 && c <= 0x3F) || (c >= 0x40 && c <= 0x7E);
    if (!fits || FSequence.size() >= kLongestSequence) {
        ReleaseSequence(out);
        return false;
    }
    FSequence += static_cast<char>(c);
    if (FSequence.size() > 2 && c >= 0x40) {  // the final byte
        if (!Draws(FSequence)) {
            ReleaseSequence(out);
            return true;
        }
        out += FSequence;
        FSequence.clear();
    }
    return true;
}

void TextView::ReleaseSequence(std::string& out) {
    if (FSequence.empty()) return;
    // Not a sequence after all: ESC shows as its escape, the rest as text.
    out += "\\x1b";
    for (char c : FSequence.substr(1)) {
        if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    FSequence.clear();
}
