/*
 * Checks how the state of a resumable upload gets into the journal and its file, how a staged copy
 * holds its file and its promised room, and how staged copies are named. The journal tests use one
 * handle for each key; the handles share a lock, a journal in memory and a store. After a call the
 * tests compare memory with what a fresh read of the sealed file gives. An entry has to be saved
 * before progress or closing can change it, and both calls must name the entry's own version.
 */
#include "backup/step.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace step_test_unit {

namespace backup = ridez_desktop::backup;
namespace step = ridez_desktop::backup::step;
namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
using ridez_desktop::upload::Resumable;

core::Id id_of(std::uint8_t b) {
    core::Id id{};
    id.fill(b);
    return id;
}

// Only the upload and the version follow the argument: state(2) holds "u2" and id_of(2), the other
// fields stay equal. Two states saved under one key thus look like one file whose upload was begun
// again.
Resumable state(std::uint8_t version) {
    Resumable r;
    r.upload = "u" + std::to_string(version);
    r.node = id_of(1);
    r.version = id_of(version);
    r.parent = id_of(9);
    r.name = "a.jpg";
    r.plan = core::Bytes{'Q', 'E', 'L', 'U'};
    return r;
}

// Each test runs with the journal written under its lock and with grouped
// writes, as the engine writes it.
class JournaledTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // A parameterised test's name holds a slash.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Left in, the slash would split the name into two path components, and TearDown would
        // remove only the inner folder.
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = fs::temp_directory_path() / ("backup-step-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir_);
        store_.dir = dir_;
        store_.sealer.emplace(core::Key(core::Bytes(32, 5)), id_of(6));
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file() const { return dir_ / "journal.qel"; }
    // Handles for different keys work on the same lock, journal and store. The test's parameter
    // picks the way of writing: true passes the shared writes_, false passes null.
    step::Journaled journaled(std::string key) {
        return step::Journaled(std::move(key), lock_, journal_, store_, GetParam() ? &writes_ : nullptr);
    }
    // What a new engine would find. The writes swap the file they replace in
    // as the next write's, so a read beside them can meet the next write
    // filling the file it opened: such a read does not open, and is made
    // again without setting the file aside (a new engine reads before any
    // write, so its read never meets one).
    backup::Journal on_disk() const {
        const std::string label = std::string(ridez_desktop::sealed::label::backup_prefix) + "journal.qel";
        for (int tries = 1;; ++tries) {
            auto plain = store_.sealer->read_in_place(file(), label, ridez_desktop::sealed::limit::backup);
            if (plain) {
                // A record that opened but does not parse is not read again: it fails the test,
                // and an empty journal lets the caller go on.
                auto journal = backup::read_journal(core::ByteView(plain->data(), plain->size()));
                EXPECT_TRUE(journal) << journal.error();
                return journal ? std::move(*journal) : backup::Journal{};
            }
            // A missing file ends the loop at once, a file that stays unreadable ends it at the
            // thousandth try. Both fall through to the store's own read, which gives an empty
            // journal for no file and sets aside one it cannot read.
            if (!fs::exists(file()) || tries == 1000) return store_.journal();
        }
    }

    fs::path dir_;
    backup::Store store_;
    std::mutex lock_;
    // Tests read this without lock_ only where no other thread is running.
    backup::Journal journal_;
    backup::JournalWrites writes_;
};

