// Opening a file that lies in a sync folder: in place while the pair's record
// says it is the node's current version and unchanged, never when it can run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "desktop/support/session_world.hpp"
#include "opening/opening.hpp"
#include "secrets/secrets.hpp"
#include "syncfolder/engine.hpp"

namespace synced_test_unit {

namespace {

namespace fs = std::filesystem;
namespace core = kovra_ridez_core;
using namespace ridez_desktop;
using opening::OpenError;
using ridez_desktop::testing::TreeWorld;
using syncfolder::Record;
using syncfolder::SyncStore;

// The time given to the file on disk and to its record; the two have to agree to the millisecond.
constexpr std::int64_t kMs = 1'700'000'123'456;

// Answers yes and records what it opened.
class OpenerThatRecords final : public opening::Opener {
  public:
    bool opens = true;
    std::vector<fs::path> opened;
    osicon::DefaultApp default_app(std::string_view) override { return osicon::DefaultApp::Yes; }
    std::expected<void, osicon::IoError> open(const fs::path& path) override {
        // Noted before the answer is given, so a failed attempt leaves its path here too.
        opened.push_back(path);
        if (!opens) return std::unexpected(osicon::IoError{{}, "no app opened the file"});
        return {};
    }
};

// Takes times from the epoch on; unlike a full conversion it does not borrow a second for a
// negative remainder.
void stamp(const fs::path& p, std::int64_t ms) {
    const timespec times[2] = {{0, UTIME_OMIT}, {ms / 1000, (ms % 1000) * 1'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A session with folder 1 and files 2 and 3, the file of node 2 on disk inside the pair's folder,
// and an engine whose store describes that file exactly. Each test starts from this agreement and
// breaks one part of it.
class SyncedOpening : public ridez_desktop::testing::SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        start({world.folder(1, std::nullopt), world.file(2, 1), world.folder(3, 1)});
        local = data / "pair";
        file = local / "Docs" / "IMG_2.jpg";
        fs::create_directories(file.parent_path());
        // Ten bytes, the size that record() states.
        std::ofstream(file, std::ios::binary) << "0123456789";
        // Writing sets the time to now, so the stamp has to follow the write.
        stamp(file, kMs);
        const auto key = secrets::read_key(*connection->env().secrets, secrets::item::index_key);
        auto store = std::make_unique<syncfolder::FileStore>(
            syncfolder::FileStore::memory(context.id, **key));
        // The store moves into the engine here; from now on it is reached through with_store only.
        engine = syncfolder::SyncFolder::for_pair("main", s, std::move(store), nullptr,
                                                  syncfolder::Options{});
        ASSERT_TRUE(engine->with_store([&](SyncStore& st) {
            st.set_pair(
                syncfolder::Pair{local, TreeWorld::id(1), false, false, std::nullopt, false});
            st.put(record());
        }));
    }

    // The record of the file as the last pass left it.
    Record record() const {
        Record r;
        r.node = TreeWorld::id(2);
        r.key = "Docs/IMG_2.jpg";
        // Has to match the version the index holds for node 2; with id(7) or no version in its
        // place, the copy is not found.
        r.version = TreeWorld::id(2 + 0x20000000);
        r.size = 10;
        r.mtime_ms = kMs;
        return r;
    }
    // Starts from a fresh record() each time, so the edit of one row does not carry over into the
    // next.
    void change(const std::function<void(Record&)>& edit) {
        Record r = record();
        edit(r);
        ASSERT_TRUE(engine->with_store([&](SyncStore& st) { st.put(r); }));
    }

    // The pair's folder on disk; a record's key, such as "Docs/IMG_2.jpg", is the path below it.
    fs::path local;
    fs::path file;
    std::shared_ptr<syncfolder::SyncFolder> engine;
    OpenerThatRecords opener;
};

}  // namespace

TEST_F(SyncedOpening, OnlyAnUnchangedFileOfTheCurrentVersionIsFound) {
    // The untouched setup has to succeed first, or the refusals below would prove nothing.
    EXPECT_EQ(opening::synced_copy(*engine, *s, TreeWorld::id(2)), file);

    struct Row {
        const char* name;
        std::function<void(Record&)> edit;
    };
    // Each row spoils a single field and leaves the file alone. The first, for example, records 11
    // bytes where the disk has 10.
    const std::vector<Row> rows = {
        {"one byte more recorded", [](Record& r) { r.size = 11; }},
        {"one millisecond later recorded", [](Record& r) { r.mtime_ms = kMs + 1; }},
        {"an older version recorded", [](Record& r) { r.version = TreeWorld::id(7); }},
        {"no version recorded", [](Record& r) { r.version.reset(); }},
        {"recorded as a folder", [](Record& r) { r.folder = true; }},
        {"recorded elsewhere", [](Record& r) { r.key = "Docs/other.jpg"; }},
    };
    for (const Row& row : rows) {
        change(row.edit);
        EXPECT_FALSE(opening::synced_copy(*engine, *s, TreeWorld::id(2))) << row.name;
    }
    // An edit that does nothing puts the good record back; that the copy is found again shows the
    // rows left no lasting mark.
    change([](Record&) {});
    EXPECT_TRUE(opening::synced_copy(*engine, *s, TreeWorld::id(2)));

    // A node the store holds no record of, or the index does not know.
    EXPECT_FALSE(opening::synced_copy(*engine, *s, TreeWorld::id(3)));
    // This record fits the file on disk, but the index has no node 9 to compare its version with.
    change([](Record& r) { r.node = TreeWorld::id(9); });
    EXPECT_FALSE(opening::synced_copy(*engine, *s, TreeWorld::id(9)));

    // A plain folder where the file was, then the file gone.
    fs::remove(file);
    // The path exists again but now names a folder, so a check for mere existence would not be
    // enough.
    fs::create_directories(file);
    EXPECT_FALSE(opening::synced_copy(*engine, *s, TreeWorld::id(2)));
    fs::remove(file);
    EXPECT_FALSE(opening::synced_copy(*engine, *s, TreeWorld::id(2)));

    // A detached engine has no pair.
    std::ofstream(file, std::ios::binary) << "0123456789";
    // The file is back with its recorded size and time, so its state on disk is no reason for the
    // refusal below.
    stamp(file, kMs);
    ASSERT_TRUE(engine->with_store([](SyncStore& st) { st.set_pair(std::nullopt); }));
    EXPECT_FALSE(opening::synced_copy(*engine, *s, TreeWorld::id(2)));
}

TEST_F(SyncedOpening, AnUnchangedFileIsOpenedWhereItLies) {
    auto opened = opening::open(*s, TreeWorld::id(2), opener, engine.get());
    ASSERT_TRUE(opened);
    // Compares the whole variant, so both the in-place alternative and the path inside it are
    // checked.
    EXPECT_EQ(opened->form, (decltype(opened->form){opening::Opened::InPlace{file}}));
    EXPECT_EQ(opened->path(), file);
    // The opener was given the synced file itself, once, and no copy of it.
    EXPECT_EQ(opener.opened, std::vector<fs::path>{file});

    // The opener now fails after taking the path; the error has to name the file that could not be
    // opened.
    opener.opens = false;
    auto failed = opening::open(*s, TreeWorld::id(2), opener, engine.get());
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error().as<OpenError::OpenFailed>());
    EXPECT_EQ(failed.error().as<OpenError::OpenFailed>()->path, file);
}

// Any execute bit, its owner's or another's, keeps it from being opened.
TEST_F(SyncedOpening, ASyncedFileThatCanRunIsNeverOpened) {
    for (const fs::perms bit :
         {fs::perms::owner_exec, fs::perms::group_exec, fs::perms::others_exec}) {
        // Replaces all permissions, so one execute bit is set at a time. Size and time still match
        // the record, which leaves that bit as the cause of the refusal.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | bit);
        stamp(file, kMs);
        auto refused = opening::open(*s, TreeWorld::id(2), opener, engine.get());
        ASSERT_FALSE(refused);
        // The answer is a refusal and not a transfer error: a file that can run is not fetched as
        // a copy instead.
        EXPECT_TRUE(refused.error().as<OpenError::CannotOpen>());
    }
    // Checked after the loop, so it covers all three bits.
    EXPECT_TRUE(opener.opened.empty());
}

// A changed file goes the road of a copy, here to a server that does not
// answer; nothing is opened.
TEST_F(SyncedOpening, AChangedFileIsNotOpenedInPlace) {
    // The file grows to 11 bytes while the record says 10. The time is stamped back to the
    // recorded one, so the size alone gives the change away.
    std::ofstream(file, std::ios::app) << "x";
    stamp(file, kMs);
    auto r = run([&] { return opening::open(*s, TreeWorld::id(2), opener, engine.get()); });
    ASSERT_FALSE(r);
    // A transfer error shows that a download was tried, which is the road taken when there is no
    // usable synced copy.
    EXPECT_TRUE(r.error().as<OpenError::Transfer>());
    EXPECT_TRUE(opener.opened.empty());
}

}  // namespace synced_test_unit
