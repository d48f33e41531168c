/*
 * Tests the list of sync pairs from its bytes on disk up to the object that opens, adds and
 * removes pairs. The fixture starts a session over a small made-up drive, lays out sealed list and
 * state files as an earlier run would have left them, then opens the pairs over the same account
 * folder. Most checks look at three places: the result or error text, the engines and ids in
 * memory, and the list read back from disk. A log of HTTP requests shows whether anything but a
 * GET was sent. The drive has to be started before the sealed files are touched, because their key
 * comes from the connection's secrets.
 */
#include "syncfolder/pairs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/support/folder_trash.hpp"
#include "desktop/support/language.hpp"
#include "desktop/support/session_world.hpp"
#include "i18n/i18n.hpp"
#include "meta.hpp"
#include "roots.hpp"
#include "sealed/sealed.hpp"
#include "secrets/secrets.hpp"
#include "store/account_folder.hpp"
#include "tree.hpp"

namespace pairs_test_unit {

namespace fs = std::filesystem;
namespace core = kovra_ridez_core;
namespace i18n = ridez_desktop::i18n;
namespace sealed = ridez_desktop::sealed;
namespace settings = ridez_desktop::syncfolder::settings;
using core::Bytes;
using core::Id;
using ridez_desktop::syncfolder::FileStore;
using ridez_desktop::syncfolder::Options;
using ridez_desktop::syncfolder::Pair;
using ridez_desktop::syncfolder::Record;
using ridez_desktop::syncfolder::SyncStore;
using ridez_desktop::syncfolder::pairs::DefaultTarget;
using ridez_desktop::syncfolder::pairs::List;
using ridez_desktop::syncfolder::pairs::Pairs;
using ridez_desktop::syncfolder::pairs::Target;
using ridez_desktop::syncfolder::pairs::WholeDrive;
using ridez_desktop::testing::TreeWorld;
using settings::Places;
namespace pairs = ridez_desktop::syncfolder::pairs;

namespace {

// Node number of the drive root. drive_root() gives it no parent, and the other nodes hang from it
// directly or through a folder, so tests must not reuse 1 for a node of their own.
constexpr std::uint32_t kRoot = 1;

// The computer folder's name on a computer without a usable name.
const std::string kComputer = "Linux";

std::string text(std::string_view key) {
    return std::string(i18n::t(key));
}

// Each test gets its own home, app and bin folders under the base fixture's data folder. Errors
// are compared as whole translated strings, so the language member has to live as long as the
// fixture.
class SyncPairs : public ridez_desktop::testing::SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        // Set before a test starts its session, so the log holds that session's requests from the
        // first one on. The lock is the one sent() takes; keep both sides under it when changing
        // how requests are logged.
        transport->on_ridez([this](const ridez_desktop::net::HttpRequest& r) {
            std::lock_guard g(seen_mutex);
            seen.push_back(r.method + " " + r.url);
            return ridez_desktop::testing::Answer::of(0);
        });
        places = Places::this_computer(data / "home", data / "app");
        places.system.clear();  // the test folder lies in /tmp
        home = data / "home";
        fs::create_directories(home);
        trash = std::make_shared<ridez_desktop::testing::FolderTrash>(data / "bin");
    }

    // A folder of the tree with the name given.
    core::feed::RemoteNode named(std::uint32_t n, std::optional<std::uint32_t> parent,
                                 const core::meta::Metadata& m) const {
        // The sealed metadata is tied to the node's id and metadata version, so both are taken
        // from the node just made. Changing either afterwards would leave metadata that no longer
        // matches its node.
        auto r = world.folder(n, parent);
        r.metadata = *core::meta::seal(TreeWorld::key_of(r.id), r.id, r.meta_version, m);
        return r;
    }
    core::feed::RemoteNode folder_named(std::uint32_t n, std::uint32_t parent,
                                        std::string name) const {
        // Starts from the usual folder metadata for this number and changes only the name, so a
        // test that depends on names differs from the others in nothing else.
        auto m = TreeWorld::metadata(n, true);
        m.name = std::move(name);
        return named(n, parent, m);
    }
    core::feed::RemoteNode drive_root() const {
        return named(kRoot, std::nullopt,
                     core::roots::Root(core::roots::Root::Ridez).metadata(1000));
    }

