// The one set of test adjustments; the product leaves every value as it is.
#include "component/Hooks.h"

namespace comm32_internal {

Hooks& TestHooks() {
    static Hooks* hooks = new Hooks;  // worker threads may read it during static destruction
    return *hooks;
}

}  // namespace comm32_internal
