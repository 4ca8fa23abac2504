/* An independent JACK MIDI sender for the live tests, written against libjack alone (none of the
 * project's code), so that what it checks does not rest on ovhost's own JACK code.
 *
 *     midi_sender SERVER CLIENT PLAN RECORD [--freewheel] [--timeout SECONDS]
 *
 * PLAN holds one message a line, "<frame> <hex byte> ...", frames counted from the sender's start
 * and never decreasing. The sender registers CLIENT:out and waits until a port is connected to it;
 * its start is then the first frame of the second cycle after the one that saw the connection,
 * and each message goes out at the start plus its frame (a message already due goes at the
 * earliest offset still open). With --freewheel it switches the server to freewheeling while it
 * sends. RECORD.ready appears once the port is registered; RECORD is written at the end (also on
 * SIGTERM or when the server goes away), one line per message actually written, in order:
 * "<absolute frame> <hex byte> ...", the frame being jack_last_frame_time + the offset it went at.
 * Exit status: 0 all sent, 1 usage or set-up error, 3 the server went away, 4 stopped or timed out
 * before all was sent. */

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

/* The plan, read before the client starts. */
static uint32_t* planFrame;
static uint32_t* planOffset; /* into planBytes */
static uint32_t* planSize;
static unsigned char* planBytes;
static size_t planCount;

/* What the process callback did: written by it, read by main once `done` or after deactivation. */
static uint32_t* sentFrame;
static unsigned char* sentOk;
static size_t next;
static uint32_t start;
static atomic_int started;
static atomic_int done;
static atomic_int gone;
static unsigned long refused;

static int readPlan(const char* path) {
    FILE* file = fopen(path, "r");
    if (file == NULL) return -1;
    size_t capacity = 1024, bytesCapacity = 65536, bytesUsed = 0;
    planFrame = malloc(capacity * sizeof *planFrame);
    planOffset = malloc(capacity * sizeof *planOffset);
    planSize = malloc(capacity * sizeof *planSize);
    planBytes = malloc(bytesCapacity);
    char line[8192];
    while (fgets(line, sizeof line, file) != NULL) {
        char* cursor = line;
        char* end = NULL;
        const unsigned long frame = strtoul(cursor, &end, 10);
        if (end == cursor) continue;
        cursor = end;
        if (planCount == capacity) {
            capacity *= 2;
            planFrame = realloc(planFrame, capacity * sizeof *planFrame);
            planOffset = realloc(planOffset, capacity * sizeof *planOffset);
            planSize = realloc(planSize, capacity * sizeof *planSize);
        }
        planFrame[planCount] = (uint32_t)frame;
        planOffset[planCount] = (uint32_t)bytesUsed;
        for (;;) {
            const unsigned long byte = strtoul(cursor, &end, 16);
            if (end == cursor) break;
            cursor = end;
            if (bytesUsed == bytesCapacity) planBytes = realloc(planBytes, bytesCapacity *= 2);
            planBytes[bytesUsed++] = (unsigned char)byte;
        }
        planSize[planCount] = (uint32_t)(bytesUsed - planOffset[planCount]);
        ++planCount;
    }
    fclose(file);
    sentFrame = calloc(planCount + 1, sizeof *sentFrame);
    sentOk = calloc(planCount + 1, 1);
    return 0;
}

static int process(jack_nframes_t frames, void* unused) {
    (void)unused;
    void* buffer = jack_port_get_buffer(port, frames);
    jack_midi_clear_buffer(buffer);
    const jack_nframes_t now = jack_last_frame_time(client);
    if (!atomic_load(&started)) {
        if (jack_port_connected(port) <= 0) return 0;
        start = now + 2 * frames;
        atomic_store(&started, 1);
    }
    jack_nframes_t earliest = 0;
    while (next < planCount) {
        const uint32_t due = start + planFrame[next];
        const int32_t offset = (int32_t)(due - now);
        if (offset >= (int32_t)frames) break;
        jack_nframes_t at = offset < 0 ? 0 : (jack_nframes_t)offset;
        if (at < earliest) at = earliest;
        if (jack_midi_event_write(buffer, at, planBytes + planOffset[next], planSize[next]) == 0) {
            sentFrame[next] = now + at;
            sentOk[next] = 1;
            earliest = at;
        } else {
            ++refused;
        }
        ++next;
    }
    if (next == planCount) atomic_store(&done, 1);
    return 0;
}

static void shutdown(void* unused) {
    (void)unused;
    atomic_store(&gone, 1);
}

static void silent(const char* message) { (void)message; }

static int writeRecord(const char* path) {
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.tmp", path);
    FILE* file = fopen(temporary, "w");
    if (file == NULL) return -1;
    for (size_t i = 0; i < planCount; ++i) {
        if (!sentOk[i]) continue;
        fprintf(file, "%u", sentFrame[i]);
        for (uint32_t k = 0; k < planSize[i]; ++k)
            fprintf(file, " %02x", planBytes[planOffset[i] + k]);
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
        fprintf(stderr, "usage: midi_sender SERVER CLIENT PLAN RECORD [--freewheel] [--timeout SECONDS]\n");
        return 1;
    }
    int freewheel = 0;
    double timeout = 120;
    for (int i = 5; i < argc; ++i) {
        if (strcmp(argv[i], "--freewheel") == 0) freewheel = 1;
        else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) timeout = atof(argv[++i]);
    }
    if (readPlan(argv[3]) != 0) {
        fprintf(stderr, "midi_sender: cannot read %s\n", argv[3]);
        return 1;
    }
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
        fprintf(stderr, "midi_sender: cannot open client %s on %s (status 0x%x)\n", argv[2], argv[1], (unsigned)status);
        return 1;
    }
    port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, process, NULL);
    jack_on_shutdown(client, shutdown, NULL);
    if (port == NULL || jack_activate(client) != 0) {
        fprintf(stderr, "midi_sender: cannot start\n");
        return 1;
    }
    char ready[4096];
    snprintf(ready, sizeof ready, "%s.ready", argv[4]);
    fclose(fopen(ready, "w"));

    const double deadline = seconds() + timeout;
    int freewheeling = 0, stopped = 0;
    const struct timespec poll = {0, 2000000};
    while (!atomic_load(&done) && !atomic_load(&gone) && seconds() < deadline) {
        siginfo_t info;
        if (sigtimedwait(&stopping, &info, &poll) > 0) {
            stopped = 1;
            break;
        }
        if (freewheel && !freewheeling && atomic_load(&started)) freewheeling = jack_set_freewheel(client, 1) == 0;
    }
    const int all = atomic_load(&done);
    if (freewheeling && !atomic_load(&gone)) jack_set_freewheel(client, 0);
    if (!atomic_load(&gone)) jack_deactivate(client);
    if (writeRecord(argv[4]) != 0) fprintf(stderr, "midi_sender: cannot write %s\n", argv[4]);
    if (refused != 0) fprintf(stderr, "midi_sender: %lu messages refused by JACK\n", refused);
    const int wasGone = atomic_load(&gone);
    jack_client_close(client);
    if (wasGone) return 3;
    return all && !stopped ? 0 : 4;
}
