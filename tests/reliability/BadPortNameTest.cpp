// Port names that name no usable serial device: each gives the refusal the
// component documents ("Ошибка открытия порта" when nothing can be opened,
// "Неверный указатель. " when what opens is no character device), keeps
// nothing, and a good opening afterwards works and leaves nothing behind.
// Two names do open: /dev/null, a character device that is no serial port,
// and a name with a newline in it, which the system takes as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/Figures.h"
#include "support/LogTap.h"
#include "support/PortFixture.h"
#include "support/Pump.h"
#include "support/WorkerLines.h"

namespace {

using comm32_internal::TestAccess;
using testsupport::kNotADevice;
using testsupport::kOpenFailed;

class BadPortName : public testsupport::PortTest {
  protected:
    // One line each way on the component's pty; both must arrive as sent.
    void ExpectTrafficBothWays(TComm32& comm) {
        std::string received;
        comm.SetOnReceiveData([&](TObject*, void* Buffer, uint16_t BufferLength) {
            received.append(static_cast<const char*>(Buffer), BufferLength);
        });
        const std::string out("out\0line\r\n", 10);
        ASSERT_TRUE(comm.SendData(out.data(), static_cast<uint16_t>(out.size())));
        EXPECT_EQ(pty_.Read(out.size()), out);
        const std::string in("in\xFFline\r\n", 9);
        ASSERT_EQ(::write(pty_.Master(), in.data(), in.size()), static_cast<ssize_t>(in.size()));
        EXPECT_TRUE(testsupport::PumpUntil([&] { return received.size() >= in.size(); }));
        EXPECT_EQ(received, in);
    }
};

struct RefusedName {
    const char* label;
    // The name, made in the test's folder where it needs one.
    std::function<std::string(const std::string& folder)> make;
    const std::string* message;
};

class RefusedPortName : public BadPortName, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(RefusedPortName, IsRefusedAsDocumentedAndAGoodOpeningStillWorks) {
    const RefusedName& c = GetParam();
    const std::string name = c.make(dir_.Path());
    TComm32 comm(nullptr);
    Configure(comm, "trace.log");
    comm.SetCommPort(name);
    // Twice: a refusal keeps nothing, not even on a second try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            comm.OpenPort();
            ADD_FAILURE() << "nothing raised";
        } catch (const ECommsError& e) {
            EXPECT_EQ(e.Message(), *c.message);
        }
        EXPECT_EQ(TestAccess::CommHandle(comm), nullptr);
        EXPECT_EQ(TestAccess::ReadThread(comm), nullptr);
        EXPECT_EQ(TestAccess::WriteThread(comm), nullptr);
    }
    // The trace log the refused openings made is used again, then closed.
    comm.SetCommPort(pty_.SlavePath());
    ASSERT_TRUE(comm.OpenPort());
    ExpectTrafficBothWays(comm);
    comm.ClosePort();
    testsupport::PumpPending();
}

std::string Repeated(const std::string& start, char c, size_t length) {
    return start + std::string(length - start.size(), c);
}

const RefusedName kRefusedNames[] = {
    {"Empty", [](const std::string&) { return std::string(); }, &kOpenFailed},
    {"ThreeHundredCharacterPath",
     [](const std::string& folder) { return Repeated(folder + "/", 'p', 300); }, &kOpenFailed},
    {"ThreeHundredCharacterComName", [](const std::string&) { return Repeated("COM", '9', 300); },
     &kOpenFailed},
    {"ThreeHundredCharacterDeviceNamespaceName",
     [](const std::string&) { return Repeated("\\\\.\\COM", '7', 300); }, &kOpenFailed},
    {"ComZero", [](const std::string&) { return std::string("COM0"); }, &kOpenFailed},
    {"Directory", [](const std::string& folder) { return folder; }, &kOpenFailed},
    {"MissingNameWithANewline", [](const std::string& folder) { return folder + "/no such\nport"; },
     &kOpenFailed},
    {"Fifo",
     [](const std::string& folder) {
         const std::string fifo = folder + "/fifo";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
     },
     &kNotADevice},
};

INSTANTIATE_TEST_SUITE_P(Table, RefusedPortName, ::testing::ValuesIn(kRefusedNames),
                         [](const auto& info) { return std::string(info.param.label); });

// /dev/null is a character device, so the opening goes through; it is no
// serial port, so the read thread's first device call fails and it asks to
// hang up, while what is sent is written into nothing.
TEST_F(BadPortName, DevNullOpensThenTheReadThreadAsksToHangUpAndWritesVanish) {
    testsupport::LogTap tap;  // to see the write thread at work
    TComm32 comm(nullptr);
    Configure(comm);
    comm.SetCommsLogFileName(tap.Path());
    comm.SetCommPort("/dev/null");
    int hangups = 0;
    comm.SetOnRequestHangup([&](TObject*) { ++hangups; });
    ASSERT_TRUE(comm.OpenPort());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return hangups > 0; }));
    ASSERT_TRUE(comm.SendData("into nothing\r\n", 14));
    ASSERT_GE(tap.WaitForLine("Writing to comm port"), 0);
    comm.ClosePort();
    ASSERT_GE(tap.WaitForLine("Write thread shutting down"), 0);
    testsupport::PumpPending();
    EXPECT_EQ(hangups, 1);
    const auto lines = tap.Lines();
    std::string why;
    EXPECT_TRUE(testsupport::StartWith(
        testsupport::ReadThreadLines(lines),
        {"Unable to SetCommMask: GetLastError returned: \"The handle is invalid.",
         "Read thread shutting down"},
        &why))
        << why;
    EXPECT_EQ(testsupport::WriteThreadLines(lines),
              (std::vector<std::string>{"Writing to comm port", "Write thread shutting down"}));
}

// The name reaches the system as it is, newline and all: here it is a link to
// the test's pty, which then works as any port.
TEST_F(BadPortName, ANameWithANewlineIsPassedOnUnchanged) {
    const std::string link = dir_.File("port\nwith a newline");
    ASSERT_EQ(::symlink(pty_.SlavePath().c_str(), link.c_str()), 0);
    TComm32 comm(nullptr);
    Configure(comm);
    comm.SetCommPort(link);
    ASSERT_TRUE(comm.OpenPort());
    ExpectTrafficBothWays(comm);
    comm.ClosePort();
    testsupport::PumpPending();
}

}  // namespace
