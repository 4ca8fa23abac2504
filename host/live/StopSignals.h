#pragma once

#include <signal.h>

#include <chrono>

// SIGINT and SIGTERM as requests to stop, taken by waiting rather than by a handler: while the
// object lives, both are blocked in the thread that made it and in every thread started from it
// afterwards (the JACK client's threads among them), and wait() takes one that arrived. Made on the
// main thread before the JACK client, so that no other thread is interrupted by them.
class StopSignals {
public:
    StopSignals();
    ~StopSignals(); // takes any request still pending, then restores the signal mask as it was
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to `timeout` for SIGINT or SIGTERM; returns its number, or 0 when none came.
    int wait(std::chrono::milliseconds timeout);

private:
    sigset_t stopping;
    sigset_t before;
};
