// The port's line controls for the console's escape keys: DTR and RTS, a
// break, a look at the modem lines, and the baud rate.
#include <chrono>
#include <thread>

#include "app/console/OpenFailure.h"
#include "app/console/PortSession.h"

namespace {

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

// Runs control on the open port and turns a thrown error into one plain message. True means that
// it did not throw, so callers update FDtr or FRts and report success only after that.
bool PortSession::LineControl(const std::function<void()>& control) {
    if (FAway || FHungUp || FHangupPending || !FComm) {
        FStreams.Say(Port() + ": device away");
        return false;
    }
    try {
        control();
        return true;
    } catch (const ECommsError& E) {
        // Taken first: what follows may set it again.
        const DWORD code = GetLastError();
        // The component's message names its call; the user is told what
        // did not happen, and why, in plain words.
        static constexpr struct {
            const char* call;
            const char* what;
        } kCalls[] = {{"SetDTR", "cannot set DTR"},
                      {"SetRTS", "cannot set RTS"},
                      {"SendBreak", "cannot send a break"},
                      {"GetModemStatus", "cannot read the modem lines"}};
        std::string what = "cannot do it";
        for (const auto& c : kCalls) {
            // The prefix names the failed call: a message starting with "SetRTS: " gives "cannot
            // set RTS", while one that fits no entry keeps "cannot do it".
            if (E.Message().starts_with(std::string(c.call) + ": ")) what = c.what;
        }
        // These endings are compared letter for letter, so any other wording falls through to the
        // system's text for code.
        const std::string reason = E.Message().ends_with("The request is not supported.")
                                       ? "the device has no modem lines"
                                   : E.Message().ends_with("did not go out")
                                       ? "the far side holds back what was sent before it"
                                       : SystemReason(code);
        FStreams.Say(Port() + ": " + what + ": " + reason + Verbose(E.Message()));
    } catch (const std::exception& E) {
        FStreams.Say(Port() + ": " + E.what());
    }
    return false;
}

void PortSession::ToggleLine(Line line) {
    const bool dtr = line == Line::DTR;
    // The new state comes from the remembered one, not from the device, so FDtr and FRts must
    // follow each successful change.
    const bool on = !(dtr ? FDtr : FRts);
    if (!LineControl([&] { dtr ? FComm->SetDTR(on) : FComm->SetRTS(on); })) return;
    (dtr ? FDtr : FRts) = on;
    FStreams.Say(std::string(dtr ? "DTR " : "RTS ") + OnOff(on));
}

void PortSession::PulseDtr(DWORD ms) {
    const bool done = LineControl([&] {
        FComm->SetDTR(false);
        // Sleeps on the calling thread, which does nothing else for that time.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        FComm->SetDTR(true);
    });
    if (!done) return;
    // DTR ends on even if it was off before, so the next toggle turns it off.
    FDtr = true;
    FStreams.Say("DTR off for " + std::to_string(ms) + " ms, then on");
}

void PortSession::SendBreak(DWORD ms) {
    if (LineControl([&] { FComm->SendBreak(ms); })) {
        FStreams.Say("break sent (" + std::to_string(ms) + " ms)");
    }
}

void PortSession::ShowLines() {
    DWORD status = 0;
    if (!LineControl([&] { status = FComm->GetModemStatus(); })) return;
    // DTR and RTS are the remembered states; the other four come from the status just read.
    FStreams.Say(std::string("DTR ") + OnOff(FDtr) + ", RTS " + OnOff(FRts) + ", CTS " +
                 OnOff(status & MS_CTS_ON) + ", DSR " + OnOff(status & MS_DSR_ON) + ", RI " +
                 OnOff(status & MS_RING_ON) + ", DCD " + OnOff(status & MS_RLSD_ON));
}

// Closes the port, tries the new rate, and falls back to the old one; OpenReporting itself says
// why an opening failed. If both fail, RequestHangup takes over, which with FReconnect set marks
// the hang-up for Tend to handle instead of setting FHungUp.
void PortSession::Reopen(uint32_t baud) {
    if (FAway || FHungUp || FHangupPending || !FComm) {
        FStreams.Say(Port() + ": device away, baud rate unchanged");
        return;
    }
    const uint32_t before = FComm->BaudRate();
    Close();
    FComm->SetBaudRate(baud);
    if (OpenReporting() == Opened::Yes) {
        FDtr = FRts = true;  // raised again by the opening
        FStreams.Say(Port() + ": reopened at " + std::to_string(baud) + " baud");
        return;
    }
    FComm->SetBaudRate(before);
    if (OpenReporting() == Opened::Yes) {
        FDtr = FRts = true;
        FStreams.Say(Port() + ": reopened at " + std::to_string(before) + " baud, as before");
        return;
    }
    // Neither rate opens: the session is over, as after a hang-up.
    RequestHangup();
}

std::optional<std::chrono::steady_clock::duration> PortSession::Connected() const {
    // FOpenedAt is set anew by each successful opening, so the time restarts after Reopen.
    if (!FOpen) return std::nullopt;
    return std::chrono::steady_clock::now() - FOpenedAt;
}
