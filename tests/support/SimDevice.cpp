// The simulated serial device: a backend of the platform's serial device,
// registered under device names that the product never uses.
#include "support/SimDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/objects/ErrorTable.h"
#include "platform/serial/DeviceOpeners.h"
#include "support/SimFaults.h"
#include "support/TestLimits.h"

namespace testsupport {

using platform::Request;
using platform::SerialEvents;
using platform::Transfer;

// What the test's handle and the open backend share; the registry refers to it only weakly. The
// sockets are closed when the last owner goes, so an open backend can outlive the SimDevice.
struct SimDevice::State {
    std::mutex lock;
    std::string name;
    int deviceFd = -1;  // our end of the socket pair (the device's side)
    int peerFd = -1;    // the test's end
    bool open = false;
    DCB dcb{};
    std::vector<DWORD> refusals;         // for SetCommState, in order
    SimFaults faults;                    // the backend answers requests with them
    std::weak_ptr<SerialEvents> events;  // the open device, while open
    // Line errors and comm events made while the device is not open,
    // delivered at its opening.
    std::vector<std::function<void(SerialEvents&)>> waiting;

    ~State() {
        if (deviceFd >= 0) ::close(deviceFd);
        if (peerFd >= 0) ::close(peerFd);
    }

    // Runs `inject` on the open device, or keeps it for the next opening.
    // Never calls the device with `lock` held (the device calls us with its
    // own lock held).
    void Deliver(std::function<void(SerialEvents&)> inject) {
        std::shared_ptr<SerialEvents> open;
        {
            std::lock_guard guard(lock);
            // The strong reference keeps the device alive for the call below, which happens after
            // the lock is released and could otherwise meet a device just being closed.
            open = events.lock();
            if (!open) {
                waiting.push_back(std::move(inject));
                return;
            }
        }
        inject(*open);
    }

    // A fault waits for its request; one on completion ends the pending
    // request of its kind at once, when there is one.
    void AddFault(Request request, SimFault fault, DWORD code) {
        faults.Add(request, fault, code);
        // The other kinds stay in faults until the backend is asked for an answer, so only a fault
        // on completion has to prod the device.
        if (fault != SimFault::OnCompletion) return;
        std::shared_ptr<SerialEvents> open;
        {
            std::lock_guard guard(lock);
            open = events.lock();
        }
        // Called without the lock, for the reason given at Deliver.
        if (open) open->reportFailures();
    }
};

namespace {

// Maps device names to states. The pointers are weak, so being listed does not keep a device
// alive, and the lock also guards the counter for generated names.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<SimDevice::State>> devices;
    unsigned next = 1;
};

Registry& TheRegistry() {
    // Never deleted, so a SimDevice destroyed late in the program's exit can still unregister
    // itself.
    static Registry* r = new Registry;
    return *r;
}

// Must be called straight after the socket call, while errno is still its own. A count of 0 means
// that the peer closed, which holds because read and write return early for a size of 0. EPIPE and
// ECONNRESET mean the same loss of the peer, and an empty or full queue is reported as wouldBlock,
// not as an error.
Transfer TransferOf(ssize_t n) {
    Transfer t;
    if (n > 0) {
        t.count = static_cast<size_t>(n);
    } else if (n == 0 || errno == EPIPE || errno == ECONNRESET) {
        t.gone = true;
        t.error = platform::kDeviceGoneError;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        t.wouldBlock = true;
    } else {
        t.error = platform::errnoToError(errno);
    }
    return t;
}

// One opening of the device. It owns a duplicate descriptor, so closing it leaves the socket pair
// intact for the next opening.
class SimBackend final : public platform::SerialBackend {
  public:
    SimBackend(std::shared_ptr<SimDevice::State> state, int fd)
        : state_(std::move(state)), fd_(fd) {}
    ~SimBackend() override {
        ::close(fd_);
        // Faults not taken during the opening go with it.
        state_->faults.Clear();
        // Clearing open lets OpenSim accept the name again, and without events later injections
        // are kept for the next opening.
        std::lock_guard guard(state_->lock);
        state_->open = false;
        state_->events.reset();
    }

    void attach(std::weak_ptr<SerialEvents> events) override {
        auto device = events.lock();
        if (!device) return;
        std::vector<std::function<void(SerialEvents&)>> waiting;
        {
            std::lock_guard guard(state_->lock);
            state_->events = device;
            // The list is taken under the lock but run after it is released, in the order in which
            // the injections were made. Swapping also empties it, so none is delivered at a second
            // opening. When the device has already gone, the early return above leaves the list as
            // it was.
            waiting.swap(state_->waiting);
        }
        for (auto& inject : waiting) inject(*device);
    }

