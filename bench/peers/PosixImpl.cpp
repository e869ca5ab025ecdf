// The physical limit of this machine: the slave opened with open(2), put in
// raw mode with termios, and served from one poll(2) loop on the owner's
// thread (common/PollLoopImpl.h).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/BenchMain.h"
#include "common/PollLoopImpl.h"

namespace {

class PosixImpl : public bench::PollLoopImpl {
  public:
    std::string name() const override { return "posix"; }

    std::unique_ptr<bench::Port> open(const std::string& path, int,
                                      bench::Receiver receiver) override {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::perror(path.c_str());
            return nullptr;
        }
        termios settings{};
        ::ioctl(fd, TIOCEXCL);
        if (::tcgetattr(fd, &settings) != 0) {
            std::perror("tcgetattr");
            ::close(fd);
            return nullptr;
        }
        ::cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        ::cfsetspeed(&settings, B115200);
        if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
            std::perror("tcsetattr");
            ::close(fd);
            return nullptr;
        }
        return adopt(fd, false, std::move(receiver));
    }
};

}  // namespace

int main(int argc, char** argv) {
    PosixImpl impl;
    return bench::BenchMain(argc, argv, impl);
}
