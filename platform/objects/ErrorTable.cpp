// Error codes: their texts and the errno mapping, generated from one table.
#include "platform/objects/ErrorTable.h"

#include <cerrno>
#include <initializer_list>

namespace platform {
namespace {

struct Row {
    DWORD code;
    const char* text;
    std::initializer_list<int> errnos;
};

// The leading 0 keeps a row without errno values well-formed; it never matches
// because errno 0 is not an error.
#define ERROR_ROW(code, text, ...) Row{code, text, {0, ##__VA_ARGS__}},
const Row kRows[] = {
#include "platform/objects/ErrorTable.def"
};
#undef ERROR_ROW

thread_local DWORD tLastError = ERROR_SUCCESS;

}  // namespace

DWORD errnoToError(int errnoValue) {
    if (errnoValue == 0) return ERROR_SUCCESS;
    for (const Row& row : kRows) {
        for (int value : row.errnos) {
            if (value == errnoValue) return row.code;
        }
    }
    return ERROR_GEN_FAILURE;
}

DWORD setLastErrorFromErrno() {
    DWORD code = errnoToError(errno);
    SetLastError(code);
    return code;
}

const char* errorText(DWORD code) {
    for (const Row& row : kRows) {
        if (row.code == code) return row.text;
    }
    return nullptr;
}

}  // namespace platform

DWORD GetLastError() { return platform::tLastError; }
void SetLastError(DWORD code) { platform::tLastError = code; }

DWORD ErrorFromErrno(int errnoValue) { return platform::errnoToError(errnoValue); }
