/*
 * Maps pairs of sub-type and identifier to creator functions and makes plugin objects by looking a
 * creator up there. The free registerPlugin fills the map through factoryInstance, which builds
 * the factory on first use, so a class must be registered before a creation call can find it. Both
 * creation calls turn exceptions into ResultFailed and a null creator into ResultUnsupported.
 */
#include "entry/MpFactory.h"

#include "platform/TextCopy.h"
#include "runtime/IMpPlugin.h"

#include <memory>
#include <string>

namespace {

// Constant initialisation sets this to null before any dynamic initialiser runs, so a registration
// from another translation unit can rely on the null test.
MpFactory* factorySingleton = nullptr;

// A null identifier becomes empty text, so null and u"" name the same key.
std::u16string identifierText(const char16_t* uniqueId) {
    return uniqueId != nullptr ? std::u16string(uniqueId) : std::u16string();
}

} // namespace

int32_t MpFactory::queryInterface(const MpGuid& iid, void** object) {
    if (object == nullptr) return ResultFailed;
    if (iid == IID_FACTORY2 || iid == IID_FACTORY || iid == IID_UNKNOWN) {
        *object = this;
        addRef();
        return ResultOk;
    }
    *object = nullptr;
    return ResultUnsupported;
}

PluginCreator MpFactory::find(const char16_t* uniqueId, int32_t subType) const {
    const auto entry = registry.find(PluginKey{subType, identifierText(uniqueId)});
    return entry != registry.end() ? entry->second : nullptr;
}

int32_t MpFactory::createInstance(const char16_t* uniqueId, int32_t subType, ovm::IMpUnknown* host, void** plugin) {
    if (plugin == nullptr) return ResultFailed;
    *plugin = nullptr;
    // The lookup is inside the try too, because building its key copies the identifier and may
    // allocate.
    try {
        const PluginCreator creator = find(uniqueId, subType);
        if (creator == nullptr) return ResultUnsupported;
        ovm::IMpUnknown* const object = creator();
        *plugin = object;
        // A plugin without this interface is still returned with ResultOk, and the host is then
        // ignored.
        if (auto* initialisation = dynamic_cast<IoldSchoolInitialisation*>(object)) {
            initialisation->attachHost(host);
        }
    } catch (...) {
        return ResultFailed;
    }
    return ResultOk;
}

int32_t MpFactory::createBareInstance(const char16_t* uniqueId, int32_t subType, void** plugin) {
    if (plugin == nullptr) return ResultFailed;
    *plugin = nullptr;
    try {
        const PluginCreator creator = find(uniqueId, subType);
        if (creator == nullptr) return ResultUnsupported;
        *plugin = creator();
    } catch (...) {
        return ResultFailed;
    }
    return ResultOk;
}

int32_t MpFactory::describeSdk(int32_t* sdkVersion, int32_t maxChars, char16_t* text) {
    if (sdkVersion != nullptr) *sdkVersion = SdkVersion;
    // The text is fixed; composing it from its parts at run time would only allocate.
    copyText16(text, maxChars, u"MS Compiler V1900 (Release)");
    return ResultOk;
}

int32_t MpFactory::registerPlugin(const char16_t* uniqueId, int32_t subType, PluginCreator creator) {
    registry.try_emplace(PluginKey{subType, identifierText(uniqueId)}, creator);
    return ResultOk;
}

MpFactory* factoryInstance() {
    if (factorySingleton == nullptr) factorySingleton = std::make_unique<MpFactory>().release();
    return factorySingleton;
}

// Takes the sub-type first, whereas the member function takes the identifier first.
int32_t registerPlugin(int32_t subType, const char16_t* uniqueId, PluginCreator creator) {
    return factoryInstance()->registerPlugin(uniqueId, subType, creator);
}

void destroyFactoryAtUnload() { delete factoryInstance(); }
