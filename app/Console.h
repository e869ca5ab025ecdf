// The console front end (--console): a serial terminal without a display.
// Opens the port at start and carries bytes between it and the standard
// streams until end of input, Ctrl-T q, SIGINT, SIGTERM or SIGHUP.
//
// Input, three ways:
// - interactive (standard input is a terminal, no --line): the terminal is
//   put into raw mode and each key goes out as typed; Enter sends CR (or what
//   --map says); nothing is echoed unless --echo. Ctrl-T starts an escape:
//   Ctrl-T q quits, Ctrl-T h lists the escapes, Ctrl-T Ctrl-T sends Ctrl-T.
//   The terminal's settings are restored on every way out.
// - line mode (a pipe, a file, or --line): each line goes out followed by
//   CR LF; a last line without a line feed is sent at end of input all the
//   same.
// - --raw without a terminal: standard input goes out exactly as read.
//
// Output (see ConsoleOutput.h): received bytes as text with visible escapes
// for control bytes, as a hex dump (--hex), or unchanged (--raw); --timestamps
// puts each chunk after its arrival time.
//
// Text conversion: received text from Windows-1251 to UTF-8 when standard
// output is a terminal; typed or piped text from UTF-8 to Windows-1251 when
// standard input is a terminal; --raw turns both off.
//
// At end of input (or Ctrl-T q) the program waits until every byte read has
// been handed to the device, then closes the port as the window's close
// button does; a signal closes at once, dropping what is not yet written.
//
// --reconnect: when the device is missing at start, or after a hang-up
// request, the port is closed, standard error says so, and the program waits
// for the device path to appear again (TPortMonitor on its folder: no
// polling), then reopens it with the same settings. Input that comes while
// the device is away is refused with a message on standard error.
//
// The calling thread owns the component and sleeps in one poll() on standard
// input, the platform queue's wake-up descriptor and a signal descriptor: no
// busy loop, no CPU while idle.
#pragma once

#include "app/Options.h"

// Exit status: 0 after closing the port at end of input, Ctrl-T q or a
// signal; 1 when the port cannot be opened (without --reconnect, or for a
// reason other than a missing device), with "commtest: PORT: MESSAGE
// (REASON)" on standard error; 2 on a hang-up request with --exit-on-hangup.
int RunConsole(const Options& options);
