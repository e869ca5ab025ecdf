// Received bytes as a hex dump (--hex), as hexdump -C prints it:
// "OOOOOOOO  hh hh hh hh hh hh hh hh  hh hh hh hh hh hh hh hh  |cccccccccccccccc|"
// with the offset of the row's first byte in everything received (eight hex
// digits), 16 bytes, their printable form ('.' for bytes outside 0x20-0x7E).
// Each chunk starts a row, so a chunk's last row may be short (padded so
// that the printable column stays in place). With stamps, each row starts
// with its chunk's arrival stamp and a space. Pure formatting, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/console/view/LineStamps.h"

// Appends the rows of `bytes` to `out`; `offset` is where in everything
// received they begin; `stamps` may be null.
void AppendHexRows(std::string_view bytes, uint64_t offset, LineStamps::Time arrival,
                   LineStamps* stamps, std::string& out);
