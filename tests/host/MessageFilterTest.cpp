/*
 * Each parser turns a comma-separated text into a set, of message kinds or of channels, and
 * returns it in an optional that is empty when the text is malformed. The accepting tests
 * therefore assert the optional before they look inside it, and the refusing tests need only see
 * that it is empty.
 */
#include "host/commands/MessageFilter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using namespace filter;

namespace {

using K = describe::MessageKind;

TEST(DescribeFilters, KindNamesSelectTheirKindsInAnyCaseAndCombineByCommas) {
    const std::optional<KindFilter> notes = parseKindFilter("note");
    ASSERT_TRUE(notes);
    EXPECT_TRUE(notes->contains(K::NoteOn));
    EXPECT_TRUE(notes->contains(K::NoteOff));
    EXPECT_FALSE(notes->contains(K::PolyPressure));

    const std::optional<KindFilter> mixed = parseKindFilter("CC,PitchBend,pressure");
    ASSERT_TRUE(mixed);
    for (const K kind : {K::ControlChange, K::PitchBend, K::PolyPressure, K::ChannelPressure})
        EXPECT_TRUE(mixed->contains(kind));
    for (const K kind :
         {K::NoteOn, K::NoteOff, K::ProgramChange, K::SystemExclusive, K::SystemCommon, K::RealTime, K::Invalid})
        EXPECT_FALSE(mixed->contains(kind));

    // Ties the published list of names to the parser, so a name added to one and not the other
    // fails here.
    for (const std::string_view name : kindFilterNames())
        EXPECT_TRUE(parseKindFilter(name)) << name;
}

TEST(DescribeFilters, MalformedKindListsAreRefused) {
    // Names must match whole, and an empty item is refused at the start, middle or end.
    for (const char* text : {"", "notes", "note,", ",note", "note,,cc", "note cc"})
        EXPECT_FALSE(parseKindFilter(text)) << '"' << text << '"';
}

TEST(DescribeFilters, ChannelFilterHoldsOnlyTheListedChannelsNeverSystemMessages) {
    const std::optional<ChannelFilter> filter = parseChannelFilter("1,10,16");
    ASSERT_TRUE(filter);
    EXPECT_TRUE(filter->contains(1));
    EXPECT_TRUE(filter->contains(10));
    EXPECT_TRUE(filter->contains(16));
    EXPECT_FALSE(filter->contains(2));
    EXPECT_FALSE(filter->contains(0)); // the channel of every non-channel message

    // 0 and 17 lie just outside the accepted range of 1 to 16.
    for (const char* text : {"", "0", "17", "-1", "1,", "a", "100", "1 2"})
        EXPECT_FALSE(parseChannelFilter(text)) << '"' << text << '"';
}

} // namespace
