/*
 * Checks the records a backup keeps on disk: settings, ledger and journal, each sealed into its
 * own file in one folder. A save encodes the record as CBOR and seals it under a label that names
 * the file; a read opens and decodes it again. A missing file reads as the defaults, and one that
 * cannot be read does too but is renamed to end in ".unreadable". Many tests plant records through
 * the sealer directly, to reach forms a save would not produce, then check both the value read and
 * the files left behind. The journal's file can also carry changes of the ledger, which are
 * applied after both have been read.
 */
#include "backup/store.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "cbor.hpp"

namespace store_test_unit {

namespace backup = ridez_desktop::backup;
namespace sealed = ridez_desktop::sealed;
namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
using core::Bytes;
using core::cbor::Value;

// Equal arguments give equal keys, so a second store can open the fixture's files with key_of(3),
// while key_of(6) is a foreign key.
core::Key key_of(std::uint8_t b) { return core::Key(Bytes(32, b)); }

core::Id id_of(std::uint8_t b) {
    core::Id id{};
    id.fill(b);
    return id;
}

Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes plain(const core::SecretBytes& s) { return Bytes(s.begin(), s.end()); }

// This has to agree with the label the store uses for the same file; a file sealed under another
// label does not open.
std::string label(std::string_view file) { return std::string(sealed::label::backup_prefix) + std::string(file); }

class BackupStoreTest : public ::testing::Test {
  protected:
    // The store's folder lies one level below the one that is cleaned up, and it is not created
    // here. The first save has to make it, and a test can tell from its absence that nothing was
    // written.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("backup-store-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
               "backup";
        fs::remove_all(dir_.parent_path());
        store_.dir = dir_;
        store_.sealer.emplace(key_of(3), id_of(4));
    }
    void TearDown() override { fs::remove_all(dir_.parent_path()); }

    // Seals `record` into `file` as the store would.
    void plant(std::string_view file, const Value& record, const sealed::Sealer& sealer) {
        fs::create_directories(dir_);
        // A failed ASSERT returns from this helper only: the test is marked as failed, but its
        // remaining lines still run.
        ASSERT_TRUE(sealer.write(dir_ / file, label(file), core::cbor::encode(record)));
    }
    void plant(std::string_view file, const Value& record) { plant(file, record, *store_.sealer); }

    fs::path dir_;
    backup::Store store_;
};

TEST(BackupStorePathsTest, DirForAndSourcePrefixes) {
    EXPECT_EQ(backup::Store::dir_for("/data", "acct"), fs::path("/data/accounts/acct/backup"));
    struct Case {
        fs::path folder;
        std::string prefix;
    };
    // The prefix ends in exactly one slash, whether or not the folder was given with one. Without
    // it, "/Users/a/Pictures" would also be a prefix of paths in a sibling such as
    // "/Users/a/Pictures2". The byte 0xFF is not UTF-8 and turns into the replacement character,
    // EF BF BD.
    const std::vector<Case> cases{
        {"/Users/a/Pictures", "folder:/Users/a/Pictures/"},
        {"/Users/a/Pictures/", "folder:/Users/a/Pictures/"},
        {"/", "folder:/"},
        {std::string("/p/\xff" "x"), "folder:/p/\xEF\xBF\xBDx/"},
    };
    for (const auto& c : cases) EXPECT_EQ(backup::folder_source(c.folder), c.prefix) << c.folder;

    backup::Settings s;
    EXPECT_TRUE(s.sources().empty());
    s.folders = {"/A", "/B/"};
    s.library = true;
    // Folders come first, in their own order, and the library's source last. The parentheses keep
    // the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(s.sources(), (std::vector<std::string>{"folder:/A/", "folder:/B/", "apple:"}));
}

