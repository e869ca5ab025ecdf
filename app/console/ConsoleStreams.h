// The console's two streams: what the device sends (and the echo) on
// standard output, the program's own messages on standard error. A message
// always starts on a line of its own: when both streams are the same file
// (a terminal, usually) and the last thing shown there left its line open,
// a line break comes first. Every message has the "commtest: " prefix.
//
// Standard output never holds the program: a pipe or a terminal is written
// through a descriptor of its own that never blocks (PendingOutput.h), and
// what its reader has not taken yet waits, in order, for the loop to write
// it when there is room. Messages to the same file wait behind it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/console/PendingOutput.h"

class ConsoleStreams {
  public:
    ConsoleStreams();
    ~ConsoleStreams();
    ConsoleStreams(const ConsoleStreams&) = delete;
    ConsoleStreams& operator=(const ConsoleStreams&) = delete;

    // Writes `text` to standard output as far as it takes it now; the rest
    // waits (Flush). False once standard output has failed for good.
    bool Out(std::string_view text);
    // "commtest: TEXT" and a line break, on standard error.
    void Say(const std::string& text);
    // Lines given whole (each ending in a line break), on standard error.
    void SayLines(std::string_view lines);
    // On a terminal, ends the line that the last output left open (at the end).
    void EndLine();
    // A value being typed (Ctrl-T B's rate), on standard error:
    // "commtest: PROMPT" and what is typed so far, kept up to date as it
    // changes (a key taken back is erased). Any other output ends that line
    // first; the next change shows it again whole.
    void ShowTyping(const std::string& prompt, const std::string& typed);
    // Ends the typing's line, when it is shown.
    void EndTyping();

    // What standard output has not taken yet; the loop waits for room on
    // OutFd() (POLLOUT) and then calls Flush.
    size_t Waiting() const { return FOut.Size(); }
    // When the oldest byte standard output has not taken was written to it.
    std::optional<PendingOutput::Clock::time_point> OldestWaiting() const {
        return FOut.OldestWaiting();
    }
    int OutFd() const { return FOut.Fd(); }
    bool OutIsTerminal() const { return FOutIsTerminal; }
    bool Flush();
    // At the end: waits for standard output to take what waits, for as long
    // as its reader takes some within PendingOutput::kStallMs each time, or
    // until `stopFd` is readable. The bytes it never took (0: none).
    size_t Finish(int stopFd);

  private:
    void FreshLine();
    void Err(std::string_view text);

    int FOwnOut = -1;  // standard output's own descriptor that never blocks
    PendingOutput FOut;
    bool FOutFailed = false;
    bool FShared = false;  // standard output and error are one file
    bool FOutIsTerminal = false;
    bool FLineOpen = false;                  // standard output's last line is not ended
    std::optional<std::string> FTypedShown;  // the typing's line is open, showing this
};

// Writes everything, or gives up on a descriptor that fails for good.
bool WriteAll(int fd, std::string_view data);

// "1 byte", "2 bytes": `count` and the right one of the two words.
std::string Counted(size_t count, std::string_view one, std::string_view many);
