// A far side that sends back every byte it reads from one pty master.
#pragma once

#include "common/FarSideThread.h"

namespace bench {

class Echoer {
  public:
    explicit Echoer(int master) : master_(master) {}

    void start();
    void stop() { thread_.stop(); }

  private:
    void run();

    const int master_;
    FarSideThread thread_;  // last: joined before the state above goes
};

}  // namespace bench
