/*
 * Carries calls between a host and a plugin's pins. Registration gives a pin its id, owner and
 * handler and enters it in the table, through which later host calls reach it by id. Events come
 * back through notify, which runs the pin's chosen handler on this object, while outgoing data
 * leaves through the attached host services.
 */
#include "runtime/MpPluginBase.h"

#include "runtime/MpPinBase.h"

int32_t MpPluginBase::queryInterface(const MpGuid& iid, void** object) {
    if (object == nullptr) return ResultFailed;
    *object = nullptr;
    if (iid == IID_PLUGIN2) {
        *object = static_cast<ovm::IMpPlugin2*>(this);
    } else if (iid == IID_PLUGIN || iid == IID_UNKNOWN) {
        *object = static_cast<ovm::IMpPlugin*>(this);
    } else {
        return ResultUnsupported;
    }
    addRef();
    return ResultOk;
}

int32_t MpPluginBase::addRef() { return ++refCount; }

int32_t MpPluginBase::release() {
    // Counting starts at 1 for the creator, so one addRef needs two releases; the local copy
    // outlives the deletion.
    const int32_t count = --refCount;
    if (count == 0) delete this;
    return count;
}

int32_t MpPluginBase::open() { return ResultOk; }

int32_t MpPluginBase::attachBuffer(int32_t pinId, void* buffer) {
    MpPinBase* const pin = pinTable.find(pinId);
    if (pin == nullptr) return ResultFailed;
    pin->attachBuffer(buffer);
    return ResultOk;
}

int32_t MpPluginBase::receiveMessage(int32_t id, int32_t size, void* data) {
    if (forwardingGuard) return ResultOk;
    forwardingGuard = true;
    // This virtual call starts again at the most derived override; if that reaches the base again,
    // the guard ends it with ResultOk.
    const int32_t result = static_cast<ovm::IMpPlugin2*>(this)->receiveMessage(id, size, data);
    forwardingGuard = false;
    return result;
}

int32_t MpPluginBase::attachHost(ovm::IMpUnknown* host) {
    if (host == nullptr) return ResultFailed;
    void* services = nullptr;
    const int32_t result = host->queryInterface(IID_HOST_SERVICES, &services);
    hostServices.reset(static_cast<ovm::IMpHostServices*>(services));
    return result;
}

MpPluginBase::~MpPluginBase() {
    // The pins were members of the derived class and are gone; only the table's storage is left.
    // hostServices gives back its reference after this, as the members are destroyed.
    pinTable.clear();
}

void MpPluginBase::handleMidiMessage(int32_t, const uint8_t*, int32_t) {}

void MpPluginBase::routeMidiMessage(int32_t pinId, const uint8_t* bytes, int32_t size) {
    handleMidiMessage(pinId, bytes, size);
}

void MpPluginBase::onPinsUpdated() {}

void MpPluginBase::onProcessingStart() {
    for (const PinTable::Entry& entry : pinTable) {
        if (entry.pin->direction() == PinDirection::Out) entry.pin->announceInitialValue();
    }
}

void MpPluginBase::registerPin(int32_t id, MpPinBase& pin, PinHandler handler) {
    pin.id = id;
    pin.owner = this;
    pin.handler = handler;
    if (pin.handler == nullptr && pin.direction() == PinDirection::In) pin.handler = pin.defaultHandler();
    // A pin with a duplicate id is still bound above, but lookups keep finding the first.
    pinTable.insert(id, &pin, pin.routesMidiDirectly());
}

void MpPluginBase::onMidiEvent(const PluginEvent& event) {
    // Size 12 without external data yields 8 bytes.
    const EventPayload payload = eventPayload(event);
    routeMidiMessage(event.pinId, payload.bytes, payload.size);
}

PinHandler PinOwner::midiMessageHandler() noexcept { return &MpPluginBase::onMidiEvent; }

void MpPluginBase::notify(PinHandler handler, const PluginEvent& event) { (this->*handler)(event); }

int32_t MpPluginBase::sendPinData(int32_t timestamp, int32_t pinId, int32_t size, const void* data) {
    // With blockPosition 20, -1 sends at 20, while 5 stays 5.
    return hostServices.sendPinData(timestamp == -1 ? blockPosition : timestamp, pinId, size, data);
}
