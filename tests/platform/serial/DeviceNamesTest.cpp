// Which path CreateFileA opens for a device name, inside the platform and as
// GetDevicePathA tells the layers above.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Win32Internal.h"
#include "platform/serial/DeviceNames.h"

namespace {

struct NameCase {
    const char* name;
    const char* path;
};

class DeviceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceNames, MapToPaths) {
    EXPECT_EQ(platform::devicePath(GetParam().name), GetParam().path);
    const std::string expected = GetParam().path;
    char path[64];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(GetDevicePathA(GetParam().name, path, sizeof path), expected.size());
    EXPECT_EQ(std::string(path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceNames,
    ::testing::Values(NameCase{"COM1", "/dev/ttyS0"}, NameCase{"COM2", "/dev/ttyS1"},
                      NameCase{"com10", "/dev/ttyS9"}, NameCase{"\\\\.\\COM2", "/dev/ttyS1"},
                      NameCase{"\\\\.\\COM12", "/dev/ttyS11"},
                      // Everything else passes through unchanged.
                      NameCase{"COM0", "COM0"}, NameCase{"COM", "COM"}, NameCase{"COM2x", "COM2x"},
                      NameCase{"COMX", "COMX"}, NameCase{"/dev/ttyUSB0", "/dev/ttyUSB0"},
                      NameCase{"/dev/pts/3", "/dev/pts/3"}, NameCase{"\\\\.\\SIM1", "\\\\.\\SIM1"},
                      NameCase{"COM123456", "COM123456"}, NameCase{"", ""}));

// A buffer too small for the path and its zero is left alone, and the size
// it would need comes back: with it, the path fits.
TEST(GetDevicePathA, TooSmallABufferGivesTheSizeNeeded) {
    char path[11];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(GetDevicePathA("COM12", path, 10), 12u);
    EXPECT_EQ(path[0], 'x');
    EXPECT_EQ(GetDevicePathA("COM12", nullptr, 0), 12u);
    EXPECT_EQ(GetDevicePathA("COM12", path, 11), 12u);
    char fits[12];
    EXPECT_EQ(GetDevicePathA("COM12", fits, sizeof fits), 11u);
    EXPECT_STREQ(fits, "/dev/ttyS11");
    EXPECT_EQ(GetDevicePathA(nullptr, fits, sizeof fits), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
