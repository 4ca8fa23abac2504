#pragma once

#include "host/commands/Commands.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// `ovhost process`: any plugin of any module whose description gives it a MIDI input and a MIDI
// output, driven over a MIDI file as `log` and `play` drive theirs, with what it sends written to a
// MIDI file.

// A text value for an input pin, as --pin N=TEXT gives it.
struct PinText {
    int32_t pinId = 0;
    std::string text; // as the command line holds it
};

// Reads "N=TEXT" (N a pin id in decimal, TEXT anything, empty too). Throws HostError otherwise.
PinText parsePinText(const std::string& argument);

struct ProcessOptions {
    DriveOptions drive;
    std::string plugin;          // the plugin's id, as its description gives it
    std::vector<PinText> values; // in the order given; a later value for a pin replaces an earlier one
};

// Creates the plugin, hands each described text input its default, or the value given for it,
// before the first sample, and then delivers the MIDI file's messages to its first described MIDI
// input; what it sends on its first described MIDI output goes to `output` at the samples it is
// sent at. Throws HostError when the module does not describe the plugin, the plugin lacks either
// MIDI pin, or a value names a pin that is not one of its text inputs.
int runProcess(const ProcessOptions& options, const std::filesystem::path& input, const std::filesystem::path& output);