    // The session over a drive root holding `nodes`.
    void start_drive(std::vector<core::feed::RemoteNode> nodes = {}) {
        // Puts the root in front of the given nodes, so tests list only what lies below it. With
        // no argument the drive is just the root.
        nodes.insert(nodes.begin(), drive_root());
        start(std::move(nodes));
    }

    fs::path account_dir() const {
        return ridez_desktop::store::account_dir(data, context.account);
    }
    core::Key index_key() const {
        // Two layers are unwrapped, the result of the read and the key inside it, with no check on
        // either. Call this only once the session is up and its secrets hold the index key.
        return **ridez_desktop::secrets::read_key(*connection->env().secrets,
                                                  ridez_desktop::secrets::item::index_key);
    }
    sealed::Sealer sealer() const { return sealed::Sealer(index_key(), context.id); }

    std::expected<std::shared_ptr<Pairs>, std::string> open() {
        // Builds a new Pairs over the same account folder on each call, so a second call shows
        // what an earlier one really left on disk.
        return Pairs::open(s, trash, Options{});
    }

    // The list as the file holds it.
    std::optional<List> list_on_disk() const {
        // Reads with the same key, context id and label that write_list() uses. An empty result
        // means either that the file did not open or that its bytes were refused by decode, so
        // comparing with a List also proves that the file is readable.
        auto plain = sealer().read_in_place(account_dir() / "sync-pairs.qel",
                                            sealed::label::sync_pairs, 1 << 20);
        if (!plain) return std::nullopt;
        return pairs::decode(*plain);
    }
    void write_list(const List& list) const {
        // The account folder may not exist yet when a test writes files before the first open(). A
        // failed ASSERT in this helper and in write_pair() ends only the helper, not the test that
        // called it.
        fs::create_directories(account_dir());
        ASSERT_TRUE(sealer().write(account_dir() / "sync-pairs.qel", sealed::label::sync_pairs,
                                   *pairs::encode(list)));
    }
    // A pair's store with settings, as an earlier run left it.
    void write_pair(std::string_view id, const Pair& pair) const {
        // The file name comes from the code under test, so the store lands where opening looks for
        // it: "main" gives sync.qel and "0a1b2c3d" gives sync-0a1b2c3d.qel. set_pair alone is not
        // enough; save() puts the settings on disk, and the store is closed again before the test
        // opens the pairs.
        auto store =
            FileStore::open_named(account_dir(), pairs::file_name(id), context.id, index_key());
        ASSERT_TRUE(store);
        store->set_pair(pair);
        ASSERT_TRUE(store->save());
    }
    Pair pair_at(const fs::path& local, std::uint32_t ridez) const {
        // These are also the settings a new pair ends up with when it is added with no answer and
        // no release, so the same helper serves for writing a store and for the expected value
        // after an add.
        return Pair{local, TreeWorld::id(ridez), false, false, std::nullopt, false};
    }

    std::vector<std::string> sent() {
        std::lock_guard g(seen_mutex);
        std::vector<std::string> out;
        // GET requests are left out because adding a pair may read from the server. An empty
        // result therefore means that nothing was asked to change there, not that there was no
        // traffic.
        for (const auto& r : seen)
            if (!r.starts_with("GET ")) out.push_back(r);
        return out;
    }

    // Hands the work to the base fixture's run() and gives back its result. The adds and removes
    // in these tests go through here, while open() and remember_computer() are called directly.
    template <class F>
    auto quietly(F f) {
        return run(std::move(f));
    }

    ridez_desktop::testing::ScopedLanguage english{i18n::Lang::English};
    Places places;
    fs::path home;
    std::shared_ptr<ridez_desktop::testing::FolderTrash> trash;
    std::mutex seen_mutex;
    std::vector<std::string> seen;
};

}  // namespace

