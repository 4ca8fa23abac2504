#pragma once

#include "runtime/IMpFactory.h"

#include <cstdint>
#include <map>
#include <string>

// Makes one new plugin object and returns it as its IMpUnknown view (for the plugins of this
// module, the IMpPlugin view), holding one reference and knowing no host. Never returns null: it
// reports failure only by throwing, after giving back the memory of a half-built object.
using PluginCreator = ovm::IMpUnknown* (*)();

// A registration key. Ordered by sub-type (signed), then by the identifier's code units compared
// as unsigned 16-bit values, a prefix before the longer text. Matching is exact.
struct PluginKey {
    int32_t subType;
    std::u16string uniqueId;

    friend bool operator<(const PluginKey& a, const PluginKey& b) noexcept {
        if (a.subType != b.subType) return a.subType < b.subType;
        return a.uniqueId < b.uniqueId; // char16_t is unsigned: unit by unit, shorter first
    }
};

// The module's one plugin factory. Every view of it is the same pointer, and it counts no
// references: it lives from the first registration to the module's unload. The registry is
// written only during the module's static initialisation [loading thread]; afterwards every
// operation only reads it [creation thread]. No lock is taken.
class MpFactory final : public ovm::IMpFactory2 {
public:
    int32_t queryInterface(const MpGuid& iid, void** object) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t createInstance(const char16_t* uniqueId, int32_t subType, ovm::IMpUnknown* host, void** plugin) override;
    int32_t describeSdk(int32_t* sdkVersion, int32_t maxChars, char16_t* text) override;
    int32_t createBareInstance(const char16_t* uniqueId, int32_t subType, void** plugin) override;
    ~MpFactory() = default;

    // Enters `creator` under (`uniqueId`, `subType`) unless the key is taken: the first
    // registration stands. A null creator is stored and makes its key unsupported. Always
    // ResultOk; an allocation failure propagates. [loading thread]
    int32_t registerPlugin(const char16_t* uniqueId, int32_t subType, PluginCreator creator);

    static constexpr int32_t SdkVersion = 30800;

private:
    // The creator registered under the key, or null.
    PluginCreator find(const char16_t* uniqueId, int32_t subType) const;

    std::map<PluginKey, PluginCreator> registry;
};

// The module's factory, created on first use and deleted at unload by destroyFactoryAtUnload. No
// lock: the first registration creates it while the module loads, before the host can call the
// export. [loading thread]
MpFactory* factoryInstance();

// Registers a plugin class with the module's factory, from the module's static initialisation.
// [loading thread]
int32_t registerPlugin(int32_t subType, const char16_t* uniqueId, PluginCreator creator);

// Deletes the factory; entered in the module's exit list, so it runs at unload. [loading thread]
void destroyFactoryAtUnload();
