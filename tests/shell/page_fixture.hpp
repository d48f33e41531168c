// The shell against the loopback test server: each computer of a test has its
// own keychain and data folder and its own `Shell`, behind a recording page
// that keeps every event the shell sends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "integration/fixture.hpp"
#include "main/dispatch.hpp"
#include "session/session.hpp"
#include "setup/draft.hpp"
#include "shell/app.hpp"
#include "shell/commands/account.hpp"
#include "shell/dialogs.hpp"
#include "shell/notifier.hpp"
#include "shell/shell.hpp"
#include "syncfolder/settings.hpp"

namespace shell_test {

using namespace integration;
namespace shell = kovra_ridez::shell;
namespace phase = kovra_ridez::shell::phase;
using Json = nlohmann::ordered_json;

class RecordingPage final : public shell::AppHandle {
  public:
    struct Event {
        std::string name;
        Json payload;
    };

    bool emit(std::string_view event, const Json& payload) override {
        std::function<void(const Event&)> hook;
        {
            std::lock_guard g(m_);
            events_.push_back({std::string(event), payload});
            cv_.notify_all();
            hook = hook_;
        }
        if (hook) hook(Event{std::string(event), payload});
        return true;
    }
    // Called with each event once it is kept, on the sender's thread and
    // outside the page's lock, so it may call commands.
    void on_emit(std::function<void(const Event&)> hook) {
        std::lock_guard g(m_);
        hook_ = std::move(hook);
    }
    std::vector<Event> events() {
        std::lock_guard g(m_);
        return events_;
    }
    void clear() {
        std::lock_guard g(m_);
        events_.clear();
    }
    // Waits until an event passes `match`; background work runs on its own
    // threads, so the wait is bounded only to end a broken test.
    bool wait_for(const std::function<bool(const Event&)>& match) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, std::chrono::seconds(60), [&] {
            for (const auto& e : events_)
                if (match(e)) return true;
            return false;
        });
    }
    bool wait_for_stage(std::string_view stage) {
        return wait_for(
            [&](const Event& e) { return e.name == "stage" && e.payload["stage"] == stage; });
    }

    // The window as the test sets it (none: no window), and how often it was
    // asked to come forward.
    void set_window(std::optional<WindowState> state) {
        std::lock_guard g(window_m_);
        window_ = state;
    }
    std::optional<WindowState> window_state() const override {
        std::lock_guard g(window_m_);
        return window_;
    }
    void bring_forward() override {
        std::lock_guard g(window_m_);
        ++forwarded_;
    }
    int forwarded() const {
        std::lock_guard g(window_m_);
        return forwarded_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::function<void(const Event&)> hook_;
    mutable std::mutex window_m_;
    std::optional<WindowState> window_ = WindowState{true, true, false};
    int forwarded_ = 0;
};

// The desktop's notifications as a test sees them: what was shown, and
// clicks the test makes.
class RecordingNotifier final : public shell::Notifier {
  public:
    struct Shown {
        std::string title, body;
        std::int32_t id = 0;
    };

    void show(std::string_view title, std::string_view body, std::int32_t id) override {
        std::lock_guard g(m_);
        shown_.push_back({std::string(title), std::string(body), id});
    }
    void on_click(Click click) override {
        std::lock_guard g(m_);
        click_ = std::move(click);
    }

    std::vector<Shown> shown() {
        std::lock_guard g(m_);
        return shown_;
    }
    // A click on notification `id`, as the notifier's thread makes it; false
    // when nobody handles clicks.
    bool click(std::int32_t id) {
        Click c;
        {
            std::lock_guard g(m_);
            c = click_;
        }
        if (!c) return false;
        c(id);
        return true;
    }

  private:
    std::mutex m_;
    std::vector<Shown> shown_;
    Click click_;
};

// The native pickers as a test scripts them: each call takes the next
// answer (none: the user cancelled) and records what it was asked.
class ScriptedDialogs final : public shell::Dialogs {
  public:
    struct Asked {
        std::string title;
        std::optional<std::filesystem::path> start;  // the folder picker's
        bool files = false;                          // the file picker
    };

    void folder(std::optional<std::filesystem::path> answer) {
        std::lock_guard g(m_);
        folders_.push_back(std::move(answer));
    }
    void files(std::optional<std::vector<shell::Picked>> answer) {
        std::lock_guard g(m_);
        files_.push_back({!answer, answer ? std::move(*answer) : std::vector<shell::Picked>{}});
    }
    std::vector<Asked> asked() {
        std::lock_guard g(m_);
        return asked_;
    }

