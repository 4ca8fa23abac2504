/*
 * Blocks the stop signals for the object's lifetime and takes them synchronously, one per wait().
 */
#include "host/live/StopSignals.h"

#include <cerrno>
#include <ctime>

StopSignals::StopSignals() {
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    struct sigaction hangup {};
    // A null new action only reads the current one, leaving SIGHUP's disposition unchanged.
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaddset(&stopping, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopping, &before);
}

StopSignals::~StopSignals() {
    // A second request that came while the first was being carried out has been carried out too.
    const timespec now{0, 0};
    siginfo_t info;
    // The zero timeout polls until nothing is pending; a signal left over would be delivered as
    // soon as the mask is restored.
    while (sigtimedwait(&stopping, &info, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

int StopSignals::wait(std::chrono::milliseconds timeout) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    // Split because the nanoseconds must stay below one second: 1500 ms becomes 1 s and 500000000
    // ns.
    const timespec limit{static_cast<time_t>(seconds.count()),
                         static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
    siginfo_t info;
    const int signal = sigtimedwait(&stopping, &info, &limit);
    return signal > 0 ? signal : 0;
}
