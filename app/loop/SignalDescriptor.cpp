/*
 * Blocks three signals in the calling thread and receives them through a signalfd.
 */
#include "app/loop/SignalDescriptor.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

SignalDescriptor::SignalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    FFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

SignalDescriptor::~SignalDescriptor() {
    if (FFd >= 0) ::close(FFd);
}

void SignalDescriptor::Consume() {
    signalfd_siginfo info;
    // The descriptor is non-blocking, so with no signal pending the read returns at once.
    [[maybe_unused]] ssize_t n = ::read(FFd, &info, sizeof info);
}
