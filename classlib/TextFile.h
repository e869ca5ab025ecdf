// The buffered text output file of the class library: bound to a name, created
// anew (shared for reading only), written through a 128-byte buffer that goes
// out when full and on close, or after every line when the name denotes a
// character device. Every failure raises EInOutError (103: not open). A name
// longer than 259 characters is refused (3, "Invalid filename"). Created with
// mode 0644 less the umask; Linux has no share modes, so "shared for reading
// only" keeps no other writer out.
//
// A pipe (a FIFO or a socket) is never waited for without limit: it is opened
// without waiting, so a FIFO that no one reads is refused (109, the code of a
// pipe with no reader); it is written per line, and a line that cannot go out
// within kPipeWriteLimitMs is dropped (the rest of it is not written) and
// counted in DroppedLines. While the last line was dropped, the next one is
// not waited for at all, so a reader that has stopped costs one limit, not one
// per line. A line longer than the buffer goes out in pieces, so a drop can
// cut it short. Files and character devices are written as before.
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
    void WriteLn();  // CR LF; flushes on a character device
    void Close();    // writes the buffer out and closes
    bool IsOpen() const { return FFd >= 0; }
    // Lines dropped on a pipe since the file was created.
    unsigned long long DroppedLines() const { return FDroppedLines; }
    static constexpr int kPipeWriteLimitMs = 200;

  private:
    void Flush();
    void FlushPipe();
    std::string FName;
    int FFd = -1;
    bool FCharDevice = false;
    bool FPipe = false;
    bool FDropping = false;  // the rest of the current line is dropped
    bool FStalled = false;   // the last line on the pipe was dropped
    unsigned long long FDroppedLines = 0;
    char FBuffer[kBufferSize];
    size_t FUsed = 0;
};
