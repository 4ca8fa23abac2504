/*
 * Default event passes: only the middle one acts, notifying the owner when a handler is bound.
 */
#include "runtime/MpPinBase.h"

void MpPinBase::beforeEvent(const PluginEvent&) {}

void MpPinBase::deliverEvent(const PluginEvent& event) {
    if (handler == nullptr) return;
    owner->notify(handler, event);
}

void MpPinBase::afterEvent(const PluginEvent&) {}
