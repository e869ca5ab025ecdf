// SIGINT, SIGTERM and SIGHUP as a readable descriptor, for a front end that
// sleeps in poll(). They are blocked first, in this thread and so in every
// thread started after it, so that no thread takes them the default way. They
// stay blocked: a second signal during the close must not kill the program
// before the port is closed and the terminal restored.
#pragma once

class SignalDescriptor {
  public:
    SignalDescriptor();
    ~SignalDescriptor();
    SignalDescriptor(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(const SignalDescriptor&) = delete;

    // -1 when the descriptor could not be made (errno says why).
    int Fd() const { return FFd; }
    // Takes the pending signal, so that it counts once.
    void Consume();

  private:
    int FFd = -1;
};
