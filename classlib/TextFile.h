// The buffered text output file of the class library: bound to a name, created
// anew (shared for reading only), written through a 128-byte buffer that goes
// out when full and on close. Every failure raises EInOutError (103: not
// open). A name longer than 259 characters is refused (3, "Invalid
// filename"). Created with mode 0644 less the umask; Linux has no share modes,
// so "shared for reading only" keeps no other writer out.
//
// A pipe (a FIFO or a socket) or a character device (a terminal, a pty, the
// standard error of a program in a pager) is never waited for without limit,
// since a reader that stops taking output (a pager suspended, a terminal
// stopped with Ctrl-S, a pty nobody reads) would otherwise hold the writer for
// ever. It is opened without waiting, so a FIFO that no one reads is refused
// (109, the code of a pipe with no reader). Each line is gathered whole (up to
// kLineBufferSize bytes, as much as a pipe takes in one piece) and handed over
// at its end in one write, so a pipe takes a line whole or not at all. A line
// not taken within kPipeWriteLimitMs is dropped, counted once in
// DroppedLines, and nothing of it is kept for the next line. While the last
// line was dropped, the next one is not waited for at all, so a reader that
// has stopped costs one limit, not one per line. A device that takes output
// gets every line, in order. A line longer than kLineBufferSize goes out in
// pieces, and a terminal may take the front of a line only: a drop can cut
// such a line short. A cut line is ended (CR LF) before the next line goes
// out, so that the next one never reads as the cut one's rest.
//
// Writing never raises a signal for the program: a pipe whose reader has gone
// fails with 109 as any other failed write does, whether or not the program
// ignores SIGPIPE.
#pragma once

#include <cstddef>
#include <string>

class TTextFile {
  public:
    static constexpr size_t kBufferSize = 128;
    TTextFile() = default;
    ~TTextFile();
    TTextFile(const TTextFile&) = delete;
    TTextFile& operator=(const TTextFile&) = delete;

    void Assign(const std::string& name);
    void Rewrite();  // create anew, empty, open for output
    void Write(const char* text);
    void WriteLn();  // CR LF; hands the line over on a pipe or a character device
    void Close();    // writes the buffer out and closes
    bool IsOpen() const { return FFd >= 0; }
    // Lines dropped on a pipe or a character device since the file was created.
    unsigned long long DroppedLines() const { return FDroppedLines; }
    static constexpr int kPipeWriteLimitMs = 200;
    // PIPE_BUF: a write of at most this many bytes to a pipe is taken whole or
    // not at all.
    static constexpr size_t kLineBufferSize = 4096;

  private:
    size_t Capacity() const { return FBounded ? kLineBufferSize : kBufferSize; }
    // Appends one character, handing the buffer over first when it is full.
    // False when that dropped the line.
    bool Put(char c);
    void Flush();
    void FlushBounded(size_t used);
    // Ends the line a drop cut short (FLastOut is not its end), within
    // `limitMs`; false when the device did not take the ending.
    bool EndCutLine(int limitMs);
    void DropLine();
    std::string FName;
    int FFd = -1;
    bool FBounded = false;   // a pipe or a character device: written within the limit
    bool FDropping = false;  // the rest of the current line is dropped
    bool FStalled = false;   // the last line was dropped
    bool FLineStart = true;  // the buffer holds the front of a line
    char FLastOut = '\n';    // the last byte that went out on a bounded file
    unsigned long long FDroppedLines = 0;
    char FBuffer[kLineBufferSize];
    size_t FUsed = 0;
};