// The suffix chosen here becomes part of the test's name, and so of its folder: the two runs of a
// test never share files.
INSTANTIATE_TEST_SUITE_P(Writes, JournaledTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Grouped" : "UnderTheLock"; });

TEST_P(JournaledTest, SaveThenClosedLeavesNeitherMemoryNorFileHoldingTheKey) {
    auto k = journaled("K");
    auto other = journaled("L");
    k.save(state(2));
    other.save(state(3));
    EXPECT_EQ(on_disk().open.size(), 2u);
    EXPECT_EQ(on_disk().open.at("K"), state(2));

    const core::Bytes parts{1, 2, 3};
    k.progress(id_of(2), parts);
    EXPECT_EQ(on_disk().open.at("K").progress, parts);

    // The file holds the entries of both keys, so closing K has to write it again with L still in
    // it.
    k.closed(id_of(2));
    EXPECT_FALSE(journal_.open.contains("K"));
    EXPECT_FALSE(on_disk().open.contains("K"));
    EXPECT_TRUE(on_disk().open.contains("L"));
}

TEST_P(JournaledTest, CallsThatMatchNoEntryWriteNothing) {
    auto k = journaled("K");
    auto none = journaled("none");
    k.save(state(2));
    // With the file gone, a write by any of the four calls below would show, as it would bring the
    // file back.
    fs::remove(file());
    const auto before = journal_;

    k.progress(id_of(7), core::Bytes{1});  // another version
    k.closed(id_of(7));
    none.progress(id_of(2), core::Bytes{1});  // no entry
    none.closed(id_of(2));
    EXPECT_EQ(journal_, before);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_P(JournaledTest, AnOldUploadsClosingKeepsTheRestartedOne) {
    auto k = journaled("K");
    k.save(state(2));
    k.save(state(3));
    // The second save replaced the entry under the same key, so this late call names version 2
    // while the entry holds version 3. Were versions not compared, the old upload's bytes and
    // closing would destroy the state the new one resumes from.
    k.progress(id_of(2), core::Bytes{9});
    k.closed(id_of(2));
    EXPECT_EQ(journal_.open.at("K"), state(3));
    EXPECT_EQ(on_disk().open.at("K"), state(3));
}

// Uploads side by side: whenever a call returns, the file holds its change,
// whichever write carried it.
TEST_P(JournaledTest, EachChangeIsInTheFileWhenItsCallReturns) {
    constexpr int uploads = 6;
    constexpr int rounds = 15;
    // Each thread appends only to its own slot, so the notes need no lock; they are checked once
    // the threads are done.
    std::vector<std::string> wrong[uploads];
    {
        // The jthreads join when this vector is destroyed at the end of the block, which is why
        // journal_ can be read afterwards without the lock.
        std::vector<std::jthread> threads;
        for (int t = 0; t < uploads; ++t)
            threads.emplace_back([&, t] {
                const std::string key = "K" + std::to_string(t);
                auto j = journaled(key);
                for (int r = 0; r < rounds; ++r) {
                    const auto version = static_cast<std::uint8_t>(10 + r);
                    j.save(state(version));
                    auto disk = on_disk();
                    if (!disk.open.contains(key) || disk.open.at(key).version != id_of(version))
                        wrong[t].push_back("save " + std::to_string(r));
                    // Thread and round together make the bytes unique, so progress from an earlier
                    // round or another upload cannot pass for this one.
                    const core::Bytes parts{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(r)};
                    j.progress(id_of(version), parts);
                    disk = on_disk();
                    if (!disk.open.contains(key) || disk.open.at(key).progress != parts)
                        wrong[t].push_back("progress " + std::to_string(r));
                    j.closed(id_of(version));
                    if (on_disk().open.contains(key)) wrong[t].push_back("closed " + std::to_string(r));
                }
            });
    }
    for (int t = 0; t < uploads; ++t) EXPECT_EQ(wrong[t], std::vector<std::string>{}) << t;
    EXPECT_TRUE(journal_.open.empty());
    EXPECT_TRUE(on_disk().open.empty());
}

TEST(StagedTest, DroppingDeletesTheCopyAndGivesTheRoomBack) {
    const auto dir = fs::temp_directory_path() / ("backup-staged-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ridez_desktop::lanes::Room room;
    const auto unknown = [] { return std::optional<std::uint64_t>{}; };
    // In the second round the file is already gone when the copy is dropped; the 1000 promised
    // must come back all the same.
    for (bool gone_before : {false, true}) {
        const auto path = dir / "copy.jpg";
        std::ofstream(path) << "x";
        {
            step::Staged staged(path, room.promise(1000, 0, unknown));
            EXPECT_EQ(room.promised(), 1000u);
            if (gone_before) fs::remove(path);
            // Both objects end at the closing brace, but after the move only the new one holds the
            // file and the promise. The total of 0 below shows that the room is given back.
            step::Staged moved(std::move(staged));
            EXPECT_EQ(moved.path(), path);
        }
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(room.promised(), 0u) << gone_before;
    }
    fs::remove_all(dir);
}

TEST(StagedNames, TheExtensionIsOneToSixteenAsciiLettersOrDigits) {
    // Sixteen letters pass and seventeen give "bin". A slash is refused, so a source name cannot
    // add folders to the staged path, and "t" followed by two bytes outside ASCII shows that the
    // check goes past the first character.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"IMG_1.HEIC", "HEIC"},
        {"clip.mov", "mov"},
        {"a.b.jpg", "jpg"},
        {"noext", "bin"},
        {"trailing.", "bin"},
        {"x.abcdefghijklmnop", "abcdefghijklmnop"},
        {"x.abcdefghijklmnopq", "bin"},
        {"x.j/../../p", "bin"},
        {"x.jp g", "bin"},
        {"x.\xc3\xa7", "bin"},
        {"x.t\xc3\xa7", "bin"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(step::staged_extension(name), want) << name;
}

TEST(StagedNames, TheStagingFolderIsTheAccountsAloneAndNamesAreFresh) {
    const auto dir = fs::temp_directory_path() / ("backup-staging-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const auto staging = dir / "backup" / "staging";
    // With an empty umask nothing is masked from the mode a folder is created with, so the
    // owner-only permissions checked below must come from staged_path itself. The umask belongs to
    // the whole process and is put back right after the call.
    const auto old = ::umask(0);
    const auto a = step::staged_path(staging, "jpg");
    ::umask(old);
    const auto b = step::staged_path(staging, "jpg");
    EXPECT_EQ(a.parent_path(), staging);
    // Sixteen characters of fresh name and the four of ".jpg".
    EXPECT_EQ(a.filename().string().size(), 20u);
    EXPECT_EQ(a.extension(), ".jpg");
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::status(staging).permissions(), fs::perms::owner_all);
    // A folder left open by an earlier run is closed again.
    fs::permissions(staging, fs::perms::all);
    (void)step::staged_path(staging, "bin");
    EXPECT_EQ(fs::status(staging).permissions(), fs::perms::owner_all);
    fs::remove_all(dir);
}

}  // namespace step_test_unit
