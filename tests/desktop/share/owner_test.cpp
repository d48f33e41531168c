/*
 * Drives the owner's side of folder sharing in a test world: a new share, adding a person to an
 * existing one, the member rows and the owner's chain. SharingAFolder fills the hooks of
 * share::OwnerAccess with lambdas over its own fields, so a test steers the outcome by changing a
 * field or a server route and then reads back the bodies that were posted. AddingToMyShare runs
 * that SetUp first and puts a live share with a one-link chain on top. The template instantiations
 * at the end add no test and only have to compile.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "b64/b64.hpp"
#include "desktop/share/share_world.hpp"
#include "share/owner.hpp"

namespace share_owner_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::testing;
namespace core = kovra_ridez_core;
using share::ShareError;
using share::ShareResult;
using share::ShareState;

namespace {

// The seed 12 also fixes Bob's receiving key: the new-share test opens his sealed key with the
// seed key_of(112). A change here has to be made there too.
const CardHolder& bob() {
    static const CardHolder p(12, id_of(0x22));
    return p;
}
// Bob's account presenting other keys.
const CardHolder& bob_again() {
    static const CardHolder p(14, id_of(0x22));
    return p;
}

// The parse result is dereferenced without a test, so a route using this must be sent a JSON body.
json::Value body_of(const net::HttpRequest& r) {
    return *json::parse(core::ByteView(r.body.data(), r.body.size()));
}

// Ids of shares and nodes travel as base64 and accounts as uuid text, so the owner is encoded
// differently from the two ids around it. Everything but those three values is fixed.
std::string share_json(const core::Id& id, const core::Id& owner, const core::Id& root) {
    return R"({"share":{"id":")" + b64::encode(id) + R"(","owner":")" + b64::uuid(owner) +
           R"(","root":")" + b64::encode(root) +
           R"(","role":"owner","view":null,"state":"active","available":true,"keyVersion":1,)"
           R"("chainSeq":2,"last":0,"memberCount":1,"updatedAt":"2026-01-01T00:00:00Z"}})";
}

// My folder "Trips" under my drive root, shared with Bob, whom I looked up.
class SharingAFolder : public ::testing::Test {
  public:
    void SetUp() override {
        // share_with takes a person's account, not a name, and refuses one that is not among the
        // found people. Bob is therefore put there up front, as a lookup would have done.
        w.shares.found_people().put(*share::directory_person(bob().entry(), "bob"));
        // This default answer names id_of(0) whatever id the client sent. A test that expects a
        // new share to succeed installs a route that echoes the client's id.
        w.server_routes.routes["POST /v1/shares"] = [this](const net::HttpRequest& r) {
            posted.push_back(body_of(r));
            return Answer::of(200, share_json(id_of(0), w.account, folder));
        };
    }

    // Builds the hooks over this fixture. Those that capture `this` read the fields when they are
    // called, so a change to `state` or `folder_key` after access() still takes effect.
    share::OwnerAccess access() {
        // The clock stands still at 5000. The seven null places are filled one by one below, and a
        // hook added to OwnerAccess needs a place here as well.
        share::OwnerAccess a{w.access, [] { return std::uint64_t{5000}; },
                             nullptr,  nullptr,
                             nullptr,  nullptr,
                             nullptr,  nullptr,
                             nullptr};
        a.identity = [this]() -> ShareResult<share::AccountKeys> { return w.my_keys(); };
        // Any id counts as an existing folder. Only the drive root gets no parent, which is what
        // the refusal test relies on: id_of(0x30) is turned down as a root, while id_of(0x31) can
        // be shared.
        a.local = [this](const core::Id& id) -> api::ApiResult<core::feed::LocalNode> {
            core::feed::LocalNode node;
            node.id = id;
            node.folder = true;
            if (id != drive_root) node.parent = drive_root;
            return node;
        };
        // The same key answers for any node, so tests can compare an opened or passed key with
        // folder_key directly.
        a.node_key = [this](const core::Id&) -> api::ApiResult<core::Key> { return folder_key; };
        // Only counts the call. The kept list stays as it was, so a share unknown before a refresh
        // is still unknown after it.
        a.refresh = [this]() -> ShareResult<void> {
            ++refreshes;
            return {};
        };
        // `state` must hold a value by the time a call gets here. AddingToMyShare::SetUp sets it,
        // while the plain fixture leaves it empty because a new share has no chain to read yet.
        a.chain = [this](const core::Id&) -> ShareResult<ShareState> { return *state; };
        a.read_cards = [](const core::Id&, const ShareState&,
                          const core::Key&) -> ShareResult<std::vector<share::OpenedCard>> {
            return std::vector<share::OpenedCard>{};
        };
        a.my_card = []() -> ShareResult<core::member_card::MemberCard> {
            return core::member_card::MemberCard{"me", {}};
        };
        return a;
    }

    // Makes the hooks afresh for each call and shares with `person`, which is Bob unless a test
    // has changed it.
    ShareResult<core::Id> share_with(const core::Id& node, core::share_chain::Role role) {
        auto a = access();
        return share::share_with(w.shares, a, node, person, role);
    }

    // Holds the kept shares, the book and the server routes, so changes to them last for the whole
    // test, also from one loop case to the next.
    ShareWorld w;
    core::Id drive_root = id_of(0x30);
    core::Id folder = id_of(0x31);
    core::Key folder_key = key_of(77);
    // Parsed bodies of the requests to create a share, in order of arrival. Empty means that no
    // such request reached the route.
    std::vector<json::Value> posted;
    // The verified chain the chain hook hands out. It does not follow what a test sends: after an
    // accepted append it still shows the old members until the test sets it again.
    std::optional<ShareState> state;
    int refreshes = 0;
    core::Id person = bob().account;
};

// Follows one new share from the request body to the kept record. The body is checked as the other
// side would use it: the links are verified from nothing and the sealed key is opened with Bob's
// own key.
TEST_F(SharingAFolder, NewShareSendsTwoLinksOneMemberAndMyFirstCard) {
    // The answer names the share id the client chose.
    w.server_routes.routes["POST /v1/shares"] = [this](const net::HttpRequest& r) {
        posted.push_back(body_of(r));
        // The body is stored before its id is read back from posted.back(), so the answer names
        // the id of this very request.
        auto id = *b64::id(posted.back()["id"].get<std::string>());
        return Answer::of(200, share_json(id, w.account, folder));
    };
    auto id = share_with(folder, core::share_chain::Role::Editor);
    ASSERT_TRUE(id) << share::explain(id.error());
    ASSERT_EQ(posted.size(), 1u);
    const auto& body = posted[0];
    EXPECT_EQ(body["id"], b64::encode(*id));
    EXPECT_EQ(body["root"], b64::encode(folder));
    ASSERT_EQ(body["links"].size(), 2u);
    ASSERT_EQ(body["members"].size(), 1u);
    EXPECT_EQ(body["members"][0]["account"], bob().entry().account);
    EXPECT_EQ(body["card"]["revision"], 1);

    // The links verify as a chain naming me owner and Bob an editor, and Bob
    // opens the key sealed to him.
    std::vector<core::Bytes> links;
    for (const auto& l : body["links"]) links.push_back(*b64::decode(l.get<std::string>()));
    // No checkpoint is passed, so the two links have to prove the chain from its start without
    // help from what the client kept.
    auto verified = core::share_chain::verify(*id, links, std::nullopt);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->owner, w.account);
    EXPECT_EQ(verified->root, folder);
    auto member = verified->member(bob().account);
    ASSERT_TRUE(member);
    EXPECT_EQ(member->role, core::share_chain::Role::Editor);
    const auto bob_keys = core::share::ReceivingKey::from_seed(key_of(112));
    // Opening takes the share id, the root, the key version and Bob's account besides his key.
    // These come from the verified chain and the answer, so a key sealed for other values would
    // not match what the links say.
    auto opened = core::share::open_share_key(
        bob_keys, *b64::decode(body["members"][0]["sealedKey"].get<std::string>()), *id, folder,
        verified->key_version, bob().account);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, folder_key);

    // The client has to remember how far it has seen the chain. The checkpoint must stand at the
    // head, with the hash of the raw bytes of the second link, links[1], and the card revision 1
    // that was sent must be kept as my_card.
    auto kept = w.shares.share(*id);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->checkpoint);
    EXPECT_EQ(kept->checkpoint->seq, verified->head.seq);
    EXPECT_EQ(kept->checkpoint->digest, core::prim::sha256(links[1]));
    EXPECT_EQ(kept->my_card, 1u);
    EXPECT_EQ(refreshes, 1);
}

// Each refusal has to come before anything is sent. That is checked twice, by the bodies the route
// stored and by the server's own count of the request.
TEST_F(SharingAFolder, RefusalsBeforeAnyShareRequest) {
    struct Case {
        const char* what;
        std::function<void(SharingAFolder&)> change;
        core::Id node;
        ShareError want;
    };
    const Case cases[] = {
        {"a root folder of the account", [](SharingAFolder&) {}, id_of(0x30),
         ShareError::NotShareable{}},
        {"a person not looked up in this run", [](SharingAFolder& t) { t.person = id_of(0x66); },
         id_of(0x31), ShareError::Unknown{}},
        // The book pins other keys for Bob than the ones now presented.
        {"the person's keys swapped",
         [](SharingAFolder& t) {
             // The server's revision and the one the book is sealed under are both 1 and have to
             // agree. This book stays in place after the case, so a case added below would start
             // with the swapped keys.
             t.w.server.revision = 1;
             t.w.server.sealed =
                 t.w.seal(book_with(bob_again().public_identity(), std::nullopt), 1);
         },
         id_of(0x31), ShareError::KeyChanged{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        posted.clear();
        // The case before may have replaced the person, so Bob is restored before the next change
        // is applied.
        person = bob().account;
        c.change(*this);
        auto id = share_with(c.node, core::share_chain::Role::Viewer);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), c.want);
        EXPECT_TRUE(posted.empty());
        EXPECT_EQ(w.server_routes.count("POST /v1/shares"), 0u);
    }
}

}  // namespace

}  // namespace share_owner_test_unit

namespace share_owner_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::testing;
namespace core = kovra_ridez_core;
using share::ShareError;

namespace {

// My live share of the folder exists already: Bob is added to it.
class AddingToMyShare : public SharingAFolder {
  public:
    // The base SetUp runs first because it supplies the found person and the route for new shares,
    // which must stay unused here. The chain, the kept record and the append route then describe
    // one share under the same id.
    void SetUp() override {
        SharingAFolder::SetUp();
        const auto mine = w.my_keys();
        // A chain begins with a single link signed with my own key. It names me as owner and the
        // folder as root, and Bob is not in it yet.
        links.push_back(*core::share_chain::start(share_id, w.account, *mine.signing, folder));
        state = *core::share_chain::verify(share_id, links, std::nullopt);
        const std::string text = share_json(share_id, w.account, folder);
        auto json = *json::read<share::wire::ShareAnswer>(
            core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        // The kept record is what makes share_with find a share for this folder and append to it.
        // Without it the call would create a new one.
        ASSERT_TRUE(w.shares.record(json.share));
        w.server_routes.routes["POST /v1/shares/" + b64::encode(share_id) + "/links"] =
            [this](const net::HttpRequest& r) {
                appended.push_back(body_of(r));
                // The first `refusals` requests get a 409 and later ones succeed. The body is
                // stored before this test, so `appended` counts the refused sends as well.
                if (refusals > 0) {
                    --refusals;
                    return Answer::of(409, R"({"error":"refused"})");
                }
                return Answer::of(200, share_json(share_id, w.account, folder));
            };
    }

    core::Id share_id = id_of(0x51);
    std::vector<core::Bytes> links;
    std::vector<json::Value> appended;
    int refusals = 0;
};

TEST_F(AddingToMyShare, AppendsOneLinkInsteadOfANewShare) {
    auto id = share_with(folder, core::share_chain::Role::Viewer);
    ASSERT_TRUE(id) << share::explain(id.error());
    EXPECT_EQ(*id, share_id);
    EXPECT_TRUE(posted.empty());
    ASSERT_EQ(appended.size(), 1u);
    // The new link is verified behind the start link, which shows that it continues the existing
    // chain and is not the beginning of another.
    links.push_back(*b64::decode(appended[0]["link"].get<std::string>()));
    auto verified = core::share_chain::verify(share_id, links, std::nullopt);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->member(bob().account)->role, core::share_chain::Role::Viewer);
    EXPECT_EQ(appended[0]["member"]["account"], bob().entry().account);
}

// One refusal is followed by a second send that succeeds, so there are two sends and an id. With
// two refusals there are also two sends, but then the 409 is given back and no third try is made.
TEST_F(AddingToMyShare, ARefusedAppendIsTriedOnceMore) {
    struct Case {
        int refusals;
        std::size_t sends;
        bool ok;
    };
    for (const Case c : {Case{1, 2, true}, Case{2, 2, false}}) {
        SCOPED_TRACE(c.refusals);
        appended.clear();
        refusals = c.refusals;
        // Bob can be added in both rounds because `state` still holds only the start link,
        // although the first round ended in success.
        auto id = share_with(folder, core::share_chain::Role::Editor);
        EXPECT_EQ(appended.size(), c.sends);
        EXPECT_EQ(id.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(id.error(), ShareError(api::ApiError::http(409, "refused")));
        }
    }
}

// The role asked for is Editor while the chain has Bob as Viewer. The refusal shows that sharing
// again does not change a member's role, and nothing is sent.
TEST_F(AddingToMyShare, SomeoneAlreadyInTheChainIsNotAddedAgain) {
    const core::share_chain::Add add{
        {core::share_chain::Role::Viewer, bob().account, bob().identity.public_key()}};
    links.push_back(*core::share_chain::append(*state, add, *w.my_keys().signing));
    // The chain hook serves `state` and not `links`, so the state has to be computed again after
    // the append.
    state = *core::share_chain::verify(share_id, links, std::nullopt);
    auto id = share_with(folder, core::share_chain::Role::Editor);
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().is<ShareError::AlreadyMember>());
    EXPECT_TRUE(appended.empty());
}

// Shows which kept shares count as mine for a folder: the root must match, the state must not be
// an ended one and the role must be owner.
TEST_F(AddingToMyShare, EndedSharesAndOthersSharesDoNotCount) {
    ASSERT_TRUE(share::owned_for(w.shares, folder));
    EXPECT_FALSE(share::owned_for(w.shares, drive_root));
    for (const char* state_text : {"left", "closed", "removed"}) {
        w.shares.update_share(share_id, [&](share::KeptShare& s) { s.state = state_text; });
        EXPECT_FALSE(share::owned_for(w.shares, folder)) << state_text;
    }
    // The state goes back to active together with the change of role, so that only the role can be
    // the reason for the last refusal.
    w.shares.update_share(share_id, [](share::KeptShare& s) {
        s.state = "active";
        s.role = "editor";
    });
    EXPECT_FALSE(share::owned_for(w.shares, folder));
}

// The match is exact: upper case, a longer or shorter text and the empty one are refused, and so
// is "owner", since a person cannot be added in that role.
TEST(OwnerRole, OnlyTheTwoRoleTexts) {
    EXPECT_EQ(share::owner::role("viewer"), core::share_chain::Role::Viewer);
    EXPECT_EQ(share::owner::role("editor"), core::share_chain::Role::Editor);
    for (const char* text : {"Viewer", "owner", "", "editors", "view"}) {
        auto r = share::owner::role(text);
        ASSERT_FALSE(r) << text;
        EXPECT_TRUE(r.error().is<ShareError::Unknown>());
    }
}

// Joins three sources by account: the chain decides who is a member and in which role, the
// server's records add usage and the pending mark, and the book gives the name and the trust.
// Carol is left out of the book, so her trust is "unknown".
TEST(MemberRows, ServerRecordsNamesAndTrust) {
    const CardHolder carol(13, id_of(0xab));
    const CardHolder dave(15, id_of(0x44));
    share::ContactBook book;
    (void)book.observe(bob().public_identity(), std::string("bob"), 1000);
    (void)book.observe(dave.public_identity(), std::nullopt, 1000);
    const std::vector<core::share_chain::ShareMember> chain{
        {core::share_chain::Role::Editor, bob().account, bob().identity.public_key()},
        {core::share_chain::Role::Viewer, carol.account, carol.identity.public_key()},
        // Dave's chain key is not the one the book pins.
        {core::share_chain::Role::Viewer, dave.account, bob_again().identity.public_key()},
    };
    // Carol's id is made of 0xab bytes, so her uuid has letters that change in upper case. An id
    // such as 0x22 has only digits and would test nothing here.
    std::string upper = b64::uuid(carol.account);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::vector<share::wire::MemberJson> records{
        {b64::uuid(bob().account), "editor", 4096, true},
        {upper, "viewer", 10, true},
    };
    auto rows = share::members(chain, records, book);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0],
              (share::MemberView{b64::uuid(bob().account), "bob", "editor", true, 4096, "pinned"}));
    // A record whose account text differs in case is not this member's.
    EXPECT_EQ(rows[1], (share::MemberView{b64::uuid(carol.account), std::nullopt, "viewer", false,
                                          std::nullopt, "unknown"}));
    EXPECT_EQ(rows[2].trust, "changed");

    // The dump is compared as text, so the order of the fields counts. A missing name or usage is
    // written as null and not left out.
    share::MembersView view{"c2hhcmU", "cm9vdA", "", false, "active", true, {rows[1]}};
    EXPECT_EQ(
        view.to_json().dump(),
        R"({"share":"c2hhcmU","root":"cm9vdA","name":"","folder":false,"state":"active",)"
        R"("available":true,"members":[{"account":")" +
            b64::uuid(carol.account) +
            R"(","name":null,"role":"viewer","pending":false,"usedBytes":null,"trust":"unknown"}]})");
}

}  // namespace

}  // namespace share_owner_test_unit

namespace share_owner_test_unit {
namespace {

// A share kept as mine is not enough: the chain served for it must name me as owner too. The
// read_cards hook is replaced to check that it gets the folder's key.
TEST_F(AddingToMyShare, OwnerChainOnlyForMyOwnShares) {
    auto a = access();
    a.read_cards = [this](
                       const core::Id&, const share::ShareState&,
                       const core::Key& key) -> share::ShareResult<std::vector<share::OpenedCard>> {
        EXPECT_EQ(key, folder_key);
        return std::vector<share::OpenedCard>{{w.account, {"me", {}}}};
    };
    auto mine = share::owner_chain(w.shares, a, share_id);
    ASSERT_TRUE(mine) << share::explain(mine.error());
    EXPECT_EQ(mine->first.root, folder);
    ASSERT_EQ(mine->second.size(), 1u);
    EXPECT_EQ(refreshes, 0);

    // Bob's chain of the same share id, served for mine.
    std::vector<core::Bytes> others{
        *core::share_chain::start(share_id, bob().account, bob().identity, folder)};
    state = *core::share_chain::verify(share_id, others, std::nullopt);
    auto theirs = share::owner_chain(w.shares, a, share_id);
    ASSERT_FALSE(theirs);
    EXPECT_EQ(theirs.error(), ShareError(api::ApiError::core(core::Error::Verify)));

    // An unknown share refreshes the list first.
    (void)share::owner_chain(w.shares, a, id_of(0x5f));
    // The counter was 0 after the first call, so this one refresh comes from the unknown id.
    EXPECT_EQ(refreshes, 1);
}

}  // namespace
}  // namespace share_owner_test_unit

// The session's roads compile against the session as it is.
#include "session/session.hpp"

// An explicit instantiation compiles the whole body with RidezSession. If the session lacks a
// member the template uses, the build fails here, even though no test calls these overloads.
template ridez_desktop::share::ShareResult<ridez_desktop::share::Invite>
ridez_desktop::share::check_invite<ridez_desktop::session::RidezSession>(
    ridez_desktop::session::RidezSession&, const kovra_ridez_core::Id&);
template ridez_desktop::share::ShareResult<kovra_ridez_core::Id>
ridez_desktop::share::share_with<ridez_desktop::session::RidezSession>(
    ridez_desktop::session::RidezSession&, const kovra_ridez_core::Id&, const kovra_ridez_core::Id&,
    ridez_desktop::share::Role);
// The parameter list has to match the template's declaration exactly, including the stop token by
// value, so a changed signature must be changed here as well.
template ridez_desktop::share::ShareResult<
    std::pair<ridez_desktop::share::ShareState, std::vector<ridez_desktop::share::OpenedCard>>>
ridez_desktop::share::owner_chain<ridez_desktop::session::RidezSession>(
    ridez_desktop::session::RidezSession&, const kovra_ridez_core::Id&, std::stop_token);
