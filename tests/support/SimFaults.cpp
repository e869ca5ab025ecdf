// The simulated device's faults, as its backend's answers.
#include "support/SimFaults.h"

namespace testsupport {

using platform::Answer;

void SimFaults::Add(platform::Request request, SimFault fault, DWORD code) {
    std::lock_guard guard(lock_);
    Of(request).push_back({fault, code});
}

// Takes the oldest fault whatever its kind, so an AtCall queued behind a Hold waits for the
// following request.
Answer SimFaults::AnswerTo(platform::Request request) {
    std::lock_guard guard(lock_);
    auto& waiting = Of(request);
    if (waiting.empty()) return {};
    // Copied first, because pop_front destroys the element the switch still needs.
    const Entry entry = waiting.front();
    waiting.pop_front();
    switch (entry.fault) {
        case SimFault::AtCall:
            return {Answer::Kind::Refuse, entry.code};
        case SimFault::OnCompletion:
            return {Answer::Kind::Fail, entry.code};
        case SimFault::Hold:
            break;
    }
    return {Answer::Kind::Hold, 0};
}

DWORD SimFaults::PendingFailure(platform::Request request) {
    std::lock_guard guard(lock_);
    auto& waiting = Of(request);
    // Faults of other kinds are passed over and keep their place: with AtCall 5 queued before
    // OnCompletion 31, this returns 31 and the next AnswerTo still refuses with 5.
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if (it->fault != SimFault::OnCompletion) continue;
        const DWORD code = it->code;
        waiting.erase(it);
        return code;
    }
    return 0;
}

void SimFaults::Clear() {
    std::lock_guard guard(lock_);
    for (auto& waiting : faults_) waiting.clear();
}

}  // namespace testsupport
