/*
 * Exercises the on-disk state of a folder pair: a sealed snapshot with the pair, its records and
 * the folder's identity, and a sealed journal of open uploads. Helpers build and open the same
 * files by hand with libsodium and a CBOR writer, so the store is checked against an independent
 * encoding and not against itself. The tests write through a store, reopen the folder with a
 * second one and compare, or plant a crafted file and watch how it opens. Much depends on order: a
 * closed upload may leave the journal only once the snapshot holding its record is written. Failed
 * reads, failed writes and clean-up of files are covered as well.
 */
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "cbor.hpp"
#include "i18n/i18n.hpp"
#include "sealed/sealed.hpp"
#include "syncfolder/store.hpp"
#include "syncfolder/store_cbor.hpp"

namespace store_files_test_unit {

namespace fs = std::filesystem;
namespace core = kovra_ridez_core;
namespace i18n = ridez_desktop::i18n;
namespace sealed = ridez_desktop::sealed;
using core::Bytes;
using core::ByteView;
using core::Id;
using core::Key;
using ridez_desktop::syncfolder::FileStore;
using ridez_desktop::syncfolder::OpenUpload;
using ridez_desktop::syncfolder::Pair;
using ridez_desktop::syncfolder::Provider;
using ridez_desktop::syncfolder::Record;
using ridez_desktop::syncfolder::RootId;
using Writer = core::cbor::Writer;

namespace {

// Fills the whole id with one byte, so different arguments give different ids and a mismatch is
// easy to spot in test output.
Id id_of(std::uint8_t b) {
    Id id{};
    id.fill(b);
    return id;
}

Key key_of(std::uint8_t b) {
    return Key(Bytes(32, b));
}

// The same account and key are used for the hand-made files and for the stores the fixture opens;
// a file sealed with others would not decrypt.
const Id account = id_of(0xA1);
const Key key = key_of(7);

// Gives an empty result for a missing file, so comparing with non-empty bytes also proves that the
// file exists.
Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file but does not make the folder, so a test that plants files before
// opening a store has to create the folder first.
void spill(const fs::path& p, ByteView b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The file layout written out independently of the store: "QELS", a version
// byte, a nonce, then the body sealed by libsodium.
Bytes seal_file(ByteView plain, std::string_view label, const Id& for_account = account,
                std::uint8_t version = 1) {
    // Label and account are authenticated but not stored in the file. Changing either on one side
    // makes decryption fail, which is what ties a file to its purpose and its account.
    Bytes ad(label.begin(), label.end());
    ad.insert(ad.end(), for_account.begin(), for_account.end());
    Bytes out = {'Q', 'E', 'L', 'S', version};
    Bytes nonce(24);
    // A fixed pattern, 0, 7, 14 up to 161, so a hand-made file has the same bytes on every run.
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i * 7);
    out.insert(out.end(), nonce.begin(), nonce.end());
    // The 16 extra bytes hold the authentication tag that libsodium appends to the ciphertext.
    Bytes body(plain.size() + 16);
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(body.data(), &len, plain.data(), plain.size(),
                                               ad.data(), ad.size(), nullptr, nonce.data(),
                                               key.data());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Undoes `seal_file`: the nonce starts at byte 5 and the body at 29, which is 5 header bytes plus
// 24 of nonce. The file must have at least 45 bytes, or the size of the output would wrap around.
// A failed decryption gives empty bytes, which match no expected CBOR here.
Bytes open_file(const Bytes& file, std::string_view label) {
    Bytes ad(label.begin(), label.end());
    ad.insert(ad.end(), account.begin(), account.end());
    Bytes out(file.size() - 29 - 16);
    unsigned long long len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, file.data() + 29,
                                                   file.size() - 29, ad.data(), ad.size(),
                                                   file.data() + 5, key.data()) != 0)
        return {};
    return out;
}

// Hand-written CBOR: a map whose entries the caller writes.
Bytes cbor(std::size_t entries, const std::function<void(Writer&)>& body) {
    // The count is written before the body runs, so it has to equal the number of key and value
    // pairs the body adds. Callers can thus also write maps that lack a field or repeat one.
    Bytes out;
    Writer w(out);
    w.map(entries);
    body(w);
    return out;
}

// Writes six entries without the map header, so the caller has to open a map of six first. The
// values mirror `full_pair`, and the order is the one the store is expected to write.
void pair_entries(Writer& w) {
    w.text("local").text("/home/ayşe/kovra Ridez");
    w.text("ridez").byte_array(id_of(2));
    w.text("paused").boolean(true);
    w.text("ask").boolean(true);
    w.text("cloud").text("onedrive");
    w.text("release_local").boolean(true);
}

// Eight entries that mirror `full_record`, again without a header. A test can open a larger map
// and append to them, as the birth time and the repeated field do.
void record_entries(Writer& w) {
    w.text("node").byte_array(id_of(3));
    w.text("key").text("a/b.txt");
    w.text("folder").boolean(false);
    w.text("version").byte_array(id_of(4));
    w.text("size").uint(5);
    w.text("mtime_ms").integer(-1500);
    w.text("inode").uint(77);
    w.text("sha256").byte_array(Bytes(32, 0x5A));
}

Pair full_pair() {
    return Pair{"/home/ayşe/kovra Ridez", id_of(2), true, true, Provider::Onedrive, true};
}

// The last field, the birth time, stays empty, which is why the matching CBOR has eight entries
// and not nine.
Record full_record() {
    ridez_desktop::syncfolder::Digest digest{};
    digest.fill(0x5A);
    return Record{id_of(3), "a/b.txt", false, id_of(4), 5, -1500, 77, digest, std::nullopt};
}

// The argument sets the upload name and the version id; the remaining fields are the same for
// every call. `state_of(9)` gives "up-9" with version `id_of(9)`, the id that later calls for
// progress and closing use to find the entry.
ridez_desktop::upload::Resumable state_of(std::uint8_t version, std::string name = "x.bin") {
    ridez_desktop::upload::Resumable s;
    s.upload = "up-" + std::to_string(version);
    s.node = id_of(0x30);
    s.version = id_of(version);
    s.parent = id_of(0x31);
    s.name = std::move(name);
    s.size = 9;
    s.node_key = key_of(0x32);
    s.content_key = key_of(0x33);
    s.plan = Bytes(40, 0x34);
    return s;
}

// Gives each test a folder of its own and English texts. The folder is only cleared, not created,
// because making it is part of what opening a store does.
class SyncStoreFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep parallel runs and different tests out of each
        // other's files.
        dir_ = fs::temp_directory_path() /
               ("sync-store-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // Some tests compare error messages with literal English text, so the language must not
        // depend on the machine.
        i18n::set(i18n::Lang::English);
    }
    void TearDown() override {
        i18n::set(saved_);
        fs::remove_all(dir_);
    }

