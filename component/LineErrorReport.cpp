// Composition of a line-error report from the flags ClearCommError gives.
#include "component/LineErrorReport.h"

namespace {

void AppendWord(std::string& text, const char* word) {
    if (!text.empty()) text += " and ";
    text += word;
}

}  // namespace

std::string LineErrorReport(DWORD errorFlags) {
    constexpr DWORD known = CE_FRAME | CE_OVERRUN | CE_RXPARITY;
    std::string errorText;
    if (errorFlags == 0) AppendWord(errorText, "NULL Error");
    if (errorFlags & CE_FRAME) AppendWord(errorText, "CE_FRAME");
    if (errorFlags & CE_OVERRUN) AppendWord(errorText, "CE_OVERRUN");
    if (errorFlags & CE_RXPARITY) AppendWord(errorText, "CE_RXPARITY");
    // Every other bit (receive-buffer overflow, break, ...) shares one word.
    if (errorFlags & ~known) AppendWord(errorText, "EV_ERR Unknown EvtMask");
    return "Comm Event: " + errorText + ", EvtMask = " + std::to_string(errorFlags);
}
