/*
 * Exercises the Shares registry: its sealed state file, the rules for changing kept records, and
 * the opening of member trees. Most tests change a registry and then open a second one on the same
 * directory, so that what they read comes from the file and not from memory. Changes go through
 * update_kept, update_share, record or the narrower calls, which save as part of the change when a
 * key was given. Without a key the registry works in memory alone. The KeptShareTake test needs no
 * registry and checks which fields a server record may overwrite.
 */
#include "share/shares.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <stdexcept>
#include <thread>

#include "b64/b64.hpp"
#include "lanes/clock.hpp"

namespace share_registry_test {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
namespace sealed = ridez_desktop::sealed;
using ridez_desktop::share::Checkpoint;
using ridez_desktop::share::FamilyRef;
using ridez_desktop::share::encode_kept;
using ridez_desktop::share::Invite;
using ridez_desktop::share::Kept;
using ridez_desktop::share::KeptShare;
using ridez_desktop::share::MemberTree;
using ridez_desktop::share::Shares;
using ridez_desktop::share::ShareError;
using ridez_desktop::share::wire::FamilyTag;
using ridez_desktop::share::wire::ShareJson;
namespace b64 = ridez_desktop::b64;
namespace lanes = ridez_desktop::lanes;

namespace {

// Names the account's directory on disk.
constexpr std::string_view account = "0a0b0c0d-0000-4000-8000-000000000001";

core::Id id_of(std::uint8_t b) {
    core::Id id{};
    id.fill(b);
    return id;
}

// A key is built from a view of exactly 32 bytes here.
core::Key key_of(std::uint8_t b) {
    core::Bytes raw(32, b);
    return core::Key(core::ByteView(raw));
}

// A record that passes the conditions for opening a tree: a member's role, accepted, live and with
// a root key. Tests start from it and spoil one thing. Only the id depends on `b`, so records can
// be compared whole.
KeptShare share_with_secrets(std::uint8_t b) {
    auto s = KeptShare::fresh(id_of(b), id_of(0x70), "owner-text", id_of(0x40));
    s.role = "editor";
    s.view = "accepted";
    s.state = "live";
    s.root_key = key_of(0x99);
    s.cards_seen = {{id_of(0x70), 3}};
    s.invite = Invite{std::nullopt, "Ann", true, "Plans", true, "editor"};
    return s;
}

// The server's record of the share `share_with_secrets(b)` keeps.
ShareJson json_of(std::uint8_t b) {
    // Role, view and state differ from those in share_with_secrets, so a field that was copied can
    // be told from one that was left. Owner and root agree with it, the owner as a UUID and the
    // ids in base64.
    ShareJson j;
    j.id = b64::encode(id_of(b));
    j.owner = b64::uuid(id_of(0x70));
    j.root = b64::encode(id_of(0x40));
    j.role = "viewer";
    j.view = "hidden";
    j.state = "closed";
    j.available = true;
    j.key_version = 3;
    j.chain_seq = 8;
    j.last = 40;
    j.member_count = 2;
    j.updated_at = "2026-12-15T03:00:00Z";
    return j;
}

// Gives each test its own data directory and helpers to open registries on it, as often as needed.
class SharingRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time apart. The directory is
        // removed first as well, since a process id can come round again and leave old files in
        // the way.
        data_ = fs::temp_directory_path() /
                ("share-registry-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(data_);
    }
    void TearDown() override { fs::remove_all(data_); }

    // Calls with the default key can read each other's file; std::nullopt gives a registry that
    // saves nothing.
    Shares open(std::optional<core::Key> key = key_of(1)) {
        return Shares::open(data_, account, std::move(key), account_id_);
    }
    fs::path state_file() const { return Shares::dir_for(data_, account) / "state.qel"; }
    // Uses the same key and account id as open(), so a file written with it can fail to load only
    // for its label or its contents.
    sealed::Sealer sealer() const { return sealed::Sealer(key_of(1), account_id_); }

    // Appends without looking for a record with the same id, so callers pick a new number each
    // time.
    static void add(Shares& shares, KeptShare s) {
        shares.update_kept([&](Kept& k) { k.shares.push_back(std::move(s)); });
    }

