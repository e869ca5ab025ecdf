// The system's texts of error codes, as a message shows them.
#include "classlib/SysUtils.h"
#include "platform/Win32Internal.h"

std::string SysErrorMessage(DWORD code) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    // A text ends in a full stop and CR LF; a message goes on after it.
    while (!message.empty() &&
           (static_cast<unsigned char>(message.back()) <= ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}
