/*
 * Tests how the index is kept in one sealed file per account: what a reopen restores, what older
 * versions lose, and what happens when reading or writing fails. The fixture gives each test its
 * own folder, and helpers build sealed files by hand so that a test can choose the version, owner,
 * key and contents. An unreadable file is moved aside and an empty index takes its place, while a
 * failure to reach the file or its folder fails the open. The later tests write from several
 * threads, through tickets taken under a lock or a writer that runs behind, and then reopen the
 * file to see what arrived.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/support/language.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "prim/aead.hpp"

namespace file_test_unit {

namespace fs = std::filesystem;
namespace rows = ridez_desktop::index::rows;
namespace i18n = ridez_desktop::i18n;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
using ridez_desktop::index::Index;
using Guarded = ridez_desktop::lanes::Guarded<Index>;

namespace {

// Repeats one byte through the whole id, which gives owners, nodes and authors short, distinct
// names.
Id owner_id(std::uint8_t b) {
    Id id;
    id.fill(b);
    return id;
}

Key key_of(std::uint8_t b) {
    return Key(Bytes(32, b));
}

// A file as a writer of the given version would seal it.
Bytes sealed_file(std::uint8_t version, ByteView plain, const Id& owner, const Key& key) {
    // The layout is 4 bytes of magic, 1 of version, 24 of nonce, the ciphertext and a 16-byte tag.
    // The ciphertext therefore starts at offset 29, and a file is 45 bytes longer than its plain
    // text.
    Bytes out = {'Q', 'E', 'L', 'X', version};
    Bytes nonce(24, 0x24);
    out.insert(out.end(), nonce.begin(), nonce.end());
    // The owner is authenticated but not stored, so a file opened for another owner fails its tag
    // even with the right key. The version byte is not part of this data; a mismatch there has to
    // show against the format inside the snapshot.
    const Bytes ad =
        kovra_ridez_core::concat({kovra_ridez_core::view("kovra-ridez index v1"), owner});
    // The seal writes into this buffer, so it needs the full length of the plain text beforehand.
    Bytes body(plain.size());
    auto tag = *kovra_ridez_core::prim::xchacha_seal_to(key, nonce, ad, plain, body);
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

Bytes encoded(const rows::Snapshot& s) {
    auto b = rows::encode(s);
    return Bytes(b->begin(), b->end());
}

// A snapshot with something in every part that a version 1 or 2 file keeps
// and in every part that it drops.
rows::Snapshot full(std::uint8_t format) {
    rows::Snapshot s;
    s.format = format;
    s.cursor = 77;
    s.checkpoint = rows::Checkpoint{3, {}};
    rows::NodeRow node;
    node.id = owner_id(0x10);
    node.wrapped_key = Bytes(72, 1);
    node.metadata.name = "Ridez";
    s.nodes = {node};
    rows::DeferredRow d;
    d.id = owner_id(0x11);
    s.deferred = {d};
    s.resync = std::vector<Id>{owner_id(0x10)};
    s.recovery_stored = true;
    ridez_desktop::changes::PendingRow p;
    // The highest pending number sets the next one: an index read from this snapshot continues at
    // 42.
    p.seq = 41;
    p.node = owner_id(0x12);
    s.pending = {p};
    s.authors = {{owner_id(0x10), owner_id(0x20)}};
    s.authors_seen = true;
    s.signed_authors = {{owner_id(0x10), owner_id(0x21)}};
    s.meta = {{"favorites", kovra_ridez_core::cbor::Value::text("f")}};
    return s;
}

class IndexFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() /
               ("index-file-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same name may have left. The folder is not made
        // again here, which lets the memory tests check that it never appears.
        fs::remove_all(dir_);
        path_ = Index::path_for(dir_, "acc");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that cannot be opened reads as empty bytes, so comparing with known contents also
    // shows that the file exists.
    static Bytes slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void spill(const fs::path& p, ByteView b) {
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // The defaults, owner 1 and key 2, are the pair that the hand-sealed files use when they are
    // meant to be readable.
    Index open(std::uint8_t owner = 1, std::uint8_t key = 2) {
        auto ix = Index::open(path_, owner_id(owner), key_of(key));
        EXPECT_TRUE(ix.has_value());
        return std::move(*ix);
    }
    // Names the file that the nth unreadable index is moved to: the first is index.qel.unreadable,
    // the second index.qel.unreadable.2, with no number on the first.
    fs::path aside(int n = 1) const {
        fs::path p = path_;
        p.replace_extension("qel.unreadable");
        if (n > 1) p += "." + std::to_string(n);
        return p;
    }
    // The name a write uses before its result becomes index.qel. Tests check that it is gone after
    // a write, or put a folder there to make the write fail.
    fs::path temp() const {
        fs::path p = path_;
        p.replace_extension("qel.new");
        return p;
    }

    fs::path dir_;
    fs::path path_;
};

}  // namespace

TEST_F(IndexFile, PathLiesInTheAccountFolder) {
    EXPECT_EQ(Index::path_for("/data", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"),
              fs::path("/data/accounts/1b4e28ba-2fa1-11d2-883f-0016d3cca427/index.qel"));
}

TEST_F(IndexFile, FreshIndexWritesA170ByteFileWithMode0600) {
    Index ix = open();
    EXPECT_TRUE(ix.nodes().empty());
    EXPECT_EQ(ix.cursor, 0u);
    ASSERT_TRUE(ix.persist());
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // Of the 170 bytes, 45 are header, nonce and tag, which leaves 125 for the encoded empty
    // snapshot. A new field in the encoding changes this number.
    EXPECT_EQ(st.st_size, 170);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(temp()));
    EXPECT_FALSE(fs::exists(aside()));
}

TEST_F(IndexFile, StateSurvivesAReopenAndEachWriteTakesANewNonce) {
    Index ix = open();
    rows::NodeRow root;
    root.id = owner_id(0x31);
    root.wrapped_key = Bytes(72, 7);
    root.metadata.name = "Ridez";
    ix.put(root);
    rows::NodeRow child = root;
    child.id = owner_id(0x32);
    child.parent = root.id;
    ix.put(child);
    ix.cursor = 12;
    ix.recovery_stored = true;
    ix.checkpoint = rows::Checkpoint{9, {}};
    ix.note_author(root.id, owner_id(0x40));
    ix.set_meta("favorites", kovra_ridez_core::cbor::Value::uint(5));
    ix.pending = full(3).pending;
    ASSERT_TRUE(ix.persist());
    const Bytes first = slurp(path_);
    ASSERT_TRUE(ix.persist());
    const Bytes second = slurp(path_);
    // Bytes 5 to 28 hold the nonce. The state did not change between the two writes, so only a new
    // nonce for each write can make them differ.
    EXPECT_NE(Bytes(first.begin() + 5, first.begin() + 29),
              Bytes(second.begin() + 5, second.begin() + 29));

    Index back = open();
    EXPECT_EQ(back.nodes(), ix.nodes());
    EXPECT_EQ(back.child_ids(), ix.child_ids());
    EXPECT_EQ(back.cursor, 12u);
    EXPECT_TRUE(back.recovery_stored);
    EXPECT_EQ(back.checkpoint, ix.checkpoint);
    EXPECT_EQ(back.author(root.id), owner_id(0x40));
    EXPECT_EQ(back.meta(), ix.meta());
    EXPECT_EQ(back.pending, ix.pending);
    // One more than the pending change with number 41. Starting lower could give a new change a
    // number already in use.
    EXPECT_EQ(back.next_seq, 42u);
}

TEST_F(IndexFile, TheFileCountIsMadeAgainWhenTheIndexIsRead) {
    // A root with 200 folders of five files each; every tenth folder trashed.
    Index ix = open();
    const auto node = [](std::uint32_t n, std::optional<std::uint32_t> parent, bool folder,
                         bool trashed) {
        rows::NodeRow r;
        r.id = owner_id(0);
        // The number fills the first four bytes of an otherwise zero id, so distinct numbers give
        // distinct ids.
        std::memcpy(r.id.data(), &n, sizeof n);
        if (parent) {
            r.parent = owner_id(0);
            std::memcpy(r.parent->data(), &*parent, sizeof *parent);
        }
        r.folder = folder;
        r.trashed = trashed;
        r.wrapped_key = Bytes(72, 7);
        r.metadata.name = "n" + std::to_string(n);
        return r;
    };
    const rows::NodeRow root = node(1, std::nullopt, true, false);
    ix.put(root);
    for (std::uint32_t f = 0; f < 200; ++f) {
        // Folders are numbered 10, 20, 30 and so on, and their files take the next five numbers,
        // so no id meets another or the root's 1.
        const std::uint32_t folder = 10 + f * 10;
        ix.put(node(folder, 1, true, f % 10 == 0));
        for (std::uint32_t i = 1; i <= 5; ++i) ix.put(node(folder + i, folder, false, false));
    }
    // Of 200 folders 20 are trashed, and 180 * 5 = 900. The files in a trashed folder are not
    // marked themselves; they drop out of the count through their parent.
    ASSERT_EQ(ix.file_count(root.id), 900u);
    ASSERT_TRUE(ix.persist());
    Index back = open();
    EXPECT_EQ(back.file_count(root.id), 900u);
    // Putting a row with a known id replaces it. Folder 10 leaves the trash and its five files
    // count again, which shows that the reread index can also update its count and not just report
    // it.
    back.put(node(10, 1, true, false));  // out of the trash
    EXPECT_EQ(back.file_count(root.id), 905u);
}

TEST_F(IndexFile, MemoryIndexWritesNothing) {
    Index ix = Index::memory(owner_id(1), key_of(2));
    EXPECT_FALSE(ix.file());
    // Persisting succeeds although there is no file, so callers need no special case for a memory
    // index.
    EXPECT_TRUE(ix.persist());
    EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(IndexFile, OlderVersionsKeepAllButTheTree) {
    for (std::uint8_t version : {1, 2}) {
        spill(path_, sealed_file(version, encoded(full(version)), owner_id(1), key_of(2)));
        Index ix = open();
        const auto want = full(version);
        // The tree goes as a whole: nodes, child lists, deferred rows, the resync list and the
        // cursor, which falls from 77 to 0. Pending changes, authors, meta and the checkpoint
        // stay.
        EXPECT_TRUE(ix.nodes().empty() && ix.child_ids().empty() && ix.deferred().empty());
        EXPECT_FALSE(ix.resync());
        EXPECT_EQ(ix.cursor, 0u);
        EXPECT_EQ(ix.pending, want.pending);
        EXPECT_EQ(ix.next_seq, 42u);
        EXPECT_EQ(ix.author(owner_id(0x10)), owner_id(0x20));
        EXPECT_EQ(ix.signed_author(owner_id(0x10)), owner_id(0x21));
        EXPECT_EQ(ix.meta(), want.meta);
        EXPECT_EQ(ix.checkpoint, want.checkpoint);
        EXPECT_TRUE(ix.recovery_stored && ix.authors_seen);
        // An older version counts as readable, so its file is not moved aside.
        EXPECT_FALSE(fs::exists(aside()));
    }
    // The same snapshot in a version 3 file keeps its tree, which shows that the losses above come
    // from the version and not from the contents.
    spill(path_, sealed_file(3, encoded(full(3)), owner_id(1), key_of(2)));
    Index ix = open();
    EXPECT_EQ(ix.nodes().size(), 1u);
    EXPECT_EQ(ix.deferred().size(), 1u);
    EXPECT_EQ(ix.cursor, 77u);
}

TEST_F(IndexFile, UnreadableFilesAreSetAsideWithoutReplacingEarlierOnes) {
    const Bytes good = sealed_file(3, encoded(full(3)), owner_id(1), key_of(2));
    Bytes damaged = good;
    // Offset 40 lies in the ciphertext, which starts at 29, so the header still looks right and
    // only the tag reveals the change.
    damaged[40] ^= 0x01;
    Bytes wrong_magic = good;
    wrong_magic[3] ^= 0x20;
    struct Case {
        const char* name;
        Bytes file;
    };
    // The first two cases sit on either side of the 29-byte header: one cuts the nonce short, the
    // other has a full header but no tag. The last two carry a valid tag and fail only when the
    // decrypted contents are read.
    const Case cases[] = {
        {"28 bytes", Bytes(good.begin(), good.begin() + 28)},
        {"29 bytes", Bytes(good.begin(), good.begin() + 29)},
        {"wrong magic", wrong_magic},
        {"version 0", sealed_file(0, encoded(full(3)), owner_id(1), key_of(2))},
        {"version 4", sealed_file(4, encoded(full(3)), owner_id(1), key_of(2))},
        {"damaged", damaged},
        {"other owner", sealed_file(3, encoded(full(3)), owner_id(9), key_of(2))},
        {"other key", sealed_file(3, encoded(full(3)), owner_id(1), key_of(9))},
        {"format differs from version", sealed_file(3, encoded(full(2)), owner_id(1), key_of(2))},
        {"not CBOR", sealed_file(3, Bytes{0xff}, owner_id(1), key_of(2))},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each round puts a new bad file at the same path, so the copies of earlier rounds are
        // already there and the next free number must be found.
        spill(path_, c.file);
        Index ix = open();
        ++n;
        EXPECT_TRUE(ix.nodes().empty() && ix.pending.empty()) << c.name;
        EXPECT_EQ(ix.cursor, 0u) << c.name;
        EXPECT_FALSE(fs::exists(path_)) << c.name;
        EXPECT_EQ(slurp(aside(n)), c.file) << c.name;
        // The index still belongs to the original path, not to the file that was moved aside.
        EXPECT_EQ(ix.file(), path_) << c.name;
    }
    // After ten rounds the first copy still holds the first file, so no later one took its name.
    EXPECT_EQ(slurp(aside(1)), cases[0].file);
}

TEST_F(IndexFile, FileOver2GiBIsSetAside) {
    fs::create_directories(path_.parent_path());
    { std::ofstream(path_, std::ios::binary) << "x"; }
    // One byte more than 2 GiB. Resizing sets the length without writing the contents.
    fs::resize_file(path_, (std::uintmax_t{1} << 31) + 1);
    Index ix = open();
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(fs::exists(aside()));
}

TEST_F(IndexFile, UnreadableMetadataFailsTheOpen) {
    fs::create_directories(path_.parent_path());
    fs::create_symlink(path_.filename(), path_);  // a loop: stat fails with ELOOP
    auto ix = Index::open(path_, owner_id(1), key_of(2));
    ASSERT_FALSE(ix);
    EXPECT_EQ(ix.error(),
              i18n::tf("index.read",
                       {{"error", std::error_code(ELOOP, std::generic_category()).message()}}));
    // When the file's metadata cannot be read, nothing is known about its contents, so it stays
    // where it is and the caller gets the error.
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_FALSE(fs::exists(aside()));
}

TEST_F(IndexFile, FolderThatCannotBeMadeFailsTheOpen) {
    fs::create_directories(dir_);
    { std::ofstream(dir_ / "accounts") << "a file"; }
    auto ix = Index::open(path_, owner_id(1), key_of(2));
    ASSERT_FALSE(ix);
    // Formatting the text with an empty error leaves just the part before the system's message,
    // which varies. This works as long as the message comes last in the text.
    EXPECT_TRUE(ix.error().starts_with(std::string(i18n::tf("index.dir", {{"error", ""}}))));
}

TEST_F(IndexFile, FailedWriteLeavesThePreviousFile) {
    Index ix = open();
    ix.cursor = 5;
    ASSERT_TRUE(ix.persist());
    fs::create_directories(temp());  // the temporary file cannot be made
    ix.cursor = 6;
    auto written = ix.persist();
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with(i18n::tf("index.write_error", {{"error", ""}})));
    fs::remove_all(temp());
    // The reopened index has cursor 5 and not 6: the failed write did not touch the file already
    // in place.
    EXPECT_EQ(open().cursor, 5u);
}

namespace {

// Puts a node under the lock and gives the ticket of that state.
ridez_desktop::index::Ticket put_node(Guarded& g, std::uint8_t id) {
    // The lock is held from the put until the ticket is taken, so no other thread's change can
    // come between them. It is released on return, before the caller waits for a write.
    auto held = g.lock();
    rows::NodeRow row;
    row.id = owner_id(id);
    row.wrapped_key = Bytes(72, id);
    (*held)->put(row);
    return (*held)->ticket();
}

}  // namespace

TEST_F(IndexFile, GroupedWritesCarryTheChangeOfEveryWaiter) {
    Guarded g(open());
    std::vector<std::jthread> writers;
    std::atomic<int> failed = 0;
    for (std::uint8_t n = 1; n <= 12; ++n)
        writers.emplace_back([&, n] {
            const auto ticket = put_node(g, n);
            if (!ridez_desktop::index::write_grouped(g, ticket, "lock")) ++failed;
        });
    // Joins every writer before the count of failures is read and the file is reopened.
    writers.clear();
    EXPECT_EQ(failed, 0);
    Index back = open();
    EXPECT_EQ(back.nodes().size(), 12u);
    EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(IndexFile, FailedGroupedWriteReachesItsWaiterAndTheNextWriteTriesAgain) {
    Guarded g(open());
    fs::create_directories(temp());  // the temporary file cannot be made
    auto written = ridez_desktop::index::write_grouped(g, put_node(g, 1), "lock");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with(i18n::tf("index.write_error", {{"error", ""}})));
    EXPECT_FALSE(fs::exists(path_));
    fs::remove_all(temp());
    EXPECT_TRUE(ridez_desktop::index::write_grouped(g, put_node(g, 2), "lock"));
    // Two nodes, because the failed write left node 1 in memory and the next successful write
    // carries the whole state.
    EXPECT_EQ(open().nodes().size(), 2u);
}

TEST_F(IndexFile, GroupedWriteOfAMemoryIndexWritesNothing) {
    Guarded g(Index::memory(owner_id(1), key_of(2)));
    EXPECT_TRUE(ridez_desktop::index::write_grouped(g, put_node(g, 1), "lock"));
    EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(IndexFile, BehindWritesTheLastStateBeforeItEnds) {
    Guarded g(open());
    {
        // The inner block ends the writer before the file is read. Its destructor has to finish
        // the outstanding write, and g, declared outside, must still exist then.
        ridez_desktop::index::Behind behind(g, "lock");
        for (std::uint8_t n = 1; n <= 5; ++n) behind.soon(put_node(g, n));
    }
    EXPECT_EQ(open().nodes().size(), 5u);
    EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(IndexFile, TwoIndexesOverOneFileWriteInTurn) {
    // A second session of the account opens the file while the first one
    // still writes behind: both write it at once, each write whole.
    Index first = open();
    Index second = open();
    std::atomic<int> failed = 0;
    {
        // Each thread uses its own Index, so the file is all they share. Both threads are joined
        // at the end of the block, before the failures are checked.
        std::jthread a([&] {
            for (int i = 0; i < 200; ++i)
                if (!first.persist()) ++failed;
        });
        std::jthread b([&] {
            for (int i = 0; i < 200; ++i)
                if (!second.persist()) ++failed;
        });
    }
    EXPECT_EQ(failed, 0);
    EXPECT_NO_FATAL_FAILURE(open());
    EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(IndexFile, ReadFailureTextInBothLanguages) {
    using ridez_desktop::testing::in_language;
    EXPECT_EQ(in_language(i18n::Lang::English,
                          [] {
                              return i18n::tf("index.read", {{"error", "x"}});
                          }),
              "Could not read the index: x");
    EXPECT_EQ(in_language(i18n::Lang::Turkish,
                          [] {
                              return i18n::tf("index.read", {{"error", "x"}});
                          }),
              "Dizin okunamadı: x");
}

}  // namespace file_test_unit
