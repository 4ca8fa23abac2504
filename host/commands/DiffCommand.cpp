/*
 * Compares two logs message by message and reports pairs, missing and extra messages, as text or
 * as JSON Lines. Both logs are read through pulling functions that feed the diff in time order,
 * and B's times are first brought to A's rate where the rates differ, so that everything later
 * counts in A's samples. With JSON output a sink writes the records as the diff hands them over,
 * and the summary follows once the diff is finished. The result then decides the exit status.
 */
#include "host/commands/Commands.h"
#include "host/commands/LogInput.h"
#include "host/commands/RecordFormat.h"
#include "host/common/HostError.h"
#include "host/common/StandardStreams.h"
#include "host/log/DiffReport.h"
#include "host/log/LogDiff.h"
#include "host/log/MessageFields.h"

#include <cstdio>
#include <string>

namespace {

// Nine significant digits without trailing zeros: 48000 prints as "48000" and 44100.5 as
// "44100.5".
std::string rateText(const SampleRate& rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", rate.value());
    return text;
}

// The diff's records as JSON Lines: pairs, missing and extra messages in time order.
class RecordWriter {
public:
    RecordWriter(const SampleRate& rate, const BlockCycle& blocksA, const BlockCycle* blocksB)
        : rate(rate.value()), blocksA(blocksA), blocksB(blocksB) {}

    // A pair gets the fields of both sides, a missing message only those with a_, an extra one
    // only those with b_. The line's buffer is reused from record to record, so it is cleared
    // first.
    void operator()(const logdiff::Record& record) {
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(record.bytes.data()),
                                             record.bytes.size());
        line.clear();
        records::JsonRecord object(line);
        object.text("type", record.kind == logdiff::Record::Kind::Pair      ? "pair"
                            : record.kind == logdiff::Record::Kind::Missing ? "missing"
                                                                            : "extra");
        if (record.kind != logdiff::Record::Kind::Extra) {
            const TimedMessage message{record.timeA, bytes};
            records::addTiming(object, {message, static_cast<double>(record.timeA) / rate, blocksA.place(record.timeA)},
                               "a_");
        }
        if (record.kind != logdiff::Record::Kind::Missing) {
            const TimedMessage message{record.timeB, bytes};
            // timeB counts at A's rate in both branches, either because it was converted or
            // because the rates are equal. Dividing by A's rate therefore gives B's seconds too.
            if (blocksB != nullptr) {
                records::addTiming(
                    object, {message, static_cast<double>(record.timeB) / rate, blocksB->place(record.timeB)}, "b_");
            } else {
                // B's blocks are in its own samples, which a conversion of rate has left behind.
                object.number("b_sample", record.timeB);
                object.real("b_seconds", static_cast<double>(record.timeB) / rate);
            }
        }
        if (record.kind == logdiff::Record::Kind::Pair) object.number("difference", record.difference());
        records::addMeaning(object, bytes, describe::messageFields(bytes.data(), bytes.size()));
        object.end();
        std::fwrite(line.data(), 1, line.size(), stdout);
    }

private:
    double rate;
    // Block cycles are referred to, not copied, so the inputs they come from must outlive the
    // writer.
    const BlockCycle& blocksA;
    const BlockCycle* blocksB;
    std::string line;
};

void printSummaryRecord(const logdiff::DiffResult& result, const LogFile& a, const LogFile& b, bool converting) {
    // The ordered form keeps the keys in the order they are assigned here, so moving an assignment
    // changes the printed line.
    nlohmann::ordered_json summary;
    summary["type"] = "summary";
    summary["a"] = a.name();
    summary["b"] = b.name();
    summary["a_sample_rate"] = a.sampleRate().value();
    summary["b_sample_rate"] = b.sampleRate().value();
    summary["b_converted"] = converting;
    summary["pairs"] = result.pairs;
    summary["missing"] = result.missing;
    summary["extra"] = result.extra;
    // Without pairs there is no difference to speak of, and the three keys are left out instead of
    // showing a number that means nothing.
    if (result.pairs > 0) {
        summary["min_difference"] = result.minDifference;
        summary["median_difference"] = result.medianDifference;
        summary["max_difference"] = result.maxDifference;
    }
    summary["window"] = result.window;
    summary["tolerance"] = result.tolerance;
    summary["outside_tolerance"] = result.outsideTolerance;
    summary["runs_cut"] = result.cuts;
    summary["a_skipped_lines"] = result.skippedLinesA;
    summary["b_skipped_lines"] = result.skippedLinesB;
    summary["verdict"] = result.agree() ? "agree" : "differ";
    const std::string line = records::jsonLine(summary);
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// The window and tolerance in samples at A's rate. A tolerance wider than the window is said to
// change nothing beyond the window, since no pair lies further apart.
logdiff::DiffSettings spans(const DiffOptions& options, const SampleRate& rateA) {
    logdiff::DiffSettings settings;
    // At 48000 samples per second the default of 10 ms is 480 samples. B's rate plays no part, as
    // its times are compared after conversion.
    settings.window = samplesOf(options.window.value_or(*TimeValue::parse("10ms")), rateA, "--window");
    settings.tolerance = samplesOf(options.tolerance, rateA, "--tolerance");
    if (settings.window < 0) throw HostError("--window must not be negative");
    if (settings.tolerance < 0) throw HostError("--tolerance must not be negative");
    // With a window of 480 and a tolerance of 960, for example, the pairs still lie at most 480
    // apart. The settings are kept as given and the run goes on after the warning.
    if (settings.tolerance > settings.window) {
        std::fprintf(stderr,
                     "ovhost diff: warning: --tolerance of %lld samples is wider than the window of %lld: messages "
                     "further apart than the window do not pair, so no pair can differ by more than %lld\n",
                     static_cast<long long>(settings.tolerance), static_cast<long long>(settings.window),
                     static_cast<long long>(settings.window));
    }
    return settings;
}

} // namespace

