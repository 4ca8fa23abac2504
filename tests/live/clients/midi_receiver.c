/* An independent JACK MIDI receiver for the live tests, written against libjack alone (none of the
 * project's code), so that what it checks does not rest on ovhost's own JACK code.
 *
 *     midi_receiver SERVER CLIENT RECORD EXPECTED [--freewheel] [--timeout SECONDS]
 *
 * Registers CLIENT:in and stamps every event that arrives with jack_last_frame_time + its time.
 * With --freewheel it switches the server to freewheeling once a port is connected to it, and back
 * once EXPECTED messages have come. RECORD.ready appears once the port is registered; once EXPECTED
 * messages have come and a further 100 ms has passed without more (or on SIGTERM, a timeout, or
 * the server going away), RECORD is written: one line per message, in order of arrival,
 * "<frame> <hex byte> ...". Exit status: 0 EXPECTED or more came, 1 usage or set-up error, 3 the
 * server went away, 4 stopped or timed out with fewer. */

#include <jack/jack.h>
#include <jack/midiport.h>

#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static jack_client_t* client;
static jack_port_t* port;

/* Made before the client starts; the process callback fills them and never allocates. */
static size_t capacity, bytesCapacity;
static uint32_t* frame;
static uint32_t* offset;
static uint32_t* size;
static unsigned char* bytes;
static size_t bytesUsed;
static atomic_size_t count;
static atomic_int connected;
static atomic_int gone;
static atomic_ulong overflow;

static int process(jack_nframes_t frames, void* unused) {
    (void)unused;
    void* buffer = jack_port_get_buffer(port, frames);
    if (!atomic_load(&connected) && jack_port_connected(port) > 0) atomic_store(&connected, 1);
    const jack_nframes_t now = jack_last_frame_time(client);
    const uint32_t events = jack_midi_get_event_count(buffer);
    size_t n = atomic_load(&count);
    for (uint32_t i = 0; i < events; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        if (n == capacity || bytesUsed + event.size > bytesCapacity) {
            atomic_fetch_add(&overflow, 1);
            continue;
        }
        frame[n] = now + event.time;
        offset[n] = (uint32_t)bytesUsed;
        size[n] = (uint32_t)event.size;
        memcpy(bytes + bytesUsed, event.buffer, event.size);
        bytesUsed += event.size;
        ++n;
    }
    atomic_store(&count, n);
    return 0;
}

static void shutdown(void* unused) {
    (void)unused;
    atomic_store(&gone, 1);
}

static void silent(const char* message) { (void)message; }

static int writeRecord(const char* path, size_t n) {
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.tmp", path);
    FILE* file = fopen(temporary, "w");
    if (file == NULL) return -1;
    for (size_t i = 0; i < n; ++i) {
        fprintf(file, "%u", frame[i]);
        for (uint32_t k = 0; k < size[i]; ++k)
            fprintf(file, " %02x", bytes[offset[i] + k]);
        fputc('\n', file);
    }
    if (fclose(file) != 0) return -1;
    return rename(temporary, path);
}

static double seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: midi_receiver SERVER CLIENT RECORD EXPECTED [--freewheel] [--timeout SECONDS]\n");
        return 1;
    }
    const size_t expected = (size_t)strtoull(argv[4], NULL, 10);
    int freewheel = 0;
    double timeout = 120;
    for (int i = 5; i < argc; ++i) {
        if (strcmp(argv[i], "--freewheel") == 0) freewheel = 1;
        else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) timeout = atof(argv[++i]);
    }
    capacity = expected + 4096;
    bytesCapacity = capacity * 16 + (1 << 20);
    frame = malloc(capacity * sizeof *frame);
    offset = malloc(capacity * sizeof *offset);
    size = malloc(capacity * sizeof *size);
    bytes = malloc(bytesCapacity);

    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopping, NULL);

    jack_set_error_function(silent);
    jack_set_info_function(silent);
    jack_status_t status;
    client = jack_client_open(argv[2], JackNoStartServer | JackServerName | JackUseExactName, &status, argv[1]);
    if (client == NULL) {
        fprintf(stderr, "midi_receiver: cannot open client %s on %s (status 0x%x)\n", argv[2], argv[1],
                (unsigned)status);
        return 1;
    }
    port = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, process, NULL);
    jack_on_shutdown(client, shutdown, NULL);
    if (port == NULL || jack_activate(client) != 0) {
        fprintf(stderr, "midi_receiver: cannot start\n");
        return 1;
    }
    char ready[4096];
    snprintf(ready, sizeof ready, "%s.ready", argv[3]);
    fclose(fopen(ready, "w"));

    const double deadline = seconds() + timeout;
    int freewheeling = 0;
    double quietSince = 0;
    size_t seen = 0;
    const struct timespec poll = {0, 2000000};
    while (!atomic_load(&gone) && seconds() < deadline) {
        siginfo_t info;
        if (sigtimedwait(&stopping, &info, &poll) > 0) break;
        if (freewheel && !freewheeling && atomic_load(&connected) && atomic_load(&count) < expected)
            freewheeling = jack_set_freewheel(client, 1) == 0;
        const size_t n = atomic_load(&count);
        if (n >= expected) {
            if (freewheeling) {
                jack_set_freewheel(client, 0);
                freewheeling = 0;
            }
            if (n != seen || quietSince == 0) quietSince = seconds();
            if (seconds() - quietSince > 0.1) break;
        }
        seen = n;
    }
    if (freewheeling && !atomic_load(&gone)) jack_set_freewheel(client, 0);
    if (!atomic_load(&gone)) jack_deactivate(client);
    const size_t n = atomic_load(&count);
    if (writeRecord(argv[3], n) != 0) fprintf(stderr, "midi_receiver: cannot write %s\n", argv[3]);
    if (atomic_load(&overflow) != 0) fprintf(stderr, "midi_receiver: %lu messages did not fit\n", atomic_load(&overflow));
    const int wasGone = atomic_load(&gone);
    jack_client_close(client);
    if (wasGone) return 3;
    return n >= expected ? 0 : 4;
}