TEST(BackupSettingsRecordTest, TheDefaultsAreTheseBytes) {
    const backup::Settings d;
    EXPECT_FALSE(d.library);
    EXPECT_TRUE(d.folders.empty());
    auto bytes = backup::write_settings(d);
    ASSERT_TRUE(bytes);
    // 0xA9 begins a CBOR map of nine pairs, and 0x67 a text of seven bytes, "folders". As that
    // head is already here, the first call of add passes 0 to leave it out.
    Bytes want{0xA9, 0x67};
    auto add = [&](std::string_view key, std::uint8_t head, std::initializer_list<std::uint8_t> after) {
        if (head) want.push_back(head);
        want.insert(want.end(), key.begin(), key.end());
        want.insert(want.end(), after);
    };
    // A short text's head is 0x60 plus its length: "subfolder_albums" has 16 letters and gets
    // 0x70. After the key comes the value: 0x80 is an empty array, 0xF5 true and 0xF4 false. The
    // comparison is of whole records, so a changed default, key or order of keys fails here.
    add("folders", 0, {0x80});
    add("videos", 0x66, {0xF5});
    add("paused", 0x66, {0xF4});
    add("subfolder_albums", 0x70, {0xF4});
    add("library", 0x67, {0xF4});
    add("library_albums", 0x6E, {0xF5});
    add("library_hidden", 0x6E, {0xF4});
    add("library_shared", 0x6E, {0xF5});
    add("library_favorites", 0x71, {0xF5});
    EXPECT_EQ(plain(*bytes), want);
    EXPECT_EQ(backup::read_settings(want), d);

    backup::Settings s;
    s.folders = {"/x", "/y z"};
    s.paused = true;
    s.library_shared = false;
    auto again = backup::read_settings(plain(*backup::write_settings(s)));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, s);

    // CBOR text must be UTF-8, which this path is not. Writing fails as a whole; the folder is not
    // silently dropped.
    s.folders.push_back(std::string("/bad\xff"));
    EXPECT_FALSE(backup::write_settings(s));
}

TEST_F(BackupStoreTest, NoFilesGiveTheDefaultsAndMoveNothing) {
    EXPECT_EQ(store_.settings(), backup::Settings{});
    EXPECT_EQ(store_.ledger(), backup::ledger::Ledger{});
    EXPECT_EQ(store_.journal(), backup::Journal{});
    // Reading alone must not create the folder.
    EXPECT_FALSE(fs::exists(dir_));
    EXPECT_EQ(store_.staging(), dir_ / "staging");
}

TEST_F(BackupStoreTest, SettingsFilesReadOrAreSetAside) {
    const auto paused_only = [] {
        backup::Settings s;
        s.paused = true;
        return s;
    }();
    const Bytes paused_key = ascii("paused");
    struct Case {
        const char* what;
        Value record;
        std::optional<backup::Settings> read;  // none: set aside, defaults
    };
    // Unknown keys are passed over, and a key stored as bytes counts like the same key as text. A
    // value of the wrong type, a repeated key or a record that is no map rejects the whole file:
    // "paused twice" reads as the defaults although both values are true.
    const std::vector<Case> cases{
        {"only paused", Value::map({{Value::text("paused"), Value::boolean(true)}}), paused_only},
        {"an unknown key",
         Value::map({{Value::text("paused"), Value::boolean(true)}, {Value::text("colour"), Value::uint(3)}}),
         paused_only},
        {"a byte key", Value::map({{Value::bytes(paused_key), Value::boolean(true)}}), paused_only},
        {"videos 1", Value::map({{Value::text("videos"), Value::uint(1)}}), std::nullopt},
        {"paused twice",
         Value::map({{Value::text("paused"), Value::boolean(true)}, {Value::text("paused"), Value::boolean(true)}}),
         std::nullopt},
        {"folders not texts", Value::map({{Value::text("folders"), Value::array({Value::uint(1)})}}), std::nullopt},
        {"not a map", Value::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_);
        plant("settings.qel", c.record);
        EXPECT_EQ(store_.settings(), c.read.value_or(backup::Settings{})) << c.what;
        // The file is under one of the two names, never both: it stays where it is if it was read
        // and is renamed if not.
        EXPECT_EQ(fs::exists(dir_ / "settings.qel"), c.read.has_value()) << c.what;
        EXPECT_EQ(fs::exists(dir_ / "settings.qel.unreadable"), !c.read) << c.what;
    }
}

