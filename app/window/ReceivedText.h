// How a received chunk shows as one memo line.
#pragma once

#include <QString>

// The zero-terminated Windows-1251 text at `buffer` (the bytes up to the first
// zero byte) as Unicode, with CR LF, a lone CR and a lone LF each turned into
// one line break, so that line breaks inside a chunk show as line breaks.
QString ReceivedText(const void* buffer);