    int pollFd() const override { return fd_; }

    Transfer read(uint8_t* buffer, size_t size) override {
        if (size == 0) return {};
        ssize_t n;
        do {
            n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        return TransferOf(n);
    }

    Transfer write(const uint8_t* data, size_t size) override {
        if (size == 0) return {};
        ssize_t n;
        do {
            // MSG_DONTWAIT makes a full socket report wouldBlock instead of blocking the caller,
            // and a short count is passed on as it is.
            n = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return TransferOf(n);
    }

    DWORD getState(DCB& dcb) override {
        std::lock_guard guard(state_->lock);
        dcb = state_->dcb;
        return ERROR_SUCCESS;
    }

    DWORD setState(const DCB& dcb) override {
        std::lock_guard guard(state_->lock);
        // Each refusal is used up by one call and leaves the stored settings as they were, so two
        // queued codes fail the next two calls and the third succeeds.
        if (!state_->refusals.empty()) {
            const DWORD code = state_->refusals.front();
            state_->refusals.erase(state_->refusals.begin());
            return code;
        }
        state_->dcb = dcb;
        // Win32 knows only binary mode, so the flag reads back as set whatever the caller passed.
        state_->dcb.fBinary = 1;
        return ERROR_SUCCESS;
    }

    DWORD purge(bool receive, bool) override {
        // Bytes already sent sit at the far end; only the receive side has a
        // queue of the device's own to drop.
        if (receive) {
            uint8_t sink[4096];
            while (::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        }
        return ERROR_SUCCESS;
    }

    platform::Answer answer(Request request) override { return state_->faults.AnswerTo(request); }
    DWORD pendingFailure(Request request) override {
        return state_->faults.PendingFailure(request);
    }

    DWORD queueSizes(DWORD& in, DWORD& out) override {
        int waiting = 0;
        int queued = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0) return platform::errnoToError(errno);
        // A failure here counts as an empty send queue, whereas a failed receive count above fails
        // the whole request.
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) queued = 0;
        in = static_cast<DWORD>(waiting);
        out = static_cast<DWORD>(queued);
        return ERROR_SUCCESS;
    }

  private:
    std::shared_ptr<SimDevice::State> state_;
    const int fd_;
};

// Null has two meanings: for a name that is not registered here the error is left untouched, while
// a device of ours that cannot be opened sets it. The registry's lock is released before the
// state's is taken, so the two are never held together here.
std::unique_ptr<platform::SerialBackend> OpenSim(const platform::OpenRequest& request,
                                                 DWORD* error) {
    std::shared_ptr<SimDevice::State> state;
    {
        Registry& r = TheRegistry();
        std::lock_guard guard(r.lock);
        auto it = r.devices.find(request.name);
        if (it == r.devices.end()) return nullptr;  // not one of ours
        // Gives null when the last owner of the state has gone but its name is still listed.
        state = it->second.lock();
    }
    if (!state) return nullptr;
    std::lock_guard guard(state->lock);
    // A serial port has one user at a time, and Windows answers a second opening with this same
    // error.
    if (state->open) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // The original descriptor stays with the state, so the peer sees no hang-up between openings,
    // and bytes it sends while the device is closed wait in the socket.
    const int fd = ::fcntl(state->deviceFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        *error = platform::errnoToError(errno);
        return nullptr;
    }
    state->open = true;
    // The platform starts the device over it; a failed start closes it again.
    return std::make_unique<SimBackend>(state, fd);
}

SimFault FaultOf(SimDevice::When when) {
    return when == SimDevice::When::AtCall ? SimFault::AtCall : SimFault::OnCompletion;
}

}  // namespace

SimDevice::SimDevice(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<SimDevice> SimDevice::Create(const std::string& name) {
    static std::once_flag registered;
    // The opener is registered once per process, by the first device created, and serves all later
    // ones through the registry.
    std::call_once(registered, [] { platform::addDeviceOpener(OpenSim); });

    auto state = std::make_shared<State>();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    state->deviceFd = fds[0];
    state->peerFd = fds[1];
    ::fcntl(state->peerFd, F_SETFL, O_NONBLOCK);
    // The settings a first getState reports: 9600 baud, 8 data bits, no parity, one stop bit, with
    // DTR and RTS on. They belong to the state, so a change outlasts the closing of the device.
    state->dcb.DCBlength = sizeof(DCB);
    state->dcb.BaudRate = 9600;
    state->dcb.fBinary = 1;
    state->dcb.fDtrControl = DTR_CONTROL_ENABLE;
    state->dcb.fRtsControl = RTS_CONTROL_ENABLE;
    state->dcb.ByteSize = 8;
    state->dcb.Parity = NOPARITY;
    state->dcb.StopBits = ONESTOPBIT;
    state->dcb.XonChar = 0x11;
    state->dcb.XoffChar = 0x13;
    {
        Registry& r = TheRegistry();
        std::lock_guard guard(r.lock);
        // The number is taken under the registry's lock, so devices created at the same time get
        // different names, the first generated one ending in SIM1.
        state->name = name.empty() ? "\\\\.\\SIM" + std::to_string(r.next++) : name;
        r.devices[state->name] = state;
    }
    return std::shared_ptr<SimDevice>(new SimDevice(std::move(state)));
}

// Only takes the name out, so that no new opening finds it. A backend still open keeps the state
// and with it both ends of the socket pair.
SimDevice::~SimDevice() {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.devices.erase(state_->name);
}

const std::string& SimDevice::Name() const { return state_->name; }

bool SimDevice::IsOpen() const {
    std::lock_guard guard(state_->lock);
    return state_->open;
}

// Sends all the bytes, waiting for room as often as needed; the limit holds for each wait. On
// false a first part may already have reached the device. After ClosePeer the descriptor is -1, so
// the send fails and this returns false.
bool SimDevice::PeerWrite(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(state_->peerFd, bytes.data() + done, bytes.size() - done,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{state_->peerFd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(kLimitMs)) <= 0) return false;
    }
    return true;
}

// Returns at most count bytes, and fewer when the limit passes or the device's end is closed. For
// 5000 bytes the first receive asks for 4096 and, if it gets them, the next for 904, so later
// bytes stay in the socket. Receiving comes before the deadline test, so a limit of 0 still yields
// what is already there.
std::vector<uint8_t> SimDevice::PeerRead(size_t count, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::vector<uint8_t> got;
    uint8_t buffer[4096];
    while (got.size() < count) {
        const ssize_t n = ::recv(state_->peerFd, buffer,
                                 std::min(sizeof buffer, count - got.size()), MSG_DONTWAIT);
        if (n > 0) {
            got.insert(got.end(), buffer, buffer + n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{state_->peerFd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return got;
}

// Never waits: it stops at the first receive that gives nothing, whether the queue is empty or the
// connection has ended.
std::vector<uint8_t> SimDevice::PeerDrain() {
    std::vector<uint8_t> got;
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(state_->peerFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

void SimDevice::ClosePeer() {
    std::lock_guard guard(state_->lock);
    if (state_->peerFd >= 0) ::close(state_->peerFd);
    // Makes a second call harmless and keeps the state's destructor from closing a number that the
    // system may have given to another file by then.
    state_->peerFd = -1;
}

void SimDevice::LineError(DWORD errors) {
    // The value is captured by copy because the call may run much later, at the next opening.
    state_->Deliver([errors](SerialEvents& device) { device.reportLineErrors(errors); });
}

void SimDevice::CommEvent(DWORD eventMask) {
    state_->Deliver([eventMask](SerialEvents& device) { device.reportCommEvent(eventMask); });
}

void SimDevice::FailRead(DWORD code, When when) {
    state_->AddFault(Request::Read, FaultOf(when), code);
}

void SimDevice::FailWrite(DWORD code, When when) {
    state_->AddFault(Request::Write, FaultOf(when), code);
}

void SimDevice::FailWaitCommEvent(DWORD code, When when) {
    state_->AddFault(Request::WaitCommEvent, FaultOf(when), code);
}

void SimDevice::FailClearCommError(DWORD code) {
    state_->AddFault(Request::ClearCommError, SimFault::AtCall, code);
}

void SimDevice::RefuseNextSetCommState(DWORD code) {
    std::lock_guard guard(state_->lock);
    // Works on a closed device too, as the list belongs to the state and not to the backend.
    state_->refusals.push_back(code);
}

// A hold is not a fault on completion, so AddFault only stores it and a write already pending is
// not touched.
void SimDevice::HoldNextWrite() { state_->AddFault(Request::Write, SimFault::Hold, 0); }

}  // namespace testsupport
