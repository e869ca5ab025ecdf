// A test's owner of a TComm32.
#include "support/PortOwner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "component/Hooks.h"
#include "support/WorkerStart.h"

namespace testsupport {

namespace {

// Builds a log name unique to each call: the process id keeps test programs running side by side
// apart, and the serial number separates several owners within one test. In process 812, the first
// call during test A/0.B gives a name ending in comm32-812-0-A_0.B.log. Outside a running test the
// name part is "log".
std::string FreshLogPath() {
    static std::atomic<int> serial{0};
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "log";
    for (char& c : name) {
        // Parameterised tests have slashes in their names, which would otherwise be taken as
        // folders that do not exist.
        if (c == '/') c = '_';
    }
    return testing::TempDir() + "comm32-" + std::to_string(::getpid()) + "-" +
           std::to_string(serial++) + "-" + name + ".log";
}

// Sets its event when the thread that holds it ends.
struct EndNotice {
    HANDLE event = nullptr;
    ~EndNotice() {
        if (event) SetEvent(event);
    }
};
// One per thread: the destructor runs on the ending thread, after its run body. Threads the start
// hook never saw keep a null event and signal nothing.
thread_local EndNotice tEndNotice;

}  // namespace

PortOwner::PortOwner(const std::string& port, const std::string& logName)
    : logPath_(logName.empty() ? FreshLogPath() : logName),
      ownLogFile_(logName.empty()),
      readEnded_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      writeEnded_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      workersStarted_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    Comm.SetCommPort(port);
    Comm.SetBaudRate(9600);
    Comm.SetCommsLogFileName(logPath_);
    Watch();
}

// With ownLogFile_ false, the destructor removes no file.
PortOwner::PortOwner(const std::string& port, NoTraceLog)
    : ownLogFile_(false),
      readEnded_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      writeEnded_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      workersStarted_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    Comm.SetCommPort(port);
    Comm.SetBaudRate(9600);
    // The log's name is the program's, not the component's: empty it, in case
    // an earlier owner left one.
    Comm.SetCommsLogFileName("");
    Watch();
}

void PortOwner::Watch() {
    // Copies by length, so zero bytes inside the data are kept. The check reads one byte past
    // BufferLength, so the buffer must extend at least that far.
    Comm.SetOnReceiveData([this](TObject* Sender, void* Buffer, uint16_t BufferLength) {
        if (Sender != &Comm) WellFormed = false;
        const char* bytes = static_cast<const char*>(Buffer);
        if (bytes[BufferLength] != 0) WellFormed = false;
        Chunks.emplace_back(bytes, BufferLength);
    });
    Comm.SetOnRequestHangup([this](TObject* Sender) {
        if (Sender != &Comm) WellFormed = false;
        ++Hangups;
    });
    // Runs on the starting worker thread itself, which is why it can take the current thread id
    // and arm that thread's own end notice.
    testsupport::OnWorkerStart() = [this](const char* thread) {
        const bool write = std::string(thread) == "write";
        if (write) writeThreadId_ = GetCurrentThreadId();
        tEndNotice.event = write ? writeEnded_ : readEnded_;
        // The counter is atomic because two workers can arrive together, and exactly one of them
        // sees 2. The write thread's id is stored before this, so a successful WaitWorkersStarted
        // guarantees it can be read.
        if (++started_ == 2) SetEvent(workersStarted_);
    };
}

bool PortOwner::WaitWorkersStarted(unsigned limitMs) const {
    return WaitForSingleObject(workersStarted_, limitMs) == WAIT_OBJECT_0;
}

// The port is closed first, while the hook's target and the events still exist. The hook captures
// this object and must not outlive it, and the write wait is put back so that a value set by one
// test does not reach the next.
PortOwner::~PortOwner() {
    Comm.ClosePort();
    testsupport::OnWorkerStart() = nullptr;
    comm32_internal::TestHooks().WriteWaitMs = 5000;
    if (ownLogFile_) ::unlink(logPath_.c_str());
    // A notice still to come finds its event closed, which is harmless:
    // handle values are never reused.
    CloseHandle(readEnded_);
    CloseHandle(writeEnded_);
    CloseHandle(workersStarted_);
}

size_t PortOwner::ReceivedBytes() const {
    size_t total = 0;
    for (const auto& chunk : Chunks) total += chunk.size();
    return total;
}

std::string PortOwner::Received() const {
    std::string all;
    for (const auto& chunk : Chunks) all += chunk;
    return all;
}

std::vector<std::string> PortOwner::LogLines() const {
    // Binary mode keeps the bytes as written, so the CR LF search sees the real line ends.
    std::ifstream file(logPath_, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // An unfinished last line is returned too: "a\r\nb" gives "a" and "b", while "a\r\n" gives
    // just "a".
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Counts lines equal to the whole text, not those merely containing it, and reads the file again
// at each call.
size_t PortOwner::CountLines(const std::string& line) const {
    size_t n = 0;
    for (const auto& l : LogLines()) n += l == line ? 1 : 0;
    return n;
}

long PortOwner::FindLine(const std::string& prefix, size_t from) const {
    const auto lines = LogLines();
    for (size_t i = from; i < lines.size(); ++i) {
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a prefix test. To find the next match, pass the returned index plus one as `from`.
        if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace testsupport