TEST(SyncPairsList, BytesAndReaderRules) {
    List list{1, {"main", "0a1b2c3d"}, TreeWorld::id(7)};
    auto bytes = pairs::encode(list);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(pairs::decode(*bytes), list);

    // The exact bytes are pinned as well as the round trip: if encode changed the key order or
    // left out an unset computer, decode might still accept the result, but files would no longer
    // be written in the same form.
    const Bytes empty = {0xA3, 0x66, 'f',  'o',  'r', 'm', 'a', 't', 0x01, 0x65, 'p', 'a', 'i',
                         'r',  's',  0x80, 0x68, 'c', 'o', 'm', 'p', 'u',  't',  'e', 'r', 0xF6};
    const auto none = pairs::encode(List{});
    ASSERT_TRUE(none);
    EXPECT_EQ(Bytes(none->begin(), none->end()), empty);

    struct Row {
        const char* name;
        Bytes cbor;
        std::optional<List> want;
    };
    const Bytes format1 = {0x66, 'f', 'o', 'r', 'm', 'a', 't', 0x01};
    const Bytes no_pairs = {0x65, 'p', 'a', 'i', 'r', 's', 0x80};
    // Builds a CBOR map by hand so that a row can hold what encode would never write, such as a
    // repeated key. The first byte is 0xA0 plus the number of entries, so two parts start with
    // 0xA2; this short form reaches 23 entries. Each part must be one whole key with its value,
    // and n must equal the number of parts, repeats included.
    auto map = [](std::uint8_t n, std::initializer_list<Bytes> parts) {
        Bytes out{static_cast<std::uint8_t>(0xA0 + n)};
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    Bytes computer16 = {0x68, 'c', 'o', 'm', 'p', 'u', 't', 'e', 'r', 0x90};
    for (int i = 0; i < 16; ++i) computer16.push_back(0x07);
    Id sevens{};
    sevens.fill(7);
    // The rows fix the reader's rules: format and pairs are required, computer may be missing, and
    // unknown keys are skipped, though no key may come twice, known or not. A format of 2 is still
    // decoded and kept as 2; turning it down is left to the opening of the pairs, which rebuilds
    // such a list.
    const std::vector<Row> rows = {
        {"computer missing", map(2, {format1, no_pairs}), List{}},
        {"computer as 16 bytes", map(3, {format1, no_pairs, computer16}), List{1, {}, sevens}},
        {"other keys skipped", map(3, {format1, {0x61, 'x', 0x01}, no_pairs}), List{}},
        {"format kept as found", map(2, {{0x66, 'f', 'o', 'r', 'm', 'a', 't', 0x02}, no_pairs}),
         List{2, {}, std::nullopt}},
        {"format missing", map(1, {no_pairs}), std::nullopt},
        {"pairs missing", map(1, {format1}), std::nullopt},
        {"a key twice", map(3, {format1, no_pairs, format1}), std::nullopt},
        {"an unknown key twice", map(4, {format1, {0x61, 'x', 0x01}, no_pairs, {0x61, 'x', 0x02}}),
         std::nullopt},
        {"an id that is not text", map(2, {format1, {0x65, 'p', 'a', 'i', 'r', 's', 0x81, 0x01}}),
         std::nullopt},
        {"a computer of 15 bytes",
         map(3, {format1, no_pairs, {0x68, 'c', 'o', 'm', 'p', 'u', 't', 'e', 'r', 0x8F, 0, 0, 0,
                                     0,    0,   0,   0,   0,   0,   0,   0,   0,   0,    0, 0}}),
         std::nullopt},
        {"not a map", {0x80}, std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(pairs::decode(row.cbor), row.want) << row.name;
}

TEST(SyncPairsList, IdsAndFileNames) {
    // "main" is the one id here without a suffix in its file name, which lets a state file from
    // before there was a list be found under the plain name.
    EXPECT_EQ(pairs::file_name("main"), "sync");
    EXPECT_EQ(pairs::file_name("0a1b2c3d"), "sync-0a1b2c3d");
    for (int i = 0; i < 20; ++i) {
        auto id = pairs::new_id();
        ASSERT_TRUE(id);
        // The length is checked first because the search for a wrong character also finds nothing
        // in an empty string. The loop checks only the form of the ids, not that they differ.
        ASSERT_EQ(id->size(), 8u);
        EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    }
}

TEST_F(SyncPairs, NoFilesWritesAnEmptyList) {
    start_drive();
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE((*opened)->engines().empty());
    EXPECT_EQ(list_on_disk(), (List{1, {}, std::nullopt}));
}

TEST_F(SyncPairs, ALoneFirstStateFileBecomesMain) {
    start_drive({world.folder(2, kRoot)});
    // Only the state file is written and no list, so the opening has to find the pair by its file
    // name, take its settings over unchanged and write a list that names it.
    write_pair("main", pair_at(home / "Old", 2));
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ((*opened)->engines().size(), 1u);
    EXPECT_EQ((*opened)->engines()[0]->id(), "main");
    EXPECT_EQ((*opened)->engine("main")->pair(), pair_at(home / "Old", 2));
    EXPECT_EQ(list_on_disk(), (List{1, {"main"}, std::nullopt}));
}

// An unreadable list is rebuilt and the old file kept aside; one that cannot
// be read at all fails the opening, and nothing is written over it.
TEST_F(SyncPairs, ListThatDoesNotOpenIsRebuiltButOneThatCannotBeReadFails) {
    start_drive();
    fs::create_directories(account_dir());
    const fs::path file = account_dir() / "sync-pairs.qel";
    { std::ofstream(file) << "not a sealed file at all, just bytes"; }
    auto rebuilt = open();
    ASSERT_TRUE(rebuilt) << rebuilt.error();
    EXPECT_EQ(list_on_disk(), List{});
    EXPECT_TRUE(fs::exists(account_dir() / "sync-pairs.qel.unreadable"));

    // A format of another version is no list either.
    write_list(List{2, {"main"}, std::nullopt});
    // The file decodes this time, but its format is 2, so it is rebuilt too. "main" drops out
    // because no state file for it exists in this test; with one, the rebuilt list could name it.
    ASSERT_TRUE(open());
    EXPECT_EQ(list_on_disk(), List{});

    // A folder in place of the file makes the read itself fail, which is not the same as
    // unreadable contents. The list may still be good in such a case, so opening must stop with
    // the system's error instead of rebuilding.
    fs::remove(file);
    fs::create_directories(file);
    auto failed = open();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              i18n::tf("sync.state_open",
                       {{"error", std::make_error_code(std::errc::is_a_directory).message()}}));
    EXPECT_TRUE(fs::is_directory(file));
    // Writes go through a ".new" file first, so its absence shows that no write was even begun.
    EXPECT_FALSE(fs::exists(account_dir() / "sync-pairs.qel.new"));
}

// A pair whose state file is gone is left out and the file keeps it; one
// whose store cannot be read stays in the list without an engine, and the
// next write of the list keeps it.
TEST_F(SyncPairs, PairsWhoseStoresAreGoneOrUnreadable) {
    start_drive({world.folder(2, kRoot), world.folder(3, kRoot), world.folder(4, kRoot)});
    write_pair("main", pair_at(home / "A", 2));
    write_list(List{1, {"0badf00d", "main", "00c0ffee"}, std::nullopt});
    fs::create_directories(account_dir() / "sync-00c0ffee.qel");  // cannot be read
    const auto before = list_on_disk();

    auto opened = open();
    ASSERT_TRUE(opened) << opened.error();
    Pairs& p = **opened;
    ASSERT_EQ(p.engines().size(), 1u);
    EXPECT_EQ(p.engines()[0]->id(), "main");
    EXPECT_EQ(p.ids(), (std::vector<std::string>{"main", "00c0ffee"}));
    // Memory and disk differ on purpose here: ids() has already dropped "0badf00d", whose state
    // file is missing, but opening alone does not rewrite the list, so the file still names all
    // three.
    EXPECT_EQ(list_on_disk(), before);

    auto added = quietly([&] {
        return p.add_with_release(home / "B", TreeWorld::id(3), std::nullopt, false, places);
    });
    ASSERT_TRUE(added) << added.error();
    const auto after = list_on_disk();
    ASSERT_TRUE(after);
    // Adding writes the list from memory, and only now does "0badf00d" leave the file. The other
    // two keep their order, the unreadable one included, and the new pair goes to the end: main,
    // 00c0ffee, new id.
    ASSERT_EQ(after->pairs.size(), 3u);
    EXPECT_EQ(after->pairs[0], "main");
    EXPECT_EQ(after->pairs[1], "00c0ffee");
    EXPECT_EQ(after->pairs[2], (*added)->id());
}

TEST_F(SyncPairs, TheFiftyFirstPairIsRefusedBeforeAnyCheck) {
    std::vector<core::feed::RemoteNode> nodes;
    List list;
    for (std::uint32_t i = 0; i < 50; ++i) nodes.push_back(world.folder(10 + i, kRoot));
    start_drive(nodes);
    for (std::uint32_t i = 0; i < 50; ++i) {
        // Room for eight hex digits and the closing zero. The ids run from "00000001" for i = 0 to
        // "00000032" for i = 49, and each pair has its own local folder and its own node, 10 to
        // 59, so no two of them clash.
        char id[9];
        std::snprintf(id, sizeof id, "%08x", i + 1);
        write_pair(id, pair_at(home / ("F" + std::to_string(i)), 10 + i));
        list.pairs.emplace_back(id);
    }
    write_list(list);
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ((*opened)->engines().size(), 50u);
    // A folder every rule refuses still meets the limit first.
    auto refused = quietly([&] {
        return (*opened)->add_with_release("relative", WholeDrive{}, std::nullopt, true, places);
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), text("sync.too_many_pairs"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(SyncPairs, AddingAFolderKeepsItAndReopens) {
    start_drive({world.folder(2, kRoot), world.folder(3, kRoot), world.file(98, kRoot)});
    auto opened = open();
    ASSERT_TRUE(opened);
    Pairs& p = **opened;
    const fs::path local = home / "New" / "Photos";
    auto added = quietly(
        [&] { return p.add_with_release(local, TreeWorld::id(2), std::nullopt, false, places); });
    ASSERT_TRUE(added) << added.error();
    // Neither "New" nor "Photos" existed before, so adding has to create the parents as well.
    EXPECT_TRUE(fs::is_directory(local));
    EXPECT_EQ((*added)->pair(), pair_at(local, 2));  // no provider: no questions
    EXPECT_EQ(list_on_disk()->pairs, std::vector<std::string>{(*added)->id()});

    // The pair's folder rules see it.
    EXPECT_EQ(p.check_local(local / "Sub", places),
              i18n::tf("sync.inside_pair", {{"folder", "~/New/Photos"}}));
    auto taken = quietly(
        [&] { return p.add_with_release(home / "Other", TreeWorld::id(2), true, false, places); });
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), i18n::tf("sync.ridez_taken", {{"folder", "~/New/Photos"}}));
    struct Gone {
        const char* name;
        Id id;
    };
    // Node 99 is not in the drive and node 98 is a file, yet both give the same error: a target
    // has to be a folder that is there now.
    for (const Gone& g : {Gone{"unknown", TreeWorld::id(99)}, Gone{"a file", TreeWorld::id(98)}}) {
        auto gone = quietly(
            [&] { return p.add_with_release(home / "X", g.id, std::nullopt, false, places); });
        ASSERT_FALSE(gone) << g.name;
        EXPECT_EQ(gone.error(), text("sync.ridez_gone")) << g.name;
    }
    // Release only for the default folder.
    auto release = quietly([&] {
        // Node 3 is free and would be accepted otherwise; the refusal comes only from asking for
        // release together with a folder chosen by id.
        return p.add_with_release(home / "Y", TreeWorld::id(3), std::nullopt, true, places);
    });
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error(), text("sync.release_folder"));

    const std::string id = (*added)->id();
    // Gives up the test's hold on the first Pairs before opening again, so the settings must come
    // from disk. The reference p must not be used after this, which is why the id was copied
    // first.
    opened->reset();
    auto again = open();
    ASSERT_TRUE(again);
    ASSERT_EQ((*again)->engines().size(), 1u);
    EXPECT_EQ((*again)->engine(id)->pair(), pair_at(local, 2));
    EXPECT_TRUE(sent().empty());
}

TEST_F(SyncPairs, KeptSharesCannotBePaired) {
    start_drive({world.folder(2, kRoot), world.folder(3, 2)});
    auto opened = open();
    ASSERT_TRUE(opened);
    (*opened)->set_shared_roots([] { return std::vector<Id>{TreeWorld::id(2)}; });
    // Node 2 is the shared root and node 3 lies inside it. Both are refused, so the check has to
    // walk up through the parents and not just compare the chosen id.
    for (std::uint32_t chosen : {2u, 3u}) {
        auto refused = quietly([&] {
            return (*opened)->add_with_release(home / "S", TreeWorld::id(chosen), std::nullopt,
                                               false, places);
        });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), text("sync.shared_folder"));
    }
}

