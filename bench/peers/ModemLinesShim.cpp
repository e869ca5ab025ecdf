// libserialport reads and sets the modem lines (DTR, RTS, CTS ...) when it
// opens and configures a port, and refuses a device without them. A
// pseudo-terminal has none: its driver answers ENOTTY. This program's own
// ioctl() is found before the C library's by the libraries it loads, and
// answers those requests as for a line with every modem line off; every other
// request, and every device that has modem lines, goes to the kernel as is.
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    const long result = ::syscall(SYS_ioctl, fd, request, argument);
    if (result == -1 && errno == ENOTTY) {
        if (request == TIOCMGET) {
            *static_cast<int*>(argument) = 0;
            return 0;
        }
        if (request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) return 0;
    }
    return static_cast<int>(result);
}
