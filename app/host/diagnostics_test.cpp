/*
 * Checks the escaping byte for byte, then the complete line that reaches standard error.
 */
#include "app/host/diagnostics.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(Diagnostics, ControlCharactersNeverBreakTheLine) {
    // The text with a NUL gives its length, 9, because it would otherwise end at the NUL. U+00A0
    // lies just above the C1 range and stays, as does a lone 0xc2 at the end. A backslash is not
    // doubled.
    const struct {
        std::string_view text;
        std::string_view line;
    } cases[] = {
        {"plain text, “quotes” and ü stay", "plain text, “quotes” and ü stay"},
        {"https://x/\r\nmirel: forged", "https://x/\\r\\nmirel: forged"},
        {"a\tb", "a\\tb"},
        {std::string_view("nul\0bell\a", 9), "nul\\x00bell\\x07"},
        {"esc\x1b[2Kdel\x7f", "esc\\x1b[2Kdel\\x7f"},
        {"next line\xc2\x85here", "next line\\x85here"},
        {"\xc2\xa0 no-break space and a lone \xc2", "\xc2\xa0 no-break space and a lone \xc2"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one_line(c.text), c.line) << c.text;
    }
}

TEST(Diagnostics, WritesOnePrefixedLine) {
    testing::internal::CaptureStderr();
    diagnose("update check: https://x/\r\nmirel: forged\n");
    // The text's own trailing break is escaped as well, so the only real one is the break
    // `diagnose` adds.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mirel: update check: https://x/\\r\\nmirel: forged\\n\n");
}

} // namespace
} // namespace host
