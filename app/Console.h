// The console front end (--console): the window's three actions without a
// display. Opens the port at start, sends each line of standard input followed
// by CR LF, writes each received chunk to standard output as one line, and
// closes the port at end of input or on SIGINT/SIGTERM.
//
// Text conversion: received chunks are converted from Windows-1251 to UTF-8
// when standard output is a terminal, and typed lines from UTF-8 to
// Windows-1251 when standard input is a terminal; otherwise (a pipe, a file)
// bytes pass unchanged, so a script's bytes arrive as they are. --raw turns
// both conversions off. A line is the bytes before a line feed; a last line
// without one is sent at end of input all the same. At end of input the
// program waits until every line read has been handed to the device, then
// closes the port as the window's close button does; SIGINT or SIGTERM closes
// at once, dropping what is not yet written.
//
// The calling thread owns the component and sleeps in one poll() on standard
// input, the platform queue's wake-up descriptor and a signal descriptor: no
// busy loop, no CPU while idle.
#pragma once

#include "app/Options.h"

// Exit status: 0 after closing the port at end of input or on a signal; 1 when
// the port cannot be opened (message on standard error); 2 on a hang-up request
// with --exit-on-hangup.
int RunConsole(const Options& options);
