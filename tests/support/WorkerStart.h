// The start of the component's worker threads, for tests: a function that
// runs on each worker thread right before its run body, with "read" or
// "write". A test may block there, with a limit, to stand for a thread that
// starts late or does not end in time. Set it only while no port is open;
// empty by default.
#pragma once

#include <functional>

namespace testsupport {

std::function<void(const char* thread)>& OnWorkerStart();

}  // namespace testsupport
