// Room app/console/: the console front end, with no toolkit; how it shows
// received bytes is console/view/.
//
// The console front end (--console): a serial terminal without a display.
// Opens the port at start and carries bytes between it and the standard
// streams until end of input, Ctrl-T q, SIGINT, SIGTERM or SIGHUP.
//
// The parts, each in its own file:
// - InputDecoder: what is read on standard input, as bytes for the device
//   (keys, Enter, Ctrl-T escapes, lines, the line's charset);
// - ConsoleOutput: received bytes as text, hex rows or unchanged, with
//   line stamps (TextView, HexView, LineStamps, CharsetDecoder);
// - PortSession: the port: open, send, hang-up, reconnect;
// - RawTerminal: the terminal's raw mode, restored on every way out;
// - ConsoleStreams: standard output, and messages on lines of their own;
// - SessionLog: --save;
// - PendingOutput: what standard output or the --save file has not taken yet;
// - ConsoleEscapes: what each Ctrl-T key does, as a table.
//
// The calling thread owns the component and sleeps in one poll() on
// standard input, the platform queue's wake-up descriptor and a signal
// descriptor (and, while they have bytes waiting, standard output and the
// --save file): no busy loop, no CPU while idle. Each turn reads standard
// input first and then dispatches a bounded batch of received chunks, so that
// a key is never starved by a far side that sends without pause. Received
// chunks are always taken from the queue, so that --save has each at once;
// when the screen falls behind (standard output, or the drawing, cannot keep
// up) they are not shown until it has caught up, and counted. At the end,
// what the port had delivered to the queue is taken before it closes.
// Nothing written blocks the loop, and a --save file that takes nothing for
// a second is let go with a message.
#pragma once

#include "app/options/Options.h"

// Exit status: 0 after closing the port at end of input, Ctrl-T q or a
// signal; 1 when the port cannot be opened (without reconnect, or for a
// reason other than a missing device) or the --save file cannot be
// written, with "commtest: ..." on standard error, or when standard output
// failed or its reader stopped taking what was to be shown (the bytes lost
// are counted on standard error); 2 when the port hangs up and the session
// does not reconnect.
int RunConsole(const Options& options);