TEST_F(BackupStoreTest, FilesOfAnotherAccountOrLabelAreSetAside) {
    const auto paused = Value::map({{Value::text("paused"), Value::boolean(true)}});
    struct Case {
        const char* what;
        sealed::Sealer sealer;
        std::string_view file;
        std::string_view as;  // the file it is planted as
    };
    // The store has key_of(3) and id_of(4). Each case changes one of the two, so each is shown to
    // matter by itself.
    const std::vector<Case> cases{
        {"another account", sealed::Sealer(key_of(3), id_of(5)), "settings.qel", "settings.qel"},
        {"another key", sealed::Sealer(key_of(6), id_of(4)), "settings.qel", "settings.qel"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_);
        plant(c.as, paused, c.sealer);
        EXPECT_EQ(store_.settings(), backup::Settings{}) << c.what;
        EXPECT_TRUE(fs::exists(dir_ / "settings.qel.unreadable")) << c.what;
    }
    // The ledger's label on the settings' file.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Sealed by hand, as plant would derive the label from the file's name. Key and account are
    // right here; only the label is wrong.
    ASSERT_TRUE(store_.sealer->write(dir_ / "settings.qel", label("ledger.qel"), core::cbor::encode(paused)));
    EXPECT_EQ(store_.settings(), backup::Settings{});
    EXPECT_TRUE(fs::exists(dir_ / "settings.qel.unreadable"));
}

TEST_F(BackupStoreTest, AJournalWithoutOpenIsSetAside) {
    // The file opens and holds a proper map, yet the missing "open" is not taken to mean that no
    // uploads are open.
    plant("journal.qel", Value::map({{Value::text("other"), Value::map()}}));
    EXPECT_EQ(store_.journal(), backup::Journal{});
    EXPECT_TRUE(fs::exists(dir_ / "journal.qel.unreadable"));
    EXPECT_FALSE(fs::exists(dir_ / "journal.qel"));
}

TEST_F(BackupStoreTest, LedgerWithoutTakenTimeIsSetAsideWhole) {
    // An entry with nothing but its key is incomplete, and a single one is enough to refuse the
    // ledger; it is not skipped to save the others.
    Value::Map entry{{Value::text("key"), Value::text("k")}};
    plant("ledger.qel", Value::map({{Value::text("entries"), Value::map({{Value::text("k"), Value::map(entry)}})}}));
    EXPECT_EQ(store_.ledger(), backup::ledger::Ledger{});
    EXPECT_TRUE(fs::exists(dir_ / "ledger.qel.unreadable"));
}

TEST_F(BackupStoreTest, RecordsSaveAndReadBack) {
    backup::Settings s;
    s.folders = {"/photos"};
    s.library = true;
    ASSERT_TRUE(store_.save_settings(s));
    EXPECT_EQ(store_.settings(), s);

    backup::ledger::Ledger l;
    backup::ledger::Seen seen;
    seen.key = "apple:A:photo";
    seen.name = "a.jpg";
    // Syncing what was seen creates the ledger's entry, so the record saved below is not an empty
    // one.
    l.sync("apple:", {seen});
    l.favorites_taken.insert("A");
    ASSERT_TRUE(store_.save_ledger(l));
    EXPECT_EQ(store_.ledger(), l);

    backup::Journal j;
    ridez_desktop::upload::Resumable r;
    r.upload = "u1";
    r.node = id_of(1);
    r.version = id_of(2);
    r.parent = id_of(3);
    r.name = "a.jpg";
    r.size = 9;
    r.plan = ascii("QELU....");
    j.open.emplace("apple:A:photo", r);
    ASSERT_TRUE(store_.save_journal(j));
    EXPECT_EQ(store_.journal(), j);

    // Another store of the same account reads them; none is left as ".qel.new".
    backup::Store other{dir_, sealed::Sealer(key_of(3), id_of(4))};
    EXPECT_EQ(other.settings(), s);
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_NE(e.path().extension(), ".new") << e.path();
}

