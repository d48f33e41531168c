/*
 * Exercises the store that keeps an account's family state in one sealed file, using real files in
 * a temporary folder. Tests change the store through its methods, then open it again or decode the
 * file directly, so memory and disk are checked apart. The second fixture adds lists of shares
 * held in memory and follows which of them keep their root key once a family record shows that the
 * user is leaving, or there is no record.
 */
#include "family/families.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "b64/b64.hpp"
#include "family/kept.hpp"
#include "family/records.hpp"
#include "lanes/clock.hpp"
#include "sealed/sealed.hpp"
#include "share/shares.hpp"

namespace family_store_test {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
namespace sealed = ridez_desktop::sealed;
namespace wire = ridez_desktop::family::wire;
namespace b64 = ridez_desktop::b64;
namespace lanes = ridez_desktop::lanes;
using ridez_desktop::events::RidezEvent;
using ridez_desktop::family::Checkpoint;
using ridez_desktop::family::Families;
using ridez_desktop::family::Kept;
using ridez_desktop::family::Notice;
using ridez_desktop::share::KeptShare;
using ridez_desktop::share::Shares;

namespace {

constexpr std::string_view account = "0a0b0c0d-0000-4000-8000-000000000001";

core::Id id_of(std::uint8_t b) {
    core::Id id{};
    id.fill(b);
    return id;
}

core::Key key_of(std::uint8_t b) {
    core::Bytes raw(32, b);
    return core::Key(core::ByteView(raw));
}

Checkpoint point(std::uint64_t seq, std::uint8_t b) {
    Checkpoint c;
    c.seq = seq;
    c.digest.fill(b);
    return c;
}

// The album share is the text `a`, which names none of the shares in the space tests, so no space
// counts as listed unless a test sets it. `chain_seq` stays 4 whatever `seq` is.
wire::FamilyAnswer answer_of(std::uint64_t seq, std::string role = "member") {
    wire::FamilyJson f;
    f.id = b64::encode(id_of(0x11));
    f.owner = "0a0b0c0d-0000-4000-8000-0000000000ff";
    f.role = std::move(role);
    f.state = "active";
    f.plan.state = "active";
    f.chain_seq = 4;
    f.spaces.album = {"a", "b"};
    f.spaces.folder = {"c", "d"};
    f.pool = {1000, 10, 0, false};
    return wire::FamilyAnswer{seq, f, {}};
}

class FamilyStore : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = fs::temp_directory_path() /
                ("family-store-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(data_);
    }
    void TearDown() override { fs::remove_all(data_); }

    Families open() { return Families::open(data_, account, key_of(7), id_of(0xa1)); }
    fs::path file() const { return Families::dir_for(data_, account) / "state.qel"; }
    // Key and id match those in `open`, so that the store and these helpers can read each other's
    // files.
    sealed::Sealer sealer() const { return sealed::Sealer(key_of(7), id_of(0xa1)); }
    // Seals `plain` as the state file, as the store would.
    void write_plain(core::ByteView plain) {
        // The store may not have written yet, so the folder may be missing. A failed ASSERT here
        // ends this helper only, not the test that called it.
        ASSERT_FALSE(sealed::make_private_dirs(file().parent_path()));
        ASSERT_TRUE(sealer().write(file(), sealed::label::family, plain));
    }
    // What the file holds now, decoded.
    std::optional<Kept> on_disk() {
        auto plain = sealer().read_in_place(file(), sealed::label::family, 1u << 30);
        if (!plain) return std::nullopt;
        return ridez_desktop::family::decode_kept(*plain);
    }

