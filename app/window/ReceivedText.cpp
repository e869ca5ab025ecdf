/*
 * Converts a received buffer to Unicode text with uniform line breaks.
 */
#include "app/window/ReceivedText.h"

#include <cstring>

#include "app/text/Cp1251.h"

QString ReceivedText(const void* buffer) {
    const char* bytes = static_cast<const char*>(buffer);
    QString text =
        QString::fromStdString(Cp1251ToUtf8(std::string_view(bytes, std::strlen(bytes))));
    // CR LF goes first; otherwise the next replacement would make two breaks of it.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}
