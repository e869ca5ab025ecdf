#include "common/PtyPair.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "support/PtyOpen.h"

namespace bench {

PtyPair::PtyPair() {
    // The line as each implementation under test sets it up: not made raw here.
    testsupport::PtyEnds pty = testsupport::OpenPty({.nonBlocking = true, .raw = false});
    if (pty.master < 0) {
        std::fprintf(stderr, "pseudo-terminal: %s\n", pty.error.c_str());
        std::exit(2);
    }
    master_ = pty.master;
    slavePath_ = std::move(pty.slavePath);
}

PtyPair::~PtyPair() { closeMaster(); }

void PtyPair::closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

}  // namespace bench
