// The buffered text output file. Errors are reported with the numbers the
// class library uses: the platform's code for the failed operation, with the
// refinements below, or 103 when the file is not open.
#include "classlib/TextFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "classlib/SysUtils.h"
#include "platform/detail/Errors.h"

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
    const DWORD code = platform::errnoToError(errnoValue);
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
    const DWORD code = platform::errnoToError(errnoValue);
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
    FCharDevice = known && S_ISCHR(info.st_mode);
    FPipe = known && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
    if (!FPipe) {
        // Everything else is written with waits, as it always was.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    FFd = fd;
    FUsed = 0;
    FDropping = false;
    FStalled = false;
    FDroppedLines = 0;
}

void TTextFile::Write(const char* text) {
    if (!IsOpen()) throw EInOutError(kNotOpen);
    if (FDropping) return;
    for (const char* p = text; p && *p; ++p) {
        if (FUsed == kBufferSize) Flush();
        FBuffer[FUsed++] = *p;
    }
}

void TTextFile::WriteLn() {
    if (!IsOpen()) throw EInOutError(kNotOpen);
    if (FDropping) {
        FDropping = false;  // the next line is tried afresh
        return;
    }
    for (char c : {'\r', '\n'}) {
        if (FUsed == kBufferSize) Flush();
        if (FDropping) {
            FDropping = false;
            return;
        }
        FBuffer[FUsed++] = c;
    }
    if (FCharDevice || FPipe) Flush();
    if (FPipe && !FDropping) FStalled = false;  // a whole line went out
    FDropping = false;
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
    if (FPipe) {
        FlushPipe();
        return;
    }
    size_t done = 0;
    while (done < FUsed) {
        const ssize_t n = ::write(FFd, FBuffer + done, FUsed - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            FUsed = 0;  // the buffer's bytes are lost; later lines start afresh
            throw EInOutError(WriteError(error));
        }
        if (n == 0) {  // the system takes no more: as full as a disk can be
            FUsed = 0;
            throw EInOutError(kDiskFull);
        }
        done += static_cast<size_t>(n);
    }
    FUsed = 0;
}

void TTextFile::FlushPipe() {
    size_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    while (done < FUsed) {
        const ssize_t n = ::write(FFd, FBuffer + done, FUsed - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            FUsed = 0;
            throw EInOutError(WriteError(error));
        }
        // Full: wait for room within the limit (not at all while stalled).
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        const long long left = FStalled ? 0 : kPipeWriteLimitMs - spent;
        if (left > 0) {
            pollfd room{FFd, POLLOUT, 0};
            const int ready = ::poll(&room, 1, static_cast<int>(left));
            if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
        }
        // The reader is not taking it: the line is dropped, not waited for.
        FUsed = 0;
        FDropping = true;
        FStalled = true;
        ++FDroppedLines;
        return;
    }
    FUsed = 0;
}
