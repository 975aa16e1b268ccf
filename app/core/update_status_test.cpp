/*
 * Checks the JSON form of the status, the status that follows a query, the timing of the schedule
 * and the message for a failure. The functions under test take their times as arguments, so fixed
 * numbers stand in for clocks and nothing waits. The status cases run from one table that pairs a
 * held release and an outcome with the expected result.
 */
#include "app/core/update_status.h"

#include <gtest/gtest.h>

#include "app/core/updates.h"

namespace {

using std::chrono::hours;
using std::chrono::seconds;

// The two differ in version as well as notes, so a case shows which of them the status was built
// from.
const Found HELD{"0.3.0", "held notes"};
const Found OFFERED{"0.4.0", "new notes"};

// Fields left out, or given as `{}`, are empty optionals, so a case names only what it expects to
// be set.
UpdateStatus status(UpdateState state, std::optional<std::string> version = std::nullopt,
                    std::optional<std::string> notes = std::nullopt,
                    std::optional<std::string> error = std::nullopt,
                    std::optional<std::uint64_t> at = std::nullopt) {
    return {state, std::move(version), std::move(notes), std::move(error), at};
}

TEST(UpdateStatus, JsonFormHasTheFiveKeysInOrder) {
    EXPECT_EQ(UpdateStatus{}.to_json(),
              R"({"state":"idle","version":null,"notes":null,"error":null,"checkedAt":null})");
    EXPECT_EQ(
        status(UpdateState::Ready, "0.3.0", "a \"b\"\n", std::nullopt, 1700000000123).to_json(),
        R"({"state":"ready","version":"0.3.0","notes":"a \"b\"\n","error":null,"checkedAt":1700000000123})");
    // The first 22 characters end just after the comma that follows the state's word.
    EXPECT_EQ(status(UpdateState::UpToDate).to_json().substr(0, 22), R"({"state":"up-to-date",)");
}

TEST(UpdateStatus, AfterCheckFollowsTheHeldReleaseTheOutcomeAndTheClock) {
    const Outcome up{Outcome::UpToDate{}};
    const Outcome offered{Outcome::Available{OFFERED}};
    const Outcome same{Outcome::Available{HELD}};
    const Outcome failed{Outcome::Failed{"Can't reach the update server"}};
    const struct {
        const char* what;
        std::optional<Found> held;
        // A reference to one of the outcomes above, which outlive the table.
        const Outcome& outcome;
        UpdateStatus expected;
        bool download;
    } cases[] = {
        {"up to date, nothing held", std::nullopt, up,
         status(UpdateState::UpToDate, {}, {}, {}, 50), false},
        {"up to date, held wins", HELD, up,
         status(UpdateState::Ready, "0.3.0", "held notes", {}, 50), false},
        {"offered, nothing held", std::nullopt, offered,
         status(UpdateState::Downloading, "0.4.0", "new notes", {}, 50), true},
        {"offered another version", HELD, offered,
         status(UpdateState::Downloading, "0.4.0", "new notes", {}, 50), true},
        {"offered the held version", HELD, same,
         status(UpdateState::Ready, "0.3.0", "held notes", {}, 50), false},
        {"failed, nothing held", std::nullopt, failed,
         status(UpdateState::Error, {}, {}, "Can't reach the update server", 7), false},
        {"failed, held wins", HELD, failed,
         status(UpdateState::Ready, "0.3.0", "held notes", {}, 7), false},
    };
    for (const auto& c : cases) {
        // The earlier check is at 7 and the clock at 50, so an expected time of 50 means the query
        // counted as a check and 7 means the old time was kept.
        const auto next = UpdateStatus::after_check(7, c.held, c.outcome, 50);
        EXPECT_EQ(next.status, c.expected) << c.what << ": " << next.status.to_json();
        EXPECT_EQ(next.start_download, c.download) << c.what;
    }
    // A failure before any good check keeps checkedAt null.
    EXPECT_EQ(UpdateStatus::after_check(std::nullopt, std::nullopt, failed, 50).status.checked_at,
              std::nullopt);
}

TEST(UpdateSchedule, FirstCheckAfterTenSecondsThenSixHoursAfterTheLatestStart) {
    EXPECT_EQ(updates::schedule_delay(std::nullopt), seconds(10));
    EXPECT_EQ(updates::schedule_delay(hours(6)), seconds(10));
    // An overdue check still waits the ten seconds, rather than a zero or negative time.
    EXPECT_EQ(updates::schedule_delay(hours(7)), seconds(10));
    // A manual check three hours ago pushes the next one to six hours after it.
    EXPECT_EQ(updates::schedule_delay(hours(3)), hours(3));
    // Only three seconds are left of the six hours, and the minimum delay raises them to ten.
    EXPECT_EQ(updates::schedule_delay(hours(6) - seconds(3)), seconds(10));
    EXPECT_EQ(updates::schedule_delay(std::chrono::nanoseconds(1)),
              hours(6) - std::chrono::nanoseconds(1));

    EXPECT_TRUE(updates::schedule_due(std::nullopt));
    EXPECT_TRUE(updates::schedule_due(hours(6)));
    // One second short isn't due: this is how the periodic task finds, on waking, that another
    // check started while it slept.
    EXPECT_FALSE(updates::schedule_due(hours(6) - seconds(1)));
}

TEST(UpdateErrors, EachFailureKindHasItsMessage) {
    using K = host::UpdateFailureKind;
    EXPECT_EQ(updates::check_error({K::unreadable_answer, "x"}),
              "The update server sent something Mirel doesn't understand");
    // No message means the failure isn't shown as one: the query then counts as up to date.
    EXPECT_EQ(updates::check_error({K::no_release, "404"}), std::nullopt);
    EXPECT_EQ(updates::check_error({K::unreachable, "x"}), "Can't reach the update server");
    EXPECT_EQ(updates::check_error({K::no_platform, "x"}),
              "The latest release has no download for this computer");
    // Here the description itself is the message, while the kinds above replace theirs with a
    // fixed text.
    EXPECT_EQ(updates::check_error({K::other, "no endpoint"}), "no endpoint");
}

} // namespace
