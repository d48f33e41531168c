/*
 * Tests the owner's side of a family: proving that this account owns it, finding or creating its
 * root folders, noting the first member card, and writing page records as JSON. The fixture adds
 * to the member world a second chain under the same family id, started and signed by this account,
 * and owner() answers chain reads from that one. Ownership needs both the kept record and the
 * verified chain to agree. A missing root goes through a create request, a catch-up and a second
 * look at the roots, and the flag made carries the result from one step to the next. Table tests
 * build a new Owning for each row, so changes do not leak between rows.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "b64/b64.hpp"
#include "desktop/family/member_world.hpp"
#include "family/owner.hpp"
#include "family/records.hpp"

namespace family_owner_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::testing;
using family::FamilyError;
using kovra_ridez_core::roots::Root;

namespace {

// I own the family of the member world: Alice is a member of it.
struct Owning : FamilyMemberWorld {
    // The base world is complete by now, so the account and Alice's identity can be used. The
    // chain has to be started before the event is added, since add_owner_event verifies what is
    // there.
    Owning() {
        owner_links.push_back(*fam::start(family_id, w.account, w.me.identity));
        add_owner_event(fam::AddMember{alice.identity.public_key(), alice.account});
        keep_record("owner", "active");
        w.server_routes.routes["POST /v1/nodes"] = [this](auto&) -> std::optional<Answer> {
            ++creates;
            // A scripted answer returns before made is set, so a refused create leaves the root
            // missing. It is still counted in creates.
            if (create_answer) return *create_answer;
            made = true;
            return Answer::of(200, "{}");
        };
    }

    // The counterpart of add_family_event for owner_links, signed by this account, which started
    // that chain.
    void add_owner_event(const fam::FamilyEvent& event) {
        const auto state = *fam::verify(family_id, owner_links, std::nullopt);
        owner_links.push_back(*fam::append(state, event, w.me.identity));
    }

    // Builds a record with only the id, the owner, the role and the state set; the other fields
    // keep their defaults. An empty id means family_id, and another one is stored as given, so a
    // test can keep an id of the wrong length. The owner field names this account whatever the
    // role is, so a row with another role differs in the role alone.
    void keep_record(std::string role, std::string state, std::string id = {}) {
        family::wire::FamilyAnswer answer;
        answer.seq = 1;
        family::wire::FamilyJson record;
        record.id = id.empty() ? b64::encode(family_id) : id;
        record.owner = b64::uuid(w.account);
        record.role = std::move(role);
        record.state = std::move(state);
        answer.family = std::move(record);
        families.keep_answer(answer);
    }

    // The result refers to this world's members and its callbacks capture this, so it must not
    // outlive the world.
    family::OwnerAccess owner() {
        family::OwnerAccess a{.api = *w.api,
                              .families = families,
                              .shares = w.shares,
                              .account = w.account,
                              .account_key = w.account_key};
        // Counted before the id is checked, so a read that ends in a 404 counts too. The links are
        // verified on each read, so events added after owner() was called are seen.
        a.chain = [this](const core::Id& id) -> family::FamilyResult<fam::Family> {
            ++chain_reads;
            if (id != family_id) return std::unexpected(FamilyError(api::ApiError::http(404, {})));
            return *fam::verify(family_id, owner_links, std::nullopt);
        };
        // The photo root is always chosen, as 0x90. The other one, 0x91, appears only once made is
        // set, and made is read at call time, so a second look can find what the first one missed.
        a.roots = [this]() -> api::ApiResult<core::roots::Choice> {
            core::roots::Choice choice;
            if (made) {
                choice.slots[Root(Root::FamilyRidez).index()].chosen = id_of(0x91);
            }
            choice.slots[Root(Root::FamilyPhotos).index()].chosen = id_of(0x90);
            return choice;
        };
        // Only counts. The default catch-up does not set made; that is the work of the create
        // route or of a test's own sync.
        a.sync = [this]() -> api::ApiResult<void> {
            ++syncs;
            return {};
        };
        return a;
    }

    std::vector<core::Bytes> owner_links;
    std::optional<Answer> create_answer;
    bool made = false;
    int creates = 0;
    int syncs = 0;
};

// Owning does not derive from the gtest base itself, so a table row can build one as a plain local
// object.
class FamilyOwner : public ::testing::Test, public Owning {};

TEST_F(FamilyOwner, TheVerifiedOwnerGetsTheFamily) {
    auto a = owner();
    auto mine = family::owned(a);
    ASSERT_TRUE(mine) << family::explain(mine.error());
    EXPECT_EQ(mine->first, family_id);
    EXPECT_EQ(mine->second.owner, w.account);
    EXPECT_TRUE(mine->second.member(alice.account));
}

// chain_reads shows which check refused: 0 means the kept record was enough, 1 means the chain was
// read first.
TEST_F(FamilyOwner, AnyoneButTheVerifiedOwnerOfALiveFamilyHasNone) {
    struct Case {
        const char* what;
        std::function<void(Owning&)> change;
        FamilyError error;
        int chain_reads;
    };
    // A 15-byte id is refused before a read because family ids have 16 bytes. The id of 0xf2 bytes
    // has the right length, so it reaches the chain callback, which knows only family_id and
    // answers 404.
    const Case cases[] = {
        {"no family", [](Owning& t) { t.families.drop_answer(); }, FamilyError::NoFamily{}, 0},
        {"a member", [](Owning& t) { t.keep_record("member", "active"); }, FamilyError::NoFamily{},
         0},
        {"a member in the leaving window", [](Owning& t) { t.keep_record("leaving", "active"); },
         FamilyError::NoFamily{}, 0},
        {"a record that says dissolved", [](Owning& t) { t.keep_record("owner", "dissolved"); },
         FamilyError::NoFamily{}, 0},
        {"a chain that names another owner",
         [](Owning& t) {
             // These links verify under the same family_id, so the read succeeds. The refusal
             // comes from the owner in the chain, which is Alice although the kept record names
             // this account.
             t.owner_links = t.family_links;  // Alice's family
         },
         FamilyError::NoFamily{}, 1},
        {"a dissolved chain", [](Owning& t) { t.add_owner_event(fam::Dissolve{}); },
         FamilyError::NoFamily{}, 1},
        {"a kept id that is not 16 bytes",
         [](Owning& t) { t.keep_record("owner", "active", b64::encode(core::Bytes(15, 1))); },
         FamilyError(api::ApiError::unexpected()), 0},
        {"a chain read that fails",
         [](Owning& t) { t.keep_record("owner", "active", b64::encode(id_of(0xf2))); },
         FamilyError(api::ApiError::http(404, {})), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Owning t;
        c.change(t);
        auto a = t.owner();
        auto mine = family::owned(a);
        ASSERT_FALSE(mine);
        EXPECT_EQ(mine.error(), c.error);
        EXPECT_EQ(t.chain_reads, c.chain_reads);
        // Chain reads go through the callback, so no row may leave a request at the scripted
        // routes.
        EXPECT_TRUE(t.w.server_routes.seen.empty());
    }
}

TEST_F(FamilyOwner, AKeptRootIsGivenWithoutARequest) {
    auto a = owner();
    EXPECT_EQ(family::family_root(a, Root::FamilyPhotos), id_of(0x90));
    EXPECT_TRUE(w.server_routes.seen.empty());
    EXPECT_EQ(syncs, 0);
}

// The first look finds no root, one create sets made, one catch-up follows, and the second look
// returns 0x91.
TEST_F(FamilyOwner, AMissingRootIsMadeAndFoundAfterACatchUp) {
    auto a = owner();
    EXPECT_EQ(family::family_root(a, Root::FamilyRidez), id_of(0x91));
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(syncs, 1);
}

// Tells apart two refusals that share status 409. The word exists leads to a catch-up and another
// look, and a root still missing then is an unexpected error. Other refusals are passed on with
// their status and word, without a catch-up.
TEST_F(FamilyOwner, RootMadeMeanwhileOrRefused) {
    struct Case {
        const char* what;
        Answer answer;
        bool made_meanwhile;
        family::FamilyResult<core::Id> want;
        int syncs;
    };
    const Case cases[] = {
        {"exists, found after the catch-up", Answer::of(409, R"({"error":"exists"})"), true,
         id_of(0x91), 1},
        {"exists, still missing after the catch-up", Answer::of(409, R"({"error":"exists"})"),
         false, std::unexpected(FamilyError(api::ApiError::unexpected())), 1},
        {"another refusal", Answer::of(409, R"({"error":"name_taken"})"), true,
         std::unexpected(FamilyError(api::ApiError::http(409, "name_taken"))), 0},
        {"the family is gone", Answer::of(404, "{}"), true,
         std::unexpected(FamilyError(api::ApiError::http(404, {}))), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Owning t;
        // With a scripted answer the route no longer sets made, so the root can appear only
        // through the sync replaced below.
        t.create_answer = c.answer;
        auto a = t.owner();
        if (c.made_meanwhile) {
            // Replaced on this copy of the access, standing for a root made elsewhere that the
            // catch-up brings in. The two rows with other refusals use it as well: a catch-up
            // would find the root there, so a count of 0 syncs shows that the error came back at
            // once.
            a.sync = [&t]() -> api::ApiResult<void> {
                t.made = true;
                ++t.syncs;
                return {};
            };
        }
        EXPECT_EQ(family::family_root(a, Root::FamilyRidez), c.want);
        EXPECT_EQ(t.creates, 1);
        EXPECT_EQ(t.syncs, c.syncs);
    }
}

TEST_F(FamilyOwner, TheSetUpNotesItsFirstCardInTheSpaceShare) {
    core::member_card::MemberCard card;
    card.name = "me";
    card.devices = {{id_of(0xa1), {}, "laptop"}, {id_of(0xa2), {}, "desk"}};
    // The device ids come in the card's order, without their names.
    const auto devices = family::card_devices(card);
    EXPECT_EQ(devices, (std::vector<core::Id>{id_of(0xa1), id_of(0xa2)}));

    family::note_first_card(w.shares, album_share, devices);
    const auto kept = w.shares.share(album_share);
    EXPECT_EQ(kept->my_card, 1u);
    EXPECT_EQ(kept->my_card_devices, devices);
    // Only the named share is changed; the folder share kept beside it still has no card.
    EXPECT_EQ(w.shares.share(folder_share)->my_card, 0u);
    // A share not kept changes nothing.
    family::note_first_card(w.shares, id_of(0x99), devices);
    EXPECT_FALSE(w.shares.share(id_of(0x99)));
}

TEST_F(FamilyOwner, PageRecordsWriteAbsentValuesAsNull) {
    family::Candidate candidate{"3f2a0000-0000-4000-8000-000000000001", std::nullopt,
                                share::Trust::Changed};
    EXPECT_EQ(
        candidate.to_json().dump(),
        R"({"account":"3f2a0000-0000-4000-8000-000000000001","name":null,"trust":"changed"})");
    candidate.name = "Zed";
    candidate.trust = share::Trust::Verified;
    EXPECT_EQ(
        candidate.to_json().dump(),
        R"({"account":"3f2a0000-0000-4000-8000-000000000001","name":"Zed","trust":"verified"})");

    // A plan with nothing known still writes its five keys, each as null. The filled plan below
    // shows that eligible set to false is written as false and not taken for absent.
    EXPECT_EQ(family::PlanView{}.to_json().dump(),
              R"({"code":null,"name":null,"bytes":null,"eligible":null,"familyMembers":null})");
    const family::PlanView plan{"family_2tb", "Family 2 TB", 2'000'000'000'000u, false, 6u};
    EXPECT_EQ(
        plan.to_json().dump(),
        R"({"code":"family_2tb","name":"Family 2 TB","bytes":2000000000000,"eligible":false,"familyMembers":6})");
}

}  // namespace

}  // namespace family_owner_test_unit
