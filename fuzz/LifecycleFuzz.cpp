// The plugin object's reference count and views: arbitrary sequences of queryInterface, addRef,
// release, attachHost, open, receiveMessage and empty blocks, through the IMpPlugin and IMpPlugin2
// views alike, on either plugin, created with a host, with one that refuses its services, or bare.
// A small model of the count and of the host references says what each call returns; the object
// must be freed exactly once, in the release the model says drops the last reference, and every
// host's services must be given back exactly as often as they were taken. Links the module's
// code; the plugins come from its factory.

#include "entry/MpFactory.h"
#include "fuzz/FuzzSupport.h"
#include "runtime/IMpPlugin.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>

namespace {

// The address whose frees are counted: the plugin object under test.
const volatile void* watched = nullptr;
int watchedFrees = 0;

void onMalloc(const volatile void*, std::size_t) {}
void onFree(const volatile void* pointer) {
    if (pointer != nullptr && pointer == watched) ++watchedFrees;
}

const MpGuid OtherIid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Model {
    int32_t count = 1;
    RecordingHost* attached = nullptr; // whose services the object holds
};

// The plugin under test through both its views, the two hosts it may be given (the second refuses
// its services), and the model of what each call must return.
class Lifecycle {
public:
    // Creates either plugin with the first host, the refusing one, no host, or bare.
    explicit Lifecycle(FuzzedDataProvider& in) {
        for (RecordingHost& host : hosts)
            fuzz::prepare(host);
        hosts[1].suppliesServices = false;

        const char16_t* const id = in.ConsumeBool() ? u"OV Notewarden" : u"OV Notewarden Playback";
        const int creation = in.ConsumeIntegralInRange(0, 3);
        if (creation == 3) {
            FUZZ_CHECK(factoryInstance()->createBareInstance(id, 0, &object) == ResultOk);
        } else {
            ovm::IMpUnknown* host = creation == 2 ? nullptr : &hosts[creation];
            FUZZ_CHECK(factoryInstance()->createInstance(id, 0, host, &object) == ResultOk);
            if (creation == 0) model.attached = &hosts[0];
        }
        FUZZ_CHECK(object != nullptr);
        plugin = static_cast<ovm::IMpPlugin*>(object);
        watched = object; // the IMpPlugin view is at the object's start: the address new returned
        watchedFrees = 0;

        // The IMpPlugin2 view, borrowed: the reference queryInterface adds is given back at once.
        void* view2 = nullptr;
        FUZZ_CHECK(plugin->queryInterface(IID_PLUGIN2, &view2) == ResultOk && view2 != nullptr);
        plugin2 = static_cast<ovm::IMpPlugin2*>(view2);
        FUZZ_CHECK(plugin2->release() == 1);
        checkHosts();
    }

    bool alive() const { return model.count > 0; }

    // One call, through either view, chosen by the input.
    void step(FuzzedDataProvider& in) {
        const bool second = in.ConsumeBool(); // through which view
        ovm::IMpUnknown* const unknown =
            second ? static_cast<ovm::IMpUnknown*>(plugin2) : static_cast<ovm::IMpUnknown*>(plugin);
        switch (in.ConsumeIntegralInRange(0, 7)) {
            case 0:
                queryInterface(in, unknown);
                break;
            case 1:
                FUZZ_CHECK(unknown->addRef() == ++model.count);
                break;
            case 2:
            case 3:
                FUZZ_CHECK(unknown->release() == --model.count);
                break;
            case 4:
                attachHost(in);
                break;
            case 5:
                FUZZ_CHECK((second ? plugin2->open() : plugin->open()) == ResultOk);
                break;
            case 6: {
                const int32_t message = in.ConsumeIntegral<int32_t>();
                const int32_t bytes = in.ConsumeIntegral<int32_t>();
                FUZZ_CHECK((second ? plugin2->receiveMessage(message, bytes, nullptr)
                                   : plugin->receiveMessage(message, bytes, nullptr)) == ResultOk);
                break;
            }
            default: { // an empty block, so the attached services get called
                const int32_t count = in.ConsumeIntegralInRange<int32_t>(-4, 512);
                if (second) {
                    plugin2->processBlock(count, nullptr);
                } else {
                    plugin->processBlock(count, nullptr);
                }
                break;
            }
        }
        checkHosts();
    }

    // Whatever references are left go, and the last one destroys the object.
    void releaseAll() {
        while (model.count > 0) {
            FUZZ_CHECK(plugin->release() == --model.count);
            checkHosts();
        }
        FUZZ_CHECK(hosts[0].services.sent.empty());
        watched = nullptr;
    }

private:
    void queryInterface(FuzzedDataProvider& in, ovm::IMpUnknown* unknown) {
        const int which = in.ConsumeIntegralInRange(0, 4);
        const MpGuid iids[] = {IID_PLUGIN, IID_PLUGIN2, IID_UNKNOWN, OtherIid, IID_HOST_SERVICES};
        void* answer = reinterpret_cast<void*>(uintptr_t{1});
        if (in.ConsumeIntegralInRange(0, 7) == 0) {
            FUZZ_CHECK(unknown->queryInterface(iids[which], nullptr) == ResultFailed);
            return;
        }
        const int32_t result = unknown->queryInterface(iids[which], &answer);
        if (which <= 2) {
            FUZZ_CHECK(result == ResultOk);
            FUZZ_CHECK(answer == (which == 1 ? static_cast<void*>(plugin2) : object));
            ++model.count;
        } else {
            FUZZ_CHECK(result == ResultUnsupported);
            FUZZ_CHECK(answer == nullptr);
        }
    }

    // attachHost with the first host, the refusing one, or none.
    void attachHost(FuzzedDataProvider& in) {
        const int which = in.ConsumeIntegralInRange(0, 2);
        ovm::IMpUnknown* host = which == 2 ? nullptr : &hosts[which];
        const int32_t result = plugin2->attachHost(host);
        if (which == 2) {
            FUZZ_CHECK(result == ResultFailed);
        } else {
            FUZZ_CHECK(result == (which == 0 ? ResultOk : ResultUnsupported));
            model.attached = which == 0 ? &hosts[0] : nullptr;
        }
    }

    void checkHosts() {
        for (RecordingHost& host : hosts) {
            FUZZ_CHECK(host.services.held() == (model.attached == &host && model.count > 0 ? 1 : 0));
            FUZZ_CHECK(host.services.breaches == 0);
        }
        FUZZ_CHECK(watchedFrees == (model.count == 0 ? 1 : 0));
    }

    RecordingHost hosts[2];
    Model model;
    void* object = nullptr;
    ovm::IMpPlugin* plugin = nullptr;
    ovm::IMpPlugin2* plugin2 = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Lifecycle lifecycle(in);
    while (lifecycle.alive() && in.remaining_bytes() > 0)
        lifecycle.step(in);
    lifecycle.releaseAll();
    return 0;
}
