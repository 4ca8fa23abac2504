/*
 * Runs a live session on a JACK server and turns its report into messages and an exit status. The
 * session is created, announced and run, and the code after run works from the report it returns.
 * A hangup leaves before anything more is printed; the other endings go through the summary and
 * the losses. The texts go to stderr, and the quiet option silences the start and the summary but
 * not the losses.
 */
#include "host/commands/Commands.h"
#include "host/live/LiveSession.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// One decimal is kept, so 1500 nanoseconds print as "1.5 us".
std::string microseconds(uint64_t nanoseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(nanoseconds) / 1000.0);
    return text;
}

// Logging and playing are independent, so the line names either one or both, with a comma only
// between two.
void printStart(const LiveSession& session, const LiveOptions& options) {
    std::string what;
    if (options.log) what += session.inputPortName() + " logged into " + session.logName();
    if (options.log && options.play) what += ", ";
    if (options.play) what += session.playName() + " played out of " + session.outputPortName();
    std::fprintf(stderr, "ovhost live: on JACK server \"%s\": %s (Ctrl-C stops)\n", session.serverName().c_str(),
                 what.c_str());
}

void printSummary(const LiveReport& report) {
    const LiveCycle::Counts& c = report.counts;
    std::fprintf(stderr,
                 "ovhost live: %llu messages logged, %llu sent, %lld frames (%.3f s) from server frame %u, "
                 "%llu xruns, %lld frames skipped in %llu gaps, callback median %s, worst %s\n",
                 static_cast<unsigned long long>(c.logged), static_cast<unsigned long long>(c.sent),
                 static_cast<long long>(c.frames), static_cast<double>(c.frames) / report.sampleRate,
                 static_cast<unsigned>(c.firstFrame), static_cast<unsigned long long>(report.xruns),
                 static_cast<long long>(c.skippedFrames), static_cast<unsigned long long>(c.gaps),
                 microseconds(report.medianNanoseconds).c_str(), microseconds(report.worstNanoseconds).c_str());
}

// Every way a message can fail to arrive, each said once; true when one did.
bool reportLosses(const LiveReport& report, const LiveSession& session) {
    const LiveCycle::Counts& c = report.counts;
    if (c.droppedIn != 0) {
        std::fprintf(stderr, "ovhost live: %llu events on %s did not fit a cycle's list and were not logged\n",
                     static_cast<unsigned long long>(c.droppedIn), session.inputPortName().c_str());
    }
    if (c.lostUpstream != 0) {
        std::fprintf(stderr, "ovhost live: JACK lost %llu events before they reached %s\n",
                     static_cast<unsigned long long>(c.lostUpstream), session.inputPortName().c_str());
    }
    if (c.unsent != 0) {
        std::fprintf(stderr,
                     "ovhost live: %llu messages could not be sent out of %s (empty, or no room left in the cycle's "
                     "buffer)\n",
                     static_cast<unsigned long long>(c.unsent), session.outputPortName().c_str());
    }
    // Setbacks are reported but left out of the returned value, because they shift positions and
    // lose no message. A run with setbacks alone still ends with status 0.
    if (c.setbacks != 0) {
        std::fprintf(stderr,
                     "ovhost live: the server's frame time went back %lld frames in all (%llu times, as at a change "
                     "of period); positions after that lie as much after its frame times\n",
                     static_cast<long long>(c.setbackFrames), static_cast<unsigned long long>(c.setbacks));
    }
    return c.droppedIn != 0 || c.lostUpstream != 0 || c.unsent != 0;
}

} // namespace

int runLive(const LiveOptions& options) {
    // Held by pointer so that the hangup branch can destroy the session before the function ends.
    auto session = std::make_unique<LiveSession>(options);
    if (!options.quiet) printStart(*session, options);
    const LiveReport report = session->run();
    if (report.ending == LiveReport::Ending::HangUp) {
        // As every command ends on a hangup: its output dropped with the session, then the signal
        // itself, now that the client is closed and the signal no longer held back.
        session.reset();
        // The default action of SIGHUP ends the process here without running destructors, which is
        // why the session is reset first. If the signal is ignored or handled, raise returns and
        // the next line gives the status a shell would show for it, 129 where SIGHUP is 1.
        std::raise(SIGHUP);
        return 128 + SIGHUP;
    }
    if (!options.quiet) printSummary(report);
    // Called before the server's ending is looked at, so losses are named even when the server
    // shut down.
    const bool lost = reportLosses(report, *session);
    // A server that went away gives status 1 even when nothing was lost. The remark about the log
    // is added only if one was being written.
    if (report.ending == LiveReport::Ending::ServerGone) {
        std::fprintf(stderr, "ovhost live: JACK server \"%s\" shut down (%s)%s\n", session->serverName().c_str(),
                     report.serverReason.c_str(), options.log ? ": the log holds what arrived until then" : "");
        return 1;
    }
    return lost ? 1 : 0;
}