// The journal's file takes the ledger's changes along and reads them back;
// they apply over a ledger whose record was begun before they were taken,
// never over a newer one, and the next record is numbered after both.
TEST_F(BackupStoreTest, TheLedgersChangesInTheJournalApplyOnlyOverAnOlderRecord) {
    backup::ledger::Ledger l;
    backup::ledger::Seen seen;
    seen.key = "apple:A:photo";
    seen.name = "a.jpg";
    l.sync("apple:", {seen});
    l.writing(4);
    core::SecretBytes changes;
    ASSERT_TRUE(backup::ledger::write_changes_to(l, 4, changes).value());
    backup::Journal j;
    j.open.emplace("apple:A:photo", ridez_desktop::upload::Resumable{});
    // The ledger's changes are joined to the journal's record before sealing, so both reach the
    // file in the same write.
    ASSERT_TRUE(store_.save_journal_record(backup::write_journal(j, core::ByteView(changes.data(), changes.size()))));
    const auto read = store_.journal();
    EXPECT_EQ(read.open, j.open);
    ASSERT_TRUE(read.changes);
    EXPECT_EQ(read.changes->upto, 4u);

    // The changes go up to 4, so generations 0, 3 and 4 gain the entry and 5 does not. The number
    // returned is the larger of the two: 4, 4, 4 and 5.
    for (const std::uint64_t generation : {0u, 3u, 4u, 5u}) {
        SCOPED_TRACE(generation);
        backup::ledger::Ledger older;
        older.generation = generation;
        // Each round needs its own copy, because take_changes removes the changes from the journal
        // it is given, even when they do not apply. The open uploads stay.
        auto journal = read;
        EXPECT_EQ(backup::take_changes(older, journal), std::max<std::uint64_t>(generation, 4));
        EXPECT_EQ(older.entries.contains("apple:A:photo"), generation <= 4);
        EXPECT_FALSE(journal.changes);
        EXPECT_EQ(journal.open, j.open);
    }
}

// The file's bytes tell a write apart: each sealing draws a new nonce.
TEST_F(BackupStoreTest, AJournalWriteOfTheRecordAlreadyInTheFileIsLeftOut) {
    const fs::path file = dir_ / "journal.qel";
    const auto file_bytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::mutex lock;
    backup::Journal journal;
    backup::JournalWrites writes;
    // Goes through the steps of one change: alter the journal under the lock, draw a number for
    // the change under the lock, then write with the lock released, since write is handed the
    // mutex itself. Passing nullopt leaves the journal without uploads.
    const auto write = [&](std::optional<std::string> open) {
        {
            std::lock_guard g(lock);
            journal.open.clear();
            if (open) {
                ridez_desktop::upload::Resumable r;
                r.upload = *open;
                r.version = id_of(2);
                journal.open.emplace("apple:A:photo", r);
            }
        }
        std::uint64_t change = 0;
        {
            std::lock_guard g(lock);
            change = writes.changed();
        }
        writes.write(change, lock, journal, store_);
    };

    write(std::nullopt);  // the first write goes to the file whatever it holds
    ASSERT_TRUE(fs::exists(file));
    const std::string empty = file_bytes();
    write(std::nullopt);
    // The second call had a new change number but an equal record. Had it been sealed again, the
    // bytes would differ even so.
    EXPECT_EQ(file_bytes(), empty);

    write("u1");
    const std::string one = file_bytes();
    EXPECT_NE(one, empty);
    EXPECT_EQ(store_.journal(), journal);
    write("u1");
    EXPECT_EQ(file_bytes(), one);

    // Back to a record the file held before the last write: written.
    write(std::nullopt);
    EXPECT_NE(file_bytes(), one);
    // Only the record written last counts for leaving a write out. This one equals the first, but
    // "u1" was written in between, so it is sealed afresh and its bytes match neither earlier
    // file.
    EXPECT_NE(file_bytes(), empty);
    EXPECT_EQ(store_.journal(), backup::Journal{});
}

TEST_F(BackupStoreTest, SettingsWithAPathThatIsNoTextFailAndKeepTheOldFile) {
    backup::Settings s;
    s.folders = {"/ok"};
    ASSERT_TRUE(store_.save_settings(s));
    backup::Settings bad = s;
    // 0xFE never occurs in UTF-8, so these settings cannot be encoded. The save must report that
    // with a message and leave the earlier file readable.
    bad.folders.push_back(std::string("/no\xfe"));
    auto r = store_.save_settings(bad);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(store_.settings(), s);
}

TEST_F(BackupStoreTest, WithoutTheKeyNothingIsWrittenAndDefaultsAreRead) {
    store_.sealer.reset();
    backup::Settings s;
    s.library = true;
    // Without a sealer the saves report success though they write nothing, so a true result is no
    // proof that a file exists.
    EXPECT_TRUE(store_.save_settings(s));
    EXPECT_TRUE(store_.save_ledger({}));
    EXPECT_TRUE(store_.save_journal({}));
    EXPECT_FALSE(fs::exists(dir_));
    EXPECT_EQ((backup::Store{dir_, std::nullopt}.settings()), backup::Settings{});
}

}  // namespace store_test_unit
