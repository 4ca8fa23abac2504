#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

// JACK's client library as ovhost uses it: loaded at run time by `live` alone, so that no other
// command pays for mapping it (and the libraries it brings) at every start. Its headers still give
// the types and constants; every function comes from this table.
struct JackFunctions {
    decltype(&::jack_client_open) client_open;
    decltype(&::jack_client_close) client_close;
    decltype(&::jack_client_name_size) client_name_size;
    decltype(&::jack_get_client_name) get_client_name;
    decltype(&::jack_get_uuid_for_client_name) get_uuid_for_client_name;
    decltype(&::jack_free) free;
    decltype(&::jack_set_error_function) set_error_function;
    decltype(&::jack_set_info_function) set_info_function;
    decltype(&::jack_set_process_callback) set_process_callback;
    decltype(&::jack_set_xrun_callback) set_xrun_callback;
    decltype(&::jack_on_info_shutdown) on_info_shutdown;
    decltype(&::jack_activate) activate;
    decltype(&::jack_deactivate) deactivate;
    decltype(&::jack_get_sample_rate) get_sample_rate;
    decltype(&::jack_get_buffer_size) get_buffer_size;
    decltype(&::jack_last_frame_time) last_frame_time;
    decltype(&::jack_port_register) port_register;
    decltype(&::jack_port_by_name) port_by_name;
    decltype(&::jack_port_name) port_name;
    decltype(&::jack_port_type) port_type;
    decltype(&::jack_port_flags) port_flags;
    decltype(&::jack_port_connected) port_connected;
    decltype(&::jack_port_connected_to) port_connected_to;
    decltype(&::jack_port_get_buffer) port_get_buffer;
    decltype(&::jack_port_type_get_buffer_size) port_type_get_buffer_size;
    decltype(&::jack_connect) connect;
    decltype(&::jack_midi_get_event_count) midi_get_event_count;
    decltype(&::jack_midi_event_get) midi_event_get;
    decltype(&::jack_midi_clear_buffer) midi_clear_buffer;
    decltype(&::jack_midi_event_write) midi_event_write;
    decltype(&::jack_midi_get_lost_event_count) midi_get_lost_event_count;
};

// The name the library is loaded by: the one its run-time package installs.
inline constexpr const char* JackLibraryName = "libjack.so.0";

// Loads JACK's library and looks up every function of the table, the first time; later calls
// return at once. Throws HostError naming the library, what the loader said, and the packages that
// install it, when it cannot be loaded or lacks a function. [main thread, before any client opens]
void loadJackLibrary();

namespace jacklibrary {
// Filled by loadJackLibrary() before any client exists, and constant from then on.
extern JackFunctions functions;
} // namespace jacklibrary

// The functions, once loadJackLibrary() has returned: a plain read of the table, which the
// processing thread may make too. [any thread]
inline const JackFunctions& jack() noexcept { return jacklibrary::functions; }