    fs::path data_;
    // Goes to the sealer, while the `account` text picks the directory. The two values are set
    // independently here.
    core::Id account_id_ = id_of(0x0a);
};

TEST_F(SharingRegistry, SavedStateOpensAgain) {
    {
        // The inner scope ends the first registry before the second one opens.
        auto shares = open();
        add(shares, share_with_secrets(1));
        shares.update_kept([](Kept& k) { k.seq = 12; });
    }
    auto again = open();
    auto kept = again.kept();
    EXPECT_EQ(kept.seq, 12u);
    ASSERT_EQ(kept.shares.size(), 1u);
    EXPECT_EQ(kept.shares[0], share_with_secrets(1));
    EXPECT_EQ(again.all(), kept.shares);
    EXPECT_EQ(again.share(id_of(1)), share_with_secrets(1));
    EXPECT_FALSE(again.share(id_of(2)));
    EXPECT_EQ(again.dir(), data_ / "accounts" / std::string(account) / "sharing");
    // A tree directory is named after the share id in hex, two digits a byte: sixteen bytes of
    // 0xab give 32 characters.
    EXPECT_EQ(again.tree_dir(id_of(0xab)), again.dir() / "abababababababababababababababab");
}

TEST_F(SharingRegistry, WithoutAKeyNothingIsWritten) {
    auto shares = open(std::nullopt);
    add(shares, share_with_secrets(1));
    // Forgetting has to work without a file too. The record stays in memory, and even the
    // directory is not created.
    shares.forget_share(id_of(1));
    EXPECT_EQ(shares.all().size(), 1u);
    EXPECT_FALSE(fs::exists(shares.dir()));
    EXPECT_FALSE(shares.index_key());
}

TEST_F(SharingRegistry, UnusableStateStartsEmptyAndTheNextSaveReplacesIt) {
    // Sequence 9 would show up in the loaded state if a file of another format were accepted.
    Kept other_format;
    other_format.format = 2;
    other_format.seq = 9;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
    } cases[] = {
        {"not sealed",
         [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "not a sealed file"; }},
        {"too large",
         [](const fs::path& p) {
             // Growing the file by resize avoids writing the data: one byte is written, then the
             // size is set to one over the limit.
             std::ofstream(p, std::ios::binary) << "x";
             fs::resize_file(p, sealed::limit::sharing + 1);
         }},
        {"another label",
         [&](const fs::path& p) {
             // The key and the contents are fine here, so the label alone makes the file unusable.
             ASSERT_TRUE(sealer().write(p, sealed::label::family, *encode_kept(Kept{})));
         }},
        {"not CBOR",
         [&](const fs::path& p) {
             // Sealed with the right key and label, so the unsealing succeeds and the decoding has
             // to fail.
             const core::Bytes junk{0xff, 0x00};
             ASSERT_TRUE(sealer().write(p, sealed::label::sharing, junk));
         }},
        {"format 2",
         [&](const fs::path& p) {
             ASSERT_TRUE(sealer().write(p, sealed::label::sharing, *encode_kept(other_format)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended with a good save, which must not be there for this one.
        fs::remove_all(data_);
        // A true result here means an error, hence ASSERT_FALSE. The directories must exist before
        // a case can write its file.
        ASSERT_FALSE(sealed::make_private_dirs(state_file().parent_path()));
        c.write(state_file());
        // Taken before opening, to show that a failed load neither deletes nor rewrites the file;
        // the next change is what replaces it.
        const auto size = fs::file_size(state_file());
        auto shares = open();
        EXPECT_EQ(shares.kept(), Kept{});
        EXPECT_EQ(fs::file_size(state_file()), size);  // left in place
        shares.update_kept([](Kept& k) { k.seq = 3; });
        auto read = open().kept();
        // The new file has the default format 1, with nothing carried over from the unusable one.
        EXPECT_EQ(read.format, 1);
        EXPECT_EQ(read.seq, 3u);
    }
}

TEST_F(SharingRegistry, ForgettingKeepsTheRecordWithoutItsSecrets) {
    auto shares = open();
    add(shares, share_with_secrets(1));
    add(shares, share_with_secrets(2));
    // Stands in for an opened tree's files, which forgetting must remove along with the secrets.
    fs::create_directories(shares.tree_dir(id_of(1)));
    std::ofstream(shares.tree_dir(id_of(1)) / "index.qel") << "index";

    shares.forget_share(id_of(1));

    EXPECT_FALSE(fs::exists(shares.tree_dir(id_of(1))));
    // Read through a new registry, so the loss of the secrets is shown to have reached the file.
    auto all = open().all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(all[0].root_key);
    EXPECT_TRUE(all[0].cards_seen.empty());
    ASSERT_TRUE(all[0].invite);
    EXPECT_FALSE(all[0].invite->item);
    EXPECT_EQ(all[0].invite->owner_name, "Ann");
    // Forgetting does not touch the state: the share still reads "live", so the state does not
    // tell whether a share was forgotten.
    EXPECT_EQ(all[0].state, "live");
    EXPECT_EQ(all[1], share_with_secrets(2));
}

TEST_F(SharingRegistry, ChangesToAnUnknownShareStillSave) {
    auto shares = open();
    // No record matches, yet the change counts as done and the file is written. Callers need not
    // check first whether the share exists.
    shares.forget_share(id_of(5));
    EXPECT_TRUE(fs::exists(state_file()));
    bool called = false;
    shares.update_share(id_of(5), [&](KeptShare&) { called = true; });
    // The callback is skipped for an unknown share, so code that depends on it having run must
    // check for that itself.
    EXPECT_FALSE(called);
    EXPECT_EQ(open().kept(), Kept{});
}

TEST_F(SharingRegistry, KeptCheckpointOnlyMovesForward) {
    auto shares = open();
    add(shares, share_with_secrets(1));
    // The hash starts with the sequence number, so comparing whole checkpoints also catches a
    // number that moved without its hash.
    const auto at = [](std::uint64_t seq) { return Checkpoint{seq, {static_cast<std::uint8_t>(seq)}}; };
    // The first offer is taken because nothing is kept yet. After 6, both 4 and a second 6 are
    // turned down: an offer must be strictly higher than the kept one to replace it.
    struct Step {
        std::uint64_t offered;
        bool kept;
        std::uint64_t after;
    } steps[] = {{4, true, 4}, {6, true, 6}, {4, false, 6}, {6, false, 6}, {7, true, 7}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.offered);
        EXPECT_EQ(shares.keep_checkpoint(id_of(1), at(s.offered)), s.kept);
        EXPECT_EQ(shares.share(id_of(1))->checkpoint, at(s.after));
    }
    // An unknown share has no place to keep a checkpoint, so the answer is false as well.
    EXPECT_FALSE(shares.keep_checkpoint(id_of(9), at(1)));
    EXPECT_EQ(open().share(id_of(1))->checkpoint, at(7));
}

TEST_F(SharingRegistry, AFailedChangeBreaksTheLockForGood) {
    auto shares = open();
    add(shares, share_with_secrets(1));
    // The callback changes the state and then throws, leaving it half done under the lock.
    EXPECT_THROW(shares.update_kept([](Kept& k) {
        k.seq = 99;
        throw std::runtime_error("half done");
    }),
                 std::runtime_error);
    // From here on this registry reads as empty, although the share was added before. Nobody gets
    // to see the half-done 99.
    EXPECT_EQ(shares.kept(), Kept{});
    EXPECT_FALSE(shares.share(id_of(1)));
    // This change is dropped without an error, as the saved sequence of 0 below shows; 50 would
    // appear there if it had been written.
    shares.update_kept([](Kept& k) { k.seq = 50; });
    auto saved = open().kept();
    EXPECT_EQ(saved.seq, 0u);  // the half-done change never reached the file
    EXPECT_EQ(saved.shares.size(), 1u);
}

TEST_F(SharingRegistry, KeepsTheContactBookAndItsHighestRevision) {
    auto shares = open();
    // The result itself is present even when no book was ever kept; the empty part is `contacts`
    // inside it.
    auto none = shares.kept_contacts();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->contacts);
    EXPECT_EQ(none->seen, 0u);
    // Puts the highest revision seen at 9, above the revision 4 kept next.
    shares.update_kept([](Kept& k) { k.contacts_seen = 9; });
    const core::Bytes blob{1, 2, 3};
    shares.keep_contacts(4, blob);
    auto kept = open().kept_contacts();
    ASSERT_TRUE(kept && kept->contacts);
    EXPECT_EQ(kept->seen, 9u);  // never lowered
    // The book is stored under its own revision, 4, while `seen` stays at 9. The two numbers can
    // therefore differ.
    EXPECT_EQ(kept->contacts->first, 4u);
    EXPECT_EQ(kept->contacts->second, blob);
}

TEST_F(SharingRegistry, ChosenSpaceIsTheFirstLiveOneIHost) {
    auto shares = open();
    // Sets just the three fields that decide the choice: role, state and the chosen mark.
    const auto space = [](std::uint8_t b, const char* role, const char* state, bool chosen) {
        auto s = share_with_secrets(b);
        s.role = role;
        s.state = state;
        s.chosen = chosen;
        return s;
    };
    // Shares 1 to 3 each miss one condition: the first is not chosen, the second is not owned, the
    // third is closed. So there is no chosen space yet.
    add(shares, space(1, "owner", "live", false));
    add(shares, space(2, "editor", "live", true));
    add(shares, space(3, "owner", "closed", true));
    EXPECT_FALSE(shares.chosen_space());
    add(shares, space(4, "owner", "live", true));
    // Shares 4 and 5 both qualify, and the one that comes first in the kept list wins.
    add(shares, space(5, "owner", "live", true));
    ASSERT_TRUE(shares.chosen_space());
    EXPECT_EQ(shares.chosen_space()->id, id_of(4));
}

TEST(KeptShareTake, CopiesTheServersFieldsOnly) {
    const auto before = share_with_secrets(1);
    // Closing times become milliseconds since 1970: 1.5 seconds give 1500. Days may run past the
    // end of a month, so 30 February 2023 counts as 2 March, 1677715200 seconds. Text that does
    // not parse, or has an offset instead of "Z", gives no time but leaves the rest of the tag in
    // force. Likewise a zero family id drops the family while the chosen mark still counts.
    struct Case {
        const char* name;
        std::optional<FamilyTag> tag;
        std::optional<FamilyRef> family;
        bool chosen;
        std::optional<std::uint64_t> closing_until;
    } cases[] = {
        {"no tag", std::nullopt, std::nullopt, false, std::nullopt},
        {"chosen space",
         FamilyTag{b64::encode(id_of(6)), "album", "chosen", "1970-01-01T00:00:01.5Z"},
         FamilyRef{id_of(6), "album"}, true, 1500},
        {"zero family id", FamilyTag{b64::encode(core::Id{}), "docs", "chosen", std::nullopt},
         std::nullopt, true, std::nullopt},
        {"bad closing time", FamilyTag{b64::encode(id_of(6)), "docs", "all", "soon"},
         FamilyRef{id_of(6), "docs"}, false, std::nullopt},
        // The Ridez server's form only: UTC with "Z", days counting on.
        {"closing time with an offset",
         FamilyTag{b64::encode(id_of(6)), "docs", "all", "2026-03-05T00:00:00+00:00"},
         FamilyRef{id_of(6), "docs"}, false, std::nullopt},
        {"closing day past the month's end",
         FamilyTag{b64::encode(id_of(6)), "docs", "all", "2023-02-30T00:00:00Z"},
         FamilyRef{id_of(6), "docs"}, false, 1'677'715'200'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = before;
        // Old values in place before the take: family, chosen mark and closing time must be
        // replaced or cleared even when the new record has no tag, as in the first case.
        s.family = FamilyRef{id_of(9), "old"};
        s.chosen = true;
        s.closing_until = 77;
        // This and the checkpoint are known only locally, so the take must leave them alone.
        s.held_until = 99;
        s.checkpoint = Checkpoint{4, {}};
        auto json = json_of(2);  // other ids: never copied
        json.family = c.tag;
        s.take(json);

        EXPECT_EQ(s.family, c.family);
        EXPECT_EQ(s.chosen, c.chosen);
        EXPECT_EQ(s.closing_until, c.closing_until);
        EXPECT_EQ(s.role, "viewer");
        EXPECT_EQ(s.view, "hidden");
        EXPECT_EQ(s.state, "closed");
        EXPECT_TRUE(s.available);
        EXPECT_EQ(s.key_version, 3u);
        EXPECT_EQ(s.chain_seq, 8u);
        EXPECT_EQ(s.last, 40u);
        EXPECT_EQ(s.member_count, 2u);
        EXPECT_EQ(s.updated_at, "2026-12-15T03:00:00Z");
        // From here on the fields must be as before: identity, secrets and local notes are not the
        // server record's to change.
        EXPECT_EQ(s.id, before.id);
        EXPECT_EQ(s.owner, before.owner);
        EXPECT_EQ(s.root, before.root);
        EXPECT_EQ(s.root_key, before.root_key);
        EXPECT_EQ(s.cards_seen, before.cards_seen);
        EXPECT_EQ(s.invite, before.invite);
        EXPECT_EQ(s.held_until, 99u);
        EXPECT_EQ(s.checkpoint, (Checkpoint{4, {}}));
    }
}

TEST_F(SharingRegistry, RecordMakesOrUpdatesTheSharesRecord) {
    auto shares = open();
    auto json = json_of(1);
    // The callback edits the new record within the same change, so my_card is already in the file
    // when the second registry reads it.
    auto id = shares.record(json, [](KeptShare& s) { s.my_card = 1; });
    ASSERT_EQ(id, id_of(1));
    auto made = open().share(id_of(1));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->owner, id_of(0x70));
    EXPECT_EQ(made->owner_uuid, json.owner);
    EXPECT_EQ(made->root, id_of(0x40));
    EXPECT_EQ(made->state, "closed");
    EXPECT_EQ(made->my_card, 1u);

    json.state = "live";
    json.root = b64::encode(id_of(0x41));  // not checked here: the kept root stays
    // Recording the same id again updates the record in place; my_card survives without a
    // callback, and the list still has one entry.
    EXPECT_EQ(shares.record(json), id_of(1));
    auto updated = shares.share(id_of(1));
    EXPECT_EQ(updated->state, "live");
    EXPECT_EQ(updated->root, id_of(0x40));
    EXPECT_EQ(updated->my_card, 1u);
    EXPECT_EQ(shares.all().size(), 1u);

    // Breaks one of the three ids per pass. The owner needs its own zero value because it is
    // written as a UUID, and the base64 text would fail for its form alone.
    for (auto bad : {&ShareJson::id, &ShareJson::owner, &ShareJson::root}) {
        auto broken = json_of(3);
        broken.*bad = "AAAAAAAAAAAAAAAAAAAAAA";  // all zero, in either form
        if (bad == &ShareJson::owner) broken.owner = "00000000-0000-0000-0000-000000000000";
        EXPECT_FALSE(shares.record(broken));
    }
    // A refused record adds nothing to the list.
    EXPECT_EQ(shares.all().size(), 1u);
}

TEST_F(SharingRegistry, TreesOpenOnlyForSharesThatAllowIt) {
    lanes::FakeClock clock;
    // The hold times below are set relative to this. With held_until at now + 1 a closed share
    // still opens, at exactly now it does not, so the bound is exclusive. A hold does not help an
    // owner, who gets no member tree either way.
    const auto now = clock.now_ms();
    struct Case {
        const char* name;
        std::function<void(KeptShare&)> edit;
        bool opens;
    } cases[] = {
        {"accepted member", [](KeptShare&) {}, true},
        {"owner", [](KeptShare& s) { s.role = "owner"; }, false},
        {"ended owner held",
         [&](KeptShare& s) {
             s.role = "owner";
             s.state = "closed";
             s.held_until = now + 1;
         },
         false},
        {"closed, held a moment more",
         [&](KeptShare& s) {
             s.state = "closed";
             s.held_until = now + 1;
         },
         true},
        {"closed, held until now",
         [&](KeptShare& s) {
             s.state = "closed";
             s.held_until = now;
         },
         false},
        {"left, not held", [](KeptShare& s) { s.state = "left"; }, false},
        {"invited", [](KeptShare& s) { s.view = "invited"; }, false},
        {"hidden", [](KeptShare& s) { s.view = "hidden"; }, false},
        {"no view", [](KeptShare& s) { s.view.reset(); }, false},
        {"no root key", [](KeptShare& s) { s.root_key.reset(); }, false},
    };
    // Each case needs a share id of its own: an opened tree stays cached under its id and would
    // answer for the next case.
    std::uint8_t b = 1;
    auto shares = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = share_with_secrets(b);
        c.edit(s);
        add(shares, s);
        auto tree = shares.tree(clock, id_of(b));
        EXPECT_EQ(tree.has_value(), c.opens);
        if (tree) {
            EXPECT_EQ((*tree)->share_id(), id_of(b));
            EXPECT_EQ((*tree)->root(), id_of(0x40));
            // Opening a tree with a key at hand also creates its directory.
            EXPECT_TRUE(fs::is_directory(shares.tree_dir(id_of(b))));
        } else {
            EXPECT_TRUE(tree.error().is<ShareError::Unknown>());
        }
        ++b;
    }
    // An id that was never kept gives the same error as a share that may not be opened, so callers
    // cannot tell the two apart.
    auto unknown = shares.tree(clock, id_of(0xee));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is<ShareError::Unknown>());
}