int runDiff(const DiffOptions& options) {
    // Standard input is a single stream and cannot supply two logs.
    if (isStandardStream(options.a) && isStandardStream(options.b))
        throw HostError("only one of A and B can be standard input (-)");
    LogInput a(options.a, options.read);
    // B's range is applied at A's rate, once its times are converted.
    ReadOptions readB;
    readB.kinds = options.read.kinds;
    readB.channels = options.read.channels;
    readB.blockSizes = options.read.blockSizes;
    LogInput b(options.b, readB);
    const SampleRate rateA = a.file().sampleRate();
    const SampleRate rateB = b.file().sampleRate();
    // Equal rates skip the conversion altogether, which also leaves B's blocks usable, since its
    // samples keep their own numbering.
    const bool converting = !(rateA == rateB);
    if (converting && options.strictRate) {
        throw HostError(b.file().name() + ": recorded at " + rateText(rateB) + " samples per second, " +
                        a.file().name() + " at " + rateText(rateA) + " (--strict-rate)");
    }

    logdiff::DiffSettings settings = spans(options, rateA);
    // SIZE_MAX amounts to no limit on the examples; otherwise the limit is 20.
    settings.examples = options.all ? SIZE_MAX : 20;
    const bool json = options.format == Format::Jsonl;
    std::optional<RecordWriter> writer;
    if (json) {
        // The writer has to be in place before the diff is fed, because the sink calls it through
        // a reference. It is declared ahead of the diff and so is destroyed after it.
        writer.emplace(rateA, a.blocks(), converting ? nullptr : &b.blocks());
        settings.sink = [&writer](const logdiff::Record& record) { (*writer)(record); };
    }

    logdiff::LogDiff diff(std::move(settings));
    // Only the time limits are set here, taken from A's selection, where they are already in A's
    // samples. The kinds and channels went to B's input through readB.
    filter::Selection rangeB;
    rangeB.from = a.selected().from;
    rangeB.to = a.selected().to;
    bool outOfRange = false;
    const auto nextA = [&a](TimedMessage& message) { return a.next(message); };
    // Pulls from B until a message falls in the range. Conversion has to come before the range
    // test: with B at 44100 and A at 48000, B's sample 44100 becomes 48000, and that is the number
    // the limits are meant for.
    const auto nextB = [&](TimedMessage& message) {
        while (b.next(message)) {
            if (converting) {
                const std::optional<int64_t> converted = convertSample(message.sample, rateB, rateA);
                if (!converted) {
                    // Returning false looks like the ordinary end of B to the diff. The flag tells
                    // the two apart, and the error is thrown after feeding, before a summary is
                    // printed.
                    outOfRange = true;
                    return false;
                }
                message.sample = *converted;
            }
            if (rangeB.selects(message)) return true;
        }
        return false;
    };
    logdiff::feedInTimeOrder(diff, nextA, nextB);
    if (outOfRange) throw HostError(b.file().name() + ": a time beyond what the conversion of rate can hold");
    // The skipped lines are stored in the finished result, ahead of the summary and the exit
    // status that are made from it.
    logdiff::DiffResult result = diff.finish();
    // Lines that were not read as records cannot be compared: the logs are not known to agree.
    result.skippedLinesA = a.file().malformedLines();
    result.skippedLinesB = b.file().malformedLines();

    if (json) {
        printSummaryRecord(result, a.file(), b.file(), converting);
    } else {
        std::printf("A: %s\nB: %s\n", a.file().name().c_str(), b.file().name().c_str());
        if (converting) {
            std::printf(
                "sample rates: A %s, B %s; B's times converted exactly to A's rate (nearest sample, halves up)\n",
                rateText(rateA).c_str(), rateText(rateB).c_str());
        }
        // Blocks are shown when asked for; B's only in its own samples, before any conversion.
        const bool blocks = !options.read.blockSizes.empty();
        // Null stands for blocks that are not to be shown. When the rates differ, A's blocks can
        // still be given while B's cannot.
        std::fputs(logdiff::formatReport(result, options.all, blocks ? &a.blocks() : nullptr,
                                         blocks && !converting ? &b.blocks() : nullptr)
                       .c_str(),
                   stdout);
    }
    // Pushes the report out before the warnings about malformed lines are given, so that they do
    // not overtake buffered output.
    std::fflush(stdout);
    a.file().warnAboutMalformedLines();
    b.file().warnAboutMalformedLines();
    return logdiff::exitStatus(result);
}
