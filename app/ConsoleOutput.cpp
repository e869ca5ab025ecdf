/*
 * Formats received chunks for display. Chunk() returns raw bytes unchanged; otherwise it puts the
 * optional time stamp first and passes the bytes to Text() or Hex(). Two things carry over from
 * chunk to chunk, whether the last line is still open and the offset of the next hex row, so
 * chunks must be given in the order they arrived.
 */
#include "app/ConsoleOutput.h"

#include <time.h>

#include <array>
#include <cstdio>

#include "app/Cp1251.h"

namespace {

// What each byte shows as in text mode, with and without conversion.
struct TextTable {
    // Each byte's shown form is worked out once, so that Text() needs only one lookup per byte.
    std::array<std::string, 256> converted, plain;
    TextTable() {
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<unsigned char>(b);
            std::string shown;
            if (byte == '\n' || byte == '\r' || byte == '\t') {
                shown = std::string(1, static_cast<char>(byte));
            } else if (byte < 0x20 || byte == 0x7F) {
                // Exactly enough for a backslash, 'x', two digits and the closing zero: 0x1B
                // becomes "\x1b".
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                shown = escape;
            } else if (byte == '\\') {
                shown = "\\\\";
            } else {
                shown = std::string(1, static_cast<char>(byte));
            }
            plain[byte] = shown;
            if (byte == 0x98) {
                converted[byte] = "\\x98";  // unassigned: U+0098 is a control character
            } else if (byte >= 0x80) {
                // One byte may grow to two or three here: 0xE0 is U+0430, which is D0 B0 in UTF-8.
                converted[byte] = Cp1251ToUtf8(shown);
            } else {
                converted[byte] = shown;
            }
        }
    }
};

const TextTable& Table() {
    // Built at the first call and kept until the program ends.
    static const TextTable table;
    return table;
}

}  // namespace

std::string ConsoleOutput::Stamp(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // Seconds and milliseconds come from the same count, so they cannot disagree: 61234 ms gives
    // second 61 and ".234".
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, "[%04d-%02d-%02d %02d:%02d:%02d.%03d]", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

std::string ConsoleOutput::Chunk(std::string_view bytes,
                                 std::chrono::system_clock::time_point arrival) {
    // Raw output leaves before the stamp and before the line state is touched, so nothing is ever
    // added to it.
    if (FForm == Form::Raw) return std::string(bytes);
    std::string out;
    if (FTimestamps) {
        if (FLineOpen) out += '\n';
        out += Stamp(arrival);
        out += FForm == Form::Hex ? '\n' : ' ';
        // A text stamp leaves its line open even when the chunk is empty; Text() sets the state
        // anew once there are bytes.
        FLineOpen = FForm != Form::Hex;
    }
    out += FForm == Form::Hex ? Hex(bytes) : Text(bytes);
    return out;
}

std::string ConsoleOutput::Text(std::string_view bytes) {
    const auto& shown = FConvert ? Table().converted : Table().plain;
    std::string out;
    out.reserve(bytes.size() + 16);
    for (char c : bytes) out += shown[static_cast<unsigned char>(c)];
    // An empty chunk shows nothing, so the line stays as open or closed as it was.
    if (!bytes.empty()) FLineOpen = bytes.back() != '\n';
    return out;
}

std::string ConsoleOutput::Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t row = 0; row < bytes.size(); row += 16) {
        const std::string_view part = bytes.substr(row, 16);
        char offset[16];
        std::snprintf(offset, sizeof offset, "%08llx  ",
                      static_cast<unsigned long long>(FOffset + row));
        out += offset;
        for (size_t i = 0; i < 16; ++i) {
            if (i < part.size()) {
                const auto b = static_cast<unsigned char>(part[i]);
                out += kDigits[b >> 4];
                out += kDigits[b & 15];
                out += ' ';
            } else {
                // As wide as two digits and a blank, for a byte that the short last row lacks.
                out += "   ";
            }
            if (i == 7) out += ' ';
        }
        out += " |";
        for (char c : part) {
            const auto b = static_cast<unsigned char>(c);
            out += b >= 0x20 && b < 0x7F ? c : '.';
        }
        out += "|\n";
    }
    // The next chunk goes on counting from here: after a first chunk of 20 bytes, with rows at
    // 00000000 and 00000010, the next one starts at 00000014.
    FOffset += bytes.size();
    FLineOpen = false;
    return out;
}
