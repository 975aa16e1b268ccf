// The tray menu's update check with its dialogs, the install, and the six-hourly schedule, run on
// the fake host with an update server of the test's own and a clock the tests move by hand.

#include "app/core/updates.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "app/core/fake_host_test_support.h"
#include "app/core/menu.h"
#include "app/core/state.h"
#include "app/core/store_test_support.h"

namespace {

using namespace store_test;
using namespace std::chrono_literals;

// Waits (in real time, at most 10 s) until the condition holds.
template <class F> bool eventually(F condition) {
    // The limit uses the real clock, not TestClock, so a condition that never holds ends in a
    // failed expectation instead of a hung test.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        // The condition is tested before the deadline in each round, so one that already holds
        // returns without sleeping, and one that comes true during the last sleep still counts.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A clock that stands still until the test moves it on; waits look at it every millisecond.
class TestClock final : public UpdateClock {
public:
    // Time is a fixed start plus an offset. The offset is atomic because the test thread moves it
    // while tasks on the host's runtime read it.
    Instant now() const override { return start_ + Duration(offset_.load()); }
    // Cuts a wait into slices of at most 1 ms of real time, so a task told to sleep for hours soon
    // sees an advance. Each call is counted, which is what until_slept watches.
    Duration step(Duration remaining) const override {
        ++steps_;
        return std::min<Duration>(remaining, 1ms);
    }
    void advance(Duration by) { offset_ += by.count(); }
    // Waits until a task sleeps on this clock with the deadline it has now, so that moving the
    // clock on counts for that sleep.
    void until_slept() const {
        // Two further steps are required, not one: the first may belong to a pass that had begun
        // before the count was read, while the second shows the sleeper looking at the clock again
        // after it.
        const int before = steps_;
        EXPECT_TRUE(eventually([&] { return steps_ > before + 1; })) << "nothing sleeps";
    }

private:
    // Mutable because step is const yet must count its calls.
    mutable std::atomic<int> steps_{0};
    Instant start_ = std::chrono::steady_clock::now();
    std::atomic<Duration::rep> offset_{0};
};

// A gate the fake server's answers wait at while it is closed.
class Gate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            // The flag changes under the mutex so a waiter between its test and its sleep cannot
            // miss the wake-up; the inner scope releases the mutex before the notification.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Blocks the calling thread while the gate is closed. An open gate stays open for all later
    // callers until close is called again.
    void pass() {
        std::unique_lock lock(mutex_);
        // The predicate covers a gate that is already open as well as spurious wake-ups.
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
};

class Release final : public host::Release {
public:
    explicit Release(std::string version) : version_(std::move(version)) {}
    const std::string& version() const override { return version_; }
    const std::optional<std::string>& notes() const override { return notes_; }

private:
    std::string version_;
    std::optional<std::string> notes_ = "Faster sums";
};

// The update server and the installed program as the updater service sees them.
struct Server {
    // Held while a query reads offer and failure and while an install stores its package. The
    // counters are atomic and the gates have their own mutex, so a query waiting at a gate does
    // not block a test that changes the offer.
    std::mutex mutex;
    std::optional<std::string> offer; // the version offered; none: nothing newer
    std::optional<host::UpdateFailure> failure;
    Gate query_gate;
    Gate install_gate;
    // Counted on entry, before the gate, so a query that is being held back is already included.
    std::atomic<int> queries{0};
    std::atomic<int> installs{0};
    std::vector<std::uint8_t> installed;
};

// Keeps no state but the pointer to Server. The fixture's factory makes a new one per call, and
// all of them see the same offer, failure and counts.
class Updater final : public host::Updater {
public:
    explicit Updater(std::shared_ptr<Server> server) : server_(std::move(server)) {}

    // The answer is chosen after the gate opens, so an offer changed in the meantime is the one
    // returned. A set failure wins over an offer, and a null release means nothing newer.
    host::UpdateResult<std::shared_ptr<const host::Release>> query() override {
        ++server_->queries;
        server_->query_gate.pass();
        std::lock_guard lock(server_->mutex);
        if (server_->failure) {
            return std::unexpected(*server_->failure);
        }
        if (!server_->offer) {
            return nullptr;
        }
        return std::make_shared<const Release>(*server_->offer);
    }
    // The package is the version's own characters, so the installed bytes show which release they
    // came from: "0.3.0" becomes five bytes.
    host::UpdateResult<std::vector<std::uint8_t>> download(const host::Release& r) override {
        return std::vector<std::uint8_t>(r.version().begin(), r.version().end());
    }
    std::expected<void, std::string> install(const host::Release&,
                                             const std::vector<std::uint8_t>& package) override {
        // Counted before the gate, so a test can see that an install has begun while it is still
        // held there.
        ++server_->installs;
        server_->install_gate.pass();
        std::lock_guard lock(server_->mutex);
        server_->installed = package;
        return {};
    }
    // Always fails, so the test process is never replaced and updates::install returns to its
    // caller. The tests expect this text on stderr and an exit status all the same.
    std::expected<void, std::string> relaunch() override {
        return std::unexpected("no restart in tests");
    }

private:
    std::shared_ptr<Server> server_;
};

class Updates_ : public testing::Test {
protected:
    Updates_() {
        fs::create_directories(folder_);
        state_ = std::make_shared<AppState>(Settings::defaults(folder_), dir_ / "config", false);
        // The clock is replaced before the host gets the state, so every task started through the
        // host measures time on the test's clock.
        state_->updates.clock = clock_;
        host_.state().manage(state_);
        host_.windows = {"main"};
        // Captures the shared pointer itself, not the fixture, so an updater keeps the server
        // alive for as long as it needs it.
        host_.updaters = [server =
                              server_]() -> host::UpdateResult<std::shared_ptr<host::Updater>> {
            return std::make_shared<Updater>(server);
        };
    }

    UpdateStatus status() { return state_->updates.status(); }

    // Runs the check on the host's runtime and blocks the test thread until it ends. Tests that
    // close the query gate spawn the check themselves, since here nobody would be left to open it.
    UpdateStatus check(bool force) {
        return asio::co_spawn(host_.runtime().executor(), updates::check(host_, force),
                              asio::use_future)
            .get();
    }

    void offer(std::optional<std::string> version) {
        std::lock_guard lock(server_->mutex);
        server_->offer = std::move(version);
    }

    // The dialogs shown so far, once there are `count` of them.
    std::vector<fake::Host::Dialog> dialogs(std::size_t count) {
        EXPECT_TRUE(eventually([&] { return host_.dialogs().size() >= count; }))
            << host_.dialogs().size() << " dialogs";
        return host_.dialogs();
    }

    // A release downloaded and ready.
    void make_ready(const std::string& version) {
        offer(version);
        // Forced, so that it also queries when a release is already ready. The check can return
        // while the package is still downloading, hence the separate wait for Ready.
        check(true);
        ASSERT_TRUE(eventually([&] { return status().state == UpdateState::Ready; }))
            << status().to_json();
    }

    // A sheet the session knows, with unsaved editor text.
    void unsaved(const std::string& id, const std::string& disk, const std::string& edits) {
        put(folder_ / (id + ".txt"), disk);
        auto session = state::lock(state_->session);
        // The session first learns the text on disk, then a newer editor text; the difference
        // between the two is what counts as unsaved.
        session->loaded(id, disk);
        session->evaluated(id, edits);
    }

    TempDir dir_;
    // Initialised from dir_, so it must stay declared after it.
    fs::path folder_ = dir_ / "sheets";
    std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
    std::shared_ptr<Server> server_ = std::make_shared<Server>();
    fake::Host host_;
    std::shared_ptr<AppState> state_;
};

host::MessageDialog info(std::string title, std::string message) {
    return {std::move(title), std::move(message), host::MessageDialog::Kind::info, std::nullopt};
}

// Compares field by field so a failure names the field that differs; the title is added where the
// values alone would not tell which dialog it was.
void expect_dialog(const host::MessageDialog& shown, const host::MessageDialog& expected) {
    EXPECT_EQ(shown.title, expected.title);
    EXPECT_EQ(shown.message, expected.message);
    EXPECT_EQ(shown.kind, expected.kind) << shown.title;
    EXPECT_EQ(shown.buttons, expected.buttons) << shown.title;
}

TEST(MenuAlert, EachStateHasItsDialog) {
    using S = UpdateState;
    // Notes and the last field are the same in every case, so the expected dialogs depend on
    // state, version and error alone.
    const auto alert = [](S state, std::optional<std::string> version = std::nullopt,
                          std::optional<std::string> error = std::nullopt) {
        return updates::menu_alert(UpdateStatus{state, version, "notes", error, 5}, "0.2.0");
    };
    using A = updates::MenuAlert;
    EXPECT_EQ(alert(S::Idle), std::nullopt);
    EXPECT_EQ(alert(S::Checking), std::nullopt);
    EXPECT_EQ(alert(S::UpToDate),
              (A{"You're up to date.", "Mirel 0.2.0 is the newest version.", false, false}));
    const std::string downloading =
        "When it's ready, \u201cUpdate ready\u201d appears at the top of the Mirel window.";
    EXPECT_EQ(alert(S::Downloading, "0.3.0"),
              (A{"Mirel 0.3.0 is downloading\u2026", downloading, false, false}));
    // Without a version the title falls back to "Mirel update"; the message stays the same.
    EXPECT_EQ(alert(S::Downloading),
              (A{"Mirel update is downloading\u2026", downloading, false, false}));
    EXPECT_EQ(alert(S::Ready, "0.3.0"),
              (A{"Mirel 0.3.0 is ready", "Restart now to update? Your sheets are saved first.",
                 false, true}));
    EXPECT_EQ(alert(S::Ready)->title, "Mirel update is ready");
    EXPECT_EQ(alert(S::Error, std::nullopt, "Can't reach the update server"),
              (A{"Couldn't check for updates", "Can't reach the update server", true, false}));
    // An error status without a message still needs text in its dialog.
    EXPECT_EQ(alert(S::Error)->message, "Something went wrong.");
}

TEST_F(Updates_, TheTrayItemShowsTheMainWindowThenTheResultOfAForcedCheck) {
    menu::on_menu_event(host_, menu::CHECK_UPDATES);
    auto shown = dialogs(1);
    expect_dialog(shown[0].dialog,
                  info("You're up to date.", "Mirel 0.2.0 is the newest version."));
    // The request is looked for anywhere in the record, so its place among other requests is not
    // tested.
    const auto requests = host_.requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "show main"), requests.end());
    EXPECT_EQ(server_->queries, 1);

