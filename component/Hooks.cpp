// The one set of timing knobs, which the product leaves as they are, and the
// tests' read access to a component's private state.
#include "component/Hooks.h"

#include "component/Comm32State.h"

namespace comm32_internal {

Hooks& TestHooks() {
    static Hooks* hooks = new Hooks;  // worker threads may read it during static destruction
    return *hooks;
}

namespace {

// An explicit instantiation may name private members (access is not checked
// there), so the public header needs no friend for tests: the instantiation
// below hands the member pointer of TComm32 to the function Member(tag).
template <class Tag, auto Pointer>
struct ExposeMember {
    friend constexpr auto Member(Tag) { return Pointer; }
};

// The component's private state, reached through its one private member.
struct StateTag {
    friend constexpr auto Member(StateTag);
};
template struct ExposeMember<StateTag, &TComm32::FState>;

// `auto` takes the private state's type without naming it.
const auto& State(const TComm32& c) { return *(c.*Member(StateTag{})); }

}  // namespace

HANDLE TestAccess::CommHandle(const TComm32& c) { return State(c).FCommHandle; }
HANDLE TestAccess::CloseEvent(const TComm32& c) { return State(c).FCloseEvent; }
HWND TestAccess::NotifyWindow(const TComm32& c) { return State(c).FNotifyWindow; }
std::shared_ptr<TNotifyGate> TestAccess::NotifyGate(const TComm32& c) {
    return State(c).FNotifyGate;
}
TReadThread* TestAccess::ReadThread(const TComm32& c) { return State(c).FReadThread.get(); }
TWriteThread* TestAccess::WriteThread(const TComm32& c) { return State(c).FWriteThread.get(); }

}  // namespace comm32_internal
