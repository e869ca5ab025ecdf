/*
 * Turns console input into an ordered list of events for the caller to act on. Feed takes the
 * bytes of one read and End flushes what is still held. Typed keys and whole lines pass through
 * FTyped, which splits them into pieces, and then through Put, which encodes each piece or hands
 * it to Refuse. FLine, FEscape and FTyped carry unfinished input from one Feed to the next, so one
 * object serves one stream, with End last.
 */
#include "app/console/InputDecoder.h"

#include "app/console/view/TextView.h"

namespace {

void AppendEcho(const DecodedPiece& piece, std::string& echo) {
    const char32_t c = piece.character;
    if (c == '\r') {
        echo += '\n';  // Enter: the terminal's output processing makes it CR LF
    } else if (c == '\\') {
        echo += "\\\\";
    } else if (c == DecodedPiece::kNoCharacter || c < 0x20 || c == 0x7F ||
               (c >= 0x80 && c <= 0x9F)) {
        AppendEscapes(piece.bytes, echo);
    } else {
        echo.append(piece.bytes);
    }
}

std::string Shown(const DecodedPiece& piece) {
    if (piece.character != DecodedPiece::kNoCharacter) return std::string(piece.bytes);
    std::string escaped;
    AppendEscapes(piece.bytes, escaped);
    return escaped;
}

// The piece's view points at the caller's own char, so c must outlive the piece; callers pass
// static constants.
DecodedPiece Ascii(const char& c) { return {static_cast<char32_t>(c), std::string_view(&c, 1)}; }

}  // namespace

InputDecoder::InputDecoder(Mode mode, Options::EnterKey enter,
                           std::unique_ptr<CharsetEncoder> encoder)
    : FMode(mode),
      FEnter(enter),
      FEncoder(std::move(encoder)),
      FTyped(CharsetDecoder::ForCharset("UTF-8")) {}

std::vector<InputDecoder::Event> InputDecoder::Feed(std::string_view input) {
    std::vector<Event> events;
    if (FMode == Mode::Raw) {
        // FEncoder is not touched on this path, so it may be null here; in the other modes Put
        // dereferences it.
        if (!input.empty()) events.push_back({Event::Kind::Send, std::string(input), {}, 0, {}});
        return events;
    }
    if (FMode == Mode::Lines) {
        Lines(input, false, events);
    } else {
        FPieces.clear();
        FTyped->Decode(input, FPieces);
        Keys(FPieces, events);
    }
    if (!FRefused.empty()) {
        events.push_back({Event::Kind::Refused, {}, {}, 0, std::move(FRefused)});
        FRefused.clear();
    }
    return events;
}

std::vector<InputDecoder::Event> InputDecoder::End() {
    std::vector<Event> events;
    if (FMode == Mode::Lines) {
        Lines({}, true, events);
    } else if (FMode == Mode::Keys) {
        FPieces.clear();
        FTyped->Finish(FPieces);
        Keys(FPieces, events);
    }
    if (!FRefused.empty()) {
        events.push_back({Event::Kind::Refused, {}, {}, 0, std::move(FRefused)});
        FRefused.clear();
    }
    return events;
}

InputDecoder::Event& InputDecoder::Sending(std::vector<Event>& events) {
    // Neighbouring sends merge, but an escape between them starts a new event, which keeps the
    // order: a, b, Ctrl-T, q, c gives Send "ab", Escape 'q', Send "c".
    if (events.empty() || events.back().kind != Event::Kind::Send) events.emplace_back();
    return events.back();
}

void InputDecoder::Keys(const std::vector<DecodedPiece>& pieces, std::vector<Event>& events) {
    for (const DecodedPiece& piece : pieces) Key(piece, events);
}

void InputDecoder::Key(const DecodedPiece& piece, std::vector<Event>& events) {
    const char32_t c = piece.character;
    if (FEscape) {
        FEscape = false;
        if (c != static_cast<char32_t>(kEscapeKey)) {
            Event escape;
            escape.kind = Event::Kind::Escape;
            // Only the first byte is kept: a key of several bytes is handed back as its lead byte.
            escape.key = piece.bytes.empty() ? '\0' : piece.bytes.front();
            events.push_back(std::move(escape));
            return;
        }
    } else if (c == static_cast<char32_t>(kEscapeKey)) {
        FEscape = true;
        return;
    }
    std::string bytes;
    bool sent = true;
    if (c == '\r') {
        static const char kCr = '\r', kLf = '\n';
        if (FEnter != Options::EnterKey::LF) sent = Put(Ascii(kCr), bytes);
        // Put stands before && so that the LF is tried, and reported if refused, even after the CR
        // was refused.
        if (FEnter != Options::EnterKey::CR) sent = Put(Ascii(kLf), bytes) && sent;
    } else {
        sent = Put(piece, bytes);
    }
    // With one half of CR LF refused, the other half is still only in the local bytes, so it is
    // neither sent nor echoed.
    if (!sent) return;
    Event& send = Sending(events);
    send.bytes += bytes;
    AppendEcho(piece, send.echo);
}

void InputDecoder::Lines(std::string_view input, bool atEnd, std::vector<Event>& events) {
    FLine.append(input);
    std::string bytes;
    size_t start = 0;
    auto line = [&](std::string_view text) {
        FPieces.clear();
        FTyped->Decode(text, FPieces);
        FTyped->Finish(FPieces);  // a line ends every character in it
        // Put's result is ignored: a refused character drops out and the rest of the line still
        // goes.
        for (const DecodedPiece& piece : FPieces) Put(piece, bytes);
        static const char kCr = '\r', kLf = '\n';
        Put(Ascii(kCr), bytes);
        Put(Ascii(kLf), bytes);
    };
    // With "ab\ncd\nef" in FLine, start moves from 0 to 3 to 6, bytes becomes "ab\r\ncd\r\n", and
    // the erase below leaves "ef" for the next read.
    for (size_t lf; (lf = FLine.find('\n', start)) != std::string::npos; start = lf + 1) {
        line(std::string_view(FLine).substr(start, lf - start));
    }
    FLine.erase(0, start);
    if (atEnd && !FLine.empty()) {
        line(FLine);
        FLine.clear();
    }
    if (!bytes.empty()) Sending(events).bytes += bytes;
}

bool InputDecoder::Put(const DecodedPiece& piece, std::string& out) {
    if (piece.character == DecodedPiece::kNoCharacter && FEncoder->PassesBytes()) {
        out.append(piece.bytes);
        return true;
    }
    if (piece.character != DecodedPiece::kNoCharacter && FEncoder->Encode(piece.bytes, out)) {
        return true;
    }
    Refuse(piece);
    return false;
}

void InputDecoder::Refuse(const DecodedPiece& piece) { FRefused.push_back(Shown(piece)); }
