#pragma once

// The host that tests and fuzz targets attach plugins to: a host object, which answers
// IID_HOST_SERVICES with its services, and the services, which answer every slot and record every
// call the module makes into them. What the host answers is set through public fields; what it saw
// is read from others. Only what a real host could see is recorded: the calls, their arguments,
// their order and the bytes handed over.

#include "runtime/IMpHostServices.h"
#include "runtime/IMpUnknown.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// One sendPinData call: its arguments, a copy of the bytes as they were during the call, and the
// block the test had said was being processed (RecordingServices::block).
struct SentPinData {
    int32_t timestamp;
    int32_t pinId;
    int32_t size;
    const void* data;
    std::vector<uint8_t> bytes;
    int block;
};

class RecordingServices final : public ovm::IMpHostServices {
public:
    // --- What the services answer ---

    int32_t sendResult = ResultOk;
    int32_t sleepResult = ResultOk;
    int32_t blockSize = 256;
    float sampleRate = 48000.0f;
    // resolveFilePath joins a relative name to `directory` with '/' and answers any other name (or
    // any name, with no directory) as it is; an answer that does not fit in the caller's buffer
    // fails with an empty text. `resolver`, when set, answers instead.
    std::filesystem::path directory;
    std::function<int32_t(const char16_t* fileName, int32_t maxChars, char16_t* fullPath)> resolver;
    // False: sendPinData counts and allocates nothing, for checks that count allocations or
    // blocking calls inside the block call.
    bool keepSends = true;
    // When set, sendPinData ("send <pin> @<timestamp>") and requestSleep ("requestSleep") also
    // append to this log, to show their order among a plugin's own calls.
    std::vector<std::string>* echo = nullptr;
    // Called on each call that breaks the interface's rules (see `breaches`), as it happens.
    void (*onBreach)(const char* what) = nullptr;

    // --- What the services saw ---

    std::vector<SentPinData> sent; // every sendPinData, in order, while keepSends
    int64_t sends = 0;             // sendPinData calls
    int64_t bytesSent = 0;         // their byte counts, added up
    int sleepRequests = 0;
    int blockSizeQueries = 0;
    int sampleRateQueries = 0;
    std::vector<std::u16string> resolvedNames; // every name resolveFilePath was asked for
    std::vector<int32_t> resolveLimits;        // and the buffer size it was given
    int reservedCalls = 0;                     // calls of the slots the module never calls
    int queries = 0;                           // queryInterface on the services themselves
    int addRefs = 0;
    int releases = 0;
    // Calls against the interface's rules: a release with no reference held, bytes of negative
    // size or at a null address, a null file name, no room for the answer's terminator.
    int breaches = 0;
    // The block being processed, stamped on each send; the test moves it on.
    int block = 0;

    // References taken (by the host object's queryInterface, or addRef) and not yet given back.
    int held() const { return addRefs - releases; }

    int32_t queryInterface(const MpGuid&, void** object) override {
        ++queries;
        if (object != nullptr) *object = nullptr;
        return ResultUnsupported;
    }
    int32_t addRef() override { return ++addRefs; }
    int32_t release() override {
        if (++releases > addRefs) noteBreach("release without a reference held");
        return held();
    }
    int32_t sendPinData(int32_t timestamp, int32_t pinId, int32_t size, const void* data) override {
        if (size < 0 || (size > 0 && data == nullptr)) noteBreach("sendPinData bytes of negative size or at null");
        ++sends;
        bytesSent += size;
        if (echo != nullptr) echo->push_back("send " + std::to_string(pinId) + " @" + std::to_string(timestamp));
        if (keepSends) {
            const auto* first = static_cast<const uint8_t*>(data);
            std::vector<uint8_t> bytes;
            if (size > 0 && first != nullptr) bytes.assign(first, first + size);
            sent.push_back(SentPinData{timestamp, pinId, size, data, std::move(bytes), block});
        }
        return sendResult;
    }
    int32_t reservedSlot4() override { return reserved(); }
    int32_t requestSleep() override {
        ++sleepRequests;
        if (echo != nullptr) echo->push_back("requestSleep");
        return sleepResult;
    }
    int32_t reservedSlot6() override { return reserved(); }
    int32_t queryBlockSize(int32_t* answer) override {
        ++blockSizeQueries;
        *answer = blockSize;
        return ResultOk;
    }
    int32_t querySampleRate(float* answer) override {
        ++sampleRateQueries;
        *answer = sampleRate;
        return ResultOk;
    }
    int32_t reservedSlot9() override { return reserved(); }
    int32_t reservedSlot10() override { return reserved(); }
    int32_t reservedSlot11() override { return reserved(); }
    int32_t reservedSlot12() override { return reserved(); }
    int32_t reservedSlot13() override { return reserved(); }
    int32_t reservedSlot14() override { return reserved(); }
    int32_t reservedSlot15() override { return reserved(); }
    int32_t reservedSlot16() override { return reserved(); }
    int32_t resolveFilePath(const char16_t* fileName, int32_t maxChars, char16_t* fullPath) override {
        if (fileName == nullptr || maxChars <= 0) {
            noteBreach("resolveFilePath without a name or room for the answer");
            return ResultFailed;
        }
        resolvedNames.emplace_back(fileName);
        resolveLimits.push_back(maxChars);
        if (resolver) return resolver(fileName, maxChars, fullPath);
        std::u16string full = fileName;
        if (!full.empty() && full[0] != u'/' && !directory.empty()) full = directory.u16string() + u"/" + full;
        if (static_cast<int32_t>(full.size()) >= maxChars) {
            fullPath[0] = u'\0';
            return ResultFailed;
        }
        std::memcpy(fullPath, full.c_str(), (full.size() + 1) * sizeof(char16_t));
        return ResultOk;
    }

    // Counts a call against the interface's rules and reports it to onBreach.
    void noteBreach(const char* what) {
        ++breaches;
        if (onBreach != nullptr) onBreach(what);
    }

private:
    int32_t reserved() {
        ++reservedCalls;
        return ResultUnsupported;
    }
};

// The host object handed to attachHost and createInstance: a separate object from its services,
// as a host's may be. Answers IID_HOST_SERVICES with the services, taking a reference on them,
// unless told not to; refuses every other identifier.
class RecordingHost final : public ovm::IMpUnknown {
public:
    bool suppliesServices = true;
    RecordingServices services;
    std::vector<MpGuid> asked; // every queryInterface, in order
    int addRefs = 0;           // on the host object itself
    int releases = 0;

    int32_t queryInterface(const MpGuid& iid, void** object) override {
        asked.push_back(iid);
        if (object == nullptr) {
            services.noteBreach("queryInterface without an output address");
            return ResultFailed;
        }
        if (iid == IID_HOST_SERVICES && suppliesServices) {
            *object = static_cast<ovm::IMpHostServices*>(&services);
            services.addRef();
            return ResultOk;
        }
        *object = nullptr;
        return ResultUnsupported;
    }
    int32_t addRef() override { return ++addRefs; }
    int32_t release() override { return ++releases; }
};
