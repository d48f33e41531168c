// The move commands through the dispatcher against the loopback test server,
// over a stand-in for the other provider's cloud folder: what answers while
// signed out, the arguments the dispatcher refuses, the scan with its growing
// progress that leaves out a sync folder, the move to done with pause, retry
// and forget, scans stopped by a newer one or a cancel, and the mover that
// the ready step starts and that stopping the background saves.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "cloud/cloud.hpp"
#include "i18n/i18n.hpp"
#include "icloud/mover.hpp"
#include "icloud/scan.hpp"
#include "main/dispatch.hpp"
#include "session/session.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/folder/registry.hpp"
#include "shell/icloud.hpp"
#include "shell/page_fixture.hpp"
#include "syncfolder/pairs.hpp"

namespace shell_test::icloud_commands_test_unit {
namespace {

namespace fs = std::filesystem;
namespace main = kovra_ridez::main;
namespace commands = shell::commands;
namespace mv = ridez_desktop::icloud;

constexpr const char* own_id = "com~apple~CloudDocs";
constexpr const char* pages_id = "iCloud~com~example~Pages";

std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class IcloudCommands : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (HasFatalFailure()) return;
        i18n::set(i18n::Lang::English);
        mv::scan::set_move_from(provider.path);
    }

    Json call(const std::shared_ptr<RecordingPage>& page, const std::string& cmd,
              Json args = Json::object()) {
        return page_answer(table, page, cmd, std::move(args));
    }

    // The first "icloud" status that passes `match`.
    static Json status_event(RecordingPage& page, const std::function<bool(const Json&)>& match) {
        Json found;
        EXPECT_TRUE(page.wait_for([&](const RecordingPage::Event& e) {
            if (e.name != "icloud" || !match(e.payload)) return false;
            found = e.payload;
            return true;
        }));
        return found;
    }

    static std::vector<Json> progress(RecordingPage& page) {
        std::vector<Json> out;
        for (const auto& e : page.events())
            if (e.name == "icloud-scan") out.push_back(e.payload);
        return out;
    }

    // The child of `parent` named `name` in the session's index, not trashed.
    static std::optional<core::Id> child(session::RidezSession& s, const core::Id& parent,
                                         std::string_view name) {
        return s
            .with_index([&](index::Index& index) -> std::optional<core::Id> {
                for (const auto& c : index.children(parent))
                    if (!c.trashed && c.metadata.name == name) return c.id;
                return std::nullopt;
            })
            .value();
    }

    void sign_up_first() {
        a = start(first);
        ASSERT_TRUE(commands::register_account(a, "alice", secret(password)));
        const auto draft = draft_of(*a->shell());
        ASSERT_TRUE(draft);
        words.assign(draft->words.begin(), draft->words.end());
        ASSERT_TRUE(commands::confirm_words(a, typed(*draft)));
    }

    fs::path own() const { return provider.path / own_id; }

    const main::Commands table = main::command_table();
    TempDir provider;
    Computer first;
    std::shared_ptr<RecordingPage> a;
    std::string words;
};

}  // namespace

TEST_F(IcloudCommands, SignedOutOnlyAvailabilityAndCancelAnswer) {
    auto page = start(first);
    // Neither the own root nor an app folder with "Documents": nothing to move.
    fs::create_directories(provider.path / "iCloud~com~example~Empty");
    fs::create_directories(provider.path / ".Trash" / "Documents");
    EXPECT_EQ(call(page, "icloud_available"), (Json{{"ok", false}}));
    fs::create_directories(provider.path / pages_id / "Documents");
    EXPECT_EQ(call(page, "icloud_available"), (Json{{"ok", true}}));
    EXPECT_EQ(call(page, "icloud_scan_cancel"), (Json{{"ok", nullptr}}));

    const auto sign_in = Json{{"err", text_of("common.sign_in_first")}};
    const struct {
        const char* cmd;
        Json args;
    } refused[] = {
        {"icloud_scan", Json::object()},
        {"icloud_start", Json{{"ids", Json::array({own_id})}}},
        {"icloud_start", Json{{"ids", Json::array()}}},
        {"icloud_pause", Json{{"paused", true}}},
        {"icloud_retry", Json::object()},
        {"icloud_retry", Json{{"which", nullptr}}},
        {"icloud_retry", Json{{"which", Json::array({0, 3})}}},
        {"icloud_status", Json::object()},
        {"icloud_forget", Json::object()},
    };
    for (const auto& c : refused) EXPECT_EQ(call(page, c.cmd, c.args), sign_in) << c.cmd << c.args.dump();

    // Missing or mistyped arguments are the dispatcher's error, before the sign-in.
    const struct {
        const char* cmd;
        Json args;
    } mistyped[] = {
        {"icloud_start", Json::object()},
        {"icloud_start", Json{{"ids", own_id}}},
        {"icloud_start", Json{{"ids", Json::array({1})}}},
        {"icloud_pause", Json::object()},
        {"icloud_pause", Json{{"paused", 1}}},
        {"icloud_pause", Json{{"paused", nullptr}}},
        {"icloud_retry", Json{{"which", Json::array({-1})}}},
        {"icloud_retry", Json{{"which", Json::array({1.5})}}},
        {"icloud_retry", Json{{"which", Json::array({true})}}},
        {"icloud_retry", Json{{"which", "1"}}},
    };
    for (const auto& c : mistyped) {
        const auto got = call(page, c.cmd, c.args);
        ASSERT_TRUE(got.contains("err")) << c.cmd << c.args.dump();
        EXPECT_TRUE(got["err"].get<std::string>().starts_with("invalid args `"))
            << c.cmd << c.args.dump() << got.dump();
    }
}

