// The backup commands through the dispatcher against the loopback test
// server, on a home holding Pictures and Movies: what answers while signed
// out, the switches, the chosen folders from the picker and the suggestions
// with the add rule, removal and retry, a settings write that fails, the
// folder watch on a fake clock over real folders, and the engine that the
// ready step opens with its watch and that stopping the background saves;
// the commands, the exit and a sign-out while a folder's scan is held up,
// the ready step again while the old engine's loop is held up, and a folder
// whose path is not UTF-8.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup/engine.hpp"
#include "cloud/cloud.hpp"
#include "desktop/lanes/eventually.hpp"
#include "desktop/support/held_folder.hpp"
#include "i18n/i18n.hpp"
#include "lanes/clock.hpp"
#include "main/dispatch.hpp"
#include "shell/backup.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/page_fixture.hpp"
#include "shell/stage.hpp"

namespace shell_test::backup_commands_test_unit {
namespace {

namespace fs = std::filesystem;
namespace main = kovra_ridez::main;
namespace commands = shell::commands;
namespace bk = ridez_desktop::backup;
namespace sb = kovra_ridez::shell::backup;

std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

Json folder(const fs::path& path, const std::string& shown) {
    return Json{{"id", path.string()}, {"shown", shown}};
}

using ridez_desktop::testing::HeldFolder;

// A photo library whose listing waits until the test lets it go: a run loop
// listing it goes on past its stop.
class HeldLibrary final : public bk::library::Library {
  public:
    bk::library::Access access() override { return bk::library::Access::Full; }
    bk::library::Access request_access() override { return bk::library::Access::Full; }
    std::expected<std::vector<bk::library::Asset>, std::string> assets(bool, bool, bool) override {
        std::unique_lock g(m_);
        ++asked_;
        cv_.wait(g, [&] { return open_; });
        return std::vector<bk::library::Asset>{};
    }
    std::expected<void, bk::library::ExportError> export_(const std::string&, bk::library::Slot,
                                                          const fs::path&, bool, std::uint64_t,
                                                          const std::function<void(double)>&) override {
        return std::unexpected(bk::library::ExportError{bk::library::ExportError::Missing{}});
    }
    bool render(const std::string&, const fs::path&) override { return false; }
    bool render_file(const fs::path&, const fs::path&) override { return false; }
    bk::library::AlbumNames album_names() override { return {}; }