    // A failing server: the error dialog with the status's message.
    {
        // The lock must end with this block: the query takes the same mutex and would otherwise
        // wait for the test.
        std::lock_guard lock(server_->mutex);
        server_->failure = host::UpdateFailure{host::UpdateFailureKind::unreachable, "refused"};
    }
    testing::internal::CaptureStderr();
    menu::on_menu_event(host_, menu::CHECK_UPDATES);
    shown = dialogs(2);
    // The server's own detail, "refused", goes to stderr, while the dialog shows the general
    // message for an unreachable server.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "mirel: update check: refused\n");
    expect_dialog(shown[1].dialog, {"Couldn't check for updates", "Can't reach the update server",
                                    host::MessageDialog::Kind::error, std::nullopt});
    {
        std::lock_guard lock(server_->mutex);
        // Has to be cleared before the next offer, because the fake query reports a failure first.
        server_->failure.reset();
    }

    // A newer release: the downloading dialog at once; once it is ready, a forced check offered
    // the same version shows the ready dialog with Restart and Later.
    offer("0.3.0");
    menu::on_menu_event(host_, menu::CHECK_UPDATES);
    shown = dialogs(3);
    expect_dialog(shown[2].dialog,
                  info("Mirel 0.3.0 is downloading\u2026",
                       "When it's ready, \u201cUpdate ready\u201d appears at the top of the "
                       "Mirel window."));
    ASSERT_TRUE(eventually([&] { return status().state == UpdateState::Ready; }));
    menu::on_menu_event(host_, menu::CHECK_UPDATES);
    shown = dialogs(4);
    // The four are the up-to-date answer, the failure, the one that found 0.3.0 and this one.
    EXPECT_EQ(server_->queries, 4) << "a check while ready is forced from the tray";
    host::MessageDialog ready =
        info("Mirel 0.3.0 is ready", "Restart now to update? Your sheets are saved first.");
    ready.buttons = std::pair<std::string, std::string>{"Restart", "Later"};
    expect_dialog(shown[3].dialog, ready);

