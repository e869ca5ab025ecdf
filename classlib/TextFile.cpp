// The buffered text output file. Errors are reported with the numbers the
// class library uses: the platform's code for the failed operation, with the
// refinements below, or 103 when the file is not open.
#include "classlib/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "classlib/SysUtils.h"
#include "classlib/TextFileWrite.h"
#include "platform/Win32Internal.h"

namespace {

constexpr int kNotOpen = 103;
// ERROR_BROKEN_PIPE: what writing to a pipe with no reader gives.
constexpr int kPipeWithoutReader = 109;
constexpr int kDiskFull = 101;
constexpr int kInvalidFilename = 3;
// The longest name the class library's file record holds.
constexpr size_t kMaxName = 259;

bool ParentExists(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) return true;  // the current directory
    const std::string parent = slash == 0 ? "/" : name.substr(0, slash);
    struct stat info {};
    return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The number for a failed creation: a missing folder, a name that is too long
// or that loops is an invalid filename; a missing file (with its folder
// present) is "File not found"; the rest is the platform's code.
int CreateError(int errnoValue, const std::string& name) {
    const DWORD code = ErrorFromErrno(errnoValue);
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return ParentExists(name) ? ERROR_FILE_NOT_FOUND : kInvalidFilename;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BAD_PATHNAME:
            return kInvalidFilename;
        default:
            return static_cast<int>(code);
    }
}

// The number for a failed write: no space left is "Disk full".
int WriteError(int errnoValue) {
    const DWORD code = ErrorFromErrno(errnoValue);
    return code == ERROR_DISK_FULL ? kDiskFull : static_cast<int>(code);
}

}  // namespace

TTextFile::~TTextFile() {
    if (!IsOpen()) return;
    try {
        Close();
    } catch (const EInOutError&) {
        // A destructor has no one to report to; the bytes that did not get
        // out are lost with the file.
    }
}

void TTextFile::Assign(const std::string& name) { FName = name; }

void TTextFile::Rewrite() {
    if (IsOpen()) {
        // Creating anew while open: the open file is closed first, with its
        // buffer written out as far as the system takes it.
        try {
            Close();
        } catch (const EInOutError&) {
        }
    }
    if (FName.size() > kMaxName) throw EInOutError(kInvalidFilename);
    // Not made the controlling terminal when the name is a terminal device.
    // Opened without waiting: a FIFO that no one reads would otherwise hold
    // the caller in open() for as long as no reader comes.
    const int fd = ::open(FName.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        const int error = errno;
        struct stat named {};
        if (error == ENXIO && ::stat(FName.c_str(), &named) == 0 && S_ISFIFO(named.st_mode)) {
            throw EInOutError(kPipeWithoutReader);
        }
        throw EInOutError(CreateError(error, FName));
    }
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    FBounded = known && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
    // A pipe or a character device stays without waits: it is written within
    // a limit. A disk file is written with waits, as it always was.
    if (!FBounded) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    FFd = fd;
    FUsed = 0;
    FDropping = false;
    FStalled = false;
    FLineStart = true;
    FLastOut = '\n';
    FDroppedLines = 0;
}

void TTextFile::Write(const char* text) {
    if (!IsOpen()) throw EInOutError(kNotOpen);
    for (const char* p = text; p && *p && !FDropping; ++p) Put(*p);
}

void TTextFile::WriteLn() {
    if (!IsOpen()) throw EInOutError(kNotOpen);
    if (!FDropping && Put('\r') && Put('\n') && FBounded) Flush();
    // A whole line went out: the next one is waited for again.
    if (FBounded && !FDropping) FStalled = false;
    FDropping = false;  // the next line is tried afresh
    FLineStart = true;
}

bool TTextFile::Put(char c) {
    if (FUsed == Capacity()) {
        Flush();
        if (FDropping) return false;
    }
    FBuffer[FUsed++] = c;
    return true;
}

void TTextFile::Close() {
    if (!IsOpen()) throw EInOutError(kNotOpen);
    int error = 0;
    try {
        Flush();
    } catch (const EInOutError& e) {
        error = e.ErrorCode;
    }
    ::close(FFd);
    FFd = -1;
    FUsed = 0;
    if (error) throw EInOutError(error);
}

void TTextFile::Flush() {
    // The buffer's bytes are gone whatever happens: later lines start afresh.
    const size_t used = std::exchange(FUsed, 0);
    if (used == 0) return;
    if (FBounded) {
        FlushBounded(used);
        return;
    }
    const classlib_internal::TWriteOutcome outcome =
        classlib_internal::WriteWaiting(FFd, FBuffer, used);
    if (outcome.error) throw EInOutError(WriteError(outcome.error));
}

void TTextFile::FlushBounded(size_t used) {
    // Not waited for at all while the last line was dropped.
    int limitMs = FStalled ? 0 : kPipeWriteLimitMs;
    if (FLineStart && FLastOut != '\n') {
        // The ending of a cut line and this line share the limit.
        const auto start = std::chrono::steady_clock::now();
        if (!EndCutLine(limitMs)) {
            DropLine();
            return;
        }
        const auto spentMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        limitMs = static_cast<int>(std::max<long long>(limitMs - spentMs, 0));
    }
    FLineStart = false;
    const classlib_internal::TWriteOutcome outcome =
        classlib_internal::WriteWithin(FFd, FBuffer, used, limitMs);
    if (outcome.written > 0) FLastOut = FBuffer[outcome.written - 1];
    if (outcome.error) throw EInOutError(WriteError(outcome.error));
    if (outcome.written == used) return;
    DropLine();
}

bool TTextFile::EndCutLine(int limitMs) {
    const char* ending = FLastOut == '\r' ? "\n" : "\r\n";
    const size_t size = FLastOut == '\r' ? 1 : 2;
    const classlib_internal::TWriteOutcome outcome =
        classlib_internal::WriteWithin(FFd, ending, size, limitMs);
    if (outcome.written > 0) FLastOut = ending[outcome.written - 1];
    if (outcome.error) throw EInOutError(WriteError(outcome.error));
    return outcome.written == size;
}

void TTextFile::DropLine() {
    // The reader is not taking it: the rest of the line is dropped, not
    // waited for, and the line counts once however long it is.
    FDropping = true;
    FStalled = true;
    ++FDroppedLines;
}