// The computer folder M holds a synced folder Documents: the whole drive
// may be added beside it, M itself may not.
TEST_F(SyncPairs, APairInsideTheComputerFolderAndThePairsAroundIt) {
    start_drive({folder_named(2, kRoot, kComputer), folder_named(3, 2, "Documents")});
    auto opened = open();
    ASSERT_TRUE(opened);
    Pairs& p = **opened;
    // Remembering saves the list at once, without waiting for a pair to be added. The whole-drive
    // add below depends on it, since the remembered folder is what gets left out of that pair.
    ASSERT_TRUE(p.remember_computer(TreeWorld::id(2)));
    EXPECT_EQ(list_on_disk()->computer, TreeWorld::id(2));
    ASSERT_TRUE(quietly([&] {
        return p.add_with_release(home / "Docs", TreeWorld::id(3), std::nullopt, false, places);
    }));

    // Node 2 contains node 3, which already syncs with Docs, so the new pair would enclose an
    // existing one. The whole drive encloses node 3 as well but is accepted, because the computer
    // folder is not part of it.
    auto holds = quietly([&] {
        return p.add_with_release(home / "M", TreeWorld::id(2), std::nullopt, false, places);
    });
    ASSERT_FALSE(holds);
    EXPECT_EQ(holds.error(), i18n::tf("sync.ridez_holds", {{"folder", "~/Docs"}}));
    auto whole = quietly([&] {
        return p.add_with_release(home / "All", WholeDrive{}, std::nullopt, false, places);
    });
    ASSERT_TRUE(whole) << whole.error();
    // Every engine leaves the computer folder out.
    EXPECT_EQ(p.engines().size(), 2u);
}

