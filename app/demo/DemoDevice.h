// Room app/demo/: the --demo device, for trying the program with no port.
//
// The built-in virtual device of --demo: a pseudo-terminal whose far side is
// a peer thread that echoes every line back once it has ended, followed by
// CR LF. CR, LF and CR LF all end a line, so a terminal's Enter (CR) and the
// window's CR LF are answered alike.
//
// Threads: the peer thread is started by the constructor and stopped and
// joined by the destructor; it touches nothing but the master descriptor and
// its stop descriptor. Every wait of the peer includes the stop descriptor.
#pragma once

#include <string>
#include <thread>

#include "app/demo/PseudoTerminal.h"

class DemoDevice {
  public:
    // Throws std::system_error when the pair or the peer cannot be made.
    DemoDevice();
    ~DemoDevice();
    DemoDevice(const DemoDevice&) = delete;
    DemoDevice& operator=(const DemoDevice&) = delete;

    // The device name to give the component.
    const std::string& Path() const { return FTerminal.SlavePath(); }

  private:
    void Run();

    PseudoTerminal FTerminal;
    int FStop = -1;  // eventfd: readable once the peer is to end
    std::thread FPeer;
};
