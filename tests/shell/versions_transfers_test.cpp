// The commands that bring drive files here against the loopback test server,
// through the dispatcher: downloads into the downloads folder or a picked
// one, versions saved and opened, drive files opened from a private copy,
// placed files shown, the version list and thumbnails. A recording desktop
// stands in for the system's opener, file manager and downloads folder.
#include <sodium.h>

#include <fstream>
#include <future>

#include "b64/b64.hpp"
#include "download/thumbnail.hpp"
#include "i18n/i18n.hpp"
#include "main/dispatch.hpp"
#include "package/unpack.hpp"
#include "render/render.hpp"
#include "shell/desktop.hpp"
#include "shell/download_jobs.hpp"
#include "shell/folder/registry.hpp"
#include "shell/page_fixture.hpp"
#include "syncfolder/pairs.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"
#include "versions/opened.hpp"
#include "wire/versions_target.hpp"

namespace shell_test::versions_transfers_test_unit {
namespace {

namespace fs = std::filesystem;
namespace main = kovra_ridez::main;
using core::Id;

// Makes an owned string, which can be compared with a Json value or put into one.
std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

// Answers as told and records what it was asked, in place of the desktop.
class RecordingDesktop final : public shell::Desktop {
  public:
    // The file name is ignored, so every file gets the same answer. A refusal that depends on the
    // name, as for a script, therefore cannot come from here.
    osicon::DefaultApp default_app(std::string_view) override { return answer; }
    std::expected<void, osicon::IoError> open(const fs::path& path) override {
        // Records the path before looking at `opens`, so an attempt that fails still counts in
        // opened(). The lock is needed because jobs call this from their own threads.
        std::lock_guard g(m_);
        opened_.push_back(path);
        if (!opens) return std::unexpected(osicon::IoError{{}, "no app opened the file"});
        return {};
    }
    std::expected<void, std::string> reveal(const fs::path& path) override {
        std::lock_guard g(m_);
        // As with open(), a failed attempt is recorded too.
        revealed_.push_back(path);
        if (!reveals) return std::unexpected(std::string("the file manager did not open"));
        return {};
    }
    std::optional<fs::path> downloads() override { return folder; }

    // Returns a copy taken under the lock, so a test can poll it while jobs are still adding
    // paths.
    std::vector<fs::path> opened() {
        std::lock_guard g(m_);
        return opened_;
    }
    std::vector<fs::path> revealed() {
        std::lock_guard g(m_);
        return revealed_;
    }

    // Set before the commands run.
    std::atomic<osicon::DefaultApp> answer = osicon::DefaultApp::Yes;
    // Atomic because a test flips these flags between commands while job threads may read them.
    std::atomic<bool> opens = true;
    std::atomic<bool> reveals = true;
    // Not atomic, unlike the flags above, so change it only while no command is running.
    std::optional<fs::path> folder;

  private:
    std::mutex m_;
    std::vector<fs::path> opened_;
    std::vector<fs::path> revealed_;
};

// A file that cannot be opened reads as empty bytes, not as an error. Compare the result with
// content that is not empty, or a missing file would pass.
core::Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return core::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Signs one computer in with the recording desktop in place and calls the commands by name.
// Commands answer at once, while their jobs report later through "transfer" events, so tests check
// the answer first and then wait for the job's final line.
class TransferCommands : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        page = start(here);
        // The desktop is swapped in before any command runs, so no test can reach the real opener
        // or downloads folder.
        page->shell()->desktop = desk;
        desk->folder = downloads.path;
        ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
        session = session_of(*page->shell());
        ASSERT_TRUE(session && session->sync());
        root = session->ridez_root().value();
    }
    // Opened copies are read-only; the folders' own removal would not get
    // past them.
    void TearDown() override {
        ShellTest::TearDown();
        // The session is null when SetUp stopped early. The copies have to go here, while the
        // temporary folders still exist, since those are removed only when the fixture's members
        // are destroyed.
        if (session) package::remove(versions::work_dir(*session));
    }

    // The command as the page calls it: {"ok": …} or {"err": …}.
    Json run(const std::string& name, Json args = Json::object()) {
        // Goes through the dispatcher's table, so the name lookup and the reading of the arguments
        // are tested along with the command.
        return page_answer(table, page, name, std::move(args));
    }
    static Json err(std::string_view key) { return Json{{"err", text_of(key)}}; }