// The remembered computer folder and its target are used as they are.
TEST_F(SyncPairs, DefaultTargetThatExistsIsUsedWithoutMakingAnything) {
    start_drive({folder_named(2, kRoot, kComputer), folder_named(3, 2, "Music")});
    auto opened = open();
    ASSERT_TRUE(opened);
    Pairs& p = **opened;
    EXPECT_EQ(p.default_path(home / "music", places), kComputer + "/music");
    auto added = quietly([&] {
        return p.add_with_release(home / "music", DefaultTarget{}, std::nullopt, false, places);
    });
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ((*added)->pair()->ridez, TreeWorld::id(3));  // names compared folded
    // remember_computer was never called in this test: the folder was found by its name under the
    // drive root, and adding the pair both remembered it and saved it in the list.
    EXPECT_EQ(p.computer(), TreeWorld::id(2));
    EXPECT_EQ(list_on_disk()->computer, TreeWorld::id(2));
    EXPECT_TRUE(sent().empty());
}

// The computer folder found by name already syncs as an item of a pair.
TEST_F(SyncPairs, DefaultTargetRefusesAComputerFolderThatAPairHolds) {
    start_drive({folder_named(2, kRoot, kComputer)});
    auto opened = open();
    ASSERT_TRUE(opened);
    Pairs& p = **opened;
    auto whole = quietly([&] {
        return p.add_with_release(home / "All", WholeDrive{}, std::nullopt, false, places);
    });
    ASSERT_TRUE(whole);
    // Puts the computer folder into the pair's store as if a sync had already recorded it, so no
    // real sync is needed. This record, not the mere existence of a whole-drive pair, is what
    // makes the next add fail.
    ASSERT_TRUE((*whole)->with_store([](SyncStore& s) {
        Record r;
        r.node = TreeWorld::id(2);
        r.key = kComputer;
        r.folder = true;
        s.put(r);
    }));
    auto refused = quietly([&] {
        return p.add_with_release(home / "Pics", DefaultTarget{}, std::nullopt, false, places);
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              i18n::tf("sync.computer_taken", {{"name", kComputer}, {"folder", "~/All"}}));
    EXPECT_TRUE(sent().empty());
    // A refused add must not remember the folder it found, or the whole-drive pair would start
    // leaving out a folder that it already syncs.
    EXPECT_FALSE(p.computer());
}

// A pair on the computer folder itself: the default target's chain ends in
// a placeholder under it, and the rules refuse it before anything is made.
TEST_F(SyncPairs, DefaultTargetIsCheckedBeforeAnythingIsMade) {
    start_drive({folder_named(2, kRoot, kComputer)});
    auto opened = open();
    ASSERT_TRUE(opened);
    Pairs& p = **opened;
    ASSERT_TRUE(quietly([&] {
        return p.add_with_release(home / "M", TreeWorld::id(2), std::nullopt, false, places);
    }));
    // The default target for Pics would be a new folder inside node 2, which pair M already syncs.
    // Because the missing folder is stood for by a placeholder, the usual rules can refuse it with
    // nothing sent to the server.
    auto refused = quietly([&] {
        return p.add_with_release(home / "Pics", DefaultTarget{}, std::nullopt, false, places);
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), i18n::tf("sync.ridez_inside", {{"folder", "~/M"}}));
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(p.computer());
    EXPECT_EQ(p.engines().size(), 1u);
}

TEST_F(SyncPairs, RemovingAPairDeletesItsFilesAndSavesTheList) {
    start_drive({world.folder(2, kRoot), world.folder(3, kRoot)});
    auto opened = open();
    ASSERT_TRUE(opened);
    Pairs& p = **opened;
    auto a = quietly([&] {
        return p.add_with_release(home / "A", TreeWorld::id(2), std::nullopt, false, places);
    });
    auto b = quietly([&] {
        return p.add_with_release(home / "B", TreeWorld::id(3), std::nullopt, false, places);
    });
    ASSERT_TRUE(a && b);
    const std::string id = (*a)->id();
    // Something inside the packing folder makes sure that removal deletes the folder with its
    // contents, not only when it is empty.
    fs::create_directories((*a)->packing_dir() / "leftover");
    ASSERT_TRUE(fs::exists(account_dir() / ("sync-" + id + ".qel")));

    auto removed = quietly([&] { return p.remove(id); });
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(account_dir() / ("sync-" + id + ".qel")));
    // The test still holds the engine through a, so it can be asked after the removal. It is out
    // of the list, and its pair() is empty, so a holder of an old engine can tell that the pair is
    // gone.
    EXPECT_FALSE(fs::exists((*a)->packing_dir()));
    EXPECT_FALSE(p.engine(id));
    EXPECT_EQ(list_on_disk()->pairs, std::vector<std::string>{(*b)->id()});
    EXPECT_FALSE((*a)->pair());

    auto gone = quietly([&] { return p.remove(id); });
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), text("sync.pair_gone"));
}

