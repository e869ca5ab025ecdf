// Why a device could not be opened, in the system's words, and the
// console's own check that a port is a terminal at all.
#pragma once

#include <string>

#include "platform/Win32.h"

// What to say after the port's name when an opening with the component's
// error `code` failed, in plain words ("cannot open: no such device", "busy:
// another program has it open"), found by looking at the path again: the
// component's message says only that it failed. `missing` is set when there
// is no such path.
std::string OpenFailureText(const std::string& path, DWORD code, bool& missing);

// The system's text for an error code, as the middle of a sentence: lower
// case, no full stop ("the request is not supported").
std::string SystemReason(DWORD code);

// A look at the device for the length of one opening. A character device
// is opened (no controlling terminal, without waiting for the line) and
// asked whether it is a terminal; the descriptor stays open until this
// goes, after the component has opened the device too, so that closing it
// is never the last close (which would drop the modem lines of a real port).
// Anything else, or a device this cannot open, is left to the component.
class TerminalCheck {
  public:
    explicit TerminalCheck(const std::string& path);
    ~TerminalCheck();
    TerminalCheck(const TerminalCheck&) = delete;
    TerminalCheck& operator=(const TerminalCheck&) = delete;

    // True for a character device that is no terminal, such as /dev/null.
    bool NotATerminal() const { return FNotATerminal; }

  private:
    int FFd = -1;
    bool FNotATerminal = false;
};
