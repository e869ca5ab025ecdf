/*
 * Sends each chunk through the text or hex formatter, or returns it unchanged in raw form, and
 * remembers whether the last output left its line open. Skip and SetForm use that flag to end an
 * open line before anything else is shown.
 */
#include "app/console/view/ConsoleOutput.h"

ConsoleOutput::ConsoleOutput(Form form, std::unique_ptr<CharsetDecoder> decoder, bool ansi,
                             std::optional<StampForm> stamps, Time start)
    : FForm(form), FText(std::move(decoder), ansi), FStart(start) {
    SetStamps(stamps);
}

std::string ConsoleOutput::Chunk(std::string_view bytes, Time arrival) {
    if (FForm == Form::Raw) return std::string(bytes);
    LineStamps* stamps = FStamps ? &*FStamps : nullptr;
    std::string out;
    if (FForm == Form::Hex) {
        AppendHexRows(bytes, FReceived, arrival, stamps, out);
    } else {
        FText.Add(bytes, arrival, stamps, out);
    }
    // Counted after the rows are built: a first chunk of 20 bytes starts at offset 0, the next at
    // 00000014. Text chunks count too, so a later switch to hex shows true offsets.
    FReceived += bytes.size();
    return Ended(std::move(out));
}

std::string ConsoleOutput::Skip(size_t count, Time now) {
    FReceived += count;
    if (FForm == Form::Raw) return {};
    std::string out;
    if (FForm == Form::Text) {
        FText.Finish(now, FStamps ? &*FStamps : nullptr, out);
        FText.StartLine();
    }
    // The line may have been open already, or the text just released may have opened it; otherwise
    // no blank line is added.
    if (FLineOpen || (!out.empty() && out.back() != '\n')) out += '\n';
    FLineOpen = false;
    return out;
}

std::string ConsoleOutput::Finish(Time now) {
    if (FForm == Form::Raw) return {};
    std::string out;
    FText.Finish(now, FStamps ? &*FStamps : nullptr, out);
    return Ended(std::move(out));
}

std::string ConsoleOutput::SetForm(Form form) {
    if (form == FForm || FForm == Form::Raw || form == Form::Raw) return {};
    std::string out;
    if (FForm == Form::Text) FText.Finish(std::chrono::system_clock::now(), nullptr, out);
    if (FLineOpen || (!out.empty() && out.back() != '\n')) out += '\n';
    FLineOpen = false;
    FForm = form;
    if (form == Form::Text) FText.StartLine();
    return out;
}

std::optional<StampForm> ConsoleOutput::Stamps() const {
    if (!FStamps) return std::nullopt;
    return FStamps->Form();
}

void ConsoleOutput::SetStamps(std::optional<StampForm> form) {
    if (form) {
        // A new object forgets the previous line, so the next relative stamp counts both its
        // values from FStart.
        FStamps.emplace(*form, FStart);
    } else {
        FStamps.reset();
    }
}

std::string ConsoleOutput::Ended(std::string out) {
    // Empty output, as when the text view holds back a whole chunk, leaves the flag as it was.
    if (!out.empty()) FLineOpen = out.back() != '\n';
    return out;
}
