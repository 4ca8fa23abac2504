#pragma once

#include "host/commands/Commands.h"
#include "host/commands/MessageFilter.h"
#include "host/common/BlockCycle.h"
#include "host/log/LogFile.h"

#include <filesystem>
#include <string>

// A log as show, diff and plot read it: checked and opened (LogFile), the options' times resolved
// at its own rate, its blocks from --block-sizes or else its header, and only the messages the
// options select handed on.
class LogInput {
public:
    // Throws HostError naming the log or the option at fault. `shownAs` names the log in messages
    // when it is read through a copy (RegularInput).
    LogInput(const std::filesystem::path& path, const ReadOptions& options, std::string shownAs = {});

    // The next selected message; false at the end of the log.
    bool next(TimedMessage& message) {
        while (log.next(message))
            if (selection.selects(message)) return true;
        return false;
    }

    LogFile& file() noexcept { return log; }
    const filter::Selection& selected() const noexcept { return selection; }
    const BlockCycle& blocks() const noexcept { return cycle; }

private:
    LogFile log;
    filter::Selection selection;
    BlockCycle cycle;
};

// `value` of option `name` in samples at `rate`; throws HostError when it does not fit.
int64_t samplesOf(const TimeValue& value, const SampleRate& rate, const char* name);
