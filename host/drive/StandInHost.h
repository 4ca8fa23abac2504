#pragma once

#include "host/common/TimedMessage.h"
#include "host/drive/HostServicesBase.h"
#include "runtime/IMpHostServices.h"

#include <cstdint>
#include <functional>

// The host's services for one plugin, answering every slot the module calls. The plugin holds a
// reference from attachHost to its destruction; this object must outlive it. Called on the
// thread that drives the plugin, inside its calls.
class StandInHost final : public HostServicesBase {
public:
    // What a plugin sent to the host on pin `pinId`, at its absolute sample (block start + the
    // plugin's offset); the bytes are the plugin's, valid during the call.
    using DataSink = std::function<void(int32_t pinId, const TimedMessage& message)>;

    StandInHost(float sampleRate, int32_t blockSize) : rate(sampleRate), nominalBlockSize(blockSize) {}

    void setDataSink(DataSink sink) { dataSink = std::move(sink); }
    // The absolute sample at which the block being processed begins; the driver keeps it current.
    void setBlockStart(int64_t sample) noexcept { blockStart = sample; }
    // The block size answered from now on, for a host whose period changes while it runs (a live
    // server's). Called on the thread that drives the plugin, between its calls.
    void setBlockSize(int32_t frames) noexcept { nominalBlockSize = frames; }
    // True from the plugin's requestSleep until the driver wakes it for a block with events.
    bool sleeping() const noexcept { return asleep; }
    void wake() noexcept { asleep = false; }

    int32_t queryInterface(const MpGuid& iid, void** object) override;
    int32_t addRef() override { return ++referenceCount; }
    int32_t release() override { return --referenceCount; }
    int32_t sendPinData(int32_t timestamp, int32_t pinId, int32_t size, const void* data) override;
    int32_t requestSleep() override;
    int32_t queryBlockSize(int32_t* blockSize) override;
    int32_t querySampleRate(float* sampleRate) override;
    // Resolves a relative name against the working directory. A name whose full path does not fit
    // `maxChars` (terminator included) is refused with ResultFailed and an empty path.
    int32_t resolveFilePath(const char16_t* fileName, int32_t maxChars, char16_t* fullPath) override;

private:
    float rate;
    int32_t nominalBlockSize;
    DataSink dataSink;
    int64_t blockStart = 0;
    bool asleep = false;
    int referenceCount = 0;
};
