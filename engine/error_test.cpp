/*
 * Builds errors through their factories and compares the text of each with the exact wording the
 * user sees, so a factory that stores a payload type to_string doesn't expect fails here too.
 */
#include "engine/error.h"

#include <gtest/gtest.h>

using error::Error;

TEST(ErrorText, EveryKindShowsItsText) {
    const std::pair<Error, std::string> cases[] = {
        {Error::unexpected_char(U'€'), "unexpected character '€'"},
        {Error::unexpected("number '5'"), "unexpected number '5'"},
        {Error::incomplete(), "incomplete expression"},
        {Error::expected("')'"), "expected ')'"},
        {Error::expected("by"), "expected by"},
        {Error::invalid_number("1,23,4"), "invalid number '1,23,4'"},
        {Error::invalid_number("1\u202f23"), "invalid number '1\u202f23'"},
        {Error::reserved_word("sum"), "'sum' is a reserved word and can't be a variable"},
        {Error::unknown_variable("x"), "unknown variable 'x'"},
        {Error::division_by_zero(), "division by zero"},
        {Error::too_large(), "number too large"},
        {Error::message("square root of a negative number"), "square root of a negative number"},
        {Error::incompatible_units("km", "days"), "incompatible units: km and days"},
        {Error::invalid_date(2026, 2, 30), "invalid date 2026-02-30"},
        {Error::invalid_date(2026, 13, 1), "invalid date 2026-13-01"},
        {Error::invalid_date(12, 1, 1), "invalid date 0012-01-01"},
        {Error::date_out_of_range(), "date out of range"},
        {Error::no_previous(), "no result above for 'prev'"},
        {Error::nothing_to_average(), "nothing to average in this block"},
        {Error::custom("can't divide a number by a quantity"),
         "can't divide a number by a quantity"},
    };
    for (const auto& [err, text] : cases) {
        // A mismatch prints both texts, which is enough to find the row.
        EXPECT_EQ(err.to_string(), text);
    }
}