    std::size_t asked() {
        std::lock_guard g(m_);
        return asked_;
    }
    void open() {
        std::lock_guard g(m_);
        open_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t asked_ = 0;
    bool open_ = false;
};

class BackupCommands : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (HasFatalFailure()) return;
        i18n::set(i18n::Lang::English);
        // The suggestions come from HOME, what is shown from the computer's
        // home: the same folder here.
        home = homes.path / "home";
        fs::create_directories(home / "Pictures" / "Trips");
        fs::create_directories(home / "Movies");
        fs::create_directories(home / "PicturesOld");
        home_of_pages = home;
        if (const char* h = std::getenv("HOME")) old_home = h;
        ::setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override {
        ShellTest::TearDown();
        if (old_home)
            ::setenv("HOME", old_home->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

    Json call(const std::string& cmd, Json args = Json::object()) {
        return page_answer(table, page, cmd, std::move(args));
    }
    // The answer's view; fails the test on an error.
    Json view_of(const std::string& cmd, Json args = Json::object()) {
        const Json got = call(cmd, std::move(args));
        EXPECT_TRUE(got.contains("ok")) << cmd << " " << got.dump();
        return got.value("ok", Json());
    }
    Json pick(std::optional<fs::path> folder) {
        dialogs->folder(std::move(folder));
        return call("backup_folder_add");
    }

    void sign_up() {
        page = start(computer);
        ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
        auto e = sb::engine(*page->shell());
        ASSERT_TRUE(e) << e.error();
        engine = *e;
    }
    // The run loop started at ready would take the rescan flag and scan the
    // chosen folders; paused, it leaves both to the test.
    void hold_loop() {
        ASSERT_TRUE(engine->change([](bk::Settings& s) { s.paused = true; }));
        ASSERT_TRUE(page->wait_for(
            [](const auto& e) { return e.name == "backup" && e.payload["phase"] == "paused"; }));
    }

    const main::Commands table = main::command_table();
    fs::path home;
    std::optional<std::string> old_home;
    Computer computer;
    std::shared_ptr<RecordingPage> page;
    bk::Backup::Shared engine;
};

}  // namespace

TEST_F(BackupCommands, SignedOutEveryCommandAsksForSignInAfterItsArguments) {
    page = start(computer);
    const auto sign_in = Json{{"err", text_of("common.sign_in_first")}};
    const struct {
        const char* cmd;
        Json args;
    } refused[] = {
        {"backup_view", Json::object()},
        {"backup_set", Json{{"key", "videos"}, {"on", false}}},
        {"backup_set", Json{{"key", "Videos"}, {"on", false}}},
        {"backup_retry", Json::object()},
        {"backup_retry", Json{{"keys", nullptr}}},
        {"backup_retry", Json{{"keys", Json::array({"folder:/x/a.jpg"})}}},
        {"backup_folder_remove", Json{{"id", "/x"}}},
        {"backup_folder_add", Json::object()},
        {"backup_folder_add", Json{{"id", nullptr}}},
        {"backup_folder_add", Json{{"id", (home / "Pictures").string()}}},
    };
    for (const auto& c : refused) EXPECT_EQ(call(c.cmd, c.args), sign_in) << c.cmd << c.args.dump();
    // Signed out the picker is never shown.
    EXPECT_TRUE(dialogs->asked().empty());

    const struct {
        const char* cmd;
        Json args;
    } mistyped[] = {
        {"backup_set", Json{{"on", true}}},
        {"backup_set", Json{{"key", "videos"}}},
        {"backup_set", Json{{"key", "videos"}, {"on", 1}}},
        {"backup_set", Json{{"key", 1}, {"on", true}}},
        {"backup_retry", Json{{"keys", "folder:/x/a.jpg"}}},
        {"backup_retry", Json{{"keys", Json::array({1})}}},
        {"backup_folder_remove", Json::object()},
        {"backup_folder_remove", Json{{"id", nullptr}}},
        {"backup_folder_add", Json{{"id", 5}}},
    };
    for (const auto& c : mistyped) {
        const auto got = call(c.cmd, c.args);
        ASSERT_TRUE(got.contains("err")) << c.cmd << c.args.dump();
        EXPECT_TRUE(got["err"].get<std::string>().starts_with("invalid args `"))
            << c.cmd << c.args.dump() << got.dump();
    }
}

TEST_F(BackupCommands, SwitchesOnAFreshAccountAndAWriteThatFails) {
    ASSERT_NO_FATAL_FAILURE(sign_up());
    const Json fresh = view_of("backup_view");
    EXPECT_EQ(fresh["folders"], Json::array());
    EXPECT_EQ(fresh["suggested"],
              Json::array({folder(home / "Pictures", "~/Pictures"), folder(home / "Movies", "~/Movies")}));
    const struct {
        const char* key;
        bool fresh;
    } switches[] = {
        {"videos", true},          {"paused", false},        {"subfolderAlbums", false},
        {"library", false},        {"libraryAlbums", true},  {"libraryHidden", false},
        {"libraryShared", true},   {"libraryFavorites", true},
    };
    for (const auto& s : switches) EXPECT_EQ(fresh[s.key], s.fresh) << s.key;
    // No photo library on this computer.
    EXPECT_EQ(fresh["libraryAvailable"], false);
    EXPECT_TRUE(fresh["libraryAccess"].is_null());
    EXPECT_EQ(fresh["status"]["phase"], "off");
    EXPECT_EQ(fresh["status"]["counts"], (Json{{"done", 0}, {"total", 0}, {"failed", 0}, {"waiting", 0}}));

    // Case counts: nothing changes, nothing is written.
    engine->rescan_asked = false;
    EXPECT_EQ(call("backup_set", Json{{"key", "Videos"}, {"on", false}}),
              (Json{{"err", text_of("common.unknown_action")}}));
    EXPECT_FALSE(engine->rescan_asked);
    EXPECT_EQ(view_of("backup_view"), fresh);

    // Each switch flips its own field only, kept in the settings file.
    for (const auto& s : switches) {
        const Json got = view_of("backup_set", Json{{"key", s.key}, {"on", !s.fresh}});
        for (const auto& other : switches)
            EXPECT_EQ(got[other.key], &other == &s ? !s.fresh : other.fresh) << s.key << " " << other.key;
        (void)view_of("backup_set", Json{{"key", s.key}, {"on", s.fresh}});
    }
    EXPECT_FALSE(view_of("backup_set", Json{{"key", "videos"}, {"on", false}})["videos"]);
    EXPECT_FALSE(engine->store.settings().videos);
    // The value it already has goes through the whole change: a rescan.
    engine->rescan_asked = false;
    EXPECT_FALSE(view_of("backup_set", Json{{"key", "videos"}, {"on", false}})["videos"]);
    EXPECT_TRUE(engine->rescan_asked);

    // A folder where the new settings file goes: the system's text, and
    // nothing changes, in memory either: the backup still leaves videos out
    // and asks for no rescan.
    fs::create_directories(engine->store.dir / "settings.qel.new" / "inside");
    engine->rescan_asked = false;
    const Json failed = call("backup_set", Json{{"key", "videos"}, {"on", true}});
    ASSERT_TRUE(failed.contains("err")) << failed.dump();
    EXPECT_NE(failed["err"].get<std::string>().find(
                  std::make_error_code(std::errc::is_a_directory).message()),
              std::string::npos)
        << failed.dump();
    EXPECT_FALSE(engine->rescan_asked);
    EXPECT_FALSE(engine->settings().videos);
    EXPECT_FALSE(view_of("backup_view")["videos"]);
    EXPECT_FALSE(engine->store.settings().videos);
    dialogs->folder(home / "Pictures");
    EXPECT_EQ(call("backup_folder_add"), failed);
    EXPECT_EQ(call("backup_folder_remove", Json{{"id", "/nowhere"}}), failed);
}

TEST_F(BackupCommands, ChosenFoldersFollowTheAddRuleFromThePickerAndTheSuggestions) {
    ASSERT_NO_FATAL_FAILURE(sign_up());
    ASSERT_NO_FATAL_FAILURE(hold_loop());
    const auto pictures = home / "Pictures";
    const auto trips = pictures / "Trips";

    // From the picker, titled as the backup's.
    Json got = pick(trips);
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_EQ(got["ok"]["folders"], Json::array({folder(trips, "~/Pictures/Trips")}));
    EXPECT_EQ(dialogs->asked().back().title, text_of("backup.pick_title"));
    EXPECT_FALSE(dialogs->asked().back().start);
    // A suggested folder holding a chosen one is still suggested.
    EXPECT_EQ(got["ok"]["suggested"].size(), 2u);

    // Only a suggested folder's id is taken, exactly as shown.
    const struct {
        std::string id;
    } not_suggested[] = {{trips.string()}, {pictures.string() + "/"}, {"Pictures"}, {""}};
    for (const auto& c : not_suggested)
        EXPECT_EQ(call("backup_folder_add", Json{{"id", c.id}}), (Json{{"err", text_of("common.bad_item")}}))
            << c.id;

    // Pictures over the chosen Trips replaces it, at the end; it leaves the
    // suggestions, Movies stays. PicturesOld beside it is a folder of its own.
    (void)view_of("backup_folder_add", Json{{"id", (home / "Movies").string()}});
    got = view_of("backup_folder_add", Json{{"id", pictures.string()}});
    EXPECT_EQ(got["folders"], Json::array({folder(home / "Movies", "~/Movies"),
                                           folder(pictures, "~/Pictures")}));
    EXPECT_EQ(got["suggested"], Json::array());
    got = view_of("backup_folder_remove", Json{{"id", (home / "Movies").string()}});
    EXPECT_EQ(got["suggested"], Json::array({folder(home / "Movies", "~/Movies")}));
    got = pick(home / "PicturesOld")["ok"];
    EXPECT_EQ(got["folders"], Json::array({folder(pictures, "~/Pictures"),
                                           folder(home / "PicturesOld", "~/PicturesOld")}));

    // Trips under the chosen Pictures: unchanged, yet saved and rescanned.
    {
        std::lock_guard g(engine->settings_m);
        engine->kept_settings.subfolder_albums = true;
    }
    engine->rescan_asked = false;
    const Json again = pick(trips);
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    EXPECT_EQ(again["ok"]["folders"], got["folders"]);
    EXPECT_TRUE(engine->store.settings().subfolder_albums);
    EXPECT_TRUE(engine->rescan_asked);

    // Cancelled, or a choice that is no local path: the view as it is.
    got = view_of("backup_view");
    EXPECT_EQ(pick(std::nullopt), (Json{{"ok", got}}));
    EXPECT_EQ(pick(fs::path("relative/Pictures")), (Json{{"ok", got}}));
    // Not a folder, also a suggested one gone meanwhile.
    write_text(home / "note.txt", "x");
    EXPECT_EQ(pick(home / "note.txt"), (Json{{"err", text_of("backup.not_a_folder")}}));
    EXPECT_EQ(pick(home / "gone"), (Json{{"err", text_of("backup.not_a_folder")}}));

    // Outside the home its full path; removing what matches nothing is no error.
    TempDir elsewhere;
    got = pick(elsewhere.path);
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_EQ(got["ok"]["folders"].back(), folder(elsewhere.path, elsewhere.path.string()));
    const Json before = got["ok"];
    EXPECT_EQ(view_of("backup_folder_remove", Json{{"id", "/nowhere"}}), before);
    got = view_of("backup_folder_remove", Json{{"id", elsewhere.path.string()}});
    EXPECT_EQ(got["folders"].size(), 2u);

    // The home itself takes the place of both and shows as "~"; the
    // suggestions inside it are offered again.
    got = pick(home);
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_EQ(got["ok"]["folders"], Json::array({folder(home, "~")}));
    EXPECT_EQ(got["ok"]["suggested"].size(), 2u);
    EXPECT_EQ(engine->store.settings().folders, std::vector<fs::path>{home});
}

TEST_F(BackupCommands, RetryQueuesFailedItemsOfTheChosenFoldersAgain) {
    ASSERT_NO_FATAL_FAILURE(sign_up());
    ASSERT_NO_FATAL_FAILURE(hold_loop());
    const auto pictures = home / "Pictures";
    (void)view_of("backup_folder_add", Json{{"id", pictures.string()}});
    const auto key = [&](const std::string& name) { return "folder:" + (pictures / name).string(); };
    {
        std::lock_guard g(engine->ledger_m);
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            bk::ledger::Entry e;
            e.key = key(name);
            e.name = name;
            e.state = bk::ledger::State::Failed;
            e.error = "refused";
            engine->ledger.put(e);
        }
    }
    const auto failures = [](const Json& view) {
        std::vector<std::string> out;
        for (const auto& f : view["status"]["failures"]) out.push_back(f["name"]);
        std::ranges::sort(out);
        return out;
    };
    EXPECT_EQ(failures(view_of("backup_view")), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(failures(view_of("backup_retry", Json{{"keys", Json::array()}})),
              (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    Json got = view_of("backup_retry", Json{{"keys", Json::array({key("b.jpg"), "b.jpg"})}});
    EXPECT_EQ(failures(got), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(got["status"]["counts"]["waiting"], 1);
    got = view_of("backup_retry", Json{{"keys", nullptr}});
    EXPECT_TRUE(failures(got).empty());
    EXPECT_EQ(got["status"]["counts"], (Json{{"done", 0}, {"total", 3}, {"failed", 0}, {"waiting", 3}}));

    // Removing the folder takes its waiting items out of the ledger.
    got = view_of("backup_folder_remove", Json{{"id", pictures.string()}});
    EXPECT_EQ(got["folders"], Json::array());
    EXPECT_EQ(got["status"]["counts"]["total"], 0);
    // They go on the engine's writer.
    engine->writes_done();
    std::lock_guard g(engine->ledger_m);
    EXPECT_TRUE(engine->ledger.entries.empty());
}

// The watch over real folders, its waits on a fake clock.
TEST_F(BackupCommands, TheWatchRescansOnceAfterABurstAndNotForIgnoredNames) {
    ASSERT_NO_FATAL_FAILURE(sign_up());
    ASSERT_NO_FATAL_FAILURE(hold_loop());
    const auto pictures = home / "Pictures";
    lanes::FakeClock fake;
    std::atomic<int> built{0};
    std::vector<std::vector<fs::path>> lists;
    std::mutex lists_m;
    const sb::BuildWatchers build = [&](const std::vector<fs::path>& folders,
                                        const ridez_desktop::syncfolder::watch::WakeSender& sender) {
        auto made = sb::watchers(folders, sender);
        {
            std::lock_guard g(lists_m);
            lists.push_back(folders);
        }
        ++built;
        return made;
    };
    const auto parked_until = [&](std::uint64_t deadline) {
        return eventually([&] { return fake.sleepers() == 1 && fake.next_deadline() == deadline; });
    };
    std::jthread loop([&](std::stop_token stop) { sb::watch(engine, fake, build, stop); });

    // Nothing chosen: nothing to build; the list is read again each minute.
    ASSERT_TRUE(parked_until(fake.now_ms() + sb::watch_wait::list_ms));
    EXPECT_EQ(built, 0);
    // A folder chosen is watched at once, not at the next minute.
    (void)view_of("backup_folder_add", Json{{"id", pictures.string()}});
    ASSERT_TRUE(eventually([&] { return built == 1; }));
    ASSERT_TRUE(parked_until(fake.now_ms() + sb::watch_wait::list_ms));
    {
        std::lock_guard g(lists_m);
        EXPECT_EQ(lists.back(), std::vector<fs::path>{pictures});
    }

    // Names the sync folders ignore wake nothing.
    engine->rescan_asked = false;
    const auto idle = fake.next_deadline();
    write_text(pictures / ".DS_Store", "x");
    write_text(pictures / "Trips" / "draft.tmp", "x");
    write_text(pictures / "copy~", "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(fake.next_deadline(), idle);

    // Three files 2 s apart: one rescan, 5 s after the last.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) fake.advance(2'000);
        write_text(pictures / "Trips" / ("IMG_" + std::to_string(i) + ".JPG"), "photo");
        ASSERT_TRUE(parked_until(fake.now_ms() + sb::watch_wait::quiet_ms)) << i;
    }
    // The rest of the file's events land in the same wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(parked_until(fake.now_ms() + sb::watch_wait::quiet_ms));
    fake.advance(sb::watch_wait::quiet_ms - 1);
    ASSERT_TRUE(parked_until(fake.now_ms() + 1));
    EXPECT_FALSE(engine->rescan_asked);
    fake.advance(1);
    ASSERT_TRUE(parked_until(fake.now_ms() + sb::watch_wait::list_ms));
    EXPECT_TRUE(engine->rescan_asked);
    // The list did not change: the watcher stays.
    EXPECT_EQ(built, 1);
    engine->rescan_asked = false;
    fake.advance(sb::watch_wait::list_ms);
    ASSERT_TRUE(parked_until(fake.now_ms() + sb::watch_wait::list_ms));
    EXPECT_FALSE(engine->rescan_asked);

    // A folder removed: the watchers are built for the new list, at once.
    (void)view_of("backup_folder_remove", Json{{"id", pictures.string()}});
    ASSERT_TRUE(eventually([&] { return built == 2; }));
    std::lock_guard g(lists_m);
    EXPECT_TRUE(lists.back().empty());
}

TEST_F(BackupCommands, ReadyStartsTheWatchAndStoppingTheBackgroundSavesTheEngine) {
    ASSERT_NO_FATAL_FAILURE(sign_up());
    ASSERT_NO_FATAL_FAILURE(hold_loop());
    auto shell = page->shell();
    const auto pictures = home / "Pictures";
    (void)view_of("backup_folder_add", Json{{"id", pictures.string()}});

    // The watch started at ready reads the list again within its minute and
    // asks for a rescan once a file put into the folder settled.
    engine->rescan_asked = false;
    clock->sleep(sb::watch_wait::list_ms, {});
    bool rescanned = false;
    for (int i = 0; i < 10 && !rescanned; ++i) {
        // Until its watcher stands, a file goes unseen: another one then.
        write_text(pictures / ("IMG_" + std::to_string(i) + ".JPG"), "photo");
        for (int t = 0; t < 100 && !rescanned; ++t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            rescanned = engine->rescan_asked;
        }
    }
    EXPECT_TRUE(rescanned);

    // Stopped as at sign-out: the ledger is written and the engine let go.
    {
        std::lock_guard g(engine->ledger_m);
        bk::ledger::Entry e;
        e.key = "folder:" + (pictures / "IMG_0.JPG").string();
        e.name = "IMG_0.JPG";
        engine->ledger.put(e);
    }
    engine.reset();
    for (;;) {
        std::vector<std::jthread> stopped;
        shell->stop_background(&stopped);
        if (stopped.empty()) break;
        for (auto& t : stopped) t.join();
    }
    EXPECT_EQ(call("backup_view"), (Json{{"err", text_of("common.sign_in_first")}}));
    auto session = session_of(*shell);
    ASSERT_TRUE(session);
    auto reopened = bk::Backup::open(session, nullptr);
    EXPECT_EQ(reopened->folders(), std::vector<fs::path>{pictures});
    std::lock_guard g(reopened->ledger_m);
    EXPECT_EQ(reopened->ledger.entries.count("folder:" + (pictures / "IMG_0.JPG").string()), 1u);
}

// A folder's scan held up on its first file: every command answers, the
// removal of the folder ends the loop's wait for it, and stopping the
// background as the exit does returns, all while the scan is still held.
TEST_F(BackupCommands, CommandsAndTheExitAnswerWhileAScanIsHeldUp) {
    ASSERT_NO_FATAL_FAILURE(sign_up());
    ASSERT_NO_FATAL_FAILURE(hold_loop());
    auto held = std::make_shared<HeldFolder>();
    const ridez_desktop::testing::OpenedAtEnd opened{*held};
    engine->cloud = ridez_desktop::cloud::Cloud(held);
    const auto pictures = home / "Pictures";
    for (const char* name : {"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG"}) write_text(pictures / name, "photo");
    (void)view_of("backup_folder_add", Json{{"id", pictures.string()}});
    {
        std::lock_guard g(engine->ledger_m);
        bk::ledger::Entry e;
        e.key = "folder:" + (pictures / "IMG_9.JPG").string();
        e.name = "IMG_9.JPG";
        e.state = bk::ledger::State::Failed;
        e.error = "refused";
        engine->ledger.put(e);
    }
    (void)view_of("backup_set", Json{{"key", "paused"}, {"on", false}});
    ASSERT_TRUE(eventually([&] { return held->asked() == 1; }));

    const auto answered = [&](std::function<Json()> work) {
        auto got = std::async(std::launch::async, std::move(work));
        const bool ready = eventually(
            [&] { return got.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        if (!ready) held->open();
        EXPECT_TRUE(ready);
        return got.get();
    };
    const auto command = [&](std::string cmd, Json args) {
        const Json got = answered([&, cmd, args] { return call(cmd, args); });
        EXPECT_TRUE(got.contains("ok")) << cmd << " " << got.dump();
        return got.value("ok", Json());
    };
    EXPECT_EQ(command("backup_view", Json::object())["status"]["phase"], "scanning");
    Json got = command("backup_retry", Json{{"keys", nullptr}});
    EXPECT_EQ(got["status"]["failures"], Json::array());
    EXPECT_EQ(got["status"]["counts"]["waiting"], 1);
    EXPECT_FALSE(command("backup_set", Json{{"key", "videos"}, {"on", false}})["videos"]);
    EXPECT_EQ(command("backup_folder_remove", Json{{"id", pictures.string()}})["folders"], Json::array());
    EXPECT_TRUE(page->wait_for(
        [](const auto& e) { return e.name == "backup" && e.payload["phase"] == "off"; }));

    auto shell = page->shell();
    engine.reset();
    (void)answered([&] {
        shell->stop_background();
        return Json();
    });
    EXPECT_EQ(held->asked(), 1u);
}

// The ready step over an account already ready, as recovery and pairing
// take it: the old engine's run loop, held past its stop in a listing of the
// library, ends before the new engine opens the files that loop writes.
TEST_F(BackupCommands, ReadyAgainOpensTheNewEngineOnlyOnceTheOldOneEnded) {
    ASSERT_NO_FATAL_FAILURE(sign_up());
    ASSERT_NO_FATAL_FAILURE(hold_loop());
    auto library = std::make_shared<HeldLibrary>();
    struct Opened {
        HeldLibrary& library;
        ~Opened() { library.open(); }
    } opened{*library};
    engine->library = library;
    ASSERT_TRUE(engine->change([](bk::Settings& s) {
        s.library = true;
        s.paused = false;
    }));
    ASSERT_TRUE(eventually([&] { return library->asked() == 1; }));

    auto shell = page->shell();
    std::optional<shell::phase::Ready> now;
    {
        std::lock_guard lock(shell->phase_m);
        now = std::get<shell::phase::Ready>(shell->phase);
    }
    const std::weak_ptr<bk::Backup> old = engine;
    engine.reset();
    auto again = std::async(std::launch::async,
                            [&] { return shell::ready(page, now->connection, now->session); });
    // A step that waits for the old engine looks the same as one on its way
    // to the new: a new engine seen within this while opened beside the old.
    const bool beside = ridez_desktop::testing::eventually(
        [&] {
            auto e = sb::engine(*shell);
            return e && *e != old.lock();
        },
        std::chrono::seconds(5));
    EXPECT_FALSE(beside) << "the new engine opened while the old one still ran";
    EXPECT_FALSE(old.expired());

    library->open();
    auto phase = again.get();
    {
        std::lock_guard lock(shell->phase_m);
        shell->change_phase(std::move(phase));
    }
    EXPECT_TRUE(old.expired());
    auto opened_now = sb::engine(*shell);
    ASSERT_TRUE(opened_now);
    EXPECT_EQ(library->asked(), 1u);
}

// Signing out while a folder's scan is held up in a read leaves the scan
// nothing of the account: the engine and the session with its keys go while
// the scan still waits, and let go, the scan ends.
TEST_F(BackupCommands, SigningOutWhileAScanIsHeldUpLeavesItNoKey) {
    ASSERT_NO_FATAL_FAILURE(sign_up());
    ASSERT_NO_FATAL_FAILURE(hold_loop());
    auto held = std::make_shared<HeldFolder>();
    const ridez_desktop::testing::OpenedAtEnd opened{*held};
    engine->cloud = ridez_desktop::cloud::Cloud(held);
    const auto pictures = home / "Pictures";
    for (const char* name : {"IMG_1.JPG", "IMG_2.JPG"}) write_text(pictures / name, "photo");
    (void)view_of("backup_folder_add", Json{{"id", pictures.string()}});
    (void)view_of("backup_set", Json{{"key", "paused"}, {"on", false}});
    ASSERT_TRUE(eventually([&] { return held->asked() == 1; }));

    auto shell = page->shell();
    const std::weak_ptr<bk::Backup> left = engine;
    engine.reset();
    std::weak_ptr<ridez_desktop::session::RidezSession> session = session_of(*shell);
    ASSERT_FALSE(session.expired());
    auto signed_out = std::async(std::launch::async, [&] { return commands::sign_out(*shell); });
    const bool answered = eventually(
        [&] { return signed_out.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    if (!answered) held->open();
    ASSERT_TRUE(answered);
    EXPECT_EQ(signed_out.get().stage, "signed-out");
    EXPECT_TRUE(eventually([&] { return left.expired(); })) << "the held scan keeps the engine";
    EXPECT_TRUE(eventually([&] { return session.expired(); })) << "something keeps the session";
    EXPECT_EQ(held->asked(), 1u);

    held->open();
    EXPECT_TRUE(eventually([&] { return held.use_count() == 1; }));
    EXPECT_EQ(held->asked(), 1u);
}

// A folder whose path is not UTF-8 could never be written to the settings:
// refused with that error before anything changes, and later changes save.
TEST_F(BackupCommands, AFolderWhosePathIsNotUtf8IsRefusedAndLaterChangesSave) {
    ASSERT_NO_FATAL_FAILURE(sign_up());
    ASSERT_NO_FATAL_FAILURE(hold_loop());
    const auto pictures = home / "Pictures";
    (void)view_of("backup_folder_add", Json{{"id", pictures.string()}});
    const fs::path cafe = home / "caf\xE9";
    fs::create_directories(cafe);
    const Json before = view_of("backup_view");

    engine->rescan_asked = false;
    EXPECT_EQ(pick(cafe), (Json{{"err", "path contains invalid UTF-8 characters"}}));
    EXPECT_EQ(engine->folders(), std::vector<fs::path>{pictures});
    EXPECT_FALSE(engine->rescan_asked);
    EXPECT_EQ(view_of("backup_view"), before);

    EXPECT_FALSE(view_of("backup_set", Json{{"key", "videos"}, {"on", false}})["videos"]);
    const auto stored = engine->store.settings();
    EXPECT_FALSE(stored.videos);
    EXPECT_TRUE(stored.paused);
    EXPECT_EQ(stored.folders, std::vector<fs::path>{pictures});
}

}  // namespace shell_test::backup_commands_test_unit