    fs::path data_;
};

TEST_F(FamilyStore, KeepsItsStateSealedAcrossARestart) {
    EXPECT_EQ(Families::dir_for(data_, account), data_ / "accounts" / account / "family");
    {
        // The inner scope destroys the first store, so the second one can know only what reached
        // the file.
        auto store = open();
        // An update that changes nothing still writes the file, which gives the size of a fresh
        // state.
        store.update([](Kept&) {});
        EXPECT_EQ(fs::file_size(file()), 88u);  // the fresh 43 bytes, sealed
        store.keep_answer(answer_of(5));
        EXPECT_TRUE(store.keep_checkpoint(id_of(0x11), point(3, 0xaa)));
        store.update([](Kept& k) { k.hidden.push_back(id_of(0x33)); });
    }
    auto again = open();
    ASSERT_TRUE(again.answer());
    EXPECT_EQ(*again.answer(), answer_of(5));
    EXPECT_EQ(again.current(), answer_of(5).family);
    EXPECT_EQ(again.checkpoint(id_of(0x11)), point(3, 0xaa));
    EXPECT_FALSE(again.checkpoint(id_of(0x12)));
    EXPECT_FALSE(again.wanted(RidezEvent{RidezEvent::Family{5}}));
    EXPECT_EQ(on_disk()->hidden, std::vector<core::Id>{id_of(0x33)});
}

// A file one byte too large, of another format or not decodable counts as no state, not as an
// error. A file of exactly the largest size is still read.
TEST_F(FamilyStore, OpensFreshFromAFileItCannotUseAndReplacesItOnTheNextWrite) {
    // The largest file read is 4 MiB: a plaintext that seals to exactly that.
    const std::size_t limit = 4'194'304;
    auto big = answer_of(9);
    big.family->created_at = std::string(limit, 'x');
    // Encodes once to measure, then changes the padding by the difference. With 45 bytes of
    // sealing (88 less 43 in the first test), a file of 4,194,304 bytes needs 4,194,259 plain
    // ones. `big` keeps its new length, so the second call, asking for one byte more, adds one
    // character.
    auto sized = [&](std::size_t file_size) {
        Kept k;
        k.seq = 9;
        k.answer = big;
        auto probe = ridez_desktop::family::encode_kept(k);
        const std::size_t plain = file_size - sealed::overhead;
        big.family->created_at->resize(big.family->created_at->size() + plain - probe->size());
        k.answer = big;
        auto out = *ridez_desktop::family::encode_kept(k);
        EXPECT_EQ(out.size(), plain);
        return out;
    };

    auto at_limit = sized(limit);
    write_plain(core::ByteView(at_limit.data(), at_limit.size()));
    ASSERT_EQ(fs::file_size(file()), limit);
    EXPECT_TRUE(open().answer());

    auto over = sized(limit + 1);
    write_plain(core::ByteView(over.data(), over.size()));
    ASSERT_EQ(fs::file_size(file()), limit + 1);
    EXPECT_FALSE(open().answer());
    EXPECT_TRUE(fs::exists(file()));  // left in place

    // Properly sealed and encoded, so the format number alone makes the store refuse it.
    Kept other;
    other.format = 2;
    other.seq = 9;
    other.answer = answer_of(9);
    auto plain = *ridez_desktop::family::encode_kept(other);
    write_plain(core::ByteView(plain.data(), plain.size()));
    auto store = open();
    EXPECT_FALSE(store.answer());
    // The file's seq of 9 is discarded with its answer; had it been kept, an event for 1 would be
    // unwanted.
    EXPECT_TRUE(store.wanted(RidezEvent{RidezEvent::Family{1}}));
    store.drop_answer();
    EXPECT_EQ(on_disk(), Kept{});  // format 1 again

    write_plain(core::Bytes{0x01, 0x02});
    EXPECT_FALSE(open().answer());
}

// Without a key the store writes no file and doesn't even create its folder, yet answers stay
// readable while it lives.
TEST_F(FamilyStore, WithoutAKeyItWorksInMemoryOnly) {
    auto store = Families::open(data_, account, std::nullopt, id_of(0xa1));
    store.keep_answer(answer_of(5));
    EXPECT_TRUE(store.answer());
    EXPECT_FALSE(fs::exists(Families::dir_for(data_, account)));
}

// The seq and the answer move separately: an answer with seq 6 after one with 8 replaces the
// record, but the seq stays 8, so family events up to 8 stay unwanted.
TEST_F(FamilyStore, SeqOnlyRisesAndTheLatestAnswerStands) {
    auto store = open();
    store.keep_answer(answer_of(8));
    store.keep_answer(answer_of(6, "owner"));
    EXPECT_EQ(store.current()->role, "owner");
    EXPECT_EQ(on_disk()->seq, 8u);

    struct Case {
        const char* what;
        RidezEvent event;
        bool wanted;
    };
    const Case cases[] = {
        {"connected", RidezEvent{RidezEvent::Connected{}}, true},
        {"family at the kept seq", RidezEvent{RidezEvent::Family{8}}, false},
        {"family below it", RidezEvent{RidezEvent::Family{7}}, false},
        {"family above it", RidezEvent{RidezEvent::Family{9}}, true},
        {"another event", RidezEvent{RidezEvent::Shares{100}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(store.wanted(c.event), c.wanted);
    }
}

// Checkpoints must outlast the answer: without one, the next read of that chain would trust any
// version that verifies. The seq also stays, at 5, so an event already covered does not become
// wanted again.
TEST_F(FamilyStore, LeavingDropsTheAnswerOnly) {
    auto store = open();
    store.keep_answer(answer_of(5));
    store.keep_checkpoint(id_of(0x11), point(3, 0xaa));
    store.update([](Kept& k) { k.hidden = {id_of(0x33)}; });
    store.drop_answer();
    EXPECT_FALSE(store.current());
    EXPECT_EQ(store.checkpoint(id_of(0x11)), point(3, 0xaa));
    const auto kept = on_disk();
    EXPECT_EQ(kept->seq, 5u);
    EXPECT_EQ(kept->hidden, std::vector<core::Id>{id_of(0x33)});
}

// The result tells whether the point was taken. Id 1 goes from seq 3 to 4 and moves behind id 2; a
// later offer of seq 3 is refused and changes neither value nor order.
TEST_F(FamilyStore, ACheckpointMovesToTheEndAndNeverBack) {
    auto store = open();
    EXPECT_TRUE(store.keep_checkpoint(id_of(1), point(3, 0x01)));
    EXPECT_TRUE(store.keep_checkpoint(id_of(2), point(5, 0x02)));
    EXPECT_TRUE(store.keep_checkpoint(id_of(1), point(4, 0x03)));
    using Entries = std::vector<std::pair<core::Id, Checkpoint>>;
    EXPECT_EQ(on_disk()->checkpoints,
              (Entries{{id_of(2), point(5, 0x02)}, {id_of(1), point(4, 0x03)}}));

    // A slower read of the same chain finishing last keeps the further point.
    EXPECT_FALSE(store.keep_checkpoint(id_of(1), point(3, 0x01)));
    EXPECT_EQ(store.checkpoint(id_of(1)), point(4, 0x03));
    EXPECT_EQ(on_disk()->checkpoints.back(), (std::pair{id_of(1), point(4, 0x03)}));
}

// Taking the notices empties the list and hands out what several calls added, in the order they
// came. `relist` says yes once for an id, then no.
TEST_F(FamilyStore, MemoryOnlyPartsStartEmptyAndHandOutOnce) {
    auto store = open();
    EXPECT_FALSE(store.checked().family_state);
    EXPECT_TRUE(store.invitations().empty());
    store.add_notices({Notice{"joined", "Anna"}});
    store.add_notices({Notice{"left", std::nullopt}, Notice{"nearly_full", std::nullopt}});
    EXPECT_EQ(store.take_notices(),
              (std::vector<Notice>{
                  {"joined", "Anna"}, {"left", std::nullopt}, {"nearly_full", std::nullopt}}));
    EXPECT_TRUE(store.take_notices().empty());
    EXPECT_TRUE(store.relist(id_of(5)));
    EXPECT_FALSE(store.relist(id_of(5)));
}

TEST_F(FamilyStore, RemovingTheFilesTakesTheFolder) {
    open().keep_answer(answer_of(5));
    ASSERT_TRUE(fs::exists(file()));
    Families::remove_files(data_, account);
    EXPECT_FALSE(fs::exists(Families::dir_for(data_, account)));
}

// ---- space shares ----------------------------------------------------------------

struct SpaceShare {
    std::uint8_t id;
    std::uint8_t family;
    const char* role;
    const char* state;
    bool key;
};

// Shares held in memory: which keep a root key and until when.
struct Held {
    bool key;
    std::optional<std::uint64_t> until;
    // Lets a test compare a whole list at once, by position, so expected values must follow the
    // order of the shares.
    friend bool operator==(const Held&, const Held&) = default;
};

class FamilySpaces : public FamilyStore {
  protected:
    Shares shares_with(std::initializer_list<SpaceShare> list) {
        // Opened without a key, so nothing reaches the disk: each call starts from an empty list
        // although all of them name the same folder.
        auto shares = Shares::open(data_, account, std::nullopt, id_of(0xa1));
        shares.update_kept([&](ridez_desktop::share::Kept& k) {
            for (const auto& s : list) {
                auto kept = KeptShare::fresh(id_of(s.id), id_of(0xf0), "owner", id_of(0x40));
                kept.role = s.role;
                kept.state = s.state;
                kept.family = ridez_desktop::share::FamilyRef{id_of(s.family), "album"};
                if (s.key) kept.root_key = key_of(s.id);
                k.shares.push_back(std::move(kept));
            }
        });
        return shares;
    }
    static std::vector<Held> held(Shares& shares) {
        std::vector<Held> out;
        for (const auto& s : shares.all()) out.push_back({s.root_key.has_value(), s.held_until});
        return out;
    }
};

// This family's left space, another family's closed one, a space I host, a
// live one, and an ended one already forgotten.
const std::initializer_list<SpaceShare> spaces = {{1, 0x11, "editor", "left", true},
                                                  {2, 0x22, "viewer", "closed", true},
                                                  {3, 0x11, "owner", "closed", true},
                                                  {4, 0x11, "editor", "live", true},
                                                  {5, 0x22, "viewer", "removed", false}};

TEST_F(FamilySpaces, SettlingHoldsThisFamilysEndedSpacesForTheLeavingWindow) {
    lanes::FakeClock clock(1'700'000'000'000);      // 2023-11-14T22:13:20Z
    const std::uint64_t until = 1'700'438'400'000;  // 2023-11-20T00:00:00Z
    auto leaving = [](std::string role, std::optional<std::string> end, std::string id) {
        auto f = *answer_of(5, std::move(role)).family;
        f.id = std::move(id);
        // This text stays `leaving` in every record while `role` varies, so the member row below
        // shows that the family's role decides.
        f.me = wire::MeJson{"leaving", std::nullopt, 0, 0, 0, std::move(end)};
        return std::optional<wire::FamilyJson>(f);
    };
    const std::string family = b64::encode(id_of(0x11));
    const Held forgotten{false, std::nullopt};
    const Held untouched{true, std::nullopt};

    auto shares = shares_with(spaces);
    auto store = open();
    store.settle_spaces(shares, clock, leaving("leaving", "2023-11-20T00:00:00Z", family));
    EXPECT_EQ(held(shares),
              (std::vector<Held>{{true, until}, forgotten, untouched, untouched, forgotten}));

    struct Case {
        const char* what;
        std::optional<wire::FamilyJson> family;
    };
    // Each row spoils one condition of the call above, so share 1 is forgotten too. An end equal
    // to the clock's time counts as over, and an end or family id that can't be used counts as
    // none.
    const Case closed[] = {
        {"no family", std::nullopt},
        {"still a member", leaving("member", "2023-11-20T00:00:00Z", family)},
        {"window over", leaving("leaving", "2023-11-14T22:13:20Z", family)},
        {"window unreadable", leaving("leaving", "2023-11-20", family)},
        {"no window", leaving("leaving", std::nullopt, family)},
        {"family id not 16 bytes", leaving("leaving", "2023-11-20T00:00:00Z", "ERER")},
        {"family id all zero", leaving("leaving", "2023-11-20T00:00:00Z", b64::encode(id_of(0)))},
    };
    for (const auto& c : closed) {
        SCOPED_TRACE(c.what);
        auto fresh = shares_with(spaces);
        store.settle_spaces(fresh, clock, c.family);
        EXPECT_EQ(held(fresh),
                  (std::vector<Held>{forgotten, forgotten, untouched, untouched, forgotten}));
    }
    // A record read before the share list that ended the spaces: it still
    // names me a member, and the family's listed space is left as it is.
    auto member = leaving("member", std::nullopt, family);
    // With this listing share 1 keeps its key although its state is `left`; in the member row
    // above the record lists other shares and the key goes.
    member->spaces.album.share = b64::encode(id_of(1));
    auto listed = shares_with(spaces);
    store.settle_spaces(listed, clock, member);
    EXPECT_EQ(held(listed),
              (std::vector<Held>{untouched, forgotten, untouched, untouched, forgotten}));
    // A share already held until a time, without its key, is forgotten too.
    auto only_held = shares_with({{1, 0x11, "editor", "left", false}});
    // A time without a key is not a finished state: settling must still visit the share and clear
    // the time.
    only_held.update_kept([](ridez_desktop::share::Kept& k) { k.shares[0].held_until = 5; });
    store.settle_spaces(only_held, clock, std::nullopt);
    EXPECT_EQ(held(only_held), std::vector<Held>{forgotten});
}

// Unlike settling, this takes no account of state or time: live share 4 loses its key and its
// time, just as share 1 loses its key. Hosted share 3 stays, and so does share 2, which has ended
// but belongs to another family.
TEST_F(FamilySpaces, ForgettingTakesEverySpaceOfTheFamilyNotHostedHere) {
    auto shares = shares_with(spaces);
    shares.update_kept([](ridez_desktop::share::Kept& k) { k.shares[3].held_until = 9; });
    open().forget_spaces(shares, id_of(0x11));
    EXPECT_EQ(held(shares), (std::vector<Held>{{false, std::nullopt},
                                               {true, std::nullopt},
                                               {true, std::nullopt},
                                               {false, std::nullopt},
                                               {false, std::nullopt}}));
}

}  // namespace

}  // namespace family_store_test