// A list that cannot be written: the new pair stays in memory and the error
// says why; a pair whose state cannot be written stays when it is removed.
TEST_F(SyncPairs, WritesThatFailLeaveThePairsInMemory) {
    start_drive({world.folder(2, kRoot), world.folder(3, kRoot)});
    auto opened = open();
    ASSERT_TRUE(opened);
    Pairs& p = **opened;
    auto first = quietly([&] {
        return p.add_with_release(home / "A", TreeWorld::id(2), std::nullopt, false, places);
    });
    ASSERT_TRUE(first);
    const auto written = list_on_disk();

    // A folder under the name of the temporary file makes the list write fail with "is a
    // directory", while the list already on disk stays as it was. The same trick is used below on
    // the state file of one pair.
    fs::create_directories(account_dir() / "sync-pairs.qel.new");
    const std::string blocked =
        i18n::tf("sync.state_write_error",
                 {{"error", std::make_error_code(std::errc::is_a_directory).message()}});
    auto second = quietly([&] {
        return p.add_with_release(home / "B", TreeWorld::id(3), std::nullopt, false, places);
    });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), blocked);
    // The add reports an error and still counts: the second pair has an engine and an id, and only
    // the saved list lacks it. Callers cannot take an error here to mean that nothing changed.
    EXPECT_EQ(p.engines().size(), 2u);
    EXPECT_EQ(p.ids().size(), 2u);
    EXPECT_EQ(list_on_disk(), written);
    fs::remove(account_dir() / "sync-pairs.qel.new");

    const std::string id = (*first)->id();
    fs::create_directories(account_dir() / ("sync-" + id + ".qel.new"));
    auto kept = quietly([&] { return p.remove(id); });
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), blocked);
    EXPECT_TRUE(p.engine(id));
    EXPECT_EQ(p.ids().size(), 2u);
    // Its settings are still on disk for the next opening.
    fs::remove(account_dir() / ("sync-" + id + ".qel.new"));
    // Only the first pair is looked for, since the list was last written successfully before the
    // second one was added.
    auto again = open();
    ASSERT_TRUE(again);
    ASSERT_TRUE((*again)->engine(id));
    EXPECT_EQ((*again)->engine(id)->pair(), pair_at(home / "A", 2));
}

