#pragma once

#include "host/drive/StandInHost.h"
#include "host/module/ModuleLoader.h"
#include "host/module/PluginInstance.h"

#include <cstdint>
#include <string>

// One plugin as the live host runs it: its host services (the stand-in host's, answering the
// server's rate and period) and the object itself. The file name reaches the plugin in a block of
// 0 frames on the thread that makes the lane, so that the plugin opens its file there and not on
// the server's processing thread.
class PluginLane {
public:
    // Creates the plugin `uniqueId` of `module` and hands it `fileName` (a full path). Throws
    // HostError when the module cannot create it. [main thread]
    PluginLane(const LoadedModule& module, const char16_t* uniqueId, float sampleRate, int32_t blockSize,
               const std::u16string& fileName);

    ovm::IMpPlugin& plugin() const noexcept { return instance.get(); }
    StandInHost& host() noexcept { return services; }
    // Releases the plugin now (the logger closes its log here). [main thread, no cycle running]
    void release() noexcept { instance.destroy(); }

private:
    StandInHost services; // outlives the plugin, which holds a reference to it
    PluginInstance instance;
};
