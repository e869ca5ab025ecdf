/*
 * Builds each row from a slice of at most 16 bytes and keeps nothing between calls, so the
 * caller's offset alone links one chunk's rows to the next.
 */
#include "app/console/view/HexView.h"

#include <cstdio>

void AppendHexRows(std::string_view bytes, uint64_t offset, LineStamps::Time arrival,
                   LineStamps* stamps, std::string& out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t row = 0; row < bytes.size(); row += 16) {
        const std::string_view part = bytes.substr(row, 16);
        if (stamps) {
            // Rows of one chunk share its arrival, so relative stamps after the first row show
            // +0.000.
            out += stamps->Next(arrival);
            out += ' ';
        }
        char position[16];
        std::snprintf(position, sizeof position, "%08llx  ",
                      static_cast<unsigned long long>(offset + row));
        out += position;
        for (size_t i = 0; i < 16; ++i) {
            if (i < part.size()) {
                // Unsigned, because a negative char would index outside kDigits; 0x9C gives 9,
                // then c.
                const auto b = static_cast<unsigned char>(part[i]);
                out += kDigits[b >> 4];
                out += kDigits[b & 15];
                out += ' ';
            } else {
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
}
