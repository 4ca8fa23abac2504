#pragma once

#include <signal.h>

#include <chrono>

// SIGINT and SIGTERM as requests to stop, and SIGHUP as the end of the session that ran the tool,
// taken by waiting rather than by a handler: while the object lives, they are blocked in the thread
// that made it and in every thread started from it afterwards (the JACK client's threads among
// them), and wait() takes one that arrived. Made on the main thread before the JACK client, so that
// no other thread is interrupted by them, and so that a hangup closes the client as a stop does
// instead of leaving the server to wait for a client that vanished. A SIGHUP that is ignored (nohup)
// stays ignored.
class StopSignals {
public:
    StopSignals();
    ~StopSignals(); // takes any request still pending, then restores the signal mask as it was
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to `timeout` for SIGINT, SIGTERM or SIGHUP; returns its number, or 0 when none came.
    int wait(std::chrono::milliseconds timeout);

private:
    sigset_t stopping;
    sigset_t before;
};