    // Can be called while another store on the same files is still alive; tests use this to see
    // what a fresh start would find on disk.
    FileStore open(std::string_view base = "sync") {
        auto store = FileStore::open_named(dir_, base, account, key);
        EXPECT_TRUE(store) << (store ? "" : store.error());
        return std::move(*store);
    }

    // A sorted set, so the order in which the file system lists entries does not matter. The
    // folder must exist, or the iterator throws.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename());
        return out;
    }

    fs::path dir_;
    // Read while the fixture is constructed, before `SetUp` changes the language, so `TearDown`
    // can put the earlier one back.
    i18n::Lang saved_ = i18n::current();
};

TEST_F(SyncStoreFiles, FileNamesFollowThePairId) {
    // The id "main" maps to the bare name; other ids are appended after a dash. The journal's name
    // then adds "-journal" before the extension.
    EXPECT_EQ(FileStore::base_name("main"), "sync");
    EXPECT_EQ(FileStore::base_name("0a1b2c3d"), "sync-0a1b2c3d");
    for (std::string id : {"main", "0a1b2c3d"}) {
        FileStore store = open(FileStore::base_name(id));
        store.set_pair(full_pair());
        ASSERT_TRUE(store.save());
        // The journal is a separate file that appears with the first saved upload, so both calls
        // are needed to see all four names.
        ASSERT_TRUE(store.upload_saved("a", state_of(9)));
    }
    EXPECT_EQ(names(), (std::set<std::string>{"sync.qel", "sync-journal.qel", "sync-0a1b2c3d.qel",
                                              "sync-0a1b2c3d-journal.qel"}));
    EXPECT_TRUE(FileStore::first_exists(dir_));
    fs::remove(dir_ / "sync.qel");
    // The main journal and the other pair's files are still there, so the answer rests on
    // `sync.qel` alone.
    EXPECT_FALSE(FileStore::first_exists(dir_));
}

