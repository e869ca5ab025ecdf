// Boost.Asio serial_port on one io_context run by the owner's thread:
// async_read_some of 2048 bytes, re-armed from its handler; sends queued and
// written one after another with async_write.
// Boost 1.74 uses std::exchange without including <utility>.
#include <utility>
// clang-format off: the header above must come first
#include <boost/asio.hpp>
// clang-format on
#include <cstdio>
#include <deque>
#include <vector>

#include "common/BenchMain.h"
#include "common/Impl.h"

namespace {

namespace asio = boost::asio;
constexpr size_t kReadSize = 2048;

class AsioPort : public bench::Port {
  public:
    AsioPort(asio::io_context& io, bench::Receiver receiver)
        : serial_(io), receiver_(std::move(receiver)) {}

    // Each step runs only while `error` is clear, so the message printed belongs to the first
    // failure. The first read is armed here, but its handler cannot run until the owner runs the
    // io_context.
    bool open(const std::string& path) {
        boost::system::error_code error;
        serial_.open(path, error);
        if (!error) serial_.set_option(asio::serial_port::baud_rate(115200), error);
        if (!error) serial_.set_option(asio::serial_port::character_size(8), error);
        if (!error) {
            serial_.set_option(
                asio::serial_port::flow_control(asio::serial_port::flow_control::none), error);
        }
        if (!error)
            serial_.set_option(asio::serial_port::parity(asio::serial_port::parity::none), error);
        if (!error) {
            serial_.set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one),
                               error);
        }
        if (error) {
            std::fprintf(stderr, "serial_port: %s\n", error.message().c_str());
            return false;
        }
        readNext();
        return true;
    }

    bool send(const uint8_t* data, size_t size) override {
        if (!serial_.is_open()) return false;
        // The bytes are copied, so the caller may reuse its block at once. Only a send that finds
        // the queue empty starts a write; otherwise the handler of the write under way takes the
        // next block. True means queued, not written.
        outgoing_.emplace_back(data, data + size);
        if (outgoing_.size() == 1) writeNext();
        return true;
    }

    void close() override {
        // Closing cancels the outstanding read and write. Their handlers still run later, with an
        // error, and return before they use any member.
        boost::system::error_code ignored;
        serial_.close(ignored);
    }

  private:
    // The next read is armed only after the receiver returns, so buffer_ is not overwritten while
    // it is being looked at. The first error ends the chain.
    void readNext() {
        serial_.async_read_some(asio::buffer(buffer_),
                                [this](const boost::system::error_code& error, size_t n) {
                                    if (error) return;
                                    receiver_(buffer_, n);
                                    readNext();
                                });
    }

    // The block stays at the front until async_write has written all of it, since the operation
    // refers to its bytes and does not copy them. Sends may append meanwhile: emplace_back on a
    // deque leaves references to its elements valid.
    void writeNext() {
        asio::async_write(serial_, asio::buffer(outgoing_.front()),
                          [this](const boost::system::error_code& error, size_t) {
                              if (error) return;
                              outgoing_.pop_front();
                              if (!outgoing_.empty()) writeNext();
                          });
    }

    asio::serial_port serial_;
    bench::Receiver receiver_;
    uint8_t buffer_[kReadSize];
    std::deque<std::vector<uint8_t>> outgoing_;
};

class AsioImpl : public bench::Impl {
  public:
    // Without the guard the io_context would stop when it ran out of work, and run_one would then
    // return at once without running later handlers until a restart.
    AsioImpl() : guard_(asio::make_work_guard(io_)) {}

    std::string name() const override { return "asio"; }

    std::unique_ptr<bench::Port> open(const std::string& path, int,
                                      bench::Receiver receiver) override {
        auto port = std::make_unique<AsioPort>(io_, std::move(receiver));
        if (!port->open(path)) return nullptr;
        return port;
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        // The limit is a timer of the loop, so the loop wakes only for work and for it.
        asio::steady_timer timer(io_, limit);
        // `finished` says that the timer's handler has run, `expired` that it ran because the
        // limit passed and not because of the cancel below.
        bool expired = false;
        bool finished = false;
        timer.async_wait([&](const boost::system::error_code& error) {
            finished = true;
            expired = !error;
        });
        while (!done() && !expired) io_.run_one();
        if (!finished) {
            // Cancelling only queues the handler, with an error; it still has to be run.
            timer.cancel();
            while (!finished) io_.run_one();  // its handler refers to this frame
        }
        // Asked again, since handlers run while the timer was drained may have met the condition.
        return done();
    }

    void wake() override {
        // An empty handler is enough to make a blocked run_one return, after which runUntil looks
        // at its condition again. Posting is allowed from any thread.
        asio::post(io_, [] {});
    }

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

}  // namespace

int main(int argc, char** argv) {
    AsioImpl impl;
    return bench::BenchMain(argc, argv, impl);
}
