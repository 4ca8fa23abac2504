/*
 * Turns a finished plot layout into the text of one SVG document, written straight to a stream.
 * The layout already holds the positions and sizes of what is plotted, so the code here decides
 * colours, wording, tooltips and above all order: SVG paints later elements over earlier ones, and
 * the sequence of calls in Page::write is therefore the stacking order. Shapes take their colour
 * from a channel number, pixel values are shortened by num, and names and descriptions pass
 * through escaped before they reach the markup. Log A is drawn first, and a second log B, if there
 * is a comparison, is drawn over it.
 */
#include "host/plot/SvgWriter.h"

#include "host/common/TextFormat.h"
#include "host/log/MessageDescription.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string_view>

namespace plot {

namespace {

// Indexed by channel number minus one: channel 1 is the first entry, channel 16 the last. Shapes
// and legend both look colours up here, so reordering entries recolours both alike.
constexpr std::array<Rgb, 16> Palette = {{
    {0x1f, 0x77, 0xb4}, // blue
    {0x2c, 0xa0, 0x2c}, // green
    {0xff, 0x7f, 0x0e}, // orange
    {0x94, 0x67, 0xbd}, // purple
    {0x8c, 0x56, 0x4b}, // brown
    {0xe3, 0x77, 0xc2}, // pink
    {0x17, 0xbe, 0xcf}, // cyan
    {0xbc, 0xbd, 0x22}, // olive
    {0x39, 0x3b, 0x79}, // navy
    {0x63, 0x79, 0x39}, // moss
    {0xe7, 0xba, 0x52}, // gold
    {0x84, 0x3c, 0x39}, // maroon
    {0x7b, 0x41, 0x73}, // plum
    {0x6b, 0xae, 0xd6}, // sky
    {0x74, 0xc4, 0x76}, // mint
    {0xc4, 0x9c, 0x94}, // rose
}};
// Given for a channel number outside 1 to 16.
constexpr Rgb NoChannel = {0x44, 0x44, 0x44};
// Stands for a shape whose messages do not share one channel; the legend explains it when the
// layout sets severalChannels.
constexpr Rgb Several = {0xa0, 0xa0, 0xa0};
// Kept out of the palette, so that a time difference cannot be mistaken for a channel.
constexpr const char* DifferenceColour = "#d62728";

// The buffer holds exactly the "#", six hex digits and the terminating null, so each component
// must fit two digits. {0x1f, 0x77, 0xb4} gives "#1f77b4".
std::string colour(Rgb rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb.r, rgb.g, rgb.b);
    return text;
}

// SeveralChannels is a marker and not a channel number, so it is tested before the lookup by
// number.
std::string colourOf(int channel) { return colour(channel == SeveralChannels ? Several : channelColour(channel)); }

// Only a count of exactly 1 takes the singular: "1 note", but "0 notes" and "2 notes".
std::string counted(uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Coordinates to a tenth of a pixel, without a trailing ".0": small files, exact enough.
std::string num(double value) {
    // 12.34 becomes "12.3", and 12.04 becomes "12.0" and then "12". The test for ".0" relies on a
    // C locale whose decimal separator is a point, as SVG numbers do.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string result = text;
    if (result.size() > 2 && result.compare(result.size() - 2, 2, ".0") == 0) result.resize(result.size() - 2);
    // A small negative such as -0.04 rounds to "-0.0", is cut to "-0" and ends here as plain "0".
    if (result == "-0") result = "0";
    return result;
}

// Text as XML character data: markup escaped, and only characters XML allows (file names are the
// system's bytes, which need not be UTF-8 and may hold control characters).
std::string escaped(std::string_view raw) {
    // Repairing the encoding comes first, because the loop compares whole three-byte sequences and
    // copies the bytes of other multi-byte characters unchanged. The local variable does not hide
    // the namespace text: a name before "::" is looked up among namespaces and types only.
    const std::string text = text::validUtf8(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // U+FFFE and U+FFFF are no characters to XML either.
        if (text.compare(i, 3, "\xEF\xBF\xBE") == 0 || text.compare(i, 3, "\xEF\xBF\xBF") == 0) {
            // Writes U+FFFD, the replacement character, in place of the forbidden one.
            out += "\xEF\xBF\xBD";
            // Skips two of the three bytes; the loop's own ++i takes the third.
            i += 2;
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // The cast matters where char is signed: bytes of multi-byte characters, such as the
            // two of the middle dot, would otherwise count as negative, fall below 0x20 and turn
            // into "?". A carriage return is replaced too, since only line feed and tab are
            // exempt.
            default:
                // Line breaks and tabs are kept (a tooltip shows its lines); other control
                // characters are not allowed in XML, and a file name could hold one.
                out += (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') ? '?' : c;
        }
    }
    return out;
}

using text::shortHex;
using text::signedText;

// Writes one document. It keeps references to the stream and the layout, so both must outlive it.
// The private methods append to the stream at once, which makes the order of calls part of the
// result.
class Page {
public:
    Page(std::ostream& out, const Layout& page) : out(out), page(page) {}

    // Middle C is stored before anything else, because noteName and words read it for the row
    // labels and tooltips written further down.
    void write(const Caption& caption) {
        middleC = caption.middleC;
        out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(page.width) << "\" height=\""
            << num(page.height) << "\" viewBox=\"0 0 " << num(page.width) << ' ' << num(page.height)
            << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
        out << "<title>" << escaped("Notewarden plot of " + caption.log) << "</title>\n";
        out << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
        header(caption);
        // Lanes have an opaque background, so they go before the grid, which they would otherwise
        // cover.
        lanes();
        grid();
        steps(Side::A);
        notes(Side::A);
        marks(Side::A);
        // Without a comparison only side A is drawn. With one, B's dashed shapes must follow A's
        // to stay visible on top, and the crosses and difference bars follow both.
        if (page.comparison) {
            steps(Side::B);
            notes(Side::B);
            marks(Side::B);
            unpaired();
            differences();
        }
        axis();
        legend();
        out << "</svg>\n";
    }

private:
    // Names a sample position in three ways for tooltips. Six decimals of a second are
    // microseconds, finer than one sample at usual audio rates (about 20.8 microseconds at 48000),
    // so neighbouring samples read differently. The sample rate must not be zero.
    std::string where(int64_t sample) const {
        const text::BlockPlace place = page.blocks.place(sample);
        char line[128];
        std::snprintf(line, sizeof line, "sample %" PRId64 " (%.6f s, block %" PRId64 " offset %" PRId64 ")", sample,
                      static_cast<double>(sample) / page.sampleRate, place.block, place.offset);
        return line;
    }

    // Uses the bytes alone and ignores the message's sample, which differences() relies on when it
    // passes a message built on the spot.
    std::string words(const StoredMessage& message) const {
        return describe::describeMessage(message.bytes.data(), message.bytes.size(), middleC).text;
    }
    std::string noteName(int pitch) const { return describe::noteName(pitch, middleC); }

    // The common part of the tooltips for single messages: place, bytes in hex, then the
    // description.
    std::string about(const StoredMessage& message) const {
        return where(message.sample) + ": " + shortHex(message.bytes) + " \xc2\xb7 " + words(message);
    }

    // Only the content is escaped. The attributes go into the tag as they are, so callers must
    // pass well-formed markup with its own quotes. The y value is the text's baseline, not its
    // top.
    void text(double x, double y, std::string_view content, std::string_view attributes = {}) {
        out << "<text x=\"" << num(x) << "\" y=\"" << num(y) << '"';
        if (!attributes.empty()) out << ' ' << attributes;
        out << '>' << escaped(content) << "</text>\n";
    }

    // Lines stand at fixed baselines: title at 22, view at 40, then the comparison summary at 56.
    // The remarks on hidden detail go to 56 too, or to 72 when the summary has taken that place.
    void header(const Caption& caption) {
        text(12, 22, "Notewarden \xc2\xb7 " + caption.log, "font-size=\"15\" font-weight=\"bold\"");
        const ViewRange view = page.view;
        char line[256];
        // The pointer from blockList().c_str() belongs to a temporary that lives until this call
        // ends, so it must not be stored and used later.
        std::snprintf(line, sizeof line,
                      "%g samples per second \xc2\xb7 blocks of %s%s \xc2\xb7 samples %" PRId64 " to %" PRId64
                      " (%.3f s to %.3f s) \xc2\xb7 %zu messages in view%s",
                      page.sampleRate, blockList().c_str(), caption.blockSizeGiven ? "" : " (from the log's header)",
                      view.from, view.to, static_cast<double>(view.from) / page.sampleRate,
                      static_cast<double>(view.to) / page.sampleRate, page.inView,
                      page.comparison ? " (both logs)" : "");
        text(12, 40, line);
        double y = 56;
        if (page.comparison) {
            const Comparison& c = *page.comparison;
            std::string summary = "B, drawn outlined over A: " + caption.compare + " \xc2\xb7 " +
                                  std::to_string(c.pairs) + " pairs, " + std::to_string(c.differing) +
                                  " differ in time";
            // The largest difference and its place are mentioned only when some pair does differ
            // in time.
            if (c.differing != 0)
                summary += ", largest difference (B \xe2\x88\x92 A) " + signedText(c.largest) + " samples at sample " +
                           std::to_string(c.largestAt);
            summary +=
                " \xc2\xb7 " + std::to_string(c.missing) + " only in A, " + std::to_string(c.extra) + " only in B";
            // Red depends on the pairs that differ in time; the counts of messages in only one log
            // play no part in it.
            text(12, y, summary, c.differing == 0 ? "" : "fill=\"#a01010\"");
            y += 16;
        }
        // Collects the reasons why the plot shows less than the logs hold. Several can apply at
        // once and then share one line; if none applies, no element is written.
        std::string notes;
        if (page.binned)
            notes += "More than " + std::to_string(DefaultBinThreshold) +
                     " messages in view: drawn per pixel column; zoom in with --from and --to to see each one. ";
        if (page.blockGridEvery > 1)
            notes += "Block grid drawn every " + std::to_string(page.blockGridEvery) + " blocks: blocks of " +
                     blockList() + " are narrower than " + num(MinBlockPixels) +
                     " pixels here; zoom in with --from and --to to see each one.";
        if (page.unpairedHidden)
            notes += "More than " + std::to_string(DefaultBinThreshold) +
                     " messages in view are in one log only: not crossed; zoom in with --from and --to to see them. ";
        if (!notes.empty()) text(12, y, notes, "fill=\"#666666\" font-style=\"italic\"");
    }

    // Names a lane both at its left edge and in the tooltips of binned messages. The switch has no
    // default, so a compiler can warn when a new LaneKind lacks a case; Invalid leaves it and
    // reaches the last return.
    static std::string laneName(const Lane& lane) {
        switch (lane.kind) {
            case LaneKind::Notes:
                return "Notes";
            case LaneKind::Controller: {
                std::string name = "CC " + std::to_string(lane.controller);
                std::string full = describe::controllerName(lane.controller);
                // Lengths are in bytes. A name of 18 stays whole, while one of 20 keeps its first
                // 17 and gains an ellipsis.
                if (full.size() > 18) full = full.substr(0, 17) + "\xe2\x80\xa6";
                // A controller without a name is shown by its number alone.
                return full.empty() ? name : name + " " + full;
            }
            case LaneKind::PitchBend:
                return "Pitch bend";
            case LaneKind::ChannelPressure:
                return "Channel pressure";
            case LaneKind::PolyPressure:
                return "Poly pressure";
            case LaneKind::Program:
                return "Program change";
            case LaneKind::SystemExclusive:
                return "System exclusive";
            case LaneKind::SystemCommon:
                return "System common";
            case LaneKind::RealTime:
                return "Real time";
            case LaneKind::Invalid:
                break;
        }
        return "Invalid";
    }

    // Draws each lane's background before its label and scale, so that these are not covered. With
    // no lanes, the notice is all that appears.
    void lanes() {
        const double right = page.plotLeft + page.plotWidth;
        if (page.lanes.empty())
            text(page.plotLeft + page.plotWidth / 2, page.plotTop + 24, "no messages in view",
                 "text-anchor=\"middle\" fill=\"#666666\"");
        for (const Lane& lane : page.lanes) {
            out << "<rect x=\"" << num(page.plotLeft) << "\" y=\"" << num(lane.top) << "\" width=\""
                << num(page.plotWidth) << "\" height=\"" << num(lane.height)
                << "\" fill=\"#fbfbfb\" stroke=\"#b8b8b8\" stroke-width=\"1\"/>\n";
            text(8, lane.top + 12, laneName(lane), "font-weight=\"bold\" fill=\"#333333\"");
            if (lane.kind == LaneKind::Notes) {
                pitchRows();
            } else if (lane.stepped()) {
                // Pitch bend is a signed 14-bit value, from -8192 to +8191; the other stepped
                // lanes are labelled with the 7-bit range 0 to 127.
                const bool bend = lane.kind == LaneKind::PitchBend;
                text(page.plotLeft - 4, lane.top + 9, bend ? "+8191" : "127", "text-anchor=\"end\" font-size=\"9\"");
                // The minus sign and "8192" are separate literals because a hex escape takes in
                // every hex digit that follows: joined, "\x92" would swallow the digits after it.
                text(page.plotLeft - 4, lane.top + lane.height - 1,
                     bend ? "\xe2\x88\x92"
                            "8192"
                          : "0",
                     "text-anchor=\"end\" font-size=\"9\"");
                if (bend) {
                    // Halfway up the lane is about where a scale from -8192 to +8191 has its zero.
                    const double middle = lane.top + lane.height / 2;
                    out << "<line x1=\"" << num(page.plotLeft) << "\" y1=\"" << num(middle) << "\" x2=\"" << num(right)
                        << "\" y2=\"" << num(middle) << "\" stroke=\"#cccccc\" stroke-dasharray=\"2 3\"/>\n";
                }
            }
        }
    }

    // Rows run from lowPitch to highPitch, both included. The shading lies on the lane's
    // background, so lanes() calls this after drawing that.
    void pitchRows() {
        // Indexed by semitone above C: pitch 61 gives 61 % 12 = 1, C sharp, a black key. A pitch
        // must not be negative, or the index would be too.
        static constexpr bool Black[12] = {false, true,  false, true,  false, false,
                                           true,  false, true,  false, true,  false};
        // Rows lower than 9 pixels have no room for a label each; then only the Cs and the lowest
        // and highest rows are named.
        const bool every = page.rowHeight >= 9;
        for (int pitch = page.lowPitch; pitch <= page.highPitch; ++pitch) {
            const double top = page.rowTop(pitch);
            if (Black[pitch % 12])
                out << "<rect x=\"" << num(page.plotLeft) << "\" y=\"" << num(top) << "\" width=\""
                    << num(page.plotWidth) << "\" height=\"" << num(page.rowHeight) << "\" fill=\"#eeeeee\"/>\n";
            if (every || pitch % 12 == 0 || pitch == page.lowPitch || pitch == page.highPitch) {
                // Keeps the font between 8 and 10: a row of 12 pixels gives 10, one of 9 gives 9,
                // one of 5 gives 8.
                const double size = std::min(10.0, std::max(page.rowHeight, 8.0));
                char attributes[64];
                std::snprintf(attributes, sizeof attributes, "text-anchor=\"end\" font-size=\"%g\"", size);
                // A baseline about a third of the font size below the row's middle centres the
                // letters by eye. With row and font both 10, it lies 8.5 pixels below the row's
                // top.
                text(page.plotLeft - 4, top + page.rowHeight / 2 + size * 0.35, noteName(pitch), attributes);
            }
        }
    }

    void grid() {
        if (page.lanes.empty()) return;
        const double top = page.plotTop, height = page.plotBottom - page.plotTop;
        // Every other block shaded, so that where a message falls inside its block shows at a glance.
        for (std::size_t i = 0; i + 1 < page.blockLines.size(); i += 2) {
            // A band spans lines i and i + 1, and the step of two leaves the next gap plain: five
            // lines give bands 0-1 and 2-3. Writing the bound as i + 1 < size() avoids the
            // unsigned wrap of size() - 1 on an empty list.
            out << "<rect x=\"" << num(page.blockLines[i]) << "\" y=\"" << num(top) << "\" width=\""
                << num(page.blockLines[i + 1] - page.blockLines[i]) << "\" height=\"" << num(height)
                << "\" fill=\"#4060a0\" fill-opacity=\"0.05\"/>\n";
        }
        // Time ticks run up through the lanes, beneath what is drawn there.
        for (const Tick& tick : page.ticks)
            out << "<line x1=\"" << num(tick.x) << "\" y1=\"" << num(top) << "\" x2=\"" << num(tick.x) << "\" y2=\""
                << num(page.plotBottom + 6)
                << "\" stroke=\"#555555\" stroke-opacity=\"0.35\" stroke-dasharray=\"1 3\"/>\n";
        if (!page.blockLines.empty()) {
            // All block lines share one path, each as a move to the top and a vertical stroke,
            // which takes far less text than one element per line.
            out << "<path class=\"block-grid\" stroke=\"#8aa0c8\" stroke-width=\"0.6\" stroke-opacity=\"0.6\" d=\"";
            for (double x : page.blockLines)
                out << 'M' << num(x) << ' ' << num(top) << 'v' << num(height);
            out << "\"/>\n";
        }
    }

    // Draws the value curves of one side. B's are dashed so that A's line shows through the gaps
    // where the two coincide.
    void steps(Side side) {
        for (const StepLine& line : page.steps) {
            if (line.side != side || line.points.empty()) continue;
            out << "<polyline fill=\"none\" stroke=\"" << colourOf(line.channel) << "\" stroke-width=\"1.5\""
                << (side == Side::B ? " stroke-dasharray=\"4 3\"" : "") << " points=\"";
            for (const Point& point : line.points)
                out << num(point.x) << ',' << num(point.y) << ' ';
            out << "\"/>\n";
        }
    }

    // Draws single notes as bars, then runs, where several notes of one pitch share a box and the
    // tooltip can give only their count and range.
    void notes(Side side) {
        const bool b = side == Side::B;
        for (const NoteBar& bar : page.bars) {
            if (bar.side != side) continue;
            const Note& note = bar.note;
            const StoredMessage on = bar.onMessage();
            std::string title = std::string(b ? "B: " : "") + noteName(note.pitch) + ", channel " +
                                std::to_string(note.channel) + "\non: " + about(on);
            // An open note has no closing message, so offMessage() is asked for only in the other
            // branch. A closed note from 1000 to 1480 is given as 480 samples long.
            if (note.open)
                title += "\nnot ended in the log (drawn to the end of the view)";
            else
                title += "\noff: " + about(bar.offMessage()) + "\nlength " + std::to_string(note.end - note.start) +
                         " samples";
            shape(b ? "note-b" : "note", bar.box, note.channel, b, title, note.open);
        }
        for (const NoteRun& run : page.runs) {
            if (run.side != side) continue;
            const std::string title = std::string(b ? "B: " : "") + counted(run.count, "note", "notes") + " of " +
                                      noteName(run.pitch) + ", samples " + std::to_string(run.first) + " to " +
                                      std::to_string(run.last);
            shape(b ? "run-b" : "run", run.box, run.channel, b, title, false);
        }
    }

    // Draws single messages as dots or thin bars, then the bins that stand for many messages.
    void marks(Side side) {
        const bool b = side == Side::B;
        for (const Mark& mark : page.marks) {
            if (mark.side != side) continue;
            // The index is not checked here: the layout must give each mark a lane that exists in
            // page.lanes.
            const Lane& lane = page.lanes[mark.lane];
            const std::string title = std::string(b ? "B: " : "") + about(mark.message);
            const std::string fill = colourOf(mark.channel);
            const char* kind = b ? "mark-b" : "mark";
            // In a stepped lane the height carries the value, so the mark is a dot. B's ring has
            // radius 3.5 against 2.5 for A's dot, so both can be seen at the same point.
            if (lane.stepped()) {
                out << "<circle class=\"" << kind << "\" cx=\"" << num(mark.at.x) << "\" cy=\"" << num(mark.at.y)
                    << "\" r=\"" << (b ? "3.5" : "2.5") << '"'
                    << (b ? " fill=\"none\" stroke=\"" + fill + "\"" : " fill=\"" + fill + "\"") << "><title>"
                    << escaped(title) << "</title></circle>\n";
                continue;
            }
            // Elsewhere a mark is an upright bar: as tall as one pitch row in the note lane, else
            // the lane less 3 pixels at top and bottom. A lane 30 high gives half = 12, a bar of
            // 24.
            const double half = lane.kind == LaneKind::Notes ? page.rowHeight / 2 : lane.height / 2 - 3;
            // Starting one pixel to the left centres the two-pixel bar on the message's position.
            shape(kind, {mark.at.x - 1, mark.at.y - half, 2, half * 2}, mark.channel, b, title, false);
        }
        for (const Bin& bin : page.bins) {
            if (bin.side != side) continue;
            const std::string title = std::string(b ? "B: " : "") + counted(bin.count, "message", "messages") + " of " +
                                      laneName(page.lanes[bin.lane]) + ", samples " + std::to_string(bin.first) +
                                      " to " + std::to_string(bin.last);
            shape(b ? "bin-b" : "bin", bin.box, bin.channel, b, title, false);
        }
    }

    // A rectangle for one or more messages: filled for log A, outlined for log B.
    void shape(const char* kind, const Box& box, int channel, bool outlined, const std::string& title, bool open) {
        // The class name in kind is not escaped, so it must be a plain literal, as the callers
        // pass.
        const std::string paint = colourOf(channel);
        out << "<rect class=\"" << kind << "\" x=\"" << num(box.x) << "\" y=\"" << num(box.y) << "\" width=\""
            << num(box.width) << "\" height=\"" << num(box.height) << '"';
        if (outlined)
            out << " fill=\"none\" stroke=\"" << paint << "\" stroke-width=\"1.2\" stroke-dasharray=\"3 2\"";
        else
            out << " fill=\"" << paint << '"';
        // A paler fill marks a note whose end is not in the log.
        if (open) out << " fill-opacity=\"0.55\"";
        // The title is a child of the rectangle, which is how browsers find the tooltip for it.
        out << "><title>" << escaped(title) << "</title></rect>\n";
    }

    std::string blockList() const { return text::sizeList(page.blocks.list()); }

    // Like the attributes of text(), dash goes into the tag as it stands and must begin with a
    // space. The two strokes enclose no area, so the path needs no fill setting.
    void cross(double x, double y, double half, const std::string& paint, std::string_view dash = {}) {
        out << "<path d=\"M" << num(x - half) << ' ' << num(y - half) << 'L' << num(x + half) << ' ' << num(y + half)
            << 'M' << num(x - half) << ' ' << num(y + half) << 'L' << num(x + half) << ' ' << num(y - half)
            << "\" stroke=\"" << paint << "\" stroke-width=\"2\"" << dash << "/>";
    }

    // A cross where a message stands that only one log holds: A's solid, B's dashed.
    void unpaired() {
        for (const Unpaired& only : page.unpaired) {
            const bool b = only.side == Side::B;
            const StoredMessage& message = only.message;
            const std::string title =
                std::string(b ? "only in B (extra): " : "only in A (missing from B): ") + "\n" + about(message);
            // The channel is worked out from the message's bytes here, as the cross needs it for
            // its colour.
            const describe::Classification kind = describe::classify(message.bytes.data(), message.bytes.size());
            // The group lets one title serve the whole cross.
            out << "<g class=\"" << (b ? "only-b" : "only-a") << "\"><title>" << escaped(title) << "</title>";
            cross(only.at.x, only.at.y, 4, colourOf(kind.channel), b ? " stroke-dasharray=\"2 1\"" : "");
            out << "</g>\n";
        }
    }

    // Joins A's and B's positions of each differing pair with a bar, then draws the bins that
    // stand for many such pairs.
    void differences() {
        for (const Difference& d : page.differences) {
            const std::string title = "B \xe2\x88\x92 A = " + signedText(d.pair.difference()) + " samples: A at " +
                                      std::to_string(d.pair.timeA) + ", B at " + std::to_string(d.pair.timeB) + "\n" +
                                      shortHex(d.pair.bytes) + " \xc2\xb7 " + words({d.pair.timeA, d.pair.bytes});
            out << "<g class=\"diff\"><title>" << escaped(title) << "</title>";
            // B may come before A, and SVG does not allow a negative width, so the ends are sorted
            // first. With xA = 100 and xB = 90 the bar starts at 89 and is 12 wide; equal
            // positions still give 2 pixels.
            const double left = std::min(d.xA, d.xB), right = std::max(d.xA, d.xB);
            out << "<rect x=\"" << num(left - 1) << "\" y=\"" << num(d.y - 1.5) << "\" width=\""
                << num(right - left + 2) << "\" height=\"3\" fill=\"" << DifferenceColour << "\"/>";
            // The dot sits at B's end, which shows the direction of the shift that the sorted bar
            // has lost.
            out << "<circle cx=\"" << num(d.xB) << "\" cy=\"" << num(d.y) << "\" r=\"2.5\" fill=\"" << DifferenceColour
                << "\"/>";
            // Only differences the layout has picked carry a number. The white stroke is painted
            // beneath the letters and keeps them readable over other shapes.
            if (d.labelled)
                out << "<text x=\"" << num(right + 3) << "\" y=\"" << num(d.y - 3)
                    << "\" font-size=\"10\" font-weight=\"bold\" fill=\"" << DifferenceColour
                    << "\" stroke=\"#ffffff\" stroke-width=\"2.5\" paint-order=\"stroke\">"
                    << escaped(signedText(d.pair.difference())) << "</text>";
            out << "</g>\n";
        }
        for (const DifferenceBin& bin : page.differenceBins) {
            const std::string title = counted(bin.count, "message differs", "messages differ") + " in time, largest " +
                                      signedText(bin.largest) + " samples, A at samples " + std::to_string(bin.first) +
                                      " to " + std::to_string(bin.last);
            out << "<rect class=\"diff-bin\" x=\"" << num(bin.box.x) << "\" y=\"" << num(bin.box.y) << "\" width=\""
                << num(bin.box.width) << "\" height=\"" << num(bin.box.height) << "\" fill=\"" << DifferenceColour
                << "\"><title>" << escaped(title) << "</title></rect>\n";
        }
    }

    void axis() {
        // grid() ends its tick lines at this same height, 6 pixels below the plot, so the two
        // offsets must change together.
        const double y = page.plotBottom + 6;
        const double right = page.plotLeft + page.plotWidth;
        out << "<line x1=\"" << num(page.plotLeft) << "\" y1=\"" << num(y) << "\" x2=\"" << num(right) << "\" y2=\""
            << num(y) << "\" stroke=\"#333333\"/>\n";
        text(8, y + 15, "samples", "fill=\"#333333\"");
        text(8, y + 29, "seconds", "fill=\"#666666\"");
        for (const Tick& tick : page.ticks) {
            out << "<line x1=\"" << num(tick.x) << "\" y1=\"" << num(y) << "\" x2=\"" << num(tick.x) << "\" y2=\""
                << num(y + 4) << "\" stroke=\"#333333\"/>\n";
            char seconds[32];
            // Six significant digits without trailing zeros: sample 24000 at 48000 per second
            // reads "0.5 s".
            std::snprintf(seconds, sizeof seconds, "%.6g s", static_cast<double>(tick.sample) / page.sampleRate);
            text(tick.x, y + 15, std::to_string(tick.sample), "text-anchor=\"middle\" fill=\"#333333\"");
            text(tick.x, y + 29, seconds, "text-anchor=\"middle\" fill=\"#666666\"");
        }
    }

    // y is the baseline of the current entry and is advanced before each new one: 16 pixels within
    // a group, 22 before a new group. Entries that do not apply take no space.
    void legend() {
        double y = page.plotTop + 10;
        const double x = page.legendLeft;
        text(x, y, "Channels", "font-weight=\"bold\"");
        for (int channel : page.channels) {
            y += 16;
            out << "<rect x=\"" << num(x) << "\" y=\"" << num(y - 9) << "\" width=\"14\" height=\"10\" fill=\""
                << colourOf(channel) << "\"/>\n";
            text(x + 20, y, "channel " + std::to_string(channel));
        }
        if (page.severalChannels) {
            y += 16;
            out << "<rect x=\"" << num(x) << "\" y=\"" << num(y - 9) << "\" width=\"14\" height=\"10\" fill=\""
                << colourOf(SeveralChannels) << "\"/>\n";
            text(x + 20, y, "several channels");
        }
        // The samples for A and B are grey because they explain the style of drawing and not a
        // channel.
        if (page.comparison) {
            y += 22;
            out << "<rect x=\"" << num(x) << "\" y=\"" << num(y - 9)
                << "\" width=\"14\" height=\"10\" fill=\"#777777\"/>\n";
            text(x + 20, y, "A: filled");
            y += 16;
            // A stroke is centred on the edge it follows, so moving the edges in by half a pixel
            // makes this outline cover the same 14 by 10 pixels as the filled sample above.
            out << "<rect x=\"" << num(x + 0.5) << "\" y=\"" << num(y - 8.5)
                << "\" width=\"13\" height=\"9\" fill=\"none\" stroke=\"#777777\" stroke-dasharray=\"3 2\"/>\n";
            text(x + 20, y, "B: outlined");
            y += 16;
            out << "<rect x=\"" << num(x) << "\" y=\"" << num(y - 5.5) << "\" width=\"14\" height=\"3\" fill=\""
                << DifferenceColour << "\"/>\n";
            text(x + 20, y, "B \xe2\x88\x92 A, samples");
            y += 16;
            cross(x + 7, y - 4, 4, "#777777");
            text(x + 20, y, "only in A (filled) or B");
        }
        // No block lines, no entry: the legend explains only what grid() has drawn.
        if (!page.blockLines.empty()) {
            y += 22;
            out << "<rect x=\"" << num(x) << "\" y=\"" << num(y - 9)
                << "\" width=\"14\" height=\"10\" fill=\"#4060a0\" fill-opacity=\"0.12\" stroke=\"#8aa0c8\"/>\n";
            text(x + 20, y,
                 page.blockGridEvery > 1 ? std::to_string(page.blockGridEvery) + " blocks of " + blockList()
                                         : "block of " + blockList());
        }
    }

    std::ostream& out;
    const Layout& page;
    // Holds this default only until write() replaces it with the caption's choice.
    describe::MiddleC middleC = describe::MiddleC::C4;
};

} // namespace

// Channels count from 1. The range is checked before the subtraction, so 0, negative numbers and
// those above 16 never index the palette.
Rgb channelColour(int channel) noexcept {
    return channel >= 1 && channel <= 16 ? Palette[static_cast<std::size_t>(channel - 1)] : NoChannel;
}

// The Page lives for this one call, so its references cannot outlast the arguments. A failed write
// shows only in the state of the stream, which the caller can test.
void writeSvg(std::ostream& out, const Layout& page, const Caption& caption) { Page(out, page).write(caption); }

} // namespace plot
