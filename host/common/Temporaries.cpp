/*
 * Keeps a fixed table of file names that a signal handler can walk and unlink. A caller makes its
 * file and passes it to remember under one SignalsHeld, then hands the returned slot to forget
 * once the file needs no removal by a signal.
 */
#include "host/common/Temporaries.h"

#include "host/common/HostError.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace temporaries {

namespace {

using Char = std::filesystem::path::value_type;

constexpr int Slots = 8;
constexpr std::size_t NameUnits = 4096;

Char names[Slots][NameUnits];
// A name counts only while its flag is nonzero; forget leaves the old text behind it.
volatile std::sig_atomic_t used[Slots];

void removeAll() noexcept {
    for (int slot = 0; slot < Slots; ++slot) {
        if (used[slot] == 0) continue;
#ifdef _WIN32
        _wunlink(names[slot]);
#else
        ::unlink(names[slot]);
#endif
    }
}

extern "C" void onSignal(int signal) {
    removeAll();
#ifdef _WIN32
    _exit(128 + signal);
#else
    // The handler was reset to the default on entry and the signal is not blocked in it: raising it
    // again ends the process by it.
    ::raise(signal);
    ::_exit(128 + signal);
#endif
}

} // namespace

void installSignalHandlers() {
#ifdef _WIN32
    for (const int signal : {SIGINT, SIGTERM}) {
        // The earlier handler is known only once ours is in place, so an ignored signal is put
        // back afterwards.
        if (std::signal(signal, onSignal) == SIG_IGN) std::signal(signal, SIG_IGN);
    }
#else
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // The raise in onSignal rests on both flags: without SA_RESETHAND it would enter the
        // handler again, and without SA_NODEFER the signal would stay pending while _exit ended
        // the process.
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(signal, &action, nullptr);
    }
#endif
}

int remember(const std::filesystem::path& path) {
    const auto& native = path.native();
    // The terminator takes a unit too: 4095 units fit, 4096 do not.
    if (native.size() >= NameUnits) throw HostError(path.string() + ": name too long for a temporary file");
    for (int slot = 0; slot < Slots; ++slot) {
        if (used[slot] != 0) continue;
        std::memcpy(names[slot], native.c_str(), (native.size() + 1) * sizeof(Char));
        // The name is whole before the handler may read it.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        used[slot] = 1;
        return slot;
    }
    throw HostError(path.string() + ": too many temporary files at once");
}

void forget(int slot) noexcept {
    // A slot of -1, held by an object that remembered nothing, is ignored.
    if (slot >= 0 && slot < Slots) used[slot] = 0;
}

#ifdef _WIN32
SignalsHeld::SignalsHeld() noexcept = default;
SignalsHeld::~SignalsHeld() = default;
#else
// The calling thread's earlier mask is kept and later restored whole, so a signal it had already
// blocked stays blocked.
SignalsHeld::SignalsHeld() noexcept {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
#endif

} // namespace temporaries
