/*
 * Answers a plugin's calls to its host: it passes the plugin's output to a sink, notes a request
 * for sleep, and reports block size, sample rate and full paths. Results go out through pointers,
 * and a null one is answered with ResultFailed.
 */
#include "host/drive/StandInHost.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

int32_t StandInHost::queryInterface(const MpGuid& iid, void** object) {
    if (object == nullptr) return ResultFailed;
    *object = nullptr;
    if (!(iid == IID_HOST_SERVICES || iid == IID_UNKNOWN)) return ResultUnsupported;
    *object = static_cast<ovm::IMpHostServices*>(this);
    // The pointer handed out counts as one more reference.
    ++referenceCount;
    return ResultOk;
}

int32_t StandInHost::sendPinData(int32_t timestamp, int32_t pinId, int32_t size, const void* data) {
    if (size < 0 || (size > 0 && data == nullptr)) return ResultFailed;
    if (dataSink) {
        // The timestamp counts from the start of the call under way: 10 in a call begun at sample
        // 1024 becomes 1034. The bytes are only lent to the sink. Without a sink the data is
        // dropped and the answer is still ResultOk.
        dataSink(pinId, {blockStart + timestamp, {static_cast<const uint8_t*>(data), static_cast<std::size_t>(size)}});
    }
    return ResultOk;
}

int32_t StandInHost::requestSleep() {
    // The call under way runs on; PluginDriver checks for sleep before later calls.
    asleep = true;
    return ResultOk;
}

int32_t StandInHost::queryBlockSize(int32_t* blockSize) {
    if (blockSize == nullptr) return ResultFailed;
    *blockSize = nominalBlockSize;
    return ResultOk;
}

int32_t StandInHost::querySampleRate(float* sampleRate) {
    if (sampleRate == nullptr) return ResultFailed;
    *sampleRate = rate;
    return ResultOk;
}

int32_t StandInHost::resolveFilePath(const char16_t* fileName, int32_t maxChars, char16_t* fullPath) {
    if (fullPath == nullptr || maxChars <= 0) return ResultFailed;
    // From here on, each failure leaves an empty string in the caller's buffer.
    fullPath[0] = u'\0';
    if (fileName == nullptr || fileName[0] == u'\0') return ResultFailed;
    // Nothing may leave this call but its result: a working folder whose name is not UTF-8 has no
    // UTF-16 spelling, and the conversion then throws.
    try {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(fileName), error);
        if (error) return ResultFailed;
        const std::u16string full = absolute.u16string();
        // The terminator counts: a buffer of 500 takes a path of at most 499 units, and a longer
        // one is refused, not cut short.
        if (full.size() + 1 > static_cast<std::size_t>(maxChars)) return ResultFailed;
        std::memcpy(fullPath, full.c_str(), (full.size() + 1) * sizeof(char16_t));
        return ResultOk;
    } catch (const std::exception&) {
        return ResultFailed;
    }
}
