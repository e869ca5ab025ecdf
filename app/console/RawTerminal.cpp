/*
 * Derives the raw settings from a saved copy, so flags not cleared here, output processing among
 * them, carry over.
 */
#include "app/console/RawTerminal.h"

#include <unistd.h>

RawTerminal::RawTerminal() {
    // Fails when standard input is not a terminal; FActive then stays false and the destructor
    // restores nothing.
    if (::tcgetattr(STDIN_FILENO, &FSaved) != 0) return;
    termios raw = FSaved;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    FActive = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
}

RawTerminal::~RawTerminal() {
    if (FActive) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &FSaved);
}