    // Later installs nothing.
    shown[3].answer(false);
    EXPECT_EQ(server_->installs, 0);
    EXPECT_EQ(host_.exit_status(), std::nullopt);
}

TEST_F(Updates_, RestartWritesTheUnsavedSheetsInstallsAndRestarts) {
    unsaved("Notes", "1 + 1", "1 + 1\n2 * 3");
    make_ready("0.3.0");
    menu::on_menu_event(host_, menu::CHECK_UPDATES);
    auto shown = dialogs(1);
    ASSERT_TRUE(shown[0].dialog.buttons);
    // Capturing starts before the answer, since the install runs in the background and may write
    // at once.
    testing::internal::CaptureStderr();
    shown[0].answer(true);
    // With relaunch failing, the exit status is the sign that the install has run through to its
    // end.
    ASSERT_TRUE(eventually([&] { return host_.exit_status().has_value(); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mirel: update install: no restart in tests\n");
    EXPECT_EQ(slurp(folder_ / "Notes.txt"), "1 + 1\n2 * 3");
    EXPECT_EQ(server_->installs, 1);
    EXPECT_EQ(server_->installed, (std::vector<std::uint8_t>{'0', '.', '3', '.', '0'}));
    EXPECT_TRUE(state::lock(state_->session)->closing()) << "the exit save did not run";
    EXPECT_EQ(host_.dialogs().size(), 1u) << "a successful install showed a dialog";
    EXPECT_EQ(status().state, UpdateState::Ready) << "the install changed the status";
}

TEST_F(Updates_, ASheetThatCannotBeWrittenStopsTheInstallWithADialog) {
    unsaved("Budget", "rent 500", "rent 600");
    make_ready("0.3.0");
    // Frozen only after unsaved has written the file, and kept so to the end of the test, so the
    // install's own write is the one that fails.
    Immutable frozen(folder_ / "Budget.txt");
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    menu::on_menu_event(host_, menu::CHECK_UPDATES);
    dialogs(1)[0].answer(true);
    const auto shown = dialogs(2);
    EXPECT_EQ(shown[1].dialog.title, "Couldn't install the update");
    EXPECT_EQ(shown[1].dialog.kind, host::MessageDialog::Kind::error);
    EXPECT_EQ(shown[1].dialog.buttons, std::nullopt);
    // Only the beginning and the end are compared, because the reason between them comes from the
    // failed write.
    EXPECT_TRUE(shown[1].dialog.message.starts_with("Couldn't save \u201cBudget\u201d: "))
        << shown[1].dialog.message;
    EXPECT_TRUE(shown[1].dialog.message.ends_with(", so the update wasn't installed"))
        << shown[1].dialog.message;
    EXPECT_EQ(server_->installs, 0);
    // If the flag stayed set after a failure, every later install would return success at once
    // without installing anything.
    EXPECT_FALSE(state_->updates.installing.load());
    EXPECT_EQ(host_.exit_status(), std::nullopt);
    EXPECT_EQ(slurp(folder_ / "Budget.txt"), "rent 500");
}

TEST_F(Updates_, InstallRefusesWithoutAReadyReleaseAndRunsOnceWhenAskedTwice) {
    EXPECT_EQ(updates::install(host_),
              std::unexpected(std::string("There's no downloaded update to install")));
    make_ready("0.3.0");
    // Another version offered: downloading, so the held release is not installable meanwhile.
    server_->query_gate.close();
    offer("0.4.0");
    // Spawned rather than run through the fixture's check, which would block this thread at the
    // closed gate.
    auto checking =
        asio::co_spawn(host_.runtime().executor(), updates::check(host_, true), asio::use_future);
    ASSERT_TRUE(eventually([&] { return status().state == UpdateState::Checking; }));
    EXPECT_EQ(updates::install(host_),
              std::unexpected(std::string("There's no downloaded update to install")));
    server_->query_gate.open();
    checking.get();
    ASSERT_TRUE(eventually([&] { return status().state == UpdateState::Ready; }));

    server_->install_gate.close();
    testing::internal::CaptureStderr();
    // The async policy forces a separate thread; a deferred call would not start until get, and
    // the wait below would time out.
    auto first = std::async(std::launch::async, [&] { return updates::install(host_); });
    ASSERT_TRUE(eventually([&] { return server_->installs == 1; }));
    EXPECT_EQ(updates::install(host_), (std::expected<void, std::string>{}))
        << "the second install did not return at once";
    server_->install_gate.open();
    EXPECT_TRUE(first.get());
    // Ends the capture and drops the relaunch message, which another test compares.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(server_->installs, 1);
    EXPECT_EQ(host_.exit_status(), 0);
}

TEST_F(Updates_, TheTrayCheckWaitsForARunningCheckAndGivesUpAfterSixtySeconds) {
    // A scheduled check is under way; the tray check waits for its result.
    server_->query_gate.close();
    auto scheduled =
        asio::co_spawn(host_.runtime().executor(), updates::check(host_, false), asio::use_future);
    ASSERT_TRUE(eventually([&] { return status().state == UpdateState::Checking; }));
    auto tray = asio::co_spawn(host_.runtime().executor(), updates::check_from_menu(host_),
                               asio::use_future);
    // The tray task must be asleep before the clock moves, or it would take its start time after
    // the advance and the 30 s would not count.
    clock_->until_slept();
    clock_->advance(30s);
    clock_->until_slept();
    server_->query_gate.open();
    scheduled.get();
    // The result is there, but the tray task sleeps until its next poll and the clock stands
    // still; the 250 ms below are exactly one MENU_POLL.
    EXPECT_EQ(host_.dialogs().size(), 0u);
    clock_->advance(250ms);
    tray.get();
    ASSERT_EQ(host_.dialogs().size(), 1u);
    EXPECT_EQ(host_.dialogs()[0].dialog.title, "You're up to date.");
    EXPECT_EQ(server_->queries, 1) << "the tray check queried the server while another did";

    // A check that is still running after 60 s: no dialog.
    server_->query_gate.close();
    scheduled =
        asio::co_spawn(host_.runtime().executor(), updates::check(host_, false), asio::use_future);
    ASSERT_TRUE(eventually([&] { return status().state == UpdateState::Checking; }));
    tray = asio::co_spawn(host_.runtime().executor(), updates::check_from_menu(host_),
                          asio::use_future);
    clock_->until_slept();
    // The limit compares whole seconds: 59.75 s counts as 59, which is not more than 59, so the
    // wait goes on. The next 250 ms make it 60 and it gives up.
    clock_->advance(59s + 750ms);
    EXPECT_EQ(tray.wait_for(20ms), std::future_status::timeout) << "gave up before 60 s";
    clock_->advance(250ms);
    tray.get();
    EXPECT_EQ(host_.dialogs().size(), 1u);
    // Lets the held check finish before the fixture is torn down.
    server_->query_gate.open();
    scheduled.get();
}

TEST_F(Updates_, TheScheduleChecksTenSecondsAfterStartThenSixHoursAfterTheLatestCheck) {
    const auto queries = [&](int n) { return eventually([&] { return server_->queries == n; }); };
    // Lets the schedule run on for a moment of real time, so a check it should not make would
    // show.
    const auto settle = [] { std::this_thread::sleep_for(30ms); };
    updates::set_schedule(host_, true);
    clock_->until_slept();
    clock_->advance(9s);
    settle();
    EXPECT_EQ(server_->queries, 0);
    clock_->advance(1s);
    ASSERT_TRUE(queries(1)) << "no check 10 s after start";
    // The query is counted before its answer is handled, so the test also waits for the status
    // before it looks for the next sleep.
    ASSERT_TRUE(eventually([&] { return status().state == UpdateState::UpToDate; }));
    clock_->until_slept();

    // A manual check three hours later pushes the next scheduled one to six hours after it.
    clock_->advance(3h);
    check(true);
    EXPECT_EQ(server_->queries, 2);
    // Now six hours after the scheduled check but three after the manual one. The task wakes,
    // finds three hours left and sleeps again.
    clock_->advance(3h);
    settle();
    EXPECT_EQ(server_->queries, 2) << "checked six hours after the scheduled check";
    // The new sleep must have begun before the clock moves on, so that the last three hours count
    // for it.
    clock_->until_slept();
    clock_->advance(3h);
    ASSERT_TRUE(queries(3)) << "no check six hours after the manual one";

    // Off: the sleeping task ends and checks no more; on again starts a fresh one.
    std::weak_ptr<ScheduleTask> task = *state::lock(state_->updates.schedule);
    updates::set_schedule(host_, false);
    EXPECT_TRUE(eventually([&] { return task.expired(); })) << "the schedule task still runs";
    clock_->advance(7h);
    settle();
    EXPECT_EQ(server_->queries, 3);
    updates::set_schedule(host_, true);
    clock_->until_slept();
    // Seven hours have passed since the last check, more than the interval, so the fresh task
    // sleeps the minimum of 10 s and then finds a check due.
    clock_->advance(10s);
    EXPECT_TRUE(queries(4));
}

} // namespace
