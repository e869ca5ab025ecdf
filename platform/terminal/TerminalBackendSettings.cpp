// A terminal's line settings: raw mode at open, and the DCB mapped to termios.
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <iterator>

#include "platform/objects/ErrorTable.h"
#include "platform/terminal/TerminalBackend.h"
#include "platform/terminal/TerminalSpeed.h"

namespace platform {
namespace {

struct StandardSpeed {
    DWORD rate;
    speed_t code;
};

constexpr StandardSpeed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Windows' mark and space parity: stick parity on Linux.
constexpr BYTE kMarkParity = MARKPARITY;
constexpr BYTE kSpaceParity = SPACEPARITY;

const StandardSpeed* standardSpeed(DWORD rate) {
    for (const StandardSpeed& s : kSpeeds) {
        if (s.rate == rate) return &s;
    }
    return nullptr;
}

DWORD rateOfCode(speed_t code) {
    for (const StandardSpeed& s : kSpeeds) {
        if (s.code == code) return s.rate;
    }
    return 0;
}

// Raw binary mode that leaves the line itself alone: no echo, no line
// editing, no CR/LF translation, no signal characters, modem lines ignored,
// while size, parity, stop bits, RTS/CTS and the flow-control characters stay
// as the device has them (cfmakeraw would force 8N1 and drop XON/XOFF).
// XON/XOFF stays when input flow control (IXOFF) is on, as `stty ixon ixoff`
// or a program that chose XON/XOFF leaves it. IXON alone is what the kernel
// gives every fresh terminal so that Ctrl-S stops its output; a raw line
// passes 0x11 and 0x13 as data.
void makeRaw(termios& t) {
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL);
    if (!(t.c_iflag & IXOFF)) t.c_iflag &= ~(IXON | IXANY);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL | CREAD;
}

}  // namespace

DWORD TerminalBackend::setUp() {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return errnoToError(errno);
    makeRaw(t);
    t.c_iflag &= ~(IGNPAR | INPCK);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    LineCounters counters;
    marks_ = readCounters(counters);
    if (marks_) {
        classifier_ = MarkClassifier(counters);
        t.c_iflag |= PARMRK | INPCK;
        t.c_iflag &= ~(IGNPAR | ISTRIP | BRKINT | IGNBRK);
    }
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return errnoToError(errno);
    return ERROR_SUCCESS;
}

DWORD TerminalBackend::getState(DCB& dcb) {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return errnoToError(errno);
    uint32_t rate = 0;
    if (readTerminalSpeed(fd_, &rate) != 0) rate = rateOfCode(::cfgetospeed(&t));
    dcb = DCB{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = rate;
    dcb.fBinary = 1;
    dcb.fParity = (t.c_cflag & PARENB) ? 1 : 0;
    const bool rtscts = (t.c_cflag & CRTSCTS) != 0;
    dcb.fOutxCtsFlow = rtscts ? 1 : 0;
    dcb.fRtsControl = rtscts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutX = (t.c_iflag & IXON) ? 1 : 0;
    dcb.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    // The Linux terminal layer has no settable flow-control thresholds; these
    // are the ones it behaves like with its 4096-byte input buffer.
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            dcb.ByteSize = 5;
            break;
        case CS6:
            dcb.ByteSize = 6;
            break;
        case CS7:
            dcb.ByteSize = 7;
            break;
        default:
            dcb.ByteSize = 8;
            break;
    }
    if (!(t.c_cflag & PARENB)) {
        dcb.Parity = NOPARITY;
    } else if (t.c_cflag & CMSPAR) {
        dcb.Parity = (t.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
    } else {
        dcb.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    if (t.c_cflag & CSTOPB) {
        dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    } else {
        dcb.StopBits = ONESTOPBIT;
    }
    dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return ERROR_SUCCESS;
}

DWORD TerminalBackend::setState(const DCB& dcb) {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return errnoToError(errno);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= kSizes[dcb.ByteSize - 5] | CLOCAL | CREAD;
    switch (dcb.Parity) {
        case ODDPARITY:
            t.c_cflag |= PARENB | PARODD;
            break;
        case EVENPARITY:
            t.c_cflag |= PARENB;
            break;
        case kMarkParity:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case kSpaceParity:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF);
    if (dcb.fOutX) t.c_iflag |= IXON;
    if (dcb.fInX) t.c_iflag |= IXOFF;
    // Where errors are marked in-band, INPCK stays on whatever the parity, so
    // framing errors are marked too; elsewhere it stays off, so a bad byte is
    // passed on as received rather than turned into 0x00.
    if (marks_) t.c_iflag |= INPCK;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    const StandardSpeed* standard = standardSpeed(dcb.BaudRate);
    if (standard) {
        ::cfsetispeed(&t, standard->code);
        ::cfsetospeed(&t, standard->code);
    }
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return errnoToError(errno);
    if (!standard) {
        if (const int error = setTerminalSpeed(fd_, dcb.BaudRate)) return errnoToError(error);
    }
    return ERROR_SUCCESS;
}

}  // namespace platform
