// A second, independent RFC 2217 server: pyserial's own server side
// (serial.rfc2217.PortManager) over its loop:// device, which sends back what
// it is sent. The component streams every byte value through it and back,
// sets its speed, and switches DTR and RTS on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "remote/RemotePattern.h"
#include "support/ChildProcess.h"
#include "support/PortOwner.h"
#include "support/Pump.h"
#include "support/ThirdParty.h"

namespace {

using namespace testsupport;

std::string ScriptPath() {
    const std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/pyserial_rfc2217_server.py";
}

// The script's port, from its first line.
uint16_t ListeningPort(ChildProcess& server) {
    if (!server.WaitStdoutContains("\n", static_cast<int>(kLimitMs))) return 0;
    const std::string& out = server.Out();
    if (!out.starts_with("port ")) return 0;
    return static_cast<uint16_t>(std::stoi(out.substr(5)));
}

TEST(PyserialServer, StreamsEveryByteBackAndTakesTheSpeedDtrAndRts) {
    if (!HavePythonSerial())
        GTEST_SKIP() << "python3-serial is missing: bash scripts/setup installs it";
    ChildProcess server(Program({"/usr/bin/python3", ScriptPath()}));
    const uint16_t port = ListeningPort(server);
    ASSERT_NE(port, 0) << server.Out() << server.Err();
    {
        PortOwner owner("rfc2217://127.0.0.1:" + std::to_string(port));
        owner.Comm.SetBaudRate(57600);
        owner.Comm.SetDTR(true);
        owner.Comm.SetRTS(true);
        remotetest::PatternCheck back(21);
        owner.Comm.SetOnReceiveData([&](TObject*, void* buffer, uint16_t length) {
            back.Take(static_cast<const uint8_t*>(buffer), length);
        });
        bool opened = false;
        std::string failure;
        try {
            opened = owner.Comm.OpenPort();
        } catch (const ECommsError& e) {
            failure = e.Message();
        }
        ASSERT_TRUE(opened) << failure << "\n" << (server.WaitExit(1000), server.Err());
        EXPECT_TRUE(
            server.WaitStdoutContains("baud=57600 dtr=1 rts=1\n", static_cast<int>(kLimitMs)))
            << server.Out() << server.Err();

        // A quarter of a MiB, a piece at a time as the echo comes back.
        constexpr uint64_t kTotal = 256u << 10;
        constexpr size_t kPiece = 4096;
        std::vector<uint8_t> piece(kPiece);
        for (uint64_t sent = 0; sent < kTotal; sent += kPiece) {
            for (size_t i = 0; i < kPiece; ++i) piece[i] = remotetest::PatternByte(sent + i, 21);
            ASSERT_TRUE(owner.Comm.SendData(piece.data(), static_cast<uint16_t>(kPiece)));
            ASSERT_TRUE(PumpUntil([&] { return back.Taken() >= sent + kPiece; }))
                << back.Taken() << " of " << sent + kPiece << "\n"
                << server.Err();
        }
        EXPECT_EQ(back.Taken(), kTotal);
        EXPECT_EQ(back.FirstWrong(), -1);

        owner.Comm.SetDTR(false);
        EXPECT_TRUE(
            server.WaitStdoutContains("baud=57600 dtr=0 rts=1\n", static_cast<int>(kLimitMs)))
            << server.Out();
        owner.Comm.SetRTS(false);
        EXPECT_TRUE(
            server.WaitStdoutContains("baud=57600 dtr=0 rts=0\n", static_cast<int>(kLimitMs)))
            << server.Out();
        owner.Comm.ClosePort();
        PumpPending();
        EXPECT_EQ(owner.Hangups, 0);
    }
    EXPECT_EQ(server.WaitExit(static_cast<int>(kLimitMs)), 0) << server.Err();
}

}  // namespace
