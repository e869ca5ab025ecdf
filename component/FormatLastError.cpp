// System texts for error codes, in English (United States).
#include "component/FormatLastError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Copies `text` with its terminating zero into `destination`, cut to fit.
void CopyCut(char* destination, size_t size, const char* text) {
    if (size == 0) return;
    const size_t length = std::min(std::strlen(text), size - 1);
    std::memcpy(destination, text, length);
    destination[length] = '\0';
}

}  // namespace

char* FormatLastError(DWORD code, char* buffer, DWORD size) {
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM;
    char* allocated = nullptr;
    LPSTR destination = buffer;
    if (!buffer) {
        flags |= FORMAT_MESSAGE_ALLOCATE_BUFFER;
        size = 1;  // the least that the system is to allocate
        destination = reinterpret_cast<LPSTR>(&allocated);
    }
    const DWORD language = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    if (FormatMessageA(flags, nullptr, code, language, destination, size, nullptr) != 0) {
        return buffer ? buffer : allocated;
    }
    const DWORD reason = GetLastError();

    char* result = buffer;
    size_t room = size;
    if (!buffer) {
        if (allocated) LocalFree(allocated);
        result = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, 4096));
        if (!result) {
            OutputDebugStringA("Out of memory trying to FormatLastError");
            return nullptr;
        }
        room = 4096;
    } else if (size == 0) {
        return nullptr;  // not even the terminating zero fits
    }
    // Composed as plain text: nothing in it is a format directive later on.
    char text[128];
    std::snprintf(text, sizeof text,
                  "FormatMessage failed on error %u for the following reason: %u",
                  static_cast<unsigned>(code), static_cast<unsigned>(reason));
    CopyCut(result, room, text);
    return result;
}