// The snapshot and the journal byte for byte: the layout, the label and
// account as associated data, and the CBOR in its fixed key order.
TEST_F(SyncStoreFiles, FilesAreSealedAndEncodedByteForByte) {
    FileStore store = open();
    store.set_pair(full_pair());
    store.put(full_record());
    ASSERT_TRUE(store.save());
    const Bytes snapshot = slurp(dir_ / "sync.qel");
    // Guards the slices and the size arithmetic in `open_file`: 5 + 24 + 16 makes 45 bytes around
    // an empty body.
    ASSERT_GE(snapshot.size(), 45u);
    EXPECT_EQ(Bytes(snapshot.begin(), snapshot.begin() + 5), (Bytes{'Q', 'E', 'L', 'S', 1}));
    // Three entries: without a known folder identity, "root" is left out and not written as null.
    const Bytes expected = cbor(3, [](Writer& w) {
        w.text("format").uint(1);
        w.text("pair").map(6);
        pair_entries(w);
        w.text("records").array(1).map(8);
        record_entries(w);
    });
    EXPECT_EQ(open_file(snapshot, "kovra-ridez sync v1"), expected);
    // Nothing else is stored: header and nonce take 29 bytes, the tag 16, and encryption does not
    // change the length of the body.
    EXPECT_EQ(snapshot.size(), 29 + expected.size() + 16);

    const auto state = state_of(9);
    ASSERT_TRUE(store.upload_saved("a/b.txt", state));
    const Bytes journal = slurp(dir_ / "sync-journal.qel");
    EXPECT_EQ(Bytes(journal.begin(), journal.begin() + 5), (Bytes{'Q', 'E', 'L', 'S', 1}));
    // The upload's own encoding is embedded as it is, as a nested CBOR value and not as a byte
    // string.
    const auto resumable = state.to_bytes();
    const Bytes expected_journal = cbor(2, [&](Writer& w) {
        w.text("format").uint(1);
        w.text("uploads").array(1).map(2);
        w.text("key").text("a/b.txt");
        w.text("upload").encoded(resumable);
    });
    EXPECT_EQ(open_file(journal, "kovra-ridez sync-journal v1"), expected_journal);

    // A fresh nonce for every write; no temporary left behind.
    store.put(full_record());
    ASSERT_TRUE(store.save());
    const Bytes rewritten = slurp(dir_ / "sync.qel");
    // Bytes 5 to 28 are the nonce. Reusing one under the same key would break the protection of
    // XChaCha20-Poly1305, so it has to change even when the content does not.
    EXPECT_NE(Bytes(snapshot.begin() + 5, snapshot.begin() + 29),
              Bytes(rewritten.begin() + 5, rewritten.begin() + 29));
    EXPECT_EQ(names(), (std::set<std::string>{"sync.qel", "sync-journal.qel"}));

    // The folder the records were synced with, once known, after them.
    store.set_root({0x70c85669cfd6b54eULL, 247066, std::nullopt});
    ASSERT_TRUE(store.save());
    // The outer map grows from three entries to four, and the identity comes last, so the part
    // before it keeps the layout of a snapshot without one.
    EXPECT_EQ(open_file(slurp(dir_ / "sync.qel"), "kovra-ridez sync v1"), cbor(4, [](Writer& w) {
                  w.text("format").uint(1);
                  w.text("pair").map(6);
                  pair_entries(w);
                  w.text("records").array(1).map(8);
                  record_entries(w);
                  w.text("root").map(2);
                  w.text("fs").uint(0x70c85669cfd6b54eULL);
                  w.text("inode").uint(247066);
              }));

    // Birth times, once known, after the other fields of each.
    Record born = full_record();
    born.born = 1'700'000'000'123'456'789LL;
    store.put(born);
    store.set_root({0x70c85669cfd6b54eULL, 247066, -1'000'000'007LL});
    ASSERT_TRUE(store.save());
    // The record now has nine entries and the root three. The root's birth time is negative, so
    // both must be written as signed integers.
    EXPECT_EQ(open_file(slurp(dir_ / "sync.qel"), "kovra-ridez sync v1"), cbor(4, [](Writer& w) {
                  w.text("format").uint(1);
                  w.text("pair").map(6);
                  pair_entries(w);
                  w.text("records").array(1).map(9);
                  record_entries(w);
                  w.text("born").integer(1'700'000'000'123'456'789LL);
                  w.text("root").map(3);
                  w.text("fs").uint(0x70c85669cfd6b54eULL);
                  w.text("inode").uint(247066);
                  w.text("born").integer(-1'000'000'007LL);
              }));
    FileStore reread = open();
    EXPECT_EQ(reread.records(), std::vector<Record>{born});
    EXPECT_EQ(reread.root(), (RootId{0x70c85669cfd6b54eULL, 247066, -1'000'000'007LL}));

    // An absent pair and absent optional fields are written as null.
    FileStore bare = open("sync-bare");
    // A folder record has no version, inode or hash. These are written as null, whereas the
    // missing birth time is left out, which keeps the map at eight entries.
    Record r{id_of(8), "d", true, std::nullopt, 0, 0, std::nullopt, std::nullopt, std::nullopt};
    bare.put(r);
    bare.set_pair(std::nullopt);
    // Put again after the pair changed, so the record is in the snapshot whether or not `set_pair`
    // keeps the records it finds.
    bare.put(r);
    ASSERT_TRUE(bare.save());
    EXPECT_EQ(open_file(slurp(dir_ / "sync-bare.qel"), "kovra-ridez sync v1"),
              cbor(3, [](Writer& w) {
                  w.text("format").uint(1);
                  w.text("pair").null();
                  w.text("records").array(1).map(8);
                  w.text("node").byte_array(id_of(8));
                  w.text("key").text("d");
                  w.text("folder").boolean(true);
                  w.text("version").null();
                  w.text("size").uint(0);
                  w.text("mtime_ms").integer(0);
                  w.text("inode").null();
                  w.text("sha256").null();
              }));
}

TEST_F(SyncStoreFiles, ReopenedStoreHoldsWhatWasWritten) {
    {
        // The inner scope ends this store before the files are opened again, so what follows can
        // come from disk alone.
        FileStore store = open("sync-0a1b2c3d");
        store.set_pair(full_pair());
        store.put(full_record());
        store.put({id_of(5), "a", true, std::nullopt, 0, 0, std::nullopt, std::nullopt});
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(store.upload_saved("a/b.txt", state_of(9)));
        ASSERT_TRUE(store.upload_saved("c", state_of(10)));
        // Finds the entry by its version id, here the one saved under "a/b.txt". The journal is
        // written at once, without a call to `save`.
        ASSERT_TRUE(store.upload_progress(id_of(9), Bytes{1, 2, 3}));
        // The largest 64-bit value, which would be lost if the number passed through a signed
        // type.
        store.set_root({0xFFFF'FFFF'FFFF'FFFFULL, 2, std::nullopt});
        ASSERT_TRUE(store.save());
    }
    FileStore again = open("sync-0a1b2c3d");
    // Loading fills the store through records and a pair, yet must not leave it looking changed,
    // or an unneeded write would follow.
    EXPECT_FALSE(again.dirty());
    EXPECT_EQ(again.pair(), full_pair());
    EXPECT_EQ(again.root(), (RootId{0xFFFF'FFFF'FFFF'FFFFULL, 2, std::nullopt}));
    EXPECT_EQ(again.at("a/b.txt"), full_record());
    EXPECT_EQ(again.get(id_of(5))->key, "a");
    EXPECT_EQ(again.records().size(), 2u);
    auto state = state_of(9);
    state.progress = Bytes{1, 2, 3};
    EXPECT_EQ(again.uploads(), (std::vector<OpenUpload>{{"a/b.txt", state}, {"c", state_of(10)}}));
}

enum class Outcome {
    opens,      // read as the row says
    set_aside,  // moved to ".qel.unreadable"; the store starts empty
};

// One planted file and what opening it must lead to. `check` runs for both outcomes; rows that are
// set aside leave it at the default, since the loop checks the empty store for them.
struct SnapshotCase {
    const char* name;
    std::function<Bytes()> file;
    Outcome outcome;
    std::function<void(const FileStore&)> check = [](const FileStore&) {};
};

// `pair` and `record` each write one complete value, including a map header, so a row can replace
// either with a damaged or shorter one while the rest stays valid. The file always claims exactly
// one record.
Bytes snapshot_with(std::function<void(Writer&)> pair, std::function<void(Writer&)> record,
                    std::uint64_t format = 1) {
    return seal_file(cbor(3,
                          [&](Writer& w) {
                              w.text("format").uint(format);
                              w.text("pair");
                              pair(w);
                              w.text("records").array(1);
                              record(w);
                          }),
                     "kovra-ridez sync v1");
}

// A whole snapshot with "root" written by `root`.
Bytes snapshot_with_root(std::function<void(Writer&)> root) {
    return seal_file(cbor(4,
                          [&](Writer& w) {
                              w.text("format").uint(1);
                              w.text("pair").map(6);
                              pair_entries(w);
                              w.text("records").array(1).map(8);
                              record_entries(w);
                              w.text("root");
                              root(w);
                          }),
                     "kovra-ridez sync v1");
}

// Adds the map header that `pair_entries` leaves out, to make the complete value `snapshot_with`
// asks for.
void whole_pair(Writer& w) {
    w.map(6);
    pair_entries(w);
}
void whole_record(Writer& w) {
    w.map(8);
    record_entries(w);
}

TEST_F(SyncStoreFiles, SnapshotEdgeCases) {
    // The rows go from the folder's identity to the sealed envelope, then to the fields inside. In
    // general, a missing optional field reads as empty, but a wrong type or a missing required
    // field rejects the whole snapshot, not just the part concerned.
    const SnapshotCase cases[] = {
        {"whole, as written before the folder's identity was kept",
         [] { return snapshot_with(whole_pair, whole_record); }, Outcome::opens,
         [](const FileStore& s) {
             EXPECT_EQ(s.pair(), full_pair());
             EXPECT_EQ(s.records(), std::vector<Record>{full_record()});
             EXPECT_FALSE(s.root());
         }},
        {"with the folder's identity",
         [] {
             return snapshot_with_root([](Writer& w) {
                 w.map(2);
                 w.text("fs").uint(9);
                 w.text("inode").uint(10);
             });
         },
         Outcome::opens,
         [](const FileStore& s) {
             EXPECT_EQ(s.records(), std::vector<Record>{full_record()});
             EXPECT_EQ(s.root(), (RootId{9, 10, std::nullopt}));
         }},
        {"with the folder's identity and its birth time",
         [] {
             return snapshot_with_root([](Writer& w) {
                 w.map(3);
                 w.text("fs").uint(9);
                 w.text("inode").uint(10);
                 w.text("born").integer(-11);
             });
         },
         Outcome::opens,
         [](const FileStore& s) {
             EXPECT_EQ(s.root(), (RootId{9, 10, -11}));
         }},
        {"the folder's birth time as a text",
         [] {
             // Even this optional field is checked for its type: text in its place sets the whole
             // file aside instead of reading as absent.
             return snapshot_with_root([](Writer& w) {
                 w.map(3);
                 w.text("fs").uint(9);
                 w.text("inode").uint(10);
                 w.text("born").text("-11");
             });
         },
         Outcome::set_aside},
        {"the folder's identity null",
         [] { return snapshot_with_root([](Writer& w) { w.null(); }); }, Outcome::opens,
         [](const FileStore& s) {
             // A null identity means the same as none at all, and the records are kept.
             EXPECT_EQ(s.records(), std::vector<Record>{full_record()});
             EXPECT_FALSE(s.root());
         }},
        {"the folder's identity without its inode",
         [] {
             return snapshot_with_root([](Writer& w) {
                 // Once the identity is present, both its parts are required.
                 w.map(1);
                 w.text("fs").uint(9);
             });
         },
         Outcome::set_aside},
        {"the folder's identity as a text",
         [] { return snapshot_with_root([](Writer& w) { w.text("9:10"); }); }, Outcome::set_aside},
        {"28 bytes",
         [] {
             Bytes b = snapshot_with(whole_pair, whole_record);
             // One byte short of the 29 that header and nonce take, so there is no body to
             // decrypt.
             b.resize(28);
             return b;
         },
         Outcome::set_aside},
        {"header and tag only", [] { return Bytes(seal_file({}, "kovra-ridez sync v1")); },
         Outcome::set_aside},
        {"version 2",
         [] {
             Bytes b = snapshot_with(whole_pair, whole_record);
             // The version byte is not part of the associated data, so the seal still matches.
             // What rejects the file is the check of the byte itself, and the same goes for the
             // magic in the next row.
             b[4] = 2;
             return b;
         },
         Outcome::set_aside},
        {"other magic",
         [] {
             Bytes b = snapshot_with(whole_pair, whole_record);
             b[3] = 'L';
             return b;
         },
         Outcome::set_aside},
        {"flipped byte",
         [] {
             Bytes b = snapshot_with(whole_pair, whole_record);
             // Byte 40 lies in the sealed body, which starts at 29, so the tag no longer matches.
             b[40] ^= 1;
             return b;
         },
         Outcome::set_aside},
        {"another account",
         [] {
             // The key is the right one and the content is valid; only the account in the
             // associated data differs, 0xA2 instead of 0xA1.
             return seal_file(cbor(3,
                                   [](Writer& w) {
                                       w.text("format").uint(1);
                                       w.text("pair").null();
                                       w.text("records").array(0);
                                   }),
                              "kovra-ridez sync v1", id_of(0xA2));
         },
         Outcome::set_aside},
        {"journal's label",
         [] {
             // A journal put in the snapshot's place must not open, although key and account match
             // and the content would be a valid snapshot.
             return seal_file(cbor(3,
                                   [](Writer& w) {
                                       w.text("format").uint(1);
                                       w.text("pair").null();
                                       w.text("records").array(0);
                                   }),
                              "kovra-ridez sync-journal v1");
         },
         Outcome::set_aside},
        {"format 2", [] { return snapshot_with(whole_pair, whole_record, 2); }, Outcome::set_aside},
        {"format missing",
         [] {
             // The format number is required; its absence is not taken as format 1.
             return seal_file(cbor(2,
                                   [](Writer& w) {
                                       w.text("pair").null();
                                       w.text("records").array(0);
                                   }),
                              "kovra-ridez sync v1");
         },
         Outcome::set_aside},
        {"no pair",
         [] {
             // A missing pair reads like a null one, and the records still load. The next row
             // shows that "records" has no such default.
             return seal_file(cbor(2,
                                   [](Writer& w) {
                                       w.text("format").uint(1);
                                       w.text("records").array(1);
                                       whole_record(w);
                                   }),
                              "kovra-ridez sync v1");
         },
         Outcome::opens,
         [](const FileStore& s) {
             EXPECT_FALSE(s.pair());
             EXPECT_EQ(s.records().size(), 1u);
         }},
        {"no records",
         [] {
             return seal_file(cbor(2,
                                   [](Writer& w) {
                                       w.text("format").uint(1);
                                       w.text("pair");
                                       whole_pair(w);
                                   }),
                              "kovra-ridez sync v1");
         },
         Outcome::set_aside},
        {"pair without paused",
         [] {
             return snapshot_with(
                 [](Writer& w) {
                     // Of the pair's fields, "paused" is required while "ask", "cloud" and
                     // "release_local" are not, as the next row shows.
                     w.map(2);
                     w.text("local").text("/x");
                     w.text("ridez").byte_array(id_of(2));
                 },
                 whole_record);
         },
         Outcome::set_aside},
        {"pair without ask, cloud and release_local",
         [] {
             return snapshot_with(
                 [](Writer& w) {
                     w.map(3);
                     w.text("local").text("/x");
                     w.text("ridez").byte_array(id_of(2));
                     w.text("paused").boolean(false);
                 },
                 whole_record);
         },
         Outcome::opens,
         [](const FileStore& s) {
             // The absent flags read as false and the absent provider as none.
             EXPECT_EQ(s.pair(), (Pair{"/x", id_of(2), false, false, std::nullopt, false}));
         }},
        {"cloud of another provider",
         [] {
             return snapshot_with(
                 [](Writer& w) {
                     w.map(4);
                     w.text("local").text("/x");
                     w.text("ridez").byte_array(id_of(2));
                     w.text("paused").boolean(false);
                     // An unknown provider is not read as "no provider": the whole snapshot is
                     // refused.
                     w.text("cloud").text("dropbox");
                 },
                 whole_record);
         },
         Outcome::set_aside},
        {"record without size",
         [] {
             return snapshot_with(whole_pair, [](Writer& w) {
                 w.map(4);
                 w.text("node").byte_array(id_of(3));
                 w.text("key").text("k");
                 w.text("folder").boolean(false);
                 w.text("mtime_ms").integer(1);
             });
         },
         Outcome::set_aside},
        {"record without version, inode and sha256",
         [] {
             return snapshot_with(whole_pair, [](Writer& w) {
                 w.map(5);
                 w.text("node").byte_array(id_of(3));
                 w.text("key").text("k");
                 w.text("folder").boolean(false);
                 w.text("size").uint(0);
                 w.text("mtime_ms").integer(1);
             });
         },
         Outcome::opens,
         [](const FileStore& s) {
             // Absent fields read as empty, just as if they had been written as null.
             EXPECT_EQ(s.at("k"), (Record{id_of(3), "k", false, std::nullopt, 0, 1, std::nullopt,
                                          std::nullopt, std::nullopt}));
         }},
        {"field given twice",
         [] {
             return snapshot_with(whole_pair, [](Writer& w) {
                 // Nine entries, with "size" given first as 5 and then as 6. Neither value wins;
                 // the file is refused.
                 w.map(9);
                 record_entries(w);
                 w.text("size").uint(6);
             });
         },
         Outcome::set_aside},
        {"keys as byte strings, unknown keys skipped",
         [] {
             return seal_file(cbor(4,
                                   [](Writer& w) {
                                       // The reader takes a key as text or as a byte string, and
                                       // steps over an unknown key together with its value.
                                       w.bytes(core::view("format")).uint(1);
                                       w.text("later").text("ignored");
                                       w.bytes(core::view("pair")).null();
                                       w.text("records").array(0);
                                   }),
                              "kovra-ridez sync v1");
         },
         Outcome::opens,
         [](const FileStore& s) {
             EXPECT_FALSE(s.pair());
             EXPECT_TRUE(s.records().empty());
         }},
        {"id as a byte string",
         [] {
             return snapshot_with(whole_pair, [](Writer& w) {
                 w.map(5);
                 // Values are stricter than keys. The store writes ids with `byte_array`, and the
                 // same bytes written as a CBOR byte string are refused.
                 w.text("node").bytes(id_of(3));
                 w.text("key").text("k");
                 w.text("folder").boolean(false);
                 w.text("size").uint(0);
                 w.text("mtime_ms").integer(1);
             });
         },
         Outcome::set_aside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each row, since a copy set aside by an earlier row would make the
        // next one get a numbered name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const Bytes file = c.file();
        spill(dir_ / "sync.qel", file);
        FileStore store = open();
        // Holds for both outcomes: even a store that starts empty after setting a file aside has
        // nothing to save yet.
        EXPECT_FALSE(store.dirty());
        c.check(store);
        if (c.outcome == Outcome::set_aside) {
            EXPECT_FALSE(store.pair());
            EXPECT_TRUE(store.records().empty());
            EXPECT_FALSE(fs::exists(dir_ / "sync.qel"));
            // The bytes are moved unchanged, so the content is still there to look into.
            EXPECT_EQ(slurp(dir_ / "sync.qel.unreadable"), file);
        } else {
            // Opening does not rewrite a readable snapshot, not even one with fewer fields than
            // the store itself would write.
            EXPECT_EQ(slurp(dir_ / "sync.qel"), file);
            EXPECT_FALSE(fs::exists(dir_ / "sync.qel.unreadable"));
        }
    }
}

// A later record of the same node wins; a key stays with the first record
// stored under it, as `put` has it.
TEST_F(SyncStoreFiles, SnapshotRecordsAreStoredInFileOrder) {
    fs::create_directories(dir_);
    // The size serves as a marker that tells which of the entries ended up in the store.
    auto entry = [](Writer& w, std::uint8_t node, std::string_view key, std::uint64_t size) {
        w.map(5);
        w.text("node").byte_array(id_of(node));
        w.text("key").text(key);
        w.text("folder").boolean(false);
        w.text("size").uint(size);
        w.text("mtime_ms").integer(0);
    };
    spill(dir_ / "sync.qel", seal_file(cbor(3,
                                            [&](Writer& w) {
                                                w.text("format").uint(1);
                                                w.text("pair").null();
                                                w.text("records").array(3);
                                                entry(w, 1, "a", 1);
                                                entry(w, 1, "b", 2);
                                                entry(w, 2, "b", 3);
                                            }),
                                       "kovra-ridez sync v1"));
    FileStore store = open();
    EXPECT_EQ(store.records().size(), 2u);
    // Node 1 comes first as "a" with size 1 and then as "b" with size 2, so the later one replaces
    // it and "a" is free again.
    EXPECT_EQ(store.get(id_of(1))->size, 2u);
    EXPECT_FALSE(store.at("a"));
    // Node 2 also claims "b". It is stored and can be found by its id, but looking up the key
    // still gives node 1.
    EXPECT_EQ(store.at("b")->node, id_of(1));
    EXPECT_EQ(store.get(id_of(2))->key, "b");
    EXPECT_FALSE(store.dirty());
}

TEST_F(SyncStoreFiles, JournalEdgeCases) {
    const Bytes uploads = cbor(2, [](Writer& w) {
        // Format 2 would set a snapshot aside, but a journal with that number is still loaded.
        w.text("format").uint(2);
        w.text("uploads").array(1).map(2);
        w.text("key").text("k");
        w.text("upload").value(state_of(9).to_cbor());
    });
    struct Case {
        const char* name;
        Bytes file;
        bool loaded;
    };
    Bytes flipped = seal_file(uploads, "kovra-ridez sync-journal v1");
    // The last byte belongs to the authentication tag, so the content itself is intact and still
    // must not be used.
    flipped.back() ^= 1;
    const Case cases[] = {
        {"format 2 is loaded", seal_file(uploads, "kovra-ridez sync-journal v1"), true},
        {"damaged", flipped, false},
        {"snapshot's label", seal_file(uploads, "kovra-ridez sync v1"), false},
        {"entry without upload",
         seal_file(cbor(2,
                        [](Writer& w) {
                            w.text("format").uint(1);
                            // The entry has a key but no upload. The journal then counts as empty
                            // as a whole.
                            w.text("uploads").array(1).map(1);
                            w.text("key").text("k");
                        }),
                   "kovra-ridez sync-journal v1"),
         false},
        {"no uploads",
         seal_file(cbor(1, [](Writer& w) { w.text("format").uint(1); }),
                   "kovra-ridez sync-journal v1"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        spill(dir_ / "sync-journal.qel", c.file);
        FileStore store = open();
        if (c.loaded) {
            EXPECT_EQ(store.uploads(), (std::vector<OpenUpload>{{"k", state_of(9)}}));
        } else {
            EXPECT_TRUE(store.uploads().empty());
        }
        // A journal is never set aside: it stays until the next journal write.
        EXPECT_EQ(slurp(dir_ / "sync-journal.qel"), c.file);
        // Also shows that opening writes no snapshot of its own.
        EXPECT_EQ(names(), std::set<std::string>{"sync-journal.qel"});
    }
}

// Only a missing file is an empty store. One that cannot be looked up or
// read fails the opening, and nothing is moved: a passing I/O failure must
// not cost the pair its records. (A folder in the file's place gives a real
// read error even to root.)
TEST_F(SyncStoreFiles, FileThatCannotBeReadFailsTheOpeningAndStays) {
    const Bytes damaged = Bytes(40, 'x');
    for (std::string_view blocked : {"sync.qel", "sync-journal.qel"}) {
        SCOPED_TRACE(blocked);
        fs::remove_all(dir_);
        // Puts a folder where the file should be, so reading fails although the name exists.
        fs::create_directories(dir_ / blocked);
        // The other file is damaged, so it would be set aside if the
        // opening went on.
        if (blocked != "sync.qel") spill(dir_ / "sync.qel", damaged);
        const auto before = names();
        auto store = FileStore::open_named(dir_, "sync", account, key);
        ASSERT_FALSE(store);
        // The message is built from the same translation key and the system's text for that error,
        // so the test does not rely on the exact wording of either.
        EXPECT_EQ(store.error(),
                  i18n::tf("sync.state_open",
                           {{"error", std::make_error_code(std::errc::is_a_directory).message()}}));
        // The damaged snapshot is still under its own name, so the failed journal read stopped the
        // opening before anything was set aside.
        EXPECT_EQ(names(), before);
        if (blocked != "sync.qel") {
            EXPECT_EQ(slurp(dir_ / "sync.qel"), damaged);
        }
    }
    // A folder that cannot be made.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    spill(dir_ / "file", Bytes{1});
    // A regular file stands where a parent folder is needed, so the path below it cannot be
    // created. Just the start of the message is compared, because the rest comes from the system.
    auto store = FileStore::open_named(dir_ / "file" / "account", "sync", account, key);
    ASSERT_FALSE(store);
    EXPECT_TRUE(store.error().starts_with("Could not open the sync state: ")) << store.error();
}

TEST_F(SyncStoreFiles, MissingFilesOpenEmptyAndMakeTheFolder) {
    // Neither level exists, so opening has to create the whole chain of folders.
    const fs::path folder = dir_ / "accounts" / "a";
    auto store = FileStore::open_named(folder, "sync", account, key);
    ASSERT_TRUE(store);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(store->pair());
    EXPECT_TRUE(store->records().empty());
    EXPECT_TRUE(store->uploads().empty());
    EXPECT_FALSE(store->dirty());
    // Opening makes the folder but no files; the first file comes with the first write.
    EXPECT_TRUE(fs::is_empty(folder));
}

// An unreadable snapshot set aside earlier is kept: a second one is
// numbered next to it.
TEST_F(SyncStoreFiles, EarlierCopySetAsideIsKept) {
    fs::create_directories(dir_);
    // Thirty equal bytes are longer than header and nonce but lack the magic, so the file is set
    // aside. The two rounds use different bytes to tell the copies apart.
    spill(dir_ / "sync.qel", Bytes(30, 1));
    (void)open();
    spill(dir_ / "sync.qel", Bytes(30, 2));
    (void)open();
    EXPECT_EQ(slurp(dir_ / "sync.qel.unreadable"), Bytes(30, 1));
    // The first copy keeps the plain name, and numbering starts at 2.
    EXPECT_EQ(slurp(dir_ / "sync.qel.unreadable.2"), Bytes(30, 2));
}

TEST_F(SyncStoreFiles, FailedWriteKeepsTheOldSnapshotAndTriesAgain) {
    FileStore store = open();
    store.set_pair(full_pair());
    ASSERT_TRUE(store.save());
    const Bytes old = slurp(dir_ / "sync.qel");

    store.put(full_record());
    // Snapshots are first written under the ".new" name. A folder in that place makes the write
    // fail before the real file is touched.
    fs::create_directories(dir_ / "sync.qel.new");
    auto failed = store.save();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              i18n::tf("sync.state_write_error",
                       {{"error", std::make_error_code(std::errc::is_a_directory).message()}}));
    // The change is still marked as unsaved, so a later `save` tries it again without a new `put`.
    EXPECT_TRUE(store.dirty());
    EXPECT_EQ(slurp(dir_ / "sync.qel"), old);
    EXPECT_TRUE(store.get(full_record().node));

    // A temporary left behind by an earlier failure is replaced.
    fs::remove(dir_ / "sync.qel.new");
    // This time the leftover is an ordinary file, as an interrupted write might leave, and it must
    // not block the next save.
    spill(dir_ / "sync.qel.new", Bytes(3, 9));
    ASSERT_TRUE(store.save());
    EXPECT_FALSE(store.dirty());
    EXPECT_EQ(names(), std::set<std::string>{"sync.qel"});
    EXPECT_EQ(open().records(), std::vector<Record>{full_record()});

    // The journal the same way: the change stays in memory.
    fs::create_directories(dir_ / "sync-journal.qel.new");
    auto journal = store.upload_saved("k", state_of(9));
    ASSERT_FALSE(journal);
    EXPECT_TRUE(journal.error().starts_with("Could not write the sync state: "));
    // The caller gets the error, but the upload is still listed and can go out with a later
    // journal write.
    EXPECT_EQ(store.uploads().size(), 1u);
}

TEST_F(SyncStoreFiles, FolderPathThatIsNotUtf8IsNotWritten) {
    FileStore store = open();
    // The byte 0xFF cannot occur in UTF-8, and CBOR text has to be UTF-8, so this path has no
    // valid encoding.
    store.set_pair(Pair{"/home/\xff", id_of(2), false, false, std::nullopt, false});
    auto saved = store.save();
    ASSERT_FALSE(saved);
    // The plain message without a cause, since no system call failed here. The encoding is refused
    // before any file is made.
    EXPECT_EQ(saved.error(), "Could not write the sync state.");
    EXPECT_TRUE(store.dirty());
    EXPECT_FALSE(fs::exists(dir_ / "sync.qel"));
}

TEST_F(SyncStoreFiles, JournalIsWrittenOnlyWhenItChanges) {
    FileStore store = open();
    ASSERT_TRUE(store.upload_saved("a", state_of(9)));
    // Both calls carry version `id_of(9)`. An upload is identified by its version and not by its
    // key, so the entry moves from "a" to "b" instead of doubling.
    ASSERT_TRUE(store.upload_saved("b", state_of(9)));
    EXPECT_EQ(store.uploads(), (std::vector<OpenUpload>{{"b", state_of(9)}}));
    EXPECT_EQ(open().uploads(), store.uploads());

    // Nothing to change: nothing written (the file stays gone).
    fs::remove(dir_ / "sync-journal.qel");
    // No entry has this id. Both calls still report success, because there is nothing to do; the
    // missing file proves that they did not write.
    EXPECT_TRUE(store.upload_closed(id_of(1)));
    EXPECT_TRUE(store.upload_progress(id_of(1), Bytes{1}));
    EXPECT_FALSE(fs::exists(dir_ / "sync-journal.qel"));
    EXPECT_TRUE(store.upload_closed(id_of(9)));
    EXPECT_TRUE(open().uploads().empty());
    // Closing the last entry writes an empty journal; the file is not deleted.
    EXPECT_TRUE(fs::exists(dir_ / "sync-journal.qel"));
}

TEST_F(SyncStoreFiles, AnEntryClosedWhileRecordsWaitStaysOnDiskUntilTheyAreSaved) {
    FileStore store = open();
    store.set_pair(full_pair());
    // Saved first, so that the record put further down is the one change still waiting.
    ASSERT_TRUE(store.save());
    ASSERT_TRUE(store.upload_saved("a", state_of(9)));
    ASSERT_TRUE(store.upload_saved("b", state_of(8)));
    // The record that replaces the entry, in memory only: a kill now must
    // still find the upload.
    store.put(full_record());
    ASSERT_TRUE(store.upload_closed(id_of(9)));
    // In memory the entry is gone at once; on disk it has to wait, because the snapshot there does
    // not know the record yet.
    EXPECT_EQ(store.uploads(), (std::vector<OpenUpload>{{"b", state_of(8)}}));
    EXPECT_EQ(open().uploads().size(), 2u);
    EXPECT_TRUE(open().records().empty());
    // Another upload's change writes it still.
    ASSERT_TRUE(store.upload_progress(id_of(8), Bytes{1}));
    // The write for "b" still carries the closed entry "a". Leaving it out here would lose the
    // upload if the program stopped before the save.
    EXPECT_EQ(open().uploads().size(), 2u);

    // With the record on disk the closed entry is no longer needed, so saving drops it from the
    // journal as well.
    ASSERT_TRUE(store.save());
    EXPECT_EQ(open().records(), std::vector<Record>{full_record()});
    ASSERT_EQ(open().uploads().size(), 1u);
    EXPECT_EQ(open().uploads()[0].key, "b");
}

TEST_F(SyncStoreFiles, ClosedEntriesLeaveTheFileOnlyWithTheSnapshotThatHoldsTheirRecords) {
    FileStore store = open();
    store.set_pair(full_pair());
    ASSERT_TRUE(store.save());
    // Varies the second byte so that the 200 records have different nodes, as the store keeps one
    // record per node.
    const auto node_of = [](std::uint8_t n) {
        Id id = id_of(0x70);
        id[1] = n;
        return id;
    };
    bool saved_before_the_end = false;
    // Each round repeats the life of one upload: entry saved, record put, entry closed. The loop
    // itself does not call `save`, so any snapshot with records comes from the store's own doing.
    for (std::uint8_t n = 1; n <= 200; ++n) {
        const std::string key = "f" + std::to_string(n);
        ASSERT_TRUE(store.upload_saved(key, state_of(n)));
        Record r = full_record();
        r.node = node_of(n);
        r.key = key;
        store.put(r);
        ASSERT_TRUE(store.upload_closed(id_of(n)));
        // A kill now finds every upload so far: its record or its entry.
        FileStore back = open();
        const auto entries = back.uploads();
        // Goes over all uploads so far, not just the newest, because a write in round n could also
        // lose an older one. For each, a record by node or a journal entry by version is enough.
        for (std::uint8_t m = 1; m <= n; ++m) {
            const bool entry =
                std::any_of(entries.begin(), entries.end(),
                            [&](const OpenUpload& u) { return u.upload.version == id_of(m); });
            ASSERT_TRUE(back.get(node_of(m)) || entry)
                << "upload " << int(m) << " after " << int(n);
        }
        // Remembers whether a reopened store had records at any point, which means that the closed
        // entries had triggered a snapshot before the loop was done.
        saved_before_the_end = saved_before_the_end || !back.records().empty();
    }
    // The waiting entries do not pile up until the pass's own save.
    EXPECT_TRUE(saved_before_the_end);
}

TEST_F(SyncStoreFiles, WipeDeletesThisPairsFilesOnly) {
    FileStore store = open("sync-0a1b2c3d");
    store.set_pair(full_pair());
    ASSERT_TRUE(store.save());
    ASSERT_TRUE(store.upload_saved("k", state_of(9)));
    // The first two are copies set aside for this pair. ".unreadable.x" does not end in a number,
    // and the last two belong to other bases, so these three must stay.
    for (const char* name : {"sync-0a1b2c3d.qel.unreadable", "sync-0a1b2c3d.qel.unreadable.2",
                             "sync-0a1b2c3d.qel.unreadable.x", "sync.qel", "sync-pairs.qel"})
        spill(dir_ / name, Bytes{1});
    store.wipe();
    // Memory is cleared along with the files, and the store does not count as changed, so no later
    // save is due because of the wipe.
    EXPECT_FALSE(store.pair());
    EXPECT_TRUE(store.uploads().empty());
    EXPECT_FALSE(store.dirty());
    EXPECT_EQ(names(), (std::set<std::string>{"sync-0a1b2c3d.qel.unreadable.x", "sync.qel",
                                              "sync-pairs.qel"}));
}

TEST_F(SyncStoreFiles, RemoveFilesTakesTheSyncFilesOnly) {
    fs::create_directories(dir_);
    struct Case {
        const char* name;
        bool goes;
    };
    // A name has to start with "sync." or "sync-", in lower case, and carry the ".qel" ending,
    // with or without a further suffix. "syncing.qel" fails on the first rule and "sync.txt" on
    // the second. The last row checks that a name that is not valid UTF-8 is handled too.
    const Case cases[] = {
        {"sync.qel", true},
        {"sync-journal.qel", true},
        {"sync.qel.new", true},
        {"sync.qel.unreadable", true},
        {"sync-0a1b2c3d.qel.unreadable.2", true},
        {"sync-0a1b2c3d-journal.qel.new", true},
        {"sync-pairs.qel", true},
        {"sync-pairs.qel.unreadable", true},
        {"index.qel", false},
        {"uploads.qel", false},
        {"sync", false},
        {"syncing.qel", false},
        {"sync.txt", false},
        {"Sync.qel", false},
        {"sync.\xff.qel", true},
    };
    // All files are in place before the single call, so the ones that must stay lie right next to
    // those that go.
    for (const auto& c : cases) spill(dir_ / c.name, Bytes{1});
    fs::create_directories(dir_ / "sync-folder.qel");  // deleted only as a file
    FileStore::remove_files(dir_);
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(dir_ / c.name), !c.goes) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "sync-folder.qel"));
    FileStore::remove_files(dir_ / "absent");  // nothing to list: nothing happens
}

}  // namespace

}  // namespace store_files_test_unit