TEST_F(SharingRegistry, AnOpenTreeStaysUntilTheShareIsForgotten) {
    lanes::FakeClock clock;
    auto shares = open(std::nullopt);
    add(shares, share_with_secrets(1));
    auto first = shares.tree(clock, id_of(1));
    ASSERT_TRUE(first);
    EXPECT_FALSE(fs::exists(shares.dir()));  // the index stays in memory

    // A hidden share would be refused at a first opening. The tree is open already, so the same
    // object comes back without the conditions being checked again.
    shares.update_share(id_of(1), [](KeptShare& s) { s.view = "hidden"; });
    auto cached = shares.tree(clock, id_of(1));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->get(), first->get());

    // Makes the share acceptable again, so that the refusal after forgetting is down to the
    // missing root key and the view plays no part.
    shares.update_share(id_of(1), [](KeptShare& s) { s.view = "accepted"; });
    shares.forget_share(id_of(1));
    EXPECT_FALSE(shares.tree(clock, id_of(1)));  // its root key went with it
}


// Two first openings of one share at once (the live loop's catch-up and a
// command) must end with one tree: the one that syncs is the one listings read.
TEST_F(SharingRegistry, FirstOpeningsAtOnceShareOneTree) {
    lanes::FakeClock clock;
    auto shares = open();
    int apart = 0;
    // Two callers can race only on a share's first opening, so each round takes a fresh share.
    // Many rounds make it likelier that some of them overlap.
    for (std::uint8_t b = 1; b <= 120; ++b) {
        add(shares, share_with_secrets(b));
        // Holds both threads until the second has arrived. A latch cannot be reset, hence a new
        // one each round.
        std::latch start(2);
        std::shared_ptr<MemberTree> got[2];
        // Each thread writes its own slot of `got`, so the slots need no lock; they are read after
        // the join.
        const auto opener = [&](int k) {
            start.arrive_and_wait();
            if (auto tree = shares.tree(clock, id_of(b))) got[k] = *tree;
        };
        std::thread other(opener, 1);
        opener(0);
        // The join must come before the ASSERT, which returns from the test on failure; destroying
        // a thread that is still joinable ends the process.
        other.join();
        ASSERT_TRUE(got[0] && got[1]);
        // It is not enough that both callers got the same tree: the registry must also hand out
        // that one afterwards. Rounds are counted rather than stopped at the first mismatch, so a
        // failure shows how often it happened.
        if (got[0] != got[1] || shares.open_tree(id_of(b)) != got[0]) ++apart;
    }
    EXPECT_EQ(apart, 0);
}

}  // namespace

}  // namespace share_registry_test