    // Uploads a new file into the root and gives its node id. It returns a value, so it cannot use
    // a fatal assertion: a failed upload is reported and yields a default id, with which the test
    // runs on.
    Id put(const std::string& name, const core::Bytes& bytes) {
        upload::Options options;
        auto node = upload::upload_new(session, write_file(files.path / name, bytes), root, nullptr,
                                       options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        return node.value_or(Id{});
    }
    // The local file is called "next" for each version, but the node keeps its drive name, so a
    // job on "notes.txt" is still found under that name. Returns the id of the new version.
    Id put_version(const Id& node, const core::Bytes& bytes) {
        upload::Options options;
        EXPECT_TRUE(upload::upload_version(session, write_file(files.path / "next", bytes),
                                           session->local(node).value(), nullptr, options));
        return current(node);
    }
    // Read from the session's local tree. value() throws when the node is unknown there or has no
    // current version, so pass only files that were uploaded.
    Id current(const Id& node) { return session->local(node).value().current_version.value(); }

    // The "transfer" payloads of all jobs, in the order they arrived since the last clear().
    std::vector<Json> lines() {
        std::vector<Json> out;
        for (const auto& e : page->events())
            if (e.name == "transfer") out.push_back(e.payload);
        return out;
    }
    // The lines of one job, in order.
    std::vector<Json> lines_of(const std::string& id) {
        std::vector<Json> out;
        for (auto& l : lines())
            if (l["id"] == id) out.push_back(l);
        return out;
    }
    // Waits for the final line of the `nth` job that shows `name`.
    Json ended(const std::string& name, std::size_t nth = 0) {
        Json found;
        EXPECT_TRUE(eventually([&] {
            std::size_t seen = 0;
            // `seen` grows only for final lines with this name, because && stops before it
            // otherwise. Jobs are therefore numbered by when they ended, not by when they started,
            // and kinds are not told apart: nth 1 is the second job to end under the name, done or
            // failed. On a timeout the result is a null Json.
            for (auto& l : lines())
                if (l["name"] == name && (l["state"] == "done" || l["state"] == "failed") &&
                    seen++ == nth) {
                    found = l;
                    return true;
                }
            return false;
        })) << name;
        return found;
    }
    std::size_t count(std::string_view event) {
        std::size_t n = 0;
        for (const auto& e : page->events()) n += e.name == event;
        return n;
    }
    // Only the commands speak from here on: the live loop's events stop.
    void quiet() {
        // Joining comes before clearing. In the other order a thread still running could add an
        // event to the emptied record. Files uploaded earlier stay known to the session.
        std::vector<std::jthread> stopped;
        page->shell()->stop_background(&stopped);
        for (auto& t : stopped) t.join();
        page->clear();
    }

    const main::Commands table = main::command_table();
    Computer here;
    std::shared_ptr<RecordingPage> page;
    // Shared with the shell, so a test can change the answers and read the records while commands
    // use the same object.
    std::shared_ptr<RecordingDesktop> desk = std::make_shared<RecordingDesktop>();
    std::shared_ptr<session::RidezSession> session;
    Id root{};
    TempDir files;
    TempDir downloads;
};

TEST_F(TransferCommands, DownloadSavesTheFilesAndLeavesFoldersOut) {
    const core::Bytes a = content(70'000, 1), b = content(3'000, 2);
    const Id first = put("a.bin", a), second = put("b.txt", b);
    const Id folder = session->create_folder(root, "Folder").value();
    // Takes the name "b.txt" beforehand, so the second download has to find another one.
    write_file(downloads.path / "b.txt", bytes_of("already here"));
    quiet();

    const Json ids = {b64::encode(folder), b64::encode(first), b64::encode(second)};
    // The answer counts the jobs started: three ids go in, the folder is left out and 2 remain.
    EXPECT_EQ(run("download", Json{{"ids", ids}, {"ask", false}}), (Json{{"ok", 2}}));
    EXPECT_TRUE(dialogs->asked().empty());
    // Both waits come before the files are read, as the command answers before its jobs have
    // ended.
    const Json done_a = ended("a.bin"), done_b = ended("b.txt");
    EXPECT_EQ(done_a["state"], "done");
    EXPECT_EQ(done_b["state"], "done");
    EXPECT_EQ(done_a["saved"], (downloads.path / "a.bin").string());
    // A name already taken gets the first free numbered one.
    EXPECT_EQ(done_b["saved"], (downloads.path / "b (2).txt").string());
    EXPECT_EQ(read_all(downloads.path / "a.bin"), a);
    EXPECT_EQ(read_all(downloads.path / "b (2).txt"), b);

    // Each file is one job: "running", its progress, one final line.
    const std::string id = done_a["id"];
    ASSERT_EQ(id.front(), 'd');
    EXPECT_NE(done_b["id"], id);
    const auto job = lines_of(id);
    // At least three lines: the "running" one, one or more of progress, and the final one. This
    // also keeps the index size() - 2 below in range.
    ASSERT_GE(job.size(), 3u);
    EXPECT_EQ(job.front(), (Json{{"id", id},
                                 {"kind", "download"},
                                 {"name", "a.bin"},
                                 {"done", 0},
                                 {"total", 0},
                                 {"state", "running"},
                                 {"message", nullptr},
                                 {"saved", nullptr},
                                 {"already", false}}));
    // The line before the final one must have reached the full size, here 70,000 of 70,000.
    EXPECT_EQ(job[job.size() - 2]["done"], job[job.size() - 2]["total"]);
    // Counted in the file's own bytes, as an upload is.
    EXPECT_EQ(job[job.size() - 2]["total"], a.size());
    EXPECT_EQ(job.back(), done_a);

    // Placed files are shown in the file manager; nothing else is.
    EXPECT_EQ(run("reveal", Json{{"path", done_a["saved"]}}), (Json{{"ok", nullptr}}));
    // This file exists in the same folder, but the test wrote it and the download went to "b
    // (2).txt". Being in the downloads folder is not enough; a job must have placed the path.
    EXPECT_EQ(run("reveal", Json{{"path", (downloads.path / "b.txt").string()}}),
              err("download.cannot_show"));
    EXPECT_EQ(run("reveal", Json{{"path", "/etc/passwd"}}), err("download.cannot_show"));
    // The two refused paths never reached the desktop, so only the placed file is recorded.
    EXPECT_EQ(desk->revealed(), std::vector<fs::path>{downloads.path / "a.bin"});
    desk->reveals = false;
    EXPECT_EQ(run("reveal", Json{{"path", done_a["saved"]}}), err("download.no_file_manager"));
}

TEST_F(TransferCommands, DownloadRefusesBeforeAnythingStarts) {
    const Id file = put("a.txt", content(100, 1));
    const Id folder = session->create_folder(root, "Folder").value();
    quiet();
    // Well-formed but on no drive, so it passes the id check and fails at the lookup.
    const std::string unknown = b64::encode(core::tree::new_id().value());
    struct Row {
        const char* what;
        Json ids;
        Json answer;
    };
    const Row rows[] = {
        {"only folders", {b64::encode(folder)}, err("download.folders")},
        {"a bad id after a good one", {b64::encode(file), "not an id"}, err("common.bad_item")},
        {"an unknown id", {b64::encode(file), unknown}, err("download.not_found")},
        {"no ids", Json::array(), err("download.folders")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // "ask" is left out, which would normally bring up the picker. That none was shown proves
        // the ids are checked first. One bad id refuses the whole request, even after a good one.
        EXPECT_EQ(run("download", Json{{"ids", row.ids}}), row.answer);
    }
    EXPECT_TRUE(dialogs->asked().empty());
    EXPECT_TRUE(lines().empty());
}

TEST_F(TransferCommands, DownloadAsksForAFolderUnlessToldNot) {
    const Id file = put("a.txt", content(100, 1));
    quiet();
    const Json ids = {b64::encode(file)};

    // Cancelled: nothing starts.
    dialogs->folder(std::nullopt);
    // With "ask" missing the picker is shown. Cancelling it is no error: the answer is 0 jobs
    // started.
    EXPECT_EQ(run("download", Json{{"ids", ids}}), (Json{{"ok", 0}}));
    ASSERT_EQ(dialogs->asked().size(), 1u);
    EXPECT_EQ(dialogs->asked()[0].title, text_of("download.pick_title"));
    EXPECT_EQ(dialogs->asked()[0].start, downloads.path);
    EXPECT_FALSE(dialogs->asked()[0].files);

    TempDir picked;
    dialogs->folder(picked.path);
    EXPECT_EQ(run("download", Json{{"ids", ids}, {"ask", true}}), (Json{{"ok", 1}}));
    // The picked folder wins over the downloads folder, which was only the picker's starting
    // point.
    EXPECT_EQ(ended("a.txt")["saved"], (picked.path / "a.txt").string());
    EXPECT_EQ(read_all(picked.path / "a.txt"), content(100, 1));

    // Without a downloads folder the picker asks even when told not to, from
    // nowhere in particular.
    desk->folder.reset();
    dialogs->folder(std::nullopt);
    EXPECT_EQ(run("download", Json{{"ids", ids}, {"ask", false}}), (Json{{"ok", 0}}));
    // The dialogs are recorded across the whole test: one cancelled, one picked, and this one is
    // the third, at index 2.
    ASSERT_EQ(dialogs->asked().size(), 3u);
    EXPECT_EQ(dialogs->asked()[2].start, std::nullopt);
    // All lines belong to the one job that ran, so neither cancelled call left a line behind.
    EXPECT_EQ(lines().size(), lines_of(ended("a.txt")["id"]).size());
}

TEST_F(TransferCommands, AFailedDownloadNeverStopsTheNext) {
    const Id first = put("a.txt", content(100, 1)), second = put("b.txt", content(200, 2));
    quiet();
    // The fault sits on the record of the first file's current version only, so the second file's
    // requests are untouched.
    test_switch(
        "/test/faults",
        Json{{"path", versions::record(first, current(first))}, {"status", 500}, {"count", 100}});
    // Both jobs count as started, though the first is bound to fail. Failures show only in the
    // job's own lines.
    EXPECT_EQ(
        run("download", Json{{"ids", {b64::encode(first), b64::encode(second)}}, {"ask", false}}),
        (Json{{"ok", 2}}));
    const Json a = ended("a.txt"), b = ended("b.txt");
    EXPECT_EQ(a["state"], "failed");
    EXPECT_TRUE(a["message"].is_string() && !a["message"].get<std::string>().empty());
    EXPECT_EQ(a["saved"], nullptr);
    EXPECT_EQ(b["state"], "done");
    EXPECT_NE(a["id"], b["id"]);
    // A failed job leaves no file under the final name, and its path does not become one that may
    // be shown.
    EXPECT_FALSE(fs::exists(downloads.path / "a.txt"));
    EXPECT_EQ(run("reveal", Json{{"path", (downloads.path / "a.txt").string()}}),
              err("download.cannot_show"));
}

TEST_F(TransferCommands, TheDownloadJobNamesAMissingItemAndAFolderAlike) {
    const Id folder = session->create_folder(root, "Folder").value();
    quiet();
    const Id unknown = core::tree::new_id().value();
    // Calls the job directly, because the command would refuse the unknown id and leave out the
    // folder before any job began. The names given here are the ones the lines show.
    shell::transfers::download(page, session, downloads.path, {{unknown, "gone"}, {folder, "F"}});
    for (const char* name : {"gone", "F"}) {
        SCOPED_TRACE(name);
        const Json line = ended(name);
        EXPECT_EQ(line["state"], "failed");
        EXPECT_EQ(line["message"], text_of("api.not_found"));
        EXPECT_EQ(line["saved"], nullptr);
    }
    EXPECT_TRUE(fs::is_empty(downloads.path));
}

TEST_F(TransferCommands, VersionSaveAndOpenBringTheOldVersion) {
    const core::Bytes old_bytes = content(5'000, 1);
    const Id node = put("notes.txt", old_bytes);
    // Read before the second upload, after which current() gives the newer version.
    const Id old_version = current(node);
    put_version(node, content(6'000, 2));
    quiet();
    const Json args = {{"id", b64::encode(node)}, {"version", b64::encode(old_version)}};

    // Ids are checked before the picker shows; a cancelled picker starts nothing.
    EXPECT_EQ(run("version_save", Json{{"id", b64::encode(node)}, {"version", "AAAA"}}),
              err("common.bad_item"));
    EXPECT_TRUE(dialogs->asked().empty());
    dialogs->folder(std::nullopt);
    // A cancelled picker answers false, where the start of a save answers true. Neither is an
    // error.
    EXPECT_EQ(run("version_save", args), (Json{{"ok", false}}));
    EXPECT_EQ(dialogs->asked().at(0).start, downloads.path);
    EXPECT_TRUE(lines().empty());

    TempDir picked;
    dialogs->folder(picked.path);
    EXPECT_EQ(run("version_save", args), (Json{{"ok", true}}));
    const Json saved = ended("notes.txt");
    EXPECT_EQ(saved["state"], "done");
    EXPECT_EQ(saved["kind"], "download");
    // The saved file has the node's name but the bytes of the older version: 5,000 and not the
    // current 6,000.
    EXPECT_EQ(read_all(saved["saved"].get<std::string>()), old_bytes);

    // Opened twice: one download, both times the same copy opened, each
    // time its own lines.
    EXPECT_EQ(run("version_open", args), (Json{{"ok", nullptr}}));
    // The save above already ended one job under this name, so the open is number 1, and the later
    // ones are 2 and 3.
    const Json opened = ended("notes.txt", 1);
    EXPECT_EQ(opened["state"], "done");
    EXPECT_EQ(opened["saved"], nullptr);
    // Checked without waiting: version_open has to hand the file to the desktop before it sends
    // its final line. For open_item the tests wait for the opening separately.
    ASSERT_EQ(desk->opened().size(), 1u);
    const fs::path copy = desk->opened()[0];
    EXPECT_EQ(read_all(copy), old_bytes);
    // The folder is named after the version, not the file, so copies of two versions of
    // "notes.txt" cannot overwrite each other.
    EXPECT_EQ(copy.parent_path(), versions::work_dir(*session) / b64::hex(old_version));
    EXPECT_GT(lines_of(opened["id"]).size(), 2u);  // progress of the download

    EXPECT_EQ(run("version_open", args), (Json{{"ok", nullptr}}));
    const Json again = ended("notes.txt", 2);
    EXPECT_EQ(again["state"], "done");
    EXPECT_EQ(lines_of(again["id"]).size(), 2u);  // "running" and "done": no download
    EXPECT_EQ(desk->opened(), (std::vector<fs::path>{copy, copy}));

    // The system did not open it: the copy stays to be shown instead.
    desk->opens = false;
    // The command still answers ok, as it only starts the job. The failure is in the final line,
    // whose "saved" now carries the copy's path, which is null when the opening succeeds. That
    // path may then be shown.
    EXPECT_EQ(run("version_open", args), (Json{{"ok", nullptr}}));
    const Json failed = ended("notes.txt", 3);
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["message"], text_of("download.cannot_open"));
    EXPECT_EQ(failed["saved"], copy.string());
    EXPECT_EQ(run("reveal", Json{{"path", copy.string()}}), (Json{{"ok", nullptr}}));

    const Id folder = session->create_folder(root, "Folder").value();
    // A folder is refused in the answer itself, before any job starts, even with a real version id
    // beside it.
    EXPECT_EQ(run("version_open",
                  Json{{"id", b64::encode(folder)}, {"version", b64::encode(old_version)}}),
              err("versions.not_a_file"));
}

TEST_F(TransferCommands, TwoOpensOfOneVersionTakeTurnsWithItsCopy) {
    const core::Bytes bytes = content(300'000, 4);
    const Id node = put("big.bin", bytes);
    quiet();
    const Json args = {{"id", b64::encode(node)}, {"version", b64::encode(current(node))}};
    EXPECT_EQ(run("version_open", args), (Json{{"ok", nullptr}}));
    // Sent without waiting for the first job, so both may want the same copy at the same time.
    EXPECT_EQ(run("version_open", args), (Json{{"ok", nullptr}}));
    const Json first = ended("big.bin"), second = ended("big.bin", 1);
    EXPECT_EQ(first["state"], "done");
    EXPECT_EQ(second["state"], "done");
    // One of them downloaded, the other found its copy.
    EXPECT_EQ(std::min(lines_of(first["id"]).size(), lines_of(second["id"]).size()), 2u);
    ASSERT_EQ(desk->opened().size(), 2u);
    EXPECT_EQ(desk->opened()[0], desk->opened()[1]);
    EXPECT_EQ(read_all(desk->opened()[0]), bytes);
}

TEST_F(TransferCommands, AVersionThatRunsCodeIsNeverOpened) {
    for (const char* name : {"setup.sh", "app.desktop"}) {
        SCOPED_TRACE(name);
        const Id node = put(name, bytes_of("#!/bin/sh\necho hi\n"));
        // The refusal happens inside the job, so the answer is ok. The copy is still fetched, and
        // its path is given in "saved" so that it can be shown instead of opened.
        EXPECT_EQ(run("version_open",
                      Json{{"id", b64::encode(node)}, {"version", b64::encode(current(node))}}),
                  (Json{{"ok", nullptr}}));
        const Json line = ended(name);
        EXPECT_EQ(line["state"], "failed");
        EXPECT_EQ(line["message"], text_of("download.cannot_open"));
        // Fatal, because reading a null as a string on the next line would throw.
        ASSERT_TRUE(line["saved"].is_string());
        EXPECT_EQ(fs::path(line["saved"].get<std::string>()).filename(), name);
    }
    // Nor one no application takes.
    desk->answer = osicon::DefaultApp::No;
    const Id node = put("data.xyz", bytes_of("data"));
    // Here the name is harmless and the desktop's answer alone stops the opening.
    run("version_open", Json{{"id", b64::encode(node)}, {"version", b64::encode(current(node))}});
    EXPECT_EQ(ended("data.xyz")["message"], text_of("download.cannot_open"));
    // Covers all three files: the desktop was never even asked to open one. A failed attempt would
    // show up here too.
    EXPECT_TRUE(desk->opened().empty());
}

TEST_F(TransferCommands, OpenItemOpensAKeptCopyAndFallsBackWhenNothingOpensIt) {
    const core::Bytes bytes = content(40'000, 3);
    const Id node = put("report.pdf", bytes);
    const Id script = put("x.command", bytes_of("echo hi"));
    const Id folder = session->create_folder(root, "Folder").value();
    quiet();

    // Unlike version_open, this command refuses in its answer and starts no job, although the
    // desktop says that an application would take the file.
    EXPECT_EQ(run("open_item", Json{{"id", b64::encode(script)}}), (Json{{"ok", "no_app"}}));
    EXPECT_EQ(run("open_item", Json{{"id", b64::encode(folder)}}), err("versions.not_a_file"));
    EXPECT_EQ(run("open_item", Json{{"id", "nope"}}), err("common.bad_item"));
    desk->answer = osicon::DefaultApp::No;
    EXPECT_EQ(run("open_item", Json{{"id", b64::encode(node)}}), (Json{{"ok", "no_app"}}));
    desk->answer = osicon::DefaultApp::Yes;
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(desk->opened().empty());

    // A name without an extension is not refused: the job tries it.
    const Id plain = put("README", bytes_of("read me"));
    EXPECT_EQ(run("open_item", Json{{"id", b64::encode(plain)}}), (Json{{"ok", "opening"}}));
    EXPECT_EQ(ended("README")["state"], "done");
    // The final line is not taken as proof that the file was opened already, so the opening is
    // waited for by itself.
    ASSERT_TRUE(eventually([&] { return desk->opened().size() == 1; }));
    EXPECT_EQ(desk->opened()[0].filename(), "README");

    // Downloaded once: the panel hears of it.
    EXPECT_EQ(run("open_item", Json{{"id", b64::encode(node)}}), (Json{{"ok", "opening"}}));
    const Json done = ended("report.pdf");
    EXPECT_EQ(done["kind"], "open");
    EXPECT_EQ(done["state"], "done");
    ASSERT_TRUE(eventually([&] { return desk->opened().size() == 2; }));
    const fs::path copy = desk->opened()[1];
    EXPECT_EQ(read_all(copy), bytes);

    // The kept copy opens again without a download and without a line.
    const std::size_t before = lines().size();
    EXPECT_EQ(run("open_item", Json{{"id", b64::encode(node)}}), (Json{{"ok", "opening"}}));
    ASSERT_TRUE(eventually([&] { return desk->opened().size() == 3; }));
    EXPECT_EQ(desk->opened()[2], copy);

    // Nothing opens the kept copy: no line (nothing was downloaded), the page
    // is told to offer other ways, and the copy may be shown.
    desk->opens = false;
    EXPECT_EQ(run("open_item", Json{{"id", b64::encode(node)}}), (Json{{"ok", "opening"}}));
    // The answer was "opening" as before, since the failure is known only later. The fallback
    // event is what tells the page about it.
    ASSERT_TRUE(
        page->wait_for([](const RecordingPage::Event& e) { return e.name == "open-fallback"; }));
    for (const auto& e : page->events()) {
        if (e.name == "open-fallback") {
            EXPECT_EQ(e.payload, (Json{{"ids", {b64::encode(node)}}, {"share", nullptr}}));
        }
    }
    EXPECT_EQ(lines().size(), before);
    // No line ever gave out this path, yet it may be shown once the fallback has been sent.
    EXPECT_EQ(run("reveal", Json{{"path", copy.string()}}), (Json{{"ok", nullptr}}));
}

TEST_F(TransferCommands, OpenItemOfASyncedFileOpensItWhereItLies) {
    namespace sf = syncfolder;
    namespace folder = shell::folder;
    const auto shell = page->shell();
    // Builds the sync settings around a home inside the test's own folder, so that the pair does
    // not touch the real one.
    auto places = sf::settings::Places::this_computer(files.path / "home", shell->env->data_dir);
    places.system.clear();  // the pair lies in /tmp
    const fs::path local = files.path / "home" / "Synced";
    fs::create_directories(local);
    const core::Bytes bytes = content(20'000, 5);
    write_file(local / "doc.txt", bytes);
    // Sets the file's time an hour back, so it does not look as if it had just been written. The
    // edit further down gives it a fresh time.
    fs::last_write_time(local / "doc.txt",
                        fs::file_time_type::clock::now() - std::chrono::minutes(60));
    const Id ridez = session->create_folder(root, "Synced").value();
    auto pairs = folder::pairs(*shell);
    ASSERT_TRUE(pairs) << pairs.error();
    auto made = (*pairs)->add_with_release(local, ridez, false, false, places);
    ASSERT_TRUE(made) << made.error();
    // The runner is added before wake(), so that it is among those woken.
    ASSERT_TRUE(folder::append(*shell, folder::runner(page, *made)));
    folder::wake(*shell);
    std::optional<sf::Record> record;
    // Polls until the store has a record with a version and the session knows its node, because
    // the command below is called with that node id. A store that cannot be read counts as "no
    // record yet" and is tried again.
    ASSERT_TRUE(eventually([&] {
        record = (*made)
                     ->with_store([](sf::SyncStore& s) { return s.at("doc.txt"); })
                     .value_or(std::nullopt);
        return record && record->version && session->local(record->node).has_value();
    }));
    // Unlike quiet(), this leaves the background threads running and only drops the events so far.
    page->clear();

    EXPECT_EQ(run("open_item", Json{{"id", b64::encode(record->node)}}), (Json{{"ok", "opening"}}));
    ASSERT_TRUE(eventually([&] { return desk->opened().size() == 1; }));
    EXPECT_EQ(desk->opened()[0], local / "doc.txt");
    // Nothing was downloaded: no line, no private copy.
    EXPECT_TRUE(lines().empty());
    // The private copy would lie in the folder named after the synced version, so its absence
    // shows that the local file itself was used.
    EXPECT_FALSE(fs::exists(versions::work_dir(*session) / b64::hex(*record->version)));

    // Changed here since it was synced: a private copy of the drive's version.
    write_file(local / "doc.txt", bytes_of("edited"));
    // The edit changed both the size, from 20,000 bytes to 6, and the time, so the file on disk no
    // longer matches the synced version.
    EXPECT_EQ(run("open_item", Json{{"id", b64::encode(record->node)}}), (Json{{"ok", "opening"}}));
    ASSERT_TRUE(eventually([&] { return desk->opened().size() == 2; }));
    EXPECT_EQ(desk->opened()[1].parent_path(),
              versions::work_dir(*session) / b64::hex(*record->version));
    // The opened copy holds the drive's bytes and not the text "edited".
    EXPECT_EQ(read_all(desk->opened()[1]), bytes);
}

TEST_F(TransferCommands, OpenItemOfAFileGoneFromTheDriveEndsFailed) {
    const Id node = put("a.txt", bytes_of("a"));
    quiet();
    test_switch("/test/faults", Json{{"path", versions::record(node, current(node))},
                                     {"status", 404},
                                     {"error", "not_found"}});
    // The session still lists the file, so the command accepts it. The 404 is met only by the job
    // and ends up in its line.
    EXPECT_EQ(run("open_item", Json{{"id", b64::encode(node)}}), (Json{{"ok", "opening"}}));
    const Json line = ended("a.txt");
    EXPECT_EQ(line["kind"], "open");
    EXPECT_EQ(line["state"], "failed");
    EXPECT_EQ(line["message"], text_of("api.not_found"));
    // The fallback is for a copy that exists but does not open. Here there is no copy, so the
    // failed line is all the page gets.
    EXPECT_EQ(count("open-fallback"), 0u);
}

TEST_F(TransferCommands, VersionsListTheFileAndThumbnailsComeAsJpegDataUrls) {
    const Id node = put("notes.txt", content(100, 1));
    put_version(node, content(200, 2));
    const Id folder = session->create_folder(root, "Folder").value();

    const Json listed = run("versions", Json{{"id", b64::encode(node)}});
    // Fatal, because reading a missing key from a const Json below would be undefined.
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    EXPECT_EQ(listed["ok"]["name"], "notes.txt");
    ASSERT_EQ(listed["ok"]["versions"].size(), 2u);
    EXPECT_EQ(run("versions", Json{{"id", b64::encode(folder)}}), err("versions.not_a_file"));
    EXPECT_EQ(run("versions", Json{{"id", b64::encode(core::tree::new_id().value())}}),
              err("download.not_found"));

    // A file without a thumbnail gives null and no error, while a bad id is an error.
    EXPECT_EQ(run("thumbnail", Json{{"id", b64::encode(node)}}), (Json{{"ok", nullptr}}));
    EXPECT_EQ(run("thumbnail", Json{{"id", "AAAAAAAAAAAAAAAAAAAAAA"}}), err("common.bad_item"));

    render::Picture picture;
    picture.width = 300;
    picture.height = 200;
    // Three bytes for each pixel: 300 * 200 * 3 = 180,000. The fill below wraps at 256, so byte 37
    // is 259 - 256 = 3, which gives a varied picture instead of a flat one.
    picture.data.resize(300 * 200 * 3);
    for (std::size_t i = 0; i < picture.data.size(); ++i)
        picture.data[i] = static_cast<std::uint8_t>(i * 7);
    const Id photo = put("photo.jpg", render::jpeg(picture, 90).value());
    const Json thumb = run("thumbnail", Json{{"id", b64::encode(photo)}});
    ASSERT_TRUE(thumb["ok"].is_string()) << thumb.dump();
    const std::string url = thumb["ok"];
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_EQ(url.substr(0, prefix.size()), prefix);
    const std::string text = url.substr(prefix.size());
    EXPECT_EQ(text.size() % 4, 0u);  // padded
    // As long as the text, which is more than enough, since four characters decode to at most
    // three bytes. It is cut to the real length afterwards.
    core::Bytes decoded(text.size());
    std::size_t length = 0;
    // No characters are ignored and no end pointer is passed, so the call fails unless the whole
    // text is valid base64 with padding.
    ASSERT_EQ(sodium_base642bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr,
                                &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    decoded.resize(length);
    const auto expected = thumbs::thumbnail(*session, photo).value();
    // value() has dealt with the error case; this checks that there is a thumbnail at all before
    // it is dereferenced.
    ASSERT_TRUE(expected);
    EXPECT_EQ(decoded, *expected);
    // FF D8 is the marker that starts every JPEG, so the data matches the type named in the URL.
    EXPECT_EQ(decoded.at(0), 0xFF);
    EXPECT_EQ(decoded.at(1), 0xD8);
}

TEST_F(TransferCommands, SignedOutTheyAnswerTheSignInText) {
    Computer other;
    // A second computer that never signs up. run() would use the signed-in page, hence the
    // separate `call`.
    auto out = start(other);
    const std::string id = b64::encode(core::tree::new_id().value());
    const auto call = [&](const std::string& name, Json args) {
        return page_answer(table, out, name, std::move(args));
    };
    // The ids are well-formed, so the sign-in text cannot be hiding a bad-id error.
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"download", Json{{"ids", {id}}}},
             {"open_item", Json{{"id", id}}},
             {"versions", Json{{"id", id}}},
             {"thumbnail", Json{{"id", id}}},
             {"version_save", Json{{"id", id}, {"version", id}}},
             {"version_open", Json{{"id", id}, {"version", id}}}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(name, args), err("common.sign_in_first"));
    }
    // reveal does not ask for a sign-in: it gives its usual refusal for a path that no job has
    // placed.
    EXPECT_EQ(call("reveal", Json{{"path", "/tmp"}}), err("download.cannot_show"));
}

}  // namespace
}  // namespace shell_test::versions_transfers_test_unit
