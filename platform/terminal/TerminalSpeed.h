// Line speeds through the kernel's termios2 interface, which takes any rate
// (BOTHER) and reads back the exact one. Its own file because the kernel's
// termios headers clash with <termios.h>.
#pragma once

#include <cstdint>

namespace platform {

// Sets both speeds of the terminal to `rate`; 0 or the errno value.
int setTerminalSpeed(int fd, uint32_t rate);
// The terminal's output speed in bits per second; 0 or the errno value.
int readTerminalSpeed(int fd, uint32_t* rate);

}  // namespace platform
