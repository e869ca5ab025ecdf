// Which path CreateFileA opens for a device name.
#include <gtest/gtest.h>

#include "platform/detail/DeviceNames.h"

namespace {

struct NameCase {
    const char* name;
    const char* path;
};

class DeviceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceNames, MapToPaths) {
    EXPECT_EQ(platform::devicePath(GetParam().name), GetParam().path);
}

// The name must match as a whole: COM2 is mapped, but COM2x comes back as it was.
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

}  // namespace