    std::optional<std::filesystem::path> pick_folder(
        std::string_view title, const std::optional<std::filesystem::path>& start) override {
        std::lock_guard g(m_);
        asked_.push_back({std::string(title), start, false});
        if (folders_.empty()) return std::nullopt;
        auto answer = std::move(folders_.front());
        folders_.erase(folders_.begin());
        return answer;
    }
    std::optional<std::vector<shell::Picked>> pick_files(std::string_view title) override {
        std::lock_guard g(m_);
        asked_.push_back({std::string(title), std::nullopt, true});
        if (files_.empty() || files_.front().cancelled) {
            if (!files_.empty()) files_.erase(files_.begin());
            return std::nullopt;
        }
        std::vector<shell::Picked> picked = std::move(files_.front().picked);
        files_.erase(files_.begin());
        return picked;
    }

  private:
    std::mutex m_;
    std::vector<std::optional<std::filesystem::path>> folders_;
    struct Files {
        bool cancelled = false;
        std::vector<shell::Picked> picked;
    };
    std::vector<Files> files_;
    std::vector<Asked> asked_;
};

// A call as the page makes it, through the command table: its answer once
// it came. A name not in the table fails the test.
inline kovra_ridez::main::Answer page_call(const kovra_ridez::main::Commands& table,
                                           std::shared_ptr<shell::AppHandle> page,
                                           std::string name, Json args = Json::object()) {
    namespace main = kovra_ridez::main;
    main::Call c;
    c.name = name;
    c.args = main::Json(std::move(args));
    c.app = std::move(page);
    std::promise<main::Answer> answered;
    auto future = answered.get_future();
    if (!table.dispatch(std::move(c), [&](main::Answer a) { answered.set_value(std::move(a)); })) {
        ADD_FAILURE() << "no command " << name;
        return std::unexpected("no command " + name);
    }
    return future.get();
}

// The same as the page's bridge reads it: {"ok": …} or {"err": text}.
inline Json page_answer(const kovra_ridez::main::Commands& table,
                        std::shared_ptr<shell::AppHandle> page, std::string name,
                        Json args = Json::object()) {
    return Json::parse(std::string(
        kovra_ridez::main::envelope(page_call(table, std::move(page), std::move(name), std::move(args)))));
}

// Polls a condition that background work makes true; bounded only to end a
// broken test.
inline bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline std::shared_ptr<const setup::RecoveryDraft> draft_of(shell::Shell& s) {
    std::lock_guard g(s.phase_m);
    const auto* first = std::get_if<phase::FirstDevice>(&s.phase);
    return first ? first->draft : nullptr;
}

inline std::shared_ptr<session::RidezSession> session_of(shell::Shell& s) {
    std::lock_guard g(s.phase_m);
    const auto* ready = std::get_if<phase::Ready>(&s.phase);
    return ready ? ready->session : nullptr;
}

inline std::string stage_of(shell::Shell& s) {
    std::lock_guard g(s.phase_m);
    return shell::view(s.phase).stage;
}

