// libserialport with a thread that waits for data: each port has a reader
// thread in sp_blocking_read_next (reads of up to 2048 bytes), which runs the
// receiver; the owner sends with sp_blocking_write and waits on a condition
// variable.
//
// Two things make libserialport and a pseudo-terminal meet:
// - Its port lookup takes only names under /dev/ that the kernel lists in
//   /sys/class/tty, which a pty slave is not; the port is named through a
//   symbolic link instead, by a path that leads to that link both from /dev/
//   and from /sys/class/tty/. Its modem-line calls are answered by
//   ModemLinesShim.cpp.
// - A blocking read without a time limit never returns once the far side has
//   hung up (the library retries a read that gives 0 bytes), so a reader
//   reads with a limit of one second and looks at a stop flag in between.
#include <libserialport.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/BenchMain.h"
#include "common/Impl.h"

namespace {

constexpr size_t kReadSize = 2048;
constexpr unsigned kReadLimitMs = 1000;

class SerialportPort : public bench::Port {
  public:
    explicit SerialportPort(bench::Receiver receiver) : receiver_(std::move(receiver)) {}
    ~SerialportPort() override { close(); }

    bool open(const std::string& path) {
        if (sp_get_port_by_name(path.c_str(), &port_) != SP_OK ||
            sp_open(port_, SP_MODE_READ_WRITE) != SP_OK ||
            sp_set_baudrate(port_, 115200) != SP_OK || sp_set_bits(port_, 8) != SP_OK ||
            sp_set_parity(port_, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(port_, 1) != SP_OK ||
            sp_set_flowcontrol(port_, SP_FLOWCONTROL_NONE) != SP_OK) {
            char* message = sp_last_error_message();
            std::fprintf(stderr, "libserialport: %s\n", message);
            sp_free_error_message(message);
            return false;
        }
        open_ = true;
        reader_ = std::thread([this] { read(); });
        return true;
    }

    bool send(const uint8_t* data, size_t size) override {
        return open_ && sp_blocking_write(port_, data, size, 0) == static_cast<int>(size);
    }

    void close() override {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (open_) sp_close(port_);
        open_ = false;
        if (port_) sp_free_port(port_);
        port_ = nullptr;
    }

  private:
    void read() {
        uint8_t buffer[kReadSize];
        while (!stop_) {
            const int n = sp_blocking_read_next(port_, buffer, sizeof buffer, kReadLimitMs);
            if (n < 0) return;
            if (n > 0) receiver_(buffer, static_cast<size_t>(n));
        }
    }

    bench::Receiver receiver_;
    sp_port* port_ = nullptr;
    bool open_ = false;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

class SerialportImpl : public bench::Impl {
  public:
    SerialportImpl() {
        char folder[] = "/tmp/bench-libserialport-XXXXXX";
        if (::mkdtemp(folder)) links_ = folder;
    }
    ~SerialportImpl() override {
        for (int i = 0; i < count_; ++i) ::unlink(linkPath(i).c_str());
        if (!links_.empty()) ::rmdir(links_.c_str());
    }

    std::string name() const override { return "libserialport"; }

    std::unique_ptr<bench::Port> open(const std::string& path, int,
                                      bench::Receiver receiver) override {
        const std::string link = linkPath(count_++);
        if (links_.empty() || ::symlink(path.c_str(), link.c_str()) != 0) {
            std::perror("symlink");
            return nullptr;
        }
        // /dev/.. and /sys/class/tty/../../.. are both the root folder.
        auto port = std::make_unique<SerialportPort>(std::move(receiver));
        if (!port->open("/dev/../../.." + link)) return nullptr;
        return port;
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, done);
    }

    void wake() override { receiverChanged(); }
    void receiverChanged() override {
        // Taking the lock orders the change before a waiter's next look.
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

  private:
    std::string linkPath(int i) const { return links_ + "/port" + std::to_string(i); }

    std::string links_;
    int count_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace

int main(int argc, char** argv) {
    SerialportImpl impl;
    return bench::BenchMain(argc, argv, impl);
}
