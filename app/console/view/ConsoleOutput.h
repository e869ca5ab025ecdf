// Room app/console/view/: what the console shows of received bytes (text,
// hex, time stamps), as text handed back to the caller: no I/O.
//
// How the console shows received bytes: unchanged (--raw), as text with
// visible escapes (the default, TextView.h), or as a hex dump (--hex,
// HexView.h); optionally each line, or each hex row, after its time stamp
// (--timestamps, LineStamps.h). The view and the stamps may change while the
// program runs (Ctrl-T x, Ctrl-T t). Pure formatting, no I/O, so that the
// exact rows can be checked.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/console/view/HexView.h"
#include "app/console/view/LineStamps.h"
#include "app/console/view/TextView.h"

class ConsoleOutput {
  public:
    enum class Form { Raw, Text, Hex };
    using Time = LineStamps::Time;

    // `decoder` is the line's charset, for the text view.
    ConsoleOutput(Form form, std::unique_ptr<CharsetDecoder> decoder, bool ansi,
                  std::optional<StampForm> stamps, Time start = std::chrono::system_clock::now());

    // What to write for one received chunk.
    std::string Chunk(std::string_view bytes, Time arrival = std::chrono::system_clock::now());
    // Bytes received and not shown (the screen fell behind): what to write
    // first, so that what is shown after them starts a line (a text line
    // or a hex row is never cut); the hex offsets count them.
    std::string Skip(size_t count, Time now = std::chrono::system_clock::now());
    // What the text view still holds back, as escapes: for the end.
    std::string Finish(Time now = std::chrono::system_clock::now());

    Form CurrentForm() const { return FForm; }
    // Switches between the text and hex views; returns what to write first
    // so that the new view starts on a line of its own.
    std::string SetForm(Form form);
    std::optional<StampForm> Stamps() const;
    void SetStamps(std::optional<StampForm> form);

  private:
    std::string Ended(std::string out);

    Form FForm;
    TextView FText;
    uint64_t FReceived = 0;  // bytes so far, in any view: the hex rows' offsets
    Time FStart;
    std::optional<LineStamps> FStamps;
    bool FLineOpen = false;  // the last thing written does not end its line
};
