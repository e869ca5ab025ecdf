// Every text the component writes to its trace log, once, with its form and
// which worker thread writes it: the trace parser of the reliability suite
// and the per-thread line pickers both read their sets from here.
#pragma once

namespace testsupport {

enum class TraceForm {
    Whole,      // the line is the text
    Numbered,   // the text, then a number in decimal
    LastError,  // a LogLastError prefix, then the system's text
};

enum class TraceWriter {
    ReadThread,
    WriteThread,
    BothThreads,  // either worker thread's tail writes it
    Other,        // the component's own steps, and a thread's start
};

struct TraceText {
    const char* text;
    TraceForm form;
    TraceWriter writer;
};

inline constexpr const char* kInvalidHandleLine =
    "ERROR_INVALID_HANDLE, Likely that the Service Provider has closed the port.";

inline constexpr TraceText kTraceTexts[] = {
    // The component's own steps.
    {"Stopping the Comm", TraceForm::Whole, TraceWriter::Other},
    {"Closing Read Thread ", TraceForm::Whole, TraceWriter::Other},
    {"Closing Write Thread", TraceForm::Whole, TraceWriter::Other},
    {"Read thread not exiting.  Terminating it.", TraceForm::Whole, TraceWriter::Other},
    {"Write thread not exiting.  Terminating it.", TraceForm::Whole, TraceWriter::Other},
    {"Write thread not created", TraceForm::Whole, TraceWriter::Other},
    {"Failed to Post to Write thread. ", TraceForm::Whole, TraceWriter::Other},
    {"Unable to create Read thread", TraceForm::LastError, TraceWriter::Other},
    {"Unable to create Write thread", TraceForm::LastError, TraceWriter::Other},
    {"Unable to CreateEvent: ", TraceForm::LastError, TraceWriter::Other},
    // The read thread.
    {"Read thread shutting down", TraceForm::Whole, TraceWriter::ReadThread},
    {"Waiting for data from comm connection.", TraceForm::Whole, TraceWriter::ReadThread},
    {"Waiting for a CommEvent (Error) to occur.", TraceForm::Whole, TraceWriter::ReadThread},
    {"Data waiting for ReadFile: ", TraceForm::Whole, TraceWriter::ReadThread},
    {"Got something from Comm port!!!", TraceForm::Whole, TraceWriter::ReadThread},
    {"Event (Error) waiting before WaitCommEvent.", TraceForm::Whole, TraceWriter::ReadThread},
    {"Unexpected comm event ", TraceForm::Numbered, TraceWriter::ReadThread},
    {"Unable to SetCommMask: ", TraceForm::LastError, TraceWriter::ReadThread},
    {"Unable to SetupCommEvent1: ", TraceForm::LastError, TraceWriter::ReadThread},
    {"Unable to SetupCommEvent2: ", TraceForm::LastError, TraceWriter::ReadThread},
    {"Unable to SetupReadEvent: ", TraceForm::LastError, TraceWriter::ReadThread},
    {"Unable HandleCommEvent: ", TraceForm::LastError, TraceWriter::ReadThread},
    {"Unable to HandleReadEvent: ", TraceForm::LastError, TraceWriter::ReadThread},
    {"Read WAIT_FAILED: ", TraceForm::LastError, TraceWriter::ReadThread},
    {"Unexpected ReadFile error: ", TraceForm::LastError, TraceWriter::ReadThread},
    {"Unexpected GetOverlappedResult Read Error: ", TraceForm::LastError, TraceWriter::ReadThread},
    {"Unexpected GetOverlappedResult for WaitCommEvent: ", TraceForm::LastError,
     TraceWriter::ReadThread},
    {"Unexpected WaitCommEvent error: ", TraceForm::LastError, TraceWriter::ReadThread},
    {"ClearCommError: ", TraceForm::LastError, TraceWriter::ReadThread},
    {"LocalAlloc: ", TraceForm::LastError, TraceWriter::ReadThread},
    // The write thread.
    {"Write thread shutting down", TraceForm::Whole, TraceWriter::WriteThread},
    {"Writing to comm port", TraceForm::Whole, TraceWriter::WriteThread},
    {"Closing TAPI", TraceForm::Whole, TraceWriter::WriteThread},
    {"Unexpected message posted to Write thread: ", TraceForm::Numbered, TraceWriter::WriteThread},
    {"Error to writing to CommFile", TraceForm::LastError, TraceWriter::WriteThread},
    {"Error writing to CommFile while waiting", TraceForm::LastError, TraceWriter::WriteThread},
    {"Write WAIT_FAILED: ", TraceForm::LastError, TraceWriter::WriteThread},
    // Either worker thread.
    {"Unexpected Wait return value ", TraceForm::Numbered, TraceWriter::BothThreads},
    {kInvalidHandleLine, TraceForm::Whole, TraceWriter::BothThreads},
};

}  // namespace testsupport
