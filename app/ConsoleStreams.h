// The console's two streams: what the device sends (and the echo) on
// standard output, the program's own messages on standard error. A message
// always starts on a line of its own: when both streams are the same file
// (a terminal, usually) and the last thing shown there left its line open,
// a line break comes first. Every message has the "commtest: " prefix.
#pragma once

#include <string>
#include <string_view>

class ConsoleStreams {
  public:
    ConsoleStreams();

    // Writes all of `text` to standard output; false once it has failed for good.
    bool Out(std::string_view text);
    // "commtest: TEXT" and a line break, on standard error.
    void Say(const std::string& text);
    // Lines given whole (each ending in a line break), on standard error.
    void SayLines(std::string_view lines);
    // On a terminal, ends the line that the last output left open (at the end).
    void EndLine();

  private:
    void FreshLine();

    bool FShared = false;  // standard output and error are one file
    bool FOutIsTerminal = false;
    bool FLineOpen = false;  // standard output's last line is not ended
};

// Writes everything, or gives up on a descriptor that fails for good.
bool WriteAll(int fd, std::string_view data);

// "1 byte", "2 bytes": `count` and the right one of the two words.
std::string Counted(size_t count, std::string_view one, std::string_view many);
