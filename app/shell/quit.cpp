// The end of the run. Before the event loop ends, every window is hidden, so each page hands its
// pending work to the program as a hidden page does (the main page: the sheet text it has not
// saved yet), and the loop goes on serving those calls until every page has answered; only then
// does it end, and the exit run event (the exit save) follows. Pages that do not answer within
// the limit, or a second exit request (a second SIGTERM, say), end the loop at once. One page can
// also be asked to hand over its work while the program goes on (hand_over).

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/shell/gtk_host.h"
#include "app/shell/host_script.h"

namespace shell {

namespace {

// How long the pages get to hand over their work.
constexpr guint HAND_OVER_LIMIT_MS = 2000;

} // namespace

void GtkHost::exit(int status) {
    run_on_main([this, status] {
        exit_status_ = status;
        if (quitting_ || !ready_) {
            quit_loop();
            return;
        }
        quitting_ = true;
        hand_over_then_quit();
    });
}

void GtkHost::hand_over(std::string_view label) {
    // The page's hand-over makes calls that the event loop serves: never wait for it there.
    if (on_main_thread())
        return;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    const bool posted = post([this, label = std::string(label), done] {
        Window* w = find(label);
        if (w == nullptr || quitting_) {
            done->set_value();
            return;
        }
        const std::string script(hand_over_script);
        webkit_web_view_call_async_javascript_function(
            w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<void>>> done(
                    static_cast<std::shared_ptr<std::promise<void>>*>(data));
                finish_script_call(view, result); // a page that is gone has nothing to hand over
                (*done)->set_value();
            },
            new std::shared_ptr<std::promise<void>>(done));
    });
    if (posted)
        finished.wait_for(std::chrono::milliseconds(HAND_OVER_LIMIT_MS));
}

void GtkHost::hand_over_then_quit() {
    for (const auto& w : windows_) {
        gtk_widget_hide(GTK_WIDGET(w->window));
    }
    const std::string script(settle_script);
    for (const auto& w : windows_) {
        if (!w->deferred_uri.empty())
            continue; // its page never loaded: nothing to hand over
        ++settling_;
        // The answer may come while the views are destroyed after the loop, or later still: it
        // finds the host through `alive_`, which the host clears when it goes.
        webkit_web_view_call_async_javascript_function(
            w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<GtkHost*>> alive(
                    static_cast<std::shared_ptr<GtkHost*>*>(data));
                finish_script_call(view, result); // a page that is gone has nothing to hand over
                GtkHost* host = **alive;
                if (host && --host->settling_ == 0)
                    host->quit_loop();
            },
            new std::shared_ptr<GtkHost*>(alive_));
    }
    if (settling_ == 0) {
        quit_loop();
        return;
    }
    settle_limit_ = g_timeout_add(
        HAND_OVER_LIMIT_MS,
        [](gpointer self) -> gboolean {
            auto* host = static_cast<GtkHost*>(self);
            host->settle_limit_ = 0;
            host->quit_loop();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkHost::quit_loop() {
    if (quit_called_)
        return;
    quit_called_ = true;
    if (settle_limit_) {
        g_source_remove(settle_limit_);
        settle_limit_ = 0;
    }
    g_application_quit(G_APPLICATION(app_));
}

} // namespace shell
