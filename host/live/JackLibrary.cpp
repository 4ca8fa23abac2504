/*
 * Fills a table of function pointers from a library opened at run time, so callers reach JACK
 * through jack() rather than through linked symbols. Lookups go into a local table first, and the
 * shared one is assigned after the last has succeeded. A failure throws and leaves the shared
 * table as it was.
 */
#include "host/live/JackLibrary.h"

#include "host/common/HostError.h"

#include <string>

#include <dlfcn.h>

namespace jacklibrary {
// Holds null pointers from compile time on, so no start-up initialiser runs for it; calls through
// it must wait for loadJackLibrary().
constinit JackFunctions functions{};
} // namespace jacklibrary

namespace {

// Set last, so the next call after a failed load tries again.
bool loaded = false;

[[noreturn]] void refuse(const char* cause) {
    throw HostError(std::string("live needs JACK's library ") + JackLibraryName + " (" +
                    (cause != nullptr ? cause : "no reason given") + "): install libjack-jackd2-0 or jackd2");
}

template <typename Function>
void lookUp(void* library, const char* name, Function& slot) {
    // Clears an older error, so that a symbol that is null without an error is not blamed on it;
    // refuse() then says no reason was given.
    dlerror();
    void* address = dlsym(library, name);
    if (address == nullptr) refuse(dlerror());
    // Function is deduced from the slot, so the cast yields the type JACK's header declares.
    slot = reinterpret_cast<Function>(address);
}

} // namespace

void loadJackLibrary() {
    if (loaded) return;
    // Every function resolved now, none on first call from the processing thread; local, so that
    // nothing else the process loads binds to it. It stays loaded until the process ends.
    void* library = dlopen(JackLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) refuse(dlerror());
    JackFunctions found{};
// The field client_open, for example, is filled from the symbol jack_client_open. A function added
// to JackFunctions needs a line here too, or its pointer stays null.
#define NOTEWARDEN_JACK_FUNCTION(field) lookUp(library, "jack_" #field, found.field)
    NOTEWARDEN_JACK_FUNCTION(client_open);
    NOTEWARDEN_JACK_FUNCTION(client_close);
    NOTEWARDEN_JACK_FUNCTION(client_name_size);
    NOTEWARDEN_JACK_FUNCTION(get_client_name);
    NOTEWARDEN_JACK_FUNCTION(get_uuid_for_client_name);
    NOTEWARDEN_JACK_FUNCTION(free);
    NOTEWARDEN_JACK_FUNCTION(set_error_function);
    NOTEWARDEN_JACK_FUNCTION(set_info_function);
    NOTEWARDEN_JACK_FUNCTION(set_process_callback);
    NOTEWARDEN_JACK_FUNCTION(set_xrun_callback);
    NOTEWARDEN_JACK_FUNCTION(on_info_shutdown);
    NOTEWARDEN_JACK_FUNCTION(activate);
    NOTEWARDEN_JACK_FUNCTION(deactivate);
    NOTEWARDEN_JACK_FUNCTION(get_sample_rate);
    NOTEWARDEN_JACK_FUNCTION(get_buffer_size);
    NOTEWARDEN_JACK_FUNCTION(last_frame_time);
    NOTEWARDEN_JACK_FUNCTION(port_register);
    NOTEWARDEN_JACK_FUNCTION(port_by_name);
    NOTEWARDEN_JACK_FUNCTION(port_name);
    NOTEWARDEN_JACK_FUNCTION(port_type);
    NOTEWARDEN_JACK_FUNCTION(port_flags);
    NOTEWARDEN_JACK_FUNCTION(port_connected);
    NOTEWARDEN_JACK_FUNCTION(port_connected_to);
    NOTEWARDEN_JACK_FUNCTION(port_get_buffer);
    NOTEWARDEN_JACK_FUNCTION(port_type_get_buffer_size);
    NOTEWARDEN_JACK_FUNCTION(connect);
    NOTEWARDEN_JACK_FUNCTION(midi_get_event_count);
    NOTEWARDEN_JACK_FUNCTION(midi_event_get);
    NOTEWARDEN_JACK_FUNCTION(midi_clear_buffer);
    NOTEWARDEN_JACK_FUNCTION(midi_event_write);
    NOTEWARDEN_JACK_FUNCTION(midi_get_lost_event_count);
#undef NOTEWARDEN_JACK_FUNCTION
    jacklibrary::functions = found;
    loaded = true;
}
