// The control of the thread-safety pass: a field read without its lock,
// which the pass must refuse. Were the annotations to expand to nothing (a
// compiler that does not know them, a macro gone wrong), the pass over the
// library would find nothing to refuse either, and this would say so.
#include "platform/sync/ThreadSafety.h"

namespace {

class Counter {
  public:
    int read() const { return count_; }  // no lock: refused

  private:
    mutable platform::Mutex mu_;
    int count_ GUARDED_BY(mu_) = 0;
};

}  // namespace

int main() { return Counter().read(); }
