// The index of a comparison's open runs by byte string: every key found until erased, whatever
// was erased around it, short keys and long, against a plain map doing the same.

#include "host/log/RunIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using logdiff::RunIndex;

TEST(RunIndex, FindsWhatWasInsertedUntilItIsErased) {
    struct Case {
        std::string key;
        uint32_t run;
    };
    const std::vector<Case> cases = {
        {"", 1},
        {std::string("\x90\x3c\x64", 3), 2},
        {std::string("\x90\x3c\x00", 3), 3}, // the same bytes up to a zero
        {std::string("\x90\x3c", 2), 4},     // a prefix of another key
        {std::string("\x00", 1), 5},         // packs to what "" would without its length
        {"1234567", 6},                      // the longest that packs
        {"12345678", 7},                     // the shortest that does not
        {std::string(400, '\x7f'), 8},
    };
    RunIndex index;
    for (const Case& c : cases) {
        EXPECT_EQ(index.find(c.key), RunIndex::None) << c.key.size();
        index.insert(c.key, c.run);
    }
    for (const Case& c : cases)
        EXPECT_EQ(index.find(c.key), c.run) << c.key.size();
    EXPECT_EQ(index.find(std::string_view()), 1u); // a message of no bytes, which may have no address
    for (std::size_t erased = 0; erased < cases.size(); ++erased) {
        index.erase(cases[erased].key);
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(index.find(cases[i].key), i <= erased ? RunIndex::None : cases[i].run) << erased << " " << i;
    }
}

// Many keys in and out in a fixed pseudo-random order, so that the table grows, probes collide and
// erasures move entries back over gaps, each step checked against std::map.
TEST(RunIndex, AgreesWithAMapThroughManyInsertionsAndErasures) {
    uint64_t state = 7;
    const auto next = [&](uint32_t below) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>((state >> 33) % below);
    };
    RunIndex index;
    std::map<std::string, uint32_t> model;
    for (uint32_t step = 0; step < 200000; ++step) {
        std::string key(next(4) == 0 ? 1 + next(12) : 3, '\0');
        for (char& c : key)
            c = static_cast<char>(next(4) == 0 ? next(256) : 0x90 + next(3));
        const auto found = model.find(key);
        ASSERT_EQ(index.find(key), found == model.end() ? RunIndex::None : found->second) << "step " << step;
        if (found == model.end()) {
            index.insert(key, step);
            model.emplace(key, step);
        } else if (next(2) == 0) {
            index.erase(key);
            model.erase(found);
        }
    }
    for (const auto& [key, run] : model)
        EXPECT_EQ(index.find(key), run);
}

} // namespace