// The answers the user types: the asked words, padded and in capitals.
inline std::vector<std::string> typed(const setup::RecoveryDraft& draft) {
    std::vector<std::string> out;
    for (const auto p : draft.positions) {
        std::string w(draft.word_list()[p - 1]);
        for (auto& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.push_back("  " + w + "\t");
    }
    return out;
}

inline bool has_item(const Computer& c, const std::string& name) {
    auto got = c.secrets->read(name);
    return got && *got;
}

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GT(server.port(), 0);
        transport = net::SystemTransport::create().value();
        clock->on_skip = [this](std::uint64_t total) {
            test_switch("/test/clock", Json{{"offsetMs", total}});
        };
    }
    void TearDown() override {
        // Every task ends before the computers' folders go, also one that a
        // stopped task kept while it ended.
        for (auto& p : pages)
            if (auto s = p->shell()) {
                for (;;) {
                    std::vector<std::jthread> stopped;
                    s->stop_background(&stopped);
                    if (stopped.empty()) break;
                    for (auto& t : stopped) t.join();
                }
            }
        clock->end_skips();
    }

    std::shared_ptr<const setup::Env> env_of(const Computer& computer) {
        // A computer made in the test's body keeps its folder until the
        // tasks that write there have ended.
        folders.push_back(computer.data);
        auto env = std::make_shared<setup::Env>(*setup::test_env(
            server.base(), computer.data->path, transport, computer.secrets, clock,
            {"laptop", "Test computer"}));
        // The sync folders' rules see a home of the computer's own, and /tmp,
        // where the tests' folders lie, as no system folder.
        env->home = home_of_pages ? *home_of_pages : homes.path / std::to_string(folders.size());
        std::filesystem::create_directories(*env->home);
        auto system = ridez_desktop::syncfolder::settings::Places::this_computer({}, {}).system;
        std::erase(system, std::filesystem::path("/tmp"));
        env->system_folders = std::move(system);
        return env;
    }

    // How many of the pages' accounts have a backup engine: each one's
    // folder watch sleeps on the session's clock between reads of its list,
    // so tests that move a fake clock by its sleepers count these besides.
    std::size_t watching() {
        std::size_t n = 0;
        for (const auto& p : pages)
            if (const auto s = p->shell()) {
                std::lock_guard g(s->backup_m);
                n += s->backup != nullptr;
            }
        return n;
    }

    // A new start of the program on `computer`.
    std::shared_ptr<RecordingPage> start(const Computer& computer) {
        return start(env_of(computer));
    }
    std::shared_ptr<RecordingPage> start(std::shared_ptr<const setup::Env> env) {
        auto page = std::make_shared<RecordingPage>();
        page->manage(std::make_shared<shell::Shell>(std::move(env)));
        page->manage(std::static_pointer_cast<shell::Dialogs>(dialogs));
        pages.push_back(page);
        return page;
    }

    // Signs the user ("alice" unless named) up on the page's computer and
    // confirms the words: the account's first device, ready.
    void sign_up_ready(const std::shared_ptr<RecordingPage>& page, std::string_view name = "alice") {
        ASSERT_TRUE(shell::commands::register_account(page, name, secret(password)));
        const auto draft = draft_of(*page->shell());
        ASSERT_TRUE(draft);
        auto ready = shell::commands::confirm_words(page, typed(*draft));
        ASSERT_TRUE(ready) << ready.error();
        ASSERT_EQ((*ready)["stage"], "ready");
    }

    void test_switch(std::string path, const Json& body) {
        net::HttpRequest req("POST", server.base() + path);
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of(body.dump()));
        auto res = transport->send(std::move(req));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 204);
    }

    // The test server's answer to one of its own reads; null unless it
    // answered 200.
    Json test_read(const std::string& path) {
        net::HttpRequest req("POST", server.base() + path);
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of("{}"));
        auto res = transport->send(std::move(req));
        if (!res || res->status != 200) return Json();
        auto body = std::move(*res).bytes(1 << 22);
        if (!body) return Json();
        return Json::parse(body->begin(), body->end(), nullptr, false);
    }

    // How many requests the server holds in a stall now.
    std::uint64_t stalled() {
        const Json got = test_read("/test/stalled");
        return got.contains("stalled") ? got["stalled"].get<std::uint64_t>() : UINT64_MAX;
    }

    // "METHOD path" of what the server answered since the last read,
    // without the test's own switches.
    std::vector<std::string> requests() {
        const Json got = test_read("/test/requests");
        EXPECT_TRUE(got.is_object());
        std::vector<std::string> out;
        for (const auto& r : got.value("requests", Json::array())) {
            const auto path = r.at("path").get<std::string>();
            if (!path.starts_with("/test/"))
                out.push_back(r.at("method").get<std::string>() + " " + path);
        }
        return out;
    }

    static core::SecretBytes secret(std::string_view s) {
        return core::SecretBytes(s.begin(), s.end());
    }

    TestServer server;
    std::shared_ptr<SkipClock> clock = std::make_shared<SkipClock>();
    // Every page of the test shares these pickers.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<net::SystemTransport> transport;
    std::vector<std::shared_ptr<RecordingPage>> pages;
    std::vector<std::shared_ptr<TempDir>> folders;
    // The home folder of every page started from now on; none: one of its
    // own for each computer.
    std::optional<std::filesystem::path> home_of_pages;
    TempDir homes;
};

}  // namespace shell_test
