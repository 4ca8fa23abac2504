/*
 * Splits one MIDI message into separate optional values and gives each kind a fixed name for
 * machine-readable output. messageFields lets describeMessage judge the bytes first, then reads
 * the data bytes that the resulting kind is known to have.
 */
#include "host/log/MessageFields.h"

#include "host/common/TextFormat.h"

namespace describe {

MessageFields messageFields(const uint8_t* bytes, std::size_t size, MiddleC middleC) {
    MessageFields fields;
    // The description's kind already accounts for every malformation, so fields are read only from
    // messages it accepts.
    const Description described = describeMessage(bytes, size, middleC);
    fields.kind = described.kind;
    fields.channel = described.channel;
    switch (fields.kind) {
        case MessageKind::NoteOn:
        case MessageKind::NoteOff:
            // A NoteOff may be a Note On with velocity 0; both forms keep note and velocity in the
            // same places, and the velocity is then 0.
            fields.note = bytes[1];
            fields.noteName = noteName(bytes[1], middleC);
            fields.velocity = bytes[2];
            break;
        case MessageKind::PolyPressure:
            fields.note = bytes[1];
            fields.noteName = noteName(bytes[1], middleC);
            fields.value = bytes[2];
            break;
        case MessageKind::ControlChange:
            fields.controller = bytes[1];
            fields.controllerName = controllerName(bytes[1]);
            fields.value = bytes[2];
            break;
        case MessageKind::ProgramChange:
            fields.program = bytes[1];
            break;
        case MessageKind::ChannelPressure:
            fields.value = bytes[1];
            break;
        case MessageKind::PitchBend:
            // Same sum as in the description's text: 00 00 gives -8192 and 00 40 gives 0.
            fields.bend = (bytes[1] | bytes[2] << 7) - 8192;
            break;
        case MessageKind::SystemExclusive:
            fields.length = size;
            // An ID starting with 00 is three bytes long, and a valid message is then at least 5
            // bytes, so the three stay within it.
            fields.manufacturer =
                bytes[1] == 0x00 ? text::hexBytes({bytes + 1, 3}, 3) : text::hexBytes({bytes + 1, 1}, 1);
            break;
        // System Common, Real Time and Invalid leave everything but kind and channel empty.
        default:
            break;
    }
    return fields;
}

const char* kindName(MessageKind kind) noexcept {
    switch (kind) {
        case MessageKind::NoteOn:
            return "note_on";
        case MessageKind::NoteOff:
            return "note_off";
        case MessageKind::PolyPressure:
            return "poly_pressure";
        case MessageKind::ControlChange:
            return "control_change";
        case MessageKind::ProgramChange:
            return "program_change";
        case MessageKind::ChannelPressure:
            return "channel_pressure";
        case MessageKind::PitchBend:
            return "pitch_bend";
        case MessageKind::SystemExclusive:
            return "sysex";
        case MessageKind::SystemCommon:
            return "system_common";
        case MessageKind::RealTime:
            return "real_time";
        case MessageKind::Invalid:
            break;
    }
    // Outside the switch, so that a value matching no case still gets a name.
    return "invalid";
}

} // namespace describe
