// The terminal on standard input in raw mode for as long as this lives: no
// line editing, no echo, no signal keys (Ctrl-C goes out as a byte), no
// CR/LF translation of input. Output processing stays on, so that messages
// still start at the left edge. The settings found are put back when it
// goes, whichever way the program ends (the signals that end it arrive
// through a descriptor, so the guard's destructor always runs).
#pragma once

#include <termios.h>

class RawTerminal {
  public:
    RawTerminal();
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

  private:
    termios FSaved{};
    bool FActive = false;
};
