// Bad arguments to the file and comm functions fail with an error code and
// never crash: unknown and closed handles, handles of another kind, null
// pointers, unknown flags.
#include <gtest/gtest.h>

#include <functional>

#include "support/DeviceTestKit.h"
#include "support/Pty.h"

using namespace testsupport;

namespace {

// Pairs a name for failure messages with a closure that makes one call on whatever handle it is
// given. Two tests run lists of these: one gives sound arguments to handles that are no device,
// the other gives bad arguments to an open one, so a refusal has a single cause. Each call must
// return FALSE and leave the expected error code, which is cleared beforehand. Line settings and
// CreateFileA are tested directly, as they need a state to compare or have no handle yet.
struct Call {
    const char* name;
    std::function<BOOL(HANDLE)> run;
};

// Sound arguments for every call.
struct Arguments {
    uint8_t buffer[16] = {};
    DWORD n = 0;
    DWORD mask = 0;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    COMSTAT status{};
    Overlapped ov;
};

// The closures hold a by reference, so the Arguments must outlive the returned list. Speed and
// byte size are filled in so that SetCommState has no fault to find in the settings and must
// refuse the handle itself.
std::vector<Call> everyCall(Arguments& a) {
    a.dcb.BaudRate = 9600;
    a.dcb.ByteSize = 8;
    return {
        {"ReadFile", [&a](HANDLE h) { return ReadFile(h, a.buffer, 1, &a.n, a.ov.Get()); }},
        {"WriteFile", [&a](HANDLE h) { return WriteFile(h, a.buffer, 1, &a.n, a.ov.Get()); }},
        {"GetOverlappedResult",
         [&a](HANDLE h) { return GetOverlappedResult(h, a.ov.Get(), &a.n, FALSE); }},
        {"CancelIo", [](HANDLE h) { return CancelIo(h); }},
        {"FlushFileBuffers", [](HANDLE h) { return FlushFileBuffers(h); }},
        {"GetCommState", [&a](HANDLE h) { return GetCommState(h, &a.dcb); }},
        {"SetCommState", [&a](HANDLE h) { return SetCommState(h, &a.dcb); }},
        {"GetCommTimeouts", [&a](HANDLE h) { return GetCommTimeouts(h, &a.timeouts); }},
        {"SetCommTimeouts", [&a](HANDLE h) { return SetCommTimeouts(h, &a.timeouts); }},
        {"SetCommMask", [](HANDLE h) { return SetCommMask(h, EV_ERR); }},
        {"GetCommMask", [&a](HANDLE h) { return GetCommMask(h, &a.mask); }},
        {"WaitCommEvent", [&a](HANDLE h) { return WaitCommEvent(h, &a.mask, a.ov.Get()); }},
        {"ClearCommError", [&a](HANDLE h) { return ClearCommError(h, &a.mask, &a.status); }},
        {"PurgeComm", [](HANDLE h) { return PurgeComm(h, PURGE_RXCLEAR); }},
    };
}

TEST(DeviceBadInput, HandlesThatAreNoDeviceFailWithInvalidHandle) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // The event is a live handle of another kind, so a function has to check what a handle stands
    // for and not just whether it exists.
    const HANDLE wrong[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x7777770),
                            event};
    Arguments arguments;
    for (HANDLE handle : wrong) {
        for (const Call& call : everyCall(arguments)) {
            // Cleared before every call, so a code left by the previous one cannot pass for this
            // one's.
            SetLastError(0);
            EXPECT_FALSE(call.run(handle)) << call.name << " " << handle;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << call.name << " " << handle;
        }
        EXPECT_EQ(GetFileType(handle), FILE_TYPE_UNKNOWN);
    }
    CloseHandle(event);
}