TEST_F(SyncPairs, OpeningTidiesLooseFilesOfThePackingFolder) {
    start_drive();
    const fs::path packing = account_dir() / "packing";
    fs::create_directories(packing / "0a1b2c3d");
    // Opening removes a loose file directly in the packing folder but leaves subfolders alone,
    // even though no pair in the list has the id "0a1b2c3d". Each stream is a temporary that
    // closes at the end of its statement, so the files are complete before open() runs.
    std::ofstream(packing / "pack-0011223344556677") << "x";
    std::ofstream(packing / "0a1b2c3d" / "pack-1") << "x";
    ASSERT_TRUE(open());
    EXPECT_FALSE(fs::exists(packing / "pack-0011223344556677"));
    EXPECT_TRUE(fs::exists(packing / "0a1b2c3d" / "pack-1"));
}

TEST_F(SyncPairs, FolderNames) {
    start_drive();
    auto opened = open();
    ASSERT_TRUE(opened);
    // A copy of the places with one cloud folder added, so the iCloud rows work on any system. The
    // folders in the rows are not created; the names have to come from the paths alone.
    Places mac = places;
    mac.clouds = {{home / "Library/Mobile Documents/com~apple~CloudDocs",
                   ridez_desktop::cloud::Provider::Icloud}};
    struct Row {
        const char* name;
        fs::path local;
        std::string want;
    };
    // A path ending in a slash has an empty filename(), so "Work/" needs the part before it. "e"
    // followed by the combining accent CC 81 becomes the single letter C3 A9, and the invalid byte
    // FF becomes EF BF BD, the replacement character. Only the iCloud folder itself gets the
    // special name; a folder inside it keeps its own.
    const std::vector<Row> rows = {
        {"last name", home / "Work" / "Notes", "Notes"},
        {"a trailing slash", home / "Work/", "Work"},
        {"composed to NFC", home / "Cafe\xCC\x81", "Caf\xC3\xA9"},
        {"bad bytes replaced", home / "a\xFF", "a\xEF\xBF\xBD"},
        {"no last name", "/", "Klasör"},
        {"the iCloud folder itself", home / "Library/Mobile Documents/com~apple~CloudDocs",
         "iCloud Ridez"},
        {"inside the iCloud folder", home / "Library/Mobile Documents/com~apple~CloudDocs/x", "x"},
    };
    for (const Row& row : rows)
        EXPECT_EQ((*opened)->folder_name(row.local, mac), row.want) << row.name;
    EXPECT_EQ((*opened)->computer_name(), kComputer);
}

}  // namespace pairs_test_unit
