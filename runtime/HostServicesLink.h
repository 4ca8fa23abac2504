#pragma once

#include "runtime/IMpHostServices.h"

#include <cstdint>

// A plugin's reference to the host's services. Every call made while no host is attached does
// nothing and returns ResultFailed, so an unattached plugin never calls through a null pointer.
// [processing thread]
class HostServicesLink {
public:
    HostServicesLink() = default;
    HostServicesLink(const HostServicesLink&) = delete;
    HostServicesLink& operator=(const HostServicesLink&) = delete;
    ~HostServicesLink() { reset(nullptr); }

    // Takes over the reference in `services` (may be null) and gives back the one held before, so
    // the plugin never holds more than one. [creation thread]
    void reset(ovm::IMpHostServices* services) noexcept {
        ovm::IMpHostServices* const previous = held;
        held = services;
        if (previous != nullptr) previous->release();
    }

    bool attached() const noexcept { return held != nullptr; }
    ovm::IMpHostServices* get() const noexcept { return held; }

    int32_t sendPinData(int32_t timestamp, int32_t pinId, int32_t size, const void* data) const {
        return held ? held->sendPinData(timestamp, pinId, size, data) : ResultFailed;
    }
    int32_t requestSleep() const { return held ? held->requestSleep() : ResultFailed; }
    int32_t queryBlockSize(int32_t* blockSize) const { return held ? held->queryBlockSize(blockSize) : ResultFailed; }
    int32_t querySampleRate(float* sampleRate) const { return held ? held->querySampleRate(sampleRate) : ResultFailed; }
    int32_t resolveFilePath(const char16_t* fileName, int32_t maxChars, char16_t* fullPath) const {
        return held ? held->resolveFilePath(fileName, maxChars, fullPath) : ResultFailed;
    }

private:
    ovm::IMpHostServices* held = nullptr;
};
