// Edits counted in UTF-16 code units, made on a UTF-8 text.

#include <gtest/gtest.h>

#include "app/core/text_edits.h"

namespace {

using nlohmann::json;

std::optional<std::string> edit(std::string_view base, const json& changes) {
    const auto read = text_edits::read(changes);
    if (!read) {
        ADD_FAILURE() << "not read: " << changes;
        return std::nullopt;
    }
    return text_edits::apply(base, *read);
}

TEST(TextEdits, PositionsCountUtf16CodeUnits) {
    // "é" is one unit in two bytes, "€" one in three, "😀" two (a surrogate pair) in four.
    const std::string base = "a é € 😀 z";
    const struct {
        json changes;
        std::string expected;
    } cases[] = {
        {json::array(), base},
        {{{0, 0, "1 + "}}, "1 + a é € 😀 z"},
        {{{2, 3, "e"}}, "a e € 😀 z"},
        {{{4, 5, "$"}, {6, 8, ":)"}}, "a é $ :) z"},
        {{{9, 10, "y\nx"}}, "a é € 😀 y\nx"},
        {{{10, 10, "!"}}, "a é € 😀 z!"},
        {{{0, 10, ""}}, ""},
        // Changes that meet, and an insertion at the end of a replacement.
        {{{0, 1, "b"}, {1, 1, "c"}, {1, 2, "_"}}, "bc_é € 😀 z"},
        // Long plain runs read eight bytes at a time, then a character at the end of one.
        {{{0, 0, std::string(20, 'x')}}, std::string(20, 'x') + base},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(edit(base, c.changes), c.expected) << c.changes;
    }
    const std::string plain(1000, 'p');
    EXPECT_EQ(edit(plain + "😀" + plain, {{1000, 1002, "q"}, {2001, 2002, "r"}}),
              plain + "q" + plain.substr(0, 999) + "r");
}

TEST(TextEdits, ChangesThatDoNotFitTheTextAreRefused) {
    const std::string base = "a 😀 b";
    for (const json& changes : {
             json{{0, 7, ""}},  // past the end
             json{{8, 8, "x"}}, // begins past the end
             json{{3, 3, "x"}}, // between the halves of the pair
             json{{2, 3, ""}},  // ends there
             json{{3, 4, ""}},  // begins there
         }) {
        EXPECT_EQ(edit(base, changes), std::nullopt) << changes;
    }
    EXPECT_EQ(edit(base, {{2, 4, ""}}), "a  b");
}

TEST(TextEdits, OnlyOrderedTriplesOfPositionsAndTextAreRead) {
    for (const json& changes : {
             json("0,0,x"),
             json{{0, 0}},
             json{{0, 0, 5}},
             json{{-1, 0, "x"}},
             json{{2, 1, "x"}},
             json{{0.5, 1, "x"}},
             json{{3, 4, "x"}, {1, 2, "y"}}, // out of order
             json{{1, 4, "x"}, {3, 5, "y"}}, // overlapping
             json{{{"from", 0}, {"to", 0}, {"insert", "x"}}},
         }) {
        EXPECT_EQ(text_edits::read(changes), std::nullopt) << changes;
    }
}

} // namespace
