/*
 * Opens a log for a command and puts the time options into samples at the log's own rate, so that
 * the selection can compare them directly with message times. A time that does not fit is an error
 * naming its option.
 */
#include "host/commands/LogInput.h"

#include "host/common/HostError.h"
#include "host/common/TimedMessage.h"

int64_t samplesOf(const TimeValue& value, const SampleRate& rate, const char* name) {
    const std::optional<int64_t> samples = value.at(rate);
    if (!samples) {
        throw HostError(std::string(name) + ": \"" + value.text() + "\" is beyond the times a log can hold (at most " +
                        std::to_string(MaxSample) + " samples either side of 0)");
    }
    return *samples;
}

// `log` is declared before `cycle` in the class, so it is open when its block size is asked for.
LogInput::LogInput(const std::filesystem::path& path, const ReadOptions& options, std::string shownAs)
    : log(path, std::move(shownAs)),
      cycle(options.blockSizes.empty() ? std::vector<int32_t>{log.blockSize()} : options.blockSizes) {
    selection.kinds = options.kinds;
    selection.channels = options.channels;
    if (options.from) selection.from = samplesOf(*options.from, log.sampleRate(), "--from");
    if (options.to) selection.to = samplesOf(*options.to, log.sampleRate(), "--to");
}
