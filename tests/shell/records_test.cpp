// Writes the answers and events of the pre-window screens, taken from the real
// commands through the dispatcher against the loopback test server, as the
// records that the page's tests answer from: one file a record, its text as
// the bridge gets it. Runs when KOVRA_UI_RECORDS names the folder.
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>

#include "i18n/i18n.hpp"
#include "main/dispatch.hpp"
#include "shell/page_fixture.hpp"
#include "shell/phase.hpp"

namespace shell_test::records_test_unit {
namespace {

namespace main = kovra_ridez::main;

class Records : public ShellTest {
  protected:
    void SetUp() override {
        const char* dir = std::getenv("KOVRA_UI_RECORDS");
        if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "KOVRA_UI_RECORDS names no folder";
        folder = dir;
        std::filesystem::create_directories(folder);
        // No record of an earlier run outlives a command that is gone.
        for (const auto& f : std::filesystem::directory_iterator(folder))
            if (f.path().extension() == ".json") std::filesystem::remove(f.path());
        ShellTest::SetUp();
        i18n::set(i18n::Lang::English);
    }

    // Calls the command as the page does and keeps its answer as `record`.
    Json call(const std::shared_ptr<RecordingPage>& page, const std::string& cmd,
              const std::string& record, Json args = Json::object()) {
        main::Call c;
        c.name = cmd;
        c.args = std::move(args);
        c.app = page;
        std::promise<std::string> answered;
        EXPECT_TRUE(table.dispatch(std::move(c), [&](main::Answer a) {
            answered.set_value(std::string(main::envelope(a)));
        })) << cmd;
        const std::string text = answered.get_future().get();
        write(record, text);
        return Json::parse(text);
    }
    void write(const std::string& record, const std::string& text) {
        std::ofstream(folder / (record + ".json"), std::ios::binary) << text;
    }

