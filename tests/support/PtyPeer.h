// The far side of a real pseudo-terminal: the test holds the master and gives
// the slave's path to the component as its port. All I/O has a time limit.
#pragma once

#include <cstddef>
#include <string>

#include "TestLimits.h"

namespace testsupport {

class PtyPeer {
  public:
    PtyPeer();  // fails the current test (ADD_FAILURE) when no pty can be had
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    int Master() const { return master_; }

    // Puts the slave into raw mode before anyone has it open, so that bytes
    // written before the component opens the port wait there unchanged.
    bool MakeSlaveRaw();
    // Writes every byte; false if the limit passes first.
    bool WriteAll(const void* data, size_t size, unsigned limitMs = kLimitMs);
    // Reads exactly `size` bytes; false if the limit passes first.
    bool ReadExactly(void* data, size_t size, unsigned limitMs = kLimitMs);
    // Reads whatever arrives until nothing more comes for `quietMs`.
    std::string Drain(unsigned quietMs);
    // True once the master has something to read, within the limit.
    bool WaitReadable(unsigned limitMs = kLimitMs);
    // The far side goes away.
    void Close();

  private:
    int master_ = -1;
    std::string slavePath_;
};

// How many bytes a pty slave in raw mode takes in one write while nobody
// reads the far side: the most a single write can hand the device.
size_t PtyWriteCapacity();

}  // namespace testsupport
