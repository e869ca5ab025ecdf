// How the console shows received bytes: unchanged (--raw), as text with
// visible escapes (the default), or as a hex dump (--hex); optionally each
// chunk after its arrival time (--timestamps). Pure formatting, no I/O, so
// that the exact rows can be checked.
//
// Text: bytes appear as they come; a chunk's own line ends are the line
// breaks and nothing is added, so a line split over two chunks shows as one.
// A control byte other than CR, LF and TAB (zero bytes too) and DEL show as
// \xNN, two lower-case hex digits; a backslash shows as \\ so that the escape
// can be told from the same four characters received. With conversion (a
// terminal), Windows-1251 letters become UTF-8 and the unassigned 0x98 shows
// as \x98; without it, bytes from 0x80 up pass unchanged.
//
// Hex: "OOOOOOOO  hh hh hh hh hh hh hh hh  hh hh hh hh hh hh hh hh  |cccccccccccccccc|"
// as hexdump -C prints it: the offset of the row's first byte in everything
// received (eight hex digits), 16 bytes, their printable form ('.' for bytes
// outside 0x20-0x7E). Each chunk starts a row, so a chunk's last row may be
// short (padded so that the printable column stays in place).
//
// Time stamps: "[YYYY-MM-DD HH:MM:SS.mmm] " in local time before a chunk; in
// text mode a chunk that would continue an unfinished line starts a new one
// instead, and in hex mode the stamp stands on a line of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

class ConsoleOutput {
  public:
    enum class Form { Raw, Text, Hex };
    ConsoleOutput(Form form, bool convert, bool timestamps)
        : FForm(form), FConvert(convert), FTimestamps(timestamps) {}

    // What to write for one received chunk.
    std::string Chunk(std::string_view bytes, std::chrono::system_clock::time_point arrival =
                                                  std::chrono::system_clock::now());
    // True while the text shown last does not end its line.
    bool LineOpen() const { return FLineOpen; }

    // "[YYYY-MM-DD HH:MM:SS.mmm]" in local time.
    static std::string Stamp(std::chrono::system_clock::time_point when);

  private:
    std::string Text(std::string_view bytes);
    std::string Hex(std::string_view bytes);

    Form FForm;
    bool FConvert;
    bool FTimestamps;
    bool FLineOpen = false;
    uint64_t FOffset = 0;
};
