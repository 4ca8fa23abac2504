#pragma once

#include "host/common/HostError.h"
#include "runtime/IMpFactory.h"
#include "runtime/IMpPlugin.h"

#include <string>

// One plugin object made by a module's factory for `host`, holding the reference the factory
// handed over and giving it back when destroyed (which destroys the object).
class PluginInstance {
public:
    // Throws HostError when the factory refuses.
    PluginInstance(ovm::IMpFactory2& factory, const char16_t* uniqueId, ovm::IMpUnknown& host) {
        void* object = nullptr;
        const int32_t result = factory.createInstance(uniqueId, 0, &host, &object);
        if (result != ResultOk || object == nullptr) {
            if (object != nullptr) static_cast<ovm::IMpPlugin*>(object)->release();
            throw HostError("the module cannot create plugin \"" + std::string(uniqueId, uniqueId + length(uniqueId)) +
                            "\" (result " + std::to_string(result) + ")");
        }
        plugin = static_cast<ovm::IMpPlugin*>(object);
    }
    ~PluginInstance() { destroy(); }
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    ovm::IMpPlugin& get() const noexcept { return *plugin; }
    // Releases the object now (a logger closes its log here).
    void destroy() noexcept {
        if (plugin != nullptr) plugin->release();
        plugin = nullptr;
    }

private:
    static std::size_t length(const char16_t* text) {
        std::size_t n = 0;
        while (text[n] != u'\0')
            ++n;
        return n;
    }
    ovm::IMpPlugin* plugin = nullptr;
};