// The device is really open, so the handle is sound and each entry spoils just one argument. The
// null cases include the overlapped record, which ReadFile, WriteFile and WaitCommEvent require on
// this device.
TEST(DeviceBadInput, NullPointersAndUnknownFlagsFailWithInvalidParameter) {
    Pty pty;
    HANDLE device = OpenDevice(pty.SlavePath());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    uint8_t buffer[4];
    DWORD n = 0;
    Overlapped ov;
    // The closures use buffer, n and ov by reference, so all three are declared first and live as
    // long as the list.
    const std::vector<Call> calls = {
        {"ReadFile null buffer", [&](HANDLE h) { return ReadFile(h, nullptr, 4, &n, ov.Get()); }},
        {"ReadFile no record", [&](HANDLE h) { return ReadFile(h, buffer, 4, &n, nullptr); }},
        {"WriteFile null data", [&](HANDLE h) { return WriteFile(h, nullptr, 4, &n, ov.Get()); }},
        {"WriteFile no record", [&](HANDLE h) { return WriteFile(h, buffer, 4, &n, nullptr); }},
        {"GetOverlappedResult null record",
         [&](HANDLE h) { return GetOverlappedResult(h, nullptr, &n, TRUE); }},
        {"GetOverlappedResult null count",
         [&](HANDLE h) { return GetOverlappedResult(h, ov.Get(), nullptr, TRUE); }},
        {"GetCommState", [](HANDLE h) { return GetCommState(h, nullptr); }},
        {"SetCommState", [](HANDLE h) { return SetCommState(h, nullptr); }},
        {"GetCommTimeouts", [](HANDLE h) { return GetCommTimeouts(h, nullptr); }},
        {"SetCommTimeouts", [](HANDLE h) { return SetCommTimeouts(h, nullptr); }},
        {"GetCommMask", [](HANDLE h) { return GetCommMask(h, nullptr); }},
        {"WaitCommEvent null mask", [&](HANDLE h) { return WaitCommEvent(h, nullptr, ov.Get()); }},
        {"WaitCommEvent no record", [&](HANDLE h) { return WaitCommEvent(h, &n, nullptr); }},
        {"PurgeComm unknown flag", [](HANDLE h) { return PurgeComm(h, 0x100); }},
    };
    for (const Call& call : calls) {
        SetLastError(0);
        EXPECT_FALSE(call.run(device)) << call.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << call.name;
    }
    // ClearCommError needs neither of its pointers.
    EXPECT_TRUE(ClearCommError(device, nullptr, nullptr));
    CloseHandle(device);
}

// Sets a known good state, then tries settings with one bad field each and reads the state back
// after every refusal.
TEST(DeviceBadInput, BadLineSettingsAreRefusedBeforeTheDriver) {
    Pty pty;
    HANDLE device = OpenDevice(pty.SlavePath());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    DCB good{};
    ASSERT_TRUE(GetCommState(device, &good));
    // A marker to recognise afterwards: the zero speed entry, for instance, must leave 19200 in
    // force and not 0.
    good.BaudRate = 19200;
    ASSERT_TRUE(SetCommState(device, &good));
    // Each entry changes one field of the settings it is given and leaves the others sound, so the
    // refusal can only come from that field.
    const std::vector<std::pair<const char*, std::function<void(DCB&)>>> bad = {
        {"zero speed", [](DCB& d) { d.BaudRate = 0; }},  {"4 bits", [](DCB& d) { d.ByteSize = 4; }},
        {"9 bits", [](DCB& d) { d.ByteSize = 9; }},      {"parity 5", [](DCB& d) { d.Parity = 5; }},
        {"stop bits 3", [](DCB& d) { d.StopBits = 3; }},
    };
    for (const auto& [name, spoil] : bad) {
        // A fresh copy for each entry, so one bad field does not carry over into the next case.
        DCB dcb = good;
        spoil(dcb);
        EXPECT_FALSE(SetCommState(device, &dcb)) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << name;
        DCB now{};
        ASSERT_TRUE(GetCommState(device, &now));
        EXPECT_EQ(now.BaudRate, 19200u) << name;
    }
    CloseHandle(device);
}

// A refusal is reported as INVALID_HANDLE_VALUE, not as a null handle.
TEST(DeviceBadInput, CreateFileRefusesANullNameAndAnUnknownDisposition) {
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The path exists on Linux, so it is the disposition 77 that has to be refused and not a
    // missing file.
    EXPECT_EQ(CreateFileA("/dev/null", GENERIC_READ, 0, nullptr, 77, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
