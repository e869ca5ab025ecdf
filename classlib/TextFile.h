// The buffered text output file of the class library: bound to a name, created
// anew (shared for reading only), written through a 128-byte buffer that goes
// out when full and on close, or after every line when the name denotes a
// character device. Every failure raises EInOutError (103: not open). A name
// longer than 259 characters is refused (3, "Invalid filename"). Created with
// mode 0644 less the umask; Linux has no share modes, so "shared for reading
// only" keeps no other writer out.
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

private:
    void Flush();
    std::string FName;
    int FFd = -1;
    bool FCharDevice = false;
    char FBuffer[kBufferSize];
    size_t FUsed = 0;
};
