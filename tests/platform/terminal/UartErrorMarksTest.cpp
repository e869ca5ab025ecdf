// The UART error path of the terminal backend, end to end on a real
// pseudo-terminal: a stand-in for a UART's driver supplies the error counters
// (so the backend turns in-band marking on, as it does on a real UART), the
// far side writes the bytes with their marks as the terminal layer would
// deliver them, and the owner of a TComm32 gets the data without the marks and
// one line-error report per error, with its text.
#include <gtest/gtest.h>
#include <termios.h>

#include <mutex>
#include <string>
#include <vector>

#include "component/Comm32.h"
#include "platform/serial/LineErrorSource.h"
#include "support/PortOwner.h"
#include "support/Pty.h"
#include "support/Pump.h"

namespace {

using platform::LineCounters;

// Counters a test raises, as a UART's driver would on each error.
class TestCounters final : public platform::LineErrorSource {
  public:
    bool readCounters(int, LineCounters& counters) override {
        std::lock_guard guard(lock_);
        ++reads_;
        counters = now_;
        return true;
    }
    void Raise(const LineCounters& by) {
        std::lock_guard guard(lock_);
        now_.frame += by.frame;
        now_.parity += by.parity;
        now_.overrun += by.overrun;
        now_.brk += by.brk;
        now_.bufOverrun += by.bufOverrun;
    }
    int Reads() {
        std::lock_guard guard(lock_);
        return reads_;
    }

  private:
    std::mutex lock_;
    LineCounters now_{};
    int reads_ = 0;
};

// Installs a source for the backends opened while it lives.
class SourceInForce {
  public:
    explicit SourceInForce(platform::LineErrorSource* source)
        : previous_(platform::setLineErrorSource(source)) {}
    ~SourceInForce() { platform::setLineErrorSource(previous_); }

  private:
    platform::LineErrorSource* previous_;
};

struct Row {
    const char* name;
    LineCounters rise;  // raised before the bytes are written
    std::string line;   // what the terminal layer delivers, marks included
    std::string data;   // what the owner gets as data
    std::vector<std::string> reports;
};

const std::string kMark("\xFF\x00", 2);

const Row kRows[] = {
    {"parity error on 'c'",
     {0, 1, 0, 0, 0},
     "ab" + kMark + "cde",
     "abcde",
     {"Comm Event: CE_RXPARITY, EvtMask = 4"}},
    {"framing error on 'x'",
     {1, 0, 0, 0, 0},
     "12" + kMark + "x3",
     "12x3",
     {"Comm Event: CE_FRAME, EvtMask = 8"}},
    {"a mark with no counter risen is taken as framing",
     {0, 0, 0, 0, 0},
     kMark + "q",
     "q",
     {"Comm Event: CE_FRAME, EvtMask = 8"}},
    {"a break: no character",
     {0, 0, 0, 1, 0},
     "br" + kMark + std::string(1, '\0') + "k",
     "brk",
     {"Comm Event: EV_ERR Unknown EvtMask, EvtMask = 16"}},
    {"an overrun, counted only",
     {0, 0, 1, 0, 0},
     "after overrun",
     "after overrun",
     {"Comm Event: CE_OVERRUN, EvtMask = 2"}},
    {"a buffer overrun, counted only",
     {0, 0, 0, 0, 1},
     "full",
     "full",
     {"Comm Event: EV_ERR Unknown EvtMask, EvtMask = 1"}},
    {"a doubled 0xFF is one data byte, no error",
     {0, 0, 0, 0, 0},
     std::string("x\xFF\xFFy", 4),
     std::string("x\xFFy", 3),
     {}},
};

TEST(UartErrorMarks, EachErrorReachesOnReceiveDataAsItsReportAndTheDataLosesItsMarks) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        TestCounters counters;
        SourceInForce inForce(&counters);
        testsupport::Pty pty;
        std::string data;
        std::vector<std::string> reports;
        {
            testsupport::PortOwner owner(pty.SlavePath());
            owner.Comm.SetOnReceiveData([&](TObject*, void* Buffer, uint16_t BufferLength) {
                const std::string chunk(static_cast<const char*>(Buffer), BufferLength);
                if (chunk.rfind("Comm Event: ", 0) == 0) {
                    reports.push_back(chunk);
                } else {
                    data += chunk;
                }
            });
            ASSERT_TRUE(owner.Comm.OpenPort());
            // The counters were there, so the backend asked the terminal layer
            // to mark errors in-band.
            termios t{};
            ASSERT_EQ(::tcgetattr(pty.Master(), &t), 0);
            EXPECT_TRUE(t.c_iflag & PARMRK);
            EXPECT_TRUE(t.c_iflag & INPCK);
            EXPECT_GE(counters.Reads(), 1);
            // A pseudo-terminal's layer would escape the far side's marks
            // (0xFF doubled) where a UART's driver flags a character as bad;
            // with PARMRK off, the marks written below reach the backend as a
            // UART's would.
            t.c_iflag &= ~PARMRK;
            ASSERT_EQ(::tcsetattr(pty.Master(), TCSANOW, &t), 0);

            counters.Raise(row.rise);
            ASSERT_TRUE(pty.WriteAll(row.line));
            ASSERT_TRUE(testsupport::PumpUntil([&] {
                return data.size() >= row.data.size() && reports.size() >= row.reports.size();
            })) << "data |"
                << data << "|, " << reports.size() << " reports";
            owner.Comm.ClosePort();
            testsupport::PumpPending();
            EXPECT_EQ(owner.Hangups, 0);
        }
        EXPECT_EQ(data, row.data);
        EXPECT_EQ(reports, row.reports);
    }
}

}  // namespace
