#pragma once

#include <filesystem>

#ifndef _WIN32
#include <signal.h>
#endif

// The temporary files of a run, removed when a signal ends it: SIGINT, SIGTERM, SIGHUP and SIGPIPE
// (SIGINT and SIGTERM on Windows). The process then ends by the same signal, so that its caller
// sees exit status 128 + the signal's number. Names are copied into storage set aside beforehand,
// so that the handler only reads memory and calls unlink: nothing it does allocates or locks.
namespace temporaries {

// Installs the handlers; once, from main, before any temporary is made. A signal that was ignored
// when the process started (nohup) stays ignored.
void installSignalHandlers();

// Remembers `path` for removal by a signal until forget(slot). Throws HostError when the name is
// too long for the storage or too many temporaries are remembered at once.
int remember(const std::filesystem::path& path);
void forget(int slot) noexcept;

// Holds off the signals above for its lifetime, so that a temporary can be made and remembered
// with no moment at which a signal would find it on disk but not know it. Pending signals arrive
// when it ends. A no-op on Windows, whose handlers run on a thread of their own.
class SignalsHeld {
public:
    SignalsHeld() noexcept;
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
#ifndef _WIN32
    sigset_t previous;
#endif
};

} // namespace temporaries
