#pragma once

#include "host/log/MessageDescription.h"
#include "host/plot/PlotLayout.h"

#include <cstdint>
#include <ostream>
#include <string>

// Drawing a computed plot as one self-contained SVG document: no scripts, no external fonts or
// images (generic font families only), so that any browser opens it from a file. Every shape that
// stands for one message carries a <title> child naming its sample, bytes and meaning, which a
// browser shows on hover (its lines broken where the text breaks them); a shape standing for many (a bin or note run)
// names their count and range instead. Shapes carry classes a reader can count by:
//     note / note-b     a note bar of log A / B           mark / mark-b   one other message
//     run / run-b       notes gathered per pixel column   bin / bin-b     messages gathered likewise
//     diff              a paired message whose time differs, with its difference in samples
//     diff-bin          differing pairs gathered per pixel column
//     only-a / only-b   a cross: a message of A missing from B / of B not in A (a comparison)
namespace plot {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The colour of MIDI channel 1-16 (16 well-separated colours, none of them the red that marks
// timing differences); a dark grey for 0, the messages of no channel.
Rgb channelColour(int channel) noexcept;

// The words the page shows that the layout does not hold.
struct Caption {
    std::string log;             // log A's file, as given
    std::string compare;         // log B's file, when comparing
    bool blockSizeGiven = false; // the block size came from the command line, not the header
    describe::MiddleC middleC = describe::MiddleC::C4;
};

// Writes the page, whose shapes carry the messages their titles name. Sets `out`'s failbit and
// nothing more on a write error.
void writeSvg(std::ostream& out, const Layout& page, const Caption& caption);

} // namespace plot
