/*
 * Builds the plugin on its own host services, then delivers its file name before the constructor
 * returns, using a temporary driver.
 */
#include "host/live/PluginLane.h"

#include "host/drive/PluginDriver.h"

PluginLane::PluginLane(const LoadedModule& module, const char16_t* uniqueId, float sampleRate, int32_t blockSize,
                       const std::u16string& fileName)
    : services(sampleRate, blockSize), instance(module.factory(), uniqueId, services) {
    PluginDriver(instance.get(), services, {blockSize}).deliverText(0, fileName);
}
