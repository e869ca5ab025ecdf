// A pseudo-terminal pair: the far side keeps the master (non-blocking), the
// implementation under test opens the slave by its path. Nothing else holds
// the slave open, so an implementation that opens it exclusively can.
#pragma once

#include <string>

namespace bench {

class PtyPair {
  public:
    PtyPair();  // exits the program when no pseudo-terminal can be had
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    // Closes the master: the slave side sees a hang-up.
    void closeMaster();

  private:
    int master_ = -1;
    std::string slavePath_;
};

}  // namespace bench