    std::filesystem::path folder;
    const main::Commands table = main::command_table();
};

TEST_F(Records, OfThePreWindowScreens) {
    i18n::set(i18n::Lang::Turkish);
    EXPECT_EQ(call(nullptr, "ui_language", "ui_language.tr")["ok"], "tr");
    i18n::set(i18n::Lang::English);
    EXPECT_EQ(call(nullptr, "ui_language", "ui_language.en")["ok"], "en");

    // The first computer signs up and confirms its words.
    Computer first;
    auto a = start(first);
    EXPECT_EQ(call(a, "stage", "stage.signed-out")["ok"]["stage"], "signed-out");
    EXPECT_TRUE(
        call(a, "register", "register.refused", Json{{"username", "alice"}, {"password", "short"}})
            .contains("err"));
    auto registered = call(a, "register", "register.first-device",
                           Json{{"username", "alice"}, {"password", password}});
    ASSERT_EQ(registered["ok"]["stage"], "first-device") << registered.dump();
    auto words = call(a, "recovery_words", "recovery_words")["ok"];
    ASSERT_EQ(words["words"].size(), 24u);
    std::vector<std::string> right;
    for (const auto& p : words["positions"]) right.push_back(words["words"][p.get<int>() - 1]);
    auto wrong = right;
    wrong[1] = right[1] == "abandon" ? "ability" : "abandon";
    EXPECT_TRUE(
        call(a, "confirm_words", "confirm_words.wrong", Json{{"answers", wrong}}).contains("err"));
    EXPECT_EQ(
        call(a, "confirm_words", "confirm_words.ready", Json{{"answers", right}})["ok"]["stage"],
        "ready");

    // A second computer signs in, waits for pairing and recovers by the words.
    Computer second;
    auto b = start(second);
    EXPECT_TRUE(call(b, "sign_in", "sign_in.wrong",
                     Json{{"username", "alice"}, {"password", "a wrong but long password"}})
                    .contains("err"));
    EXPECT_EQ(call(b, "sign_in", "sign_in.needs-pairing",
                   Json{{"username", "alice"}, {"password", password}})["ok"]["stage"],
              "needs-pairing");
    EXPECT_EQ(call(b, "device_name", "device_name")["ok"], "Test computer");
    if (table.has("start_pairing")) {
        EXPECT_TRUE(call(b, "start_pairing", "start_pairing")["ok"].contains("qrImage"));
    }
    EXPECT_TRUE(call(b, "recover", "recover.wrong", Json{{"words", "abandon abandon abandon"}})
                    .contains("err"));
    std::string all;
    for (const auto& w : words["words"]) all += w.get<std::string>() + " ";
    EXPECT_EQ(call(b, "recover", "recover.ready", Json{{"words", all}})["ok"]["stage"], "ready");

    // The first computer hears that it was removed.
    ASSERT_TRUE(a->wait_for_stage("removed"));
    for (const auto& e : a->events())
        if (e.name == "stage" && e.payload["stage"] == "removed")
            write("event.stage.removed", e.payload.dump());
    // "Add it again" takes it to pairing.
    EXPECT_EQ(call(a, "retry", "retry.add-again")["ok"]["stage"], "needs-pairing");

    // The drive's item commands, on the computer that is ready.
    {
        EXPECT_TRUE(call(b, "create_folder", "create_folder", Json{{"name", "Docs"}}).contains("ok"));
        EXPECT_TRUE(call(b, "create_folder", "create_folder.numbered", Json{{"name", "Docs"}})
                        .contains("ok"));
        const auto root = call(b, "folder", "folder.root")["ok"];
        ASSERT_EQ(root["entries"].size(), 2u);
        const std::string docs = root["entries"][0]["id"];
        const std::string other = root["entries"][1]["id"];
        EXPECT_TRUE(call(b, "move_items", "move_items", Json{{"ids", {other}}, {"target", docs}})
                        .contains("ok"));
        EXPECT_TRUE(call(b, "move_items", "move_items.cycle", Json{{"ids", {docs}}, {"target", docs}})
                        .contains("err"));
        EXPECT_TRUE(call(b, "folder", "folder", Json{{"id", docs}}).contains("ok"));
        EXPECT_TRUE(call(b, "rename", "rename", Json{{"id", other}, {"name", "Old"}}).contains("ok"));
        EXPECT_TRUE(call(b, "change", "change.trash", Json{{"action", "trash"}, {"ids", {other}}})
                        .contains("ok"));
        EXPECT_EQ(call(b, "trash_list", "trash_list")["ok"].size(), 1u);
        EXPECT_EQ(call(b, "empty_trash", "empty_trash.step_up", Json{{"ids", {other}}})["err"],
                  "step_up_required");
        for (const auto& e : b->events())
            if (e.name == "pending") write("event.pending", e.payload.dump());
    }

    // A stage that failed, as the shell shows it.
    kovra_ridez::shell::Phase failed =
        kovra_ridez::shell::phase::Failed{std::string(i18n::t("api.network")), nullptr};
    write("stage.failed", std::string(main::envelope(kovra_ridez::shell::view(failed).to_json())));

    // ---- uploads on the recovered computer: the picker, a drop, the pull of
    // the feed, and the transfers panel's lines they bring.
    {
        TempDir picked;
        std::ofstream(picked.path / "photo.jpg", std::ios::binary) << "a photo";
        std::ofstream(picked.path / "notes.txt", std::ios::binary) << "notes";
        std::ofstream(picked.path / "bad\xff.txt", std::ios::binary) << "no usable name";
        dialogs->files(std::nullopt);
        EXPECT_EQ(call(b, "pick_upload", "pick_upload.cancelled")["ok"], 0);
        dialogs->files(std::vector<kovra_ridez::shell::Picked>{
            {"file://" + (picked.path / "photo.jpg").string(), picked.path / "photo.jpg"}});
        EXPECT_EQ(call(b, "pick_upload", "pick_upload")["ok"], 1);
        EXPECT_TRUE(call(b, "pick_upload", "pick_upload.bad_folder", Json{{"folder", "not an id"}})
                        .contains("err"));
        const auto shell = b->shell();
        const std::uint64_t token = shell->next_drop++;
        shell->put_dropped(token, {picked.path / "notes.txt", picked.path / "bad\xff.txt"});
        EXPECT_EQ(call(b, "upload_dropped", "upload_dropped", Json{{"token", token}})["ok"], 2);
        EXPECT_EQ(call(b, "upload_dropped", "upload_dropped.used", Json{{"token", token}})["ok"],
                  0);
        ASSERT_TRUE(eventually([&] {
            int done = 0;
            for (const auto& e : b->events())
                if (e.name == "transfer" && e.payload["state"] == "done") ++done;
            return done >= 2;
        }));
        EXPECT_TRUE(call(b, "sync_now", "sync_now")["ok"].is_boolean());
        // The first line of each kind the page shows.
        std::set<std::string> kept;
        for (const auto& e : b->events()) {
            std::string record;
            if (e.name == "tree") record = "event.tree";
            if (e.name == "transfer") {
                const auto state = e.payload["state"].get<std::string>();
                record = "event.transfer." + state;
                if (state == "running" && e.payload["total"] != 0) record += "-progress";
            }
            if (!record.empty() && kept.insert(record).second) write(record, e.payload.dump());
        }
        for (const char* r :
             {"event.tree", "event.transfer.queued", "event.transfer.running",
              "event.transfer.running-progress", "event.transfer.done", "event.transfer.failed"})
            EXPECT_TRUE(kept.contains(r)) << r;
    }
}

}  // namespace
}  // namespace shell_test
