// The one set of timing knobs, which the product leaves as they are, and the
// tests' read access to a component's private state.
#include "component/Hooks.h"

namespace comm32_internal {

Hooks& TestHooks() {
    static Hooks* hooks = new Hooks;  // worker threads may read it during static destruction
    return *hooks;
}

namespace {

// An explicit instantiation may name private members (access is not checked
// there), so the public header needs no friend for tests: each instantiation
// below hands one member pointer of TComm32 to the function Member(tag).
template <class Tag, auto Pointer>
struct ExposeMember {
    friend constexpr auto Member(Tag) { return Pointer; }
};

#define COMM32_EXPOSE(Tag, Field)          \
    struct Tag {                           \
        friend constexpr auto Member(Tag); \
    };                                     \
    template struct ExposeMember<Tag, &TComm32::Field>

COMM32_EXPOSE(CommHandleTag, FCommHandle);
COMM32_EXPOSE(CloseEventTag, FCloseEvent);
COMM32_EXPOSE(NotifyWindowTag, FNotifyWindow);
COMM32_EXPOSE(NotifyGateTag, FNotifyGate);
COMM32_EXPOSE(ReadThreadTag, FReadThread);
COMM32_EXPOSE(WriteThreadTag, FWriteThread);

#undef COMM32_EXPOSE

}  // namespace

HANDLE TestAccess::CommHandle(const TComm32& c) { return c.*Member(CommHandleTag{}); }
HANDLE TestAccess::CloseEvent(const TComm32& c) { return c.*Member(CloseEventTag{}); }
HWND TestAccess::NotifyWindow(const TComm32& c) { return c.*Member(NotifyWindowTag{}); }
std::shared_ptr<TNotifyGate> TestAccess::NotifyGate(const TComm32& c) {
    return c.*Member(NotifyGateTag{});
}
TReadThread* TestAccess::ReadThread(const TComm32& c) { return (c.*Member(ReadThreadTag{})).get(); }
TWriteThread* TestAccess::WriteThread(const TComm32& c) {
    return (c.*Member(WriteThreadTag{})).get();
}

}  // namespace comm32_internal
