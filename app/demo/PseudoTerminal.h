// A pseudo-terminal pair: the master end, owned here, and the slave's path,
// which a serial component opens like any other terminal device.
#pragma once

#include <string>

class PseudoTerminal {
  public:
    // Throws std::system_error when no pair can be made.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int MasterFd() const { return FMaster; }
    const std::string& SlavePath() const { return FSlavePath; }

    // Keeps one descriptor of the slave open, in raw mode, for the pair's
    // life: without it the master reads end with EIO (and polls as ready)
    // whenever no one has the slave open, as between two openings of a port.
    void HoldSlaveOpen();
    // Closes the master end now: the slave side sees the far side vanish.
    void CloseMaster();

  private:
    int FMaster = -1;
    int FHeldSlave = -1;
    std::string FSlavePath;
};
