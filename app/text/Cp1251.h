// Room app/text/: the text conversions the window and the console share
// (code pages, iconv, the line's charset both ways, a message's full stop),
// with no toolkit and no port.
//
// Conversion between UTF-8 text and the component's 8-bit code page,
// Windows-1251 (Cyrillic). The window and the console convert only at their
// edge; the component sees bytes.
#pragma once

#include <string>
#include <string_view>

// Every byte has a character: 0x98, unassigned in the code page, maps to
// U+0098 so that any byte sequence survives a round trip.
std::string Cp1251ToUtf8(std::string_view bytes);

// A character the code page lacks, or a malformed UTF-8 sequence, becomes '?'.
// One character gives one byte.
std::string Utf8ToCp1251(std::string_view utf8);