TEST_F(IcloudCommands, AMoveOverAFolderHoldingASyncFolderRunsToDoneWithPauseRetryAndForget) {
    write_text(own() / "Docs/a.txt", "alpha");
    // A name the drive refuses: the file fails for good at its first try.
    write_text(own() / "back\\slash.txt", "refused");
    write_text(own() / "Sync/kept.txt", "synced already");
    write_text(provider.path / pages_id / "Documents/b.pages", "pages");

    auto page = start(first);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto shell = page->shell();
    auto session = session_of(*shell);
    ASSERT_TRUE(session);
    ASSERT_TRUE(eventually([&] { return session->ridez_root().has_value(); }));
    const auto root = session->ridez_root().value();

    // No roots yet: an empty scan, and nothing to start.
    {
        mv::scan::set_move_from(provider.path / "none");
        EXPECT_EQ(call(page, "icloud_scan"),
                  (Json{{"ok", Json{{"roots", Json::array()}, {"target", "iCloud Ridez"}}}}));
        EXPECT_EQ(call(page, "icloud_start", Json{{"ids", Json::array({own_id})}}),
                  (Json{{"err", text_of("common.bad_item")}}));
        mv::scan::set_move_from(provider.path);
    }

    // The sync folder inside the own root, with its runner.
    namespace folder = kovra_ridez::shell::folder;
    auto places = ridez_desktop::syncfolder::settings::Places::this_computer(homes.path / "elsewhere",
                                                                             shell->env->data_dir);
    places.system.clear();
    const auto synced = session->create_folder(root, "Synced").value();
    auto engine = folder::pairs(*shell).value()->add_with_release(own() / "Sync", synced, false,
                                                                  false, places);
    ASSERT_TRUE(engine) << engine.error();
    ASSERT_TRUE(folder::append(*shell, folder::runner(page, *engine)));

    page->clear();
    const Json scanned = call(page, "icloud_scan");
    ASSERT_TRUE(scanned.contains("ok")) << scanned.dump();
    EXPECT_EQ(scanned["ok"]["target"], "iCloud Ridez");
    const auto& roots = scanned["ok"]["roots"];
    ASSERT_EQ(roots.size(), 2u) << scanned.dump();
    EXPECT_EQ(roots[0]["id"], own_id);
    EXPECT_EQ(roots[0]["name"], "iCloud Ridez");
    EXPECT_EQ(roots[0]["files"], 2);
    EXPECT_EQ(roots[0]["skipped"], Json::array({"Sync"}));
    EXPECT_EQ(roots[1]["id"], pages_id);
    EXPECT_EQ(roots[1]["name"], "Pages");
    EXPECT_EQ(roots[1]["files"], 1);
    // One growing pair of numbers over both roots, ending at their sums.
    const auto counts = progress(*page);
    ASSERT_FALSE(counts.empty());
    for (std::size_t i = 1; i < counts.size(); ++i) {
        EXPECT_GE(counts[i]["files"], counts[i - 1]["files"]) << i;
        EXPECT_GE(counts[i]["folders"], counts[i - 1]["folders"]) << i;
    }
    EXPECT_EQ(counts.back(),
              (Json{{"files", 3},
                    {"folders", roots[0]["folders"].get<int>() + roots[1]["folders"].get<int>()}}));

    // An empty list or ids of no scanned root start nothing.
    const auto bad = Json{{"err", text_of("common.bad_item")}};
    EXPECT_EQ(call(page, "icloud_start", Json{{"ids", Json::array()}}), bad);
    EXPECT_EQ(call(page, "icloud_start", Json{{"ids", Json::array({"com~apple~Numbers"})}}), bad);

    // A root named twice is planned once.
    page->clear();
    const Json started =
        call(page, "icloud_start", Json{{"ids", Json::array({pages_id, own_id, own_id})}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    EXPECT_EQ(started["ok"]["totals"]["files"], 3);
    const Json done = status_event(*page, [](const Json& s) { return s["phase"] == "done"; });
    EXPECT_EQ(done["totals"]["copied"], 2);
    EXPECT_EQ(done["totals"]["failed"], 1);
    ASSERT_EQ(done["failures"].size(), 1u) << done.dump();
    EXPECT_EQ(done["failures"][0]["name"], "back\\slash.txt");
    EXPECT_NE(done["failures"][0]["error"], "");
    const auto index = done["failures"][0]["index"].get<std::size_t>();

    // The drive holds the copies under the move's folder; the sync folder's
    // file came up by its pair only.
    ASSERT_TRUE(session->sync());
    const auto top = child(*session, root, "iCloud Ridez");
    ASSERT_TRUE(top);
    const auto docs = child(*session, *top, "Docs");
    ASSERT_TRUE(docs);
    EXPECT_TRUE(child(*session, *docs, "a.txt"));
    const auto pages = child(*session, *top, "Pages");
    ASSERT_TRUE(pages);
    EXPECT_TRUE(child(*session, *pages, "b.pages"));
    EXPECT_FALSE(child(*session, *top, "Sync"));

    // Paused when done, it shows done; the retried file then waits, paused.
    EXPECT_EQ(call(page, "icloud_pause", Json{{"paused", true}})["ok"]["phase"], "done");
    const Json retried = call(page, "icloud_retry", Json{{"which", Json::array({index, 99})}});
    ASSERT_TRUE(retried.contains("ok")) << retried.dump();
    EXPECT_EQ(retried["ok"]["phase"], "paused");
    EXPECT_EQ(retried["ok"]["totals"]["failed"], 0);
    EXPECT_EQ(retried["ok"]["failures"], Json::array());
    // A move under way is not replaced: the start answers its status.
    const Json again = call(page, "icloud_start", Json{{"ids", Json::array({own_id})}});
    EXPECT_EQ(again["ok"]["phase"], "paused");
    EXPECT_EQ(again["ok"]["totals"], retried["ok"]["totals"]);
    EXPECT_EQ(call(page, "icloud_status")["ok"]["totals"], retried["ok"]["totals"]);

    // Nothing that is not finished is forgotten.
    EXPECT_EQ(call(page, "icloud_forget")["ok"]["phase"], "paused");

    // Resumed, the file fails again and the move is done once more.
    page->clear();
    EXPECT_NE(call(page, "icloud_pause", Json{{"paused", false}})["ok"]["phase"], "paused");
    const Json redone = status_event(*page, [](const Json& s) { return s["phase"] == "done"; });
    EXPECT_EQ(redone["totals"]["copied"], 2);
    EXPECT_EQ(redone["totals"]["failed"], 1);

    // Every failed file again, without positions.
    EXPECT_EQ(call(page, "icloud_pause", Json{{"paused", true}})["ok"]["phase"], "done");
    EXPECT_EQ(call(page, "icloud_retry")["ok"]["totals"]["failed"], 0);
    page->clear();
    (void)call(page, "icloud_pause", Json{{"paused", false}});
    (void)status_event(*page, [](const Json& s) { return s["phase"] == "done"; });

    const Json forgotten = call(page, "icloud_forget");
    EXPECT_EQ(forgotten["ok"]["phase"], "none");
    EXPECT_EQ(forgotten["ok"]["totals"]["files"], 0);
    EXPECT_EQ(call(page, "icloud_status")["ok"], forgotten["ok"]);
}

TEST_F(IcloudCommands, ANewerScanOrACancelAnswersNullAndKeepsTheLastCompletedScan) {
    write_text(own() / "a.txt", "alpha");
    auto page = start(first);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto shell = page->shell();
    const Json first_scan = call(page, "icloud_scan");
    ASSERT_EQ(first_scan["ok"]["roots"].size(), 1u) << first_scan.dump();
    write_text(provider.path / pages_id / "Documents/b.pages", "pages");

    // Cancelled at its first progress: null, and the kept scan lacks the new root.
    std::weak_ptr<RecordingPage> weak = page;
    std::atomic<bool> once{false};
    page->on_emit([&](const RecordingPage::Event& e) {
        if (e.name != "icloud-scan" || once.exchange(true)) return;
        if (auto p = weak.lock()) (void)page_call(table, p, "icloud_scan_cancel");
    });
    EXPECT_EQ(call(page, "icloud_scan"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(call(page, "icloud_start", Json{{"ids", Json::array({pages_id})}}),
              (Json{{"err", text_of("common.bad_item")}}));

    // A second scan while the first runs: the first answers null, the second
    // is kept.
    std::promise<main::Answer> second;
    once = false;
    page->on_emit([&](const RecordingPage::Event& e) {
        if (e.name != "icloud-scan" || once.exchange(true)) return;
        std::shared_ptr<std::atomic<bool>> running;
        {
            std::lock_guard g(shell->scan_cancel_m);
            running = shell->scan_cancel;
        }
        main::Call c;
        c.name = "icloud_scan";
        c.app = weak.lock();
        ASSERT_TRUE(table.dispatch(std::move(c),
                                   [&](main::Answer answer) { second.set_value(std::move(answer)); }));
        // The newer scan stops this one before it ends.
        EXPECT_TRUE(eventually([&] { return running->load(); }));
    });
    EXPECT_EQ(call(page, "icloud_scan"), (Json{{"ok", nullptr}}));
    const auto newer = second.get_future().get();
    page->on_emit(nullptr);
    ASSERT_TRUE(newer) << newer.error();
    EXPECT_EQ((*newer)["roots"].size(), 2u);
    const Json started = call(page, "icloud_start", Json{{"ids", Json::array({pages_id})}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    EXPECT_EQ(started["ok"]["totals"]["files"], 1);
}

TEST_F(IcloudCommands, ReadyStartsTheMoverAndStoppingSavesItsPlanWhileTheScanStays) {
    write_text(own() / "a.txt", "alpha");
    ASSERT_NO_FATAL_FAILURE(sign_up_first());
    auto shell = a->shell();
    auto session = session_of(*shell);
    ASSERT_TRUE(session);
    // The ready step opened the mover: the move commands answer.
    EXPECT_EQ(call(a, "icloud_status")["ok"]["phase"], "none");
    ASSERT_EQ(call(a, "icloud_scan")["ok"]["roots"].size(), 1u);

    // A change the loop made since its last write, as after a few copies.
    auto m = kovra_ridez::shell::icloud::mover(*shell);
    ASSERT_TRUE(m);
    {
        std::lock_guard g((*m)->plan_m);
        (*m)->plan.roots.push_back({own_id, "iCloud Ridez", own(), {}});
        (*m)->plan.paused = true;
    }
    m->reset();
    // Stopped as the wind-down, a sign-out and a recovery stop it: the plan
    // is saved and the mover let go.
    for (;;) {
        std::vector<std::jthread> stopped;
        shell->stop_background(&stopped);
        if (stopped.empty()) break;
        for (auto& t : stopped) t.join();
    }
    {
        std::lock_guard g(shell->mover_m);
        EXPECT_FALSE(shell->mover);
    }
    EXPECT_EQ(mv::Mover::open(session, std::make_shared<ridez_desktop::cloud::SystemCloud>())
                  ->status()
                  .phase,
              "paused");

    // Signed out, the commands refuse; the account's files go with the sign-in.
    (void)commands::sign_out(*shell);
    EXPECT_EQ(call(a, "icloud_status"), (Json{{"err", text_of("common.sign_in_first")}}));

    // Back in, the scan kept before the sign-out is still there to start from.
    auto stage = commands::sign_in(a, "alice", secret(password));
    ASSERT_TRUE(stage) << stage.error();
    if ((*stage)["stage"] == "needs-pairing")
        stage = commands::recover(a, core::SecretBytes(words.begin(), words.end()));
    ASSERT_TRUE(stage) << stage.error();
    ASSERT_EQ((*stage)["stage"], "ready");
    const Json started = call(a, "icloud_start", Json{{"ids", Json::array({own_id})}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    EXPECT_EQ(started["ok"]["totals"]["files"], 1);
}

}  // namespace shell_test::icloud_commands_test_unit
