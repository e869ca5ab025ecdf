// CreateFileA: device names, exclusive opening, and the choice between a
// serial device and a plain file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/network/NetworkBackend.h"
#include "platform/objects/ErrorTable.h"
#include "platform/serial/DeviceNames.h"
#include "platform/serial/DeviceOpeners.h"
#include "platform/serial/PlainFile.h"
#include "platform/serial/SerialDevice.h"
#include "platform/terminal/TerminalBackend.h"

namespace platform {
namespace {

struct Openers {
    std::mutex lock;
    std::vector<DeviceOpener> list;
};

Openers& openers() {
    static Openers* o = new Openers;  // may be used from static constructors of tests
    return *o;
}

int openFlags(DWORD access, DWORD disposition, bool& valid) {
    valid = true;
    int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const bool reading = (access & GENERIC_READ) != 0;
    const bool writing = (access & GENERIC_WRITE) != 0;
    flags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    switch (disposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            break;
        default:
            valid = false;
    }
    return flags;
}

// An open descriptor until it is handed on.
class FdGuard {
  public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

HANDLE fail(DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

HANDLE registerDevice(const std::shared_ptr<SerialDevice>& device) {
    if (!device) return INVALID_HANDLE_VALUE;
    HANDLE handle = registerHandle(device);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

}  // namespace

void addDeviceOpener(DeviceOpener opener) {
    Openers& o = openers();
    std::lock_guard guard(o.lock);
    o.list.push_back(opener);
}

}  // namespace platform

using namespace platform;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    if (!name || !*name) return fail(name ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER);
    const bool overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;

    std::vector<DeviceOpener> known;
    {
        Openers& o = openers();
        std::lock_guard guard(o.lock);
        known = o.list;
    }
    // A port on another machine, by its URL-like name.
    {
        DWORD error = ERROR_SUCCESS;
        auto backend = openNetworkDevice(name, &error);
        if (backend) return registerDevice(SerialDevice::start(std::move(backend), overlapped));
        if (error != ERROR_SUCCESS) return fail(error);
    }
    for (DeviceOpener opener : known) {
        DWORD error = ERROR_SUCCESS;
        auto backend = opener(OpenRequest{name, access, shareMode, overlapped}, &error);
        if (backend) return registerDevice(SerialDevice::start(std::move(backend), overlapped));
        if (error != ERROR_SUCCESS) return fail(error);
    }

    bool valid = false;
    const int flags = openFlags(access, creationDisposition, valid);
    if (!valid) return fail(ERROR_INVALID_PARAMETER);
    const std::string path = devicePath(name);
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    FdGuard fd(::open(path.c_str(), flags, 0666));
    if (fd.get() < 0) {
        setLastErrorFromErrno();
        return INVALID_HANDLE_VALUE;
    }
    // Share mode 0 is exclusive against every other opener, in this process
    // or another: an flock on the open file (root passes TIOCEXCL, not this).
    // Other share modes take a shared lock, so an exclusive opener is refused
    // while they hold the file.
    const bool exclusive = shareMode == 0;
    if (::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return fail(ERROR_ACCESS_DENIED);
        setLastErrorFromErrno();
        return INVALID_HANDLE_VALUE;
    }

    if (::isatty(fd.get())) {
        // TIOCEXCL also keeps out openers that do not take the flock.
        const bool excl = exclusive && ::ioctl(fd.get(), TIOCEXCL) == 0;
        auto backend = std::make_unique<TerminalBackend>(fd.release(), excl);
        if (const DWORD error = backend->setUp()) return fail(error);
        return registerDevice(SerialDevice::start(std::move(backend), overlapped));
    }

    // Not a terminal: reads and writes block as for any file.
    const int current = ::fcntl(fd.get(), F_GETFL);
    if (current >= 0) ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK);
    HANDLE handle = registerHandle(makePlainFile(fd.release()));
    const bool reported =
        creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
    SetLastError(reported && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}
