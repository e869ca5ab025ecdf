// The line controls on a device without modem lines: a pseudo-terminal
// refuses every one with ERROR_NOT_SUPPORTED (the kernel would take a break
// and do nothing), never silently, and the line goes on carrying bytes.
// The same calls on real drivers run in the QEMU guest (tests/drivers).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/DeviceTestKit.h"
#include "support/Pty.h"

using namespace testsupport;

namespace {

// Puts each line control behind a named lambda that reduces its own return convention to one bool,
// so a single loop can check the result and the last error alike. The first test runs that table
// on an open device, then checks that the event mask and the handle count are unchanged and that a
// write still reaches the master. The second does the same with wrong arguments and handles, each
// with its own expected error. Both loops clear the last error before a call, so a code left by an
// earlier row cannot pass for a new one.
struct Call {
    const char* name;
    std::function<bool(HANDLE device)> run;  // true when the call succeeded
};

// Only a place for the calls to write to: the table's lambdas capture nothing, and no test looks
// at the value.
DWORD gStatus = 0;
// The row with EV_ERR | EV_CTS mixes an event the device accepts with one it lacks: the whole mask
// must fail, not just the CTS part.
const Call kCalls[] = {
    {"EscapeCommFunction SETDTR", [](HANDLE d) { return EscapeCommFunction(d, SETDTR) != 0; }},
    {"EscapeCommFunction CLRDTR", [](HANDLE d) { return EscapeCommFunction(d, CLRDTR) != 0; }},
    {"EscapeCommFunction SETRTS", [](HANDLE d) { return EscapeCommFunction(d, SETRTS) != 0; }},
    {"EscapeCommFunction CLRRTS", [](HANDLE d) { return EscapeCommFunction(d, CLRRTS) != 0; }},
    {"EscapeCommFunction SETBREAK", [](HANDLE d) { return EscapeCommFunction(d, SETBREAK) != 0; }},
    {"EscapeCommFunction CLRBREAK", [](HANDLE d) { return EscapeCommFunction(d, CLRBREAK) != 0; }},
    {"SetCommBreak", [](HANDLE d) { return SetCommBreak(d) != 0; }},
    {"ClearCommBreak", [](HANDLE d) { return ClearCommBreak(d) != 0; }},
    {"GetCommModemStatus", [](HANDLE d) { return GetCommModemStatus(d, &gStatus) != 0; }},
    {"SetCommLowLatency", [](HANDLE d) { return SetCommLowLatency(d, TRUE) != 0; }},
    {"SetCommMask EV_CTS", [](HANDLE d) { return SetCommMask(d, EV_ERR | EV_CTS) != 0; }},
    {"SetCommMask EV_RLSD", [](HANDLE d) { return SetCommMask(d, EV_RLSD) != 0; }},
    {"WaitCommModemChange",
     [](HANDLE d) {
         // Never signalled, so the stop event cannot be what ends the wait.
         HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
         const DWORD result = WaitCommModemChange(d, MS_CTS_ON, stop, 0, &gStatus);
         // Kept across CloseHandle, which may set a last error of its own; the loop reads the code
         // only after the lambda has returned.
         const DWORD error = GetLastError();
         CloseHandle(stop);
         SetLastError(error);
         return result != WAIT_FAILED;
     }},
};

TEST(LineControls, APseudoTerminalRefusesEachAsNotSupportedAndGoesOnCarryingBytes) {
    Pty pty({.raw = true});
    HANDLE device = OpenDevice(pty.SlavePath());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetCommMask(device, EV_ERR));
    // Counted with the device already open, so a handle leaked by any refused call shows as a
    // difference after the loop.
    const size_t handles = PlatformLiveHandles();
    for (const Call& call : kCalls) {
        SCOPED_TRACE(call.name);
        SetLastError(0);
        EXPECT_FALSE(call.run(device));
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    }
    // A refused mask leaves the one in force.
    DWORD mask = 0;
    ASSERT_TRUE(GetCommMask(device, &mask));
    EXPECT_EQ(mask, EV_ERR);
    EXPECT_EQ(PlatformLiveHandles(), handles);

    DWORD n = 0;
    Overlapped write;
    // The write may finish at once or stay pending; either will do, as the proof is the ten bytes
    // arriving at the master.
    ASSERT_TRUE(WriteFile(device, "still here", 10, &n, write.Get()) ||
                GetLastError() == ERROR_IO_PENDING);
    EXPECT_EQ(pty.Read(10), "still here");
    CloseHandle(device);
}

// A pseudo-terminal answers a well-formed request with ERROR_NOT_SUPPORTED, so a different code
// here shows that the argument was checked first.
TEST(LineControls, BadArgumentsAreRefusedBeforeTheDeviceIsAsked) {
    Pty pty({.raw = true});
    HANDLE device = OpenDevice(pty.SlavePath());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    // Serves twice: as the stop of the waits, and as a live handle of the wrong kind for
    // EscapeCommFunction.
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    struct Bad {
        const char* name;
        std::function<bool()> run;
        DWORD error;
    };
    const Bad bad[] = {
        {"an unknown function", [&] { return EscapeCommFunction(device, 7) != 0; },
         ERROR_INVALID_PARAMETER},
        {"SETXOFF, which no caller uses", [&] { return EscapeCommFunction(device, 1) != 0; },
         ERROR_INVALID_PARAMETER},
        {"no status", [&] { return GetCommModemStatus(device, nullptr) != 0; },
         ERROR_INVALID_PARAMETER},
        {"no line to wait for",
         [&] { return WaitCommModemChange(device, 0, stop, 0, &gStatus) != WAIT_FAILED; },
         ERROR_INVALID_PARAMETER},
        {"a line that is no modem line",
         [&] { return WaitCommModemChange(device, 0x100, stop, 0, &gStatus) != WAIT_FAILED; },
         ERROR_INVALID_PARAMETER},
        {"a stop that is no event",
         [&] { return WaitCommModemChange(device, MS_CTS_ON, device, 0, &gStatus) != WAIT_FAILED; },
         ERROR_INVALID_HANDLE},
        {"a handle that is no device", [&] { return EscapeCommFunction(stop, SETDTR) != 0; },
         ERROR_INVALID_HANDLE},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        SetLastError(0);
        EXPECT_FALSE(b.run());
        EXPECT_EQ(GetLastError(), b.error);
    }
    CloseHandle(stop);
    CloseHandle(device);
    // And on a closed device: the handle is gone.
    SetLastError(0);
    // No handle is created since CloseHandle, so this test has not given the old value to a new
    // object.
    EXPECT_FALSE(EscapeCommFunction(device, SETDTR));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
