// Devices on which threads may leave operations pending, so that a thread's
// end can cancel what it started.
#include "platform/objects/IoObject.h"

#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Registry {
    std::mutex lock;
    std::vector<std::weak_ptr<IoObject>> objects;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

void registerIoObject(const std::shared_ptr<IoObject>& object) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    std::erase_if(r.objects, [](const std::weak_ptr<IoObject>& w) { return w.expired(); });
    r.objects.push_back(object);
}

void cancelOperationsOfThread(DWORD threadId) {
    std::vector<std::shared_ptr<IoObject>> live;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        for (auto& weak : r.objects) {
            if (auto object = weak.lock()) live.push_back(std::move(object));
        }
    }
    for (auto& object : live) object->cancelOperationsOf(threadId);
}

}  // namespace platform
