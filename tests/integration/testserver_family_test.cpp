// The test server's families on their own: set-up, chain appends at the head,
// who may post what, invitations and their answers, leaving, removal and
// dissolving with copy windows, and the switches of a hostile family server,
// driven by plain signed requests of several accounts.
#include <set>
#include <thread>

#include "events/events.hpp"
#include "family.hpp"
#include "integration/fixture.hpp"
#include "share_chain.hpp"

namespace integration {
namespace {

namespace fam = core::family;
namespace sc = core::share_chain;

// EXPECT, not ASSERT, because gtest's fatal checks return from a void function and this one must
// hand back an id. A failed fill is recorded and the test goes on.
core::Id family_fresh_id() {
    core::Id id{};
    EXPECT_TRUE(core::random::fill(id));
    return id;
}

// The text form that ids, keys and links take in request bodies and in paths.
std::string family_b64(core::ByteView v) {
    return core::prim::base64url(v);
}

// One account with its connection and signing identity.
struct Member {
    // Alice uses the fixture's own connection; for a named account join() puts the one from its
    // registration here.
    std::shared_ptr<setup::Connection> connection;
    std::shared_ptr<api::RidezApi> api;
    std::string uuid;
    // The binary form of `uuid`. Chain events name an account by this id, while paths and JSON
    // answers name it by the uuid, so both are kept.
    core::Id id{};
    // Kept beside the signer so that a test can build the same signing identity a second time, as
    // InvitationRefusals does to give carol's account bob's key.
    core::Key seed;
    // Empty until join() has run. key() reads through it without a check, so no event that names
    // the member's key can be built before that.
    std::optional<core::manifest::SigningIdentity> signer;

    fam::PublicKey key() const { return signer->public_key(); }
};

// One family space as the test keeps its share chain.
struct Space {
    fam::SpaceKind kind{};
    core::Id share{};
    // The top folder's id as base64url text, as requests and answers carry it; setup_body() turns
    // it back into an id for the share chain's first link.
    std::string root;
    // The space's own chain, oldest link first. setup_body() puts the first link in, and
    // sign_and_post() adds one after a request the server took.
    std::vector<core::Bytes> links;

    // Verifies the whole chain from its first link on each call, so the state always matches
    // `links` and nothing has to be kept in step by hand.
    sc::ShareState state() const { return sc::verify(share, links, std::nullopt).value(); }
};

// Plays the client's side of the family protocol. The fixture holds its own copy of the family
// chain and of both space chains, builds each new link on the head of that copy, and moves the
// copy on when the server answers 200. If the copy and the server's chain drift apart, later posts
// are refused as stale, so a test that posts a link by hand and has it taken must also push it
// here.
class FamilyServer : public Integration {
  protected:
    // ASSERT leaves just the function it stands in, so a failure in the base set-up has to be
    // asked for here before its connection is used.
    void SetUp() override {
        Integration::SetUp();
        if (HasFatalFailure()) return;
        alice.connection = connection;
        // The empty name skips registration, so alice's connection must already be set when this
        // runs.
        join(alice, "");
        join(bob, "bob");
        join(carol, "carol");
    }

    // Signs `name` up (alice is signed up already) and, unless `identity` is
    // false, gives it an identity.
    void join(Member& p, const std::string& name, bool identity = true) {
        // From here on both cases are the same: the member has a connection, and the session
        // answer tells which account it belongs to.
        if (!name.empty()) {
            auto made = setup::Env::register_account(env_of(here), name, password,
                                                     accounts::request_id(family_fresh_id()));
            ASSERT_TRUE(made) << setup::explain(made.error());
            p.connection = *made;
        }
        p.api = p.connection->api_ptr();
        auto info = p.api->send("GET", "/v1/session", {}, 3);
        ASSERT_TRUE(info);
        p.uuid = json::parse(info->body.begin(), info->body.end()).at("account");
        p.id = b64::account_id(p.uuid).value();
        ASSERT_TRUE(core::random::fill(p.seed.span()));
        // The identity is made on this side from a random seed; the server learns of its public
        // key with the PUT below and not before.
        p.signer.emplace(core::manifest::SigningIdentity::from_seed(p.seed));
        // Stopping here leaves a member who can sign links but for whom the server holds no
        // identity, which an invitation must be refused for.
        if (!identity) return;
        // Of these fields the signing key is the one the tests lean on: an invitation whose link
        // names another key for the account is answered with identity_mismatch.
        ASSERT_TRUE(p.api->send_json("PUT", "/v1/identity",
                                     json{{"signingKey", family_b64(p.key())},
                                          {"receivingKey", "cmVjZWl2aW5n"},
                                          {"wrappedSigningSeed", "c2VlZA"},
                                          {"wrappedReceivingSeed", "c2VlZA"}},
                                     3));
    }

    // A top folder of alice's drive.
    std::string top_folder() {
        // The client picks the node's id, so it is known before the request and can be returned as
        // the text that Space::root keeps.
        const std::string id = family_b64(family_fresh_id());
        auto made = alice.api->exchange_json("POST", "/v1/nodes",
                                             json{{"id", id},
                                                  {"parent", nullptr},
                                                  {"kind", "folder"},
                                                  {"wrappedKey", "a2V5"},
                                                  {"metaVersion", family_b64(family_fresh_id())},
                                                  {"metadata", "bWV0YQ"}},
                                             3);
        EXPECT_TRUE(made && made->status == 201);
        return id;
    }

    static json card() { return {{"revision", 1}, {"sealed", "Y2FyZA"}, {"signature", "c2ln"}}; }

    // The set-up body of a new family of alice's: its chain with an album
    // and a folder space, each on a new top folder.
    json setup_body() {
        // Starts the test's copy over: id, links and spaces now describe the new family, even if
        // the body is never posted or is refused. `base` is left alone, so after a second call it
        // still names the earlier family while chain() speaks of the new one.
        id = family_fresh_id();
        spaces.clear();
        // Link 0. The loop adds one link for each space, so the chain ends with three links and
        // its head has sequence 2.
        links = {fam::start(id, alice.id, *alice.signer).value()};
        json objects = json::array();
        // The order is relied on by the tests: spaces[0] is the album and spaces[1] the folder,
        // and links[1] and links[2] are the links that add them.
        for (const auto kind : {fam::SpaceKind::Album, fam::SpaceKind::Folder}) {
            // top_folder() really creates the folder in alice's drive, so each call of
            // setup_body() leaves two more there, whatever becomes of the family.
            Space s{kind, family_fresh_id(), top_folder(), {}};
            // chain() verifies the links gathered so far, so each new one must be pushed before
            // the next is built: the folder's link goes on a head that already holds the album.
            links.push_back(
                fam::append(chain(), fam::AddSpace{kind, s.share}, *alice.signer).value());
            // The space has its own chain beside the family's. Its first link names the share,
            // alice as the one who starts it, and the root folder.
            s.links = {sc::start(s.share, alice.id, *alice.signer, *b64::id(s.root)).value()};
            objects.push_back({{"card", card()},
                               {"kind", kind == fam::SpaceKind::Album ? "album" : "folder"},
                               {"links", {family_b64(s.links[0])}},
                               {"root", s.root},
                               {"share", family_b64(s.share)}});
            // Moved away last, since the JSON object above still reads the share, the root and the
            // first link from `s`.
            spaces.push_back(std::move(s));
        }
        json out{{"id", family_b64(id)}, {"spaces", objects}, {"links", json::array()}};
        for (const auto& l : links) out["links"].push_back(family_b64(l));
        return out;
    }

    // Being void it can use ASSERT, which does not stop the calling test; that is why callers ask
    // HasFatalFailure() right after it.
    void set_up() {
        auto made = alice.api->exchange_json("POST", "/v1/family", setup_body(), 3);
        ASSERT_TRUE(made);
        ASSERT_EQ(made->status, 200) << std::string(made->body.begin(), made->body.end());
        // Set after the checks, so it names a family the server has taken.
        base = "/v1/family/" + family_b64(id);
    }

    // Verifies anew from the first link, as Space::state() does. It follows `id` and `links`, so
    // after another setup_body() it gives the newer family.
    fam::Family chain() const { return fam::verify(id, links, std::nullopt).value(); }

    // Posts a family link and one link per space, signed by `signer`; on
    // success the test's chains take them. Gives the status.
    int sign_and_post(Member& who, const std::string& path, const fam::FamilyEvent& event,
                      const sc::ShareEvent& space_event,
                      const core::manifest::SigningIdentity& signer, json extra = json::object(),
                      const std::string& spaces_key = "spaces") {
        // `who` sends the request and `signer` signs the links. They are separate so that a test
        // can send a link signed by the wrong person or from the wrong account. The event must be
        // one the core lets be appended: a seventh member, for example, gives no link to post.
        const auto link = fam::append(chain(), event, signer).value();
        // Held aside until the answer is known, so a refusal leaves the spaces' chains as they
        // were.
        std::vector<core::Bytes> space_links;
        json objects = json::array();
        for (const auto& s : spaces) {
            // The same event goes on the chain of each space, so a member's seats in the album and
            // in the folder change together with the family link.
            space_links.push_back(sc::append(s.state(), space_event, signer).value());
            json o{{"link", family_b64(space_links.back())}, {"share", family_b64(s.share)}};
            // Only a new member needs the space's key handed over; removals and closes carry no
            // key.
            if (std::holds_alternative<sc::Add>(space_event)) o["sealedKey"] = "a2V5";
            objects.push_back(o);
        }
        extra["link"] = family_b64(link);
        extra[spaces_key] = objects;
        auto r = who.api->exchange_json("POST", path, extra, 3);
        EXPECT_TRUE(r);
        // 0 is no HTTP status, so a request without an answer also fails the caller's comparison
        // with the status it expects.
        if (!r) return 0;
        // Only a 200 moves the copy on. After any other status the heads are unchanged, and the
        // same call can be made again with a link on the same head.
        if (r->status == 200) {
            links.push_back(link);
            for (std::size_t i = 0; i < spaces.size(); ++i)
                spaces[i].links.push_back(space_links[i]);
        }
        return r->status;
    }

    // The family link and the space links name the same account and key; the member comes into
    // both spaces as an editor. The seat is taken on the chains at once, before any answer to the
    // invitation.
    int invite(Member& p) {
        return sign_and_post(alice, base + "/members", fam::AddMember{p.key(), p.id},
                             sc::Add{{sc::Role::Editor, p.id, p.key()}}, *alice.signer);
    }
    // Accepting signs nothing and adds no link: the server alone records it, so the test's chains
    // stay as invite() left them.
    int accept(Member& p) {
        auto r = p.api->exchange_json("POST", base + "/accept", json::object(), 3);
        EXPECT_TRUE(r);
        return r ? r->status : 0;
    }
    // Signed by the member, not the owner. Someone who was merely invited declines in the same
    // way. The two lists must be in the body even when empty; a test passes an empty object to see
    // the 400.
    int leave(Member& p, json extra = {{"chosen", json::array()}, {"hosted", json::array()}}) {
        return sign_and_post(p, base + "/leave", fam::RemoveMember{p.id}, sc::Remove{p.id},
                             *p.signer, std::move(extra));
    }
    // The same events as leave(), but signed and sent by alice. The path takes the uuid, the links
    // take the binary id.
    int remove(Member& p, bool copy_window) {
        return sign_and_post(alice, base + "/members/" + p.uuid + "/remove",
                             fam::RemoveMember{p.id}, sc::Remove{p.id}, *alice.signer,
                             json{{"copyWindow", copy_window}});
    }
    // Ends the family chain and closes each space's chain in one request. After a 200,
    // chain().dissolved is true in the test's copy as well.
    int dissolve(bool copy_window) {
        return sign_and_post(alice, base + "/dissolve", fam::Dissolve{}, sc::Close{}, *alice.signer,
                             json{{"copyWindow", copy_window}});
    }

    static json body(const api::Reply& r) { return json::parse(r.body.begin(), r.body.end()); }

    // The states (or another field) of the account's two family space shares.
    std::vector<std::string> space_field(Member& p, const char* key) {
        // Values come in the order of the share list. The tests expect the same value for both
        // spaces, so that order does not matter to them.
        std::vector<std::string> out;
        for (const auto& s : space_shares(p)) out.push_back(s.at(key));
        return out;
    }

    json family_of(Member& p) {
        auto r = p.api->send("GET", "/v1/family", {}, 3);
        EXPECT_TRUE(r);
        // After a failed request this is a null value, on which at() throws, so the caller's test
        // fails instead of comparing with nothing.
        return r ? body(*r) : json();
    }

    // The account's family space shares as its share list gives them.
    std::vector<json> space_shares(Member& p) {
        auto r = p.api->send("GET", "/v1/shares?after=0&limit=500", {}, 3);
        EXPECT_TRUE(r);
        std::vector<json> out;
        // An empty list stands in for a missing answer; the EXPECT above has already recorded the
        // failure. Shares without a `family` field are passed over below.
        const json listed = r ? body(*r) : json{{"shares", json::array()}};
        for (const auto& s : listed.at("shares"))
            if (s.contains("family")) out.push_back(s);
        return out;
    }

    // Uses exchange(), which hands back a reply with its status also for a refusal; send() turns a
    // refusal into an error, as the chain read by an outsider shows.
    int root_status(Member& p, const Space& s) {
        auto r = p.api->exchange("GET", "/v1/shares/" + family_b64(s.share) + "/root", {}, 3);
        EXPECT_TRUE(r);
        return r ? r->status : 0;
    }

    Member alice, bob, carol;
    // The family that setup_body() made last, which need not be one the server took.
    core::Id id{};
    // The family chain, oldest first; a link's index is its sequence number.
    std::vector<core::Bytes> links;
    std::vector<Space> spaces;
    std::string base;
};

TEST_F(FamilyServer, SetUpListsTheFamilyItsChainAndItsSpaces) {
    set_up();
    if (HasFatalFailure()) return;
    const json answer = family_of(alice);
    // A count of the changes to this account's family view, not the chain's sequence. The set-up
    // is one change although it brought three links.
    EXPECT_EQ(answer.at("seq"), 1);
    EXPECT_EQ(answer.at("invitations"), json::array());
    const json& f = answer.at("family");
    EXPECT_EQ(f.at("id"), family_b64(id));
    EXPECT_EQ(f.at("owner"), alice.uuid);
    EXPECT_EQ(f.at("role"), "owner");
    EXPECT_EQ(f.at("state"), "active");
    // Three links with sequences 0, 1 and 2: the start, the album and the folder.
    EXPECT_EQ(f.at("chainSeq"), 2);
    EXPECT_EQ(f.at("plan").at("state"), "active");
    EXPECT_EQ(
        f.at("spaces"),
        (json{{"album", {{"share", family_b64(spaces[0].share)}, {"root", spaces[0].root}}},
              {"folder", {{"share", family_b64(spaces[1].share)}, {"root", spaces[1].root}}}}));
    ASSERT_EQ(f.at("members").size(), 1u);
    EXPECT_EQ(f.at("members")[0].at("account"), alice.uuid);
    EXPECT_EQ(f.at("members")[0].at("state"), "owner");
    EXPECT_EQ(f.at("me").at("state"), "owner");
    EXPECT_EQ(family_of(bob).at("family"), nullptr);

    // The chain in the device chain's shape, passing the core's verifier.
    auto chain_reply = alice.api->send("GET", base + "/links", {}, 3);
    ASSERT_TRUE(chain_reply);
    const json served = body(*chain_reply).at("links");
    ASSERT_EQ(served.size(), 3u);
    EXPECT_EQ(served[2], (json{{"seq", 2}, {"link", family_b64(links[2])}}));
    // Only its people read it.
    EXPECT_EQ(bob.api->send("GET", base + "/links", {}, 3).error(),
              api::ApiError::http(404, "not_found"));

    // Both spaces are the owner's shares, tagged with the family.
    std::set<std::string> tagged;
    // Collected as "share space" strings in a set, so the check does not depend on the order in
    // which the shares are listed.
    for (const auto& s : space_shares(alice)) {
        EXPECT_EQ(s.at("role"), "owner");
        EXPECT_EQ(s.at("family").at("id"), family_b64(id));
        tagged.insert(s.at("id").get<std::string>() + " " +
                      s.at("family").at("space").get<std::string>());
    }
    EXPECT_EQ(tagged, (std::set<std::string>{family_b64(spaces[0].share) + " album",
                                             family_b64(spaces[1].share) + " folder"}));
}

TEST_F(FamilyServer, SetUpRefusals) {
    // A chain with the album space alone.
    json album_only = setup_body();
    // Index 2 is the link that adds the folder. The two links left still form a valid chain, so
    // what is wrong is the lacking space and not a broken link.
    album_only["links"].erase(2);
    album_only["spaces"].erase(1);
    auto one_space = alice.api->exchange_json("POST", "/v1/family", album_only, 3);
    ASSERT_TRUE(one_space);
    EXPECT_EQ(one_space->status, 409);
    EXPECT_EQ(one_space->api_error(), "refused");
    // A refused set-up leaves no half-made family behind.
    EXPECT_EQ(family_of(alice).at("family"), nullptr);

    set_up();
    if (HasFatalFailure()) return;
    // Already the owner of a live family.
    auto again = alice.api->exchange_json("POST", "/v1/family", setup_body(), 3);
    // The body was a complete new family with fresh ids, so the refusal comes from the family
    // alice already owns.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(again->api_error(), "in_family");

    // Bob's plan grants no family.
    test_switch("/test/quota", json{{"username", "bob"},
                                    {"quota",
                                     {{"limit", 100},
                                      {"used", 0},
                                      {"readOnly", false},
                                      {"reserved", 0},
                                      {"grant",
                                       {{"plan", "p"},
                                        {"name", {{"tr", "P"}, {"en", "P"}}},
                                        {"bytes", 100},
                                        {"familyMembers", 0}}}}}});
    // Neither the link nor the empty list of spaces could make a family, and still the answer
    // names the plan: the plan is looked at before the body's chain.
    auto no_plan = bob.api->exchange_json(
        "POST", "/v1/family",
        json{{"id", family_b64(id)}, {"links", {"AA"}}, {"spaces", json::array()}}, 3);
    ASSERT_TRUE(no_plan);
    EXPECT_EQ(no_plan->status, 409);
    EXPECT_EQ(no_plan->api_error(), "plan_not_family");

    // Carol sends alice's chain as hers: the chain names another owner.
    json foreign = setup_body();
    // setup_body() names alice in the first link and signs with her key, whoever posts it. Carol
    // has no family, so the answer is `refused` and not `in_family`.
    auto theirs = carol.api->exchange_json("POST", "/v1/family", foreign, 3);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->status, 409);
    EXPECT_EQ(theirs->api_error(), "refused");
}

TEST_F(FamilyServer, AppendsMustExtendTheHeadAndComeFromTheOwner) {
    set_up();
    if (HasFatalFailure()) return;
    // Takes the family link as the caller made it, while the space links are built properly on the
    // current heads and signed by alice. So whatever is refused is down to the family link or the
    // sender. The test's chains are not moved on.
    auto send_link = [&](Member& who, const core::Bytes& link, Member& added) {
        json objects = json::array();
        for (const auto& s : spaces)
            objects.push_back(
                {{"link", family_b64(sc::append(s.state(),
                                                sc::Add{{sc::Role::Editor, added.id, added.key()}},
                                                *alice.signer)
                                         .value())},
                 {"sealedKey", "a2V5"},
                 {"share", family_b64(s.share)}});
        auto r = who.api->exchange_json("POST", base + "/members",
                                        json{{"link", family_b64(link)}, {"spaces", objects}}, 3);
        EXPECT_TRUE(r);
        // Status and error code together; the code is empty when the reply carries none.
        return r ? std::pair<int, std::string>(r->status, r->api_error().value_or(""))
                 : std::pair<int, std::string>(0, "");
    };
    const fam::FamilyEvent add_bob = fam::AddMember{bob.key(), bob.id};
    // Built on the chain's first two links: its sequence is not the head's next.
    const std::vector<core::Bytes> two(links.begin(), links.begin() + 2);
    // On a chain of links 0 and 1 the new link gets sequence 2, but the server's head already is 2
    // and the next must be 3.
    const auto stale =
        fam::append(fam::verify(id, two, std::nullopt).value(), add_bob, *alice.signer).value();
    // The head's next sequence, on another second link: the previous hash is wrong.
    std::vector<core::Bytes> other{
        links[0],
        fam::append(fam::verify(id, {links.begin(), links.begin() + 1}, std::nullopt).value(),
                    fam::AddSpace{fam::SpaceKind::Album, family_fresh_id()}, *alice.signer)
            .value()};
    // The second link adds an album with a share id of its own, so the hashes differ from there
    // on, though this chain is as long as the real one.
    other.push_back(fam::append(fam::verify(id, other, std::nullopt).value(),
                                fam::AddSpace{fam::SpaceKind::Folder, spaces[1].share},
                                *alice.signer)
                        .value());
    // Three links lie below it, so it has the right sequence, 3. Only the hash of the link before
    // it can give it away.
    const auto forked =
        fam::append(fam::verify(id, other, std::nullopt).value(), add_bob, *alice.signer).value();
    struct Case {
        const char* what;
        Member* who;
        core::Bytes link;
        int status;
        std::string code;
    };
    // Core may decline to build the link signed by bob; an empty link is sent then, which must be
    // refused just the same. The last case has a faultless link, and bob, not yet invited, is told
    // 404 as if there were no such family.
    const Case cases[] = {
        {"stale sequence", &alice, stale, 409, "refused"},
        {"wrong previous hash", &alice, forked, 409, "refused"},
        {"not a link", &alice, core::Bytes{1, 2, 3}, 409, "refused"},
        {"signed by bob", &alice,
         fam::append(chain(), add_bob, *bob.signer).value_or(core::Bytes{}), 409, "refused"},
        {"posted by bob", &bob, fam::append(chain(), add_bob, *alice.signer).value(), 404,
         "not_found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send_link(*c.who, c.link, bob), (std::pair<int, std::string>(c.status, c.code)));
    }
    // Still the head of the set-up: none of the refused links was kept.
    EXPECT_EQ(family_of(alice).at("family").at("chainSeq"), 2);

    // At the head, by the owner: taken. Then bob, invited, may read the chain
    // but still posts nothing of the owner's.
    EXPECT_EQ(invite(bob), 200);
    // The link is good and signed by alice, but bob sends it. Now that he is invited he gets 403
    // where he got 404 before, as the family is no longer hidden from him.
    EXPECT_EQ(
        send_link(
            bob, fam::append(chain(), fam::AddMember{carol.key(), carol.id}, *alice.signer).value(),
            carol),
        (std::pair<int, std::string>(403, "owner_only")));
    auto served = bob.api->send("GET", base + "/links", {}, 3);
    ASSERT_TRUE(served);
    // The three links of the set-up and the one that added bob; the link for carol that bob sent
    // is not among them.
    EXPECT_EQ(body(*served).at("links").size(), 4u);
}

TEST_F(FamilyServer, InvitationAcceptedSeatsTheMemberInBothSpaces) {
    set_up();
    if (HasFatalFailure()) return;
    ASSERT_EQ(invite(bob), 200);
    json answer = family_of(bob);
    // Each account has its own count: the invitation is bob's first change but alice's second.
    EXPECT_EQ(answer.at("seq"), 1);
    EXPECT_EQ(answer.at("family"), nullptr);
    ASSERT_EQ(answer.at("invitations").size(), 1u);
    EXPECT_EQ(answer.at("invitations")[0].at("family"), family_b64(id));
    EXPECT_EQ(answer.at("invitations")[0].at("owner"), alice.uuid);
    EXPECT_TRUE(answer.at("invitations")[0].at("invitedAt").is_string());
    auto shares = space_shares(bob);
    ASSERT_EQ(shares.size(), 2u);
    for (const auto& s : shares) {
        // The shares are listed from the invitation on, and the space's key can already be
        // fetched; accepting changes `view` from invited to accepted.
        EXPECT_EQ(s.at("view"), "invited");
        EXPECT_EQ(s.at("role"), "editor");
        EXPECT_EQ(s.at("family").at("id"), family_b64(id));
    }
    auto key = bob.api->send("GET", "/v1/shares/" + family_b64(spaces[0].share) + "/key", {}, 3);
    ASSERT_TRUE(key);
    EXPECT_EQ(body(*key).at("sealedKey"), "a2V5");
    json members = family_of(alice).at("family").at("members");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].at("account"), bob.uuid);
    EXPECT_EQ(members[1].at("state"), "invited");

    // Accepting twice: the second finds no invitation.
    EXPECT_EQ(accept(bob), 200);
    EXPECT_EQ(accept(bob), 404);
    answer = family_of(bob);
    EXPECT_EQ(answer.at("seq"), 2);
    EXPECT_EQ(answer.at("invitations"), json::array());
    EXPECT_EQ(answer.at("family").at("role"), "member");
    EXPECT_EQ(answer.at("family").at("me").at("state"), "member");
    EXPECT_EQ(space_field(bob, "view"), (std::vector<std::string>{"accepted", "accepted"}));
    EXPECT_EQ(family_of(alice).at("family").at("members")[1].at("state"), "member");
    // Set-up, invitation and acceptance: three changes for alice, two for bob.
    EXPECT_EQ(family_of(alice).at("seq"), 3);

    // The owner sets and clears bob's limit; bob may not.
    auto limit = [&](Member& who, json value) {
        // A number sets the limit and null clears it, after which the member's record shows null
        // again.
        auto r = who.api->exchange_json("PATCH", base + "/members/" + bob.uuid,
                                        json{{"limit", value}}, 3);
        EXPECT_TRUE(r);
        return r ? r->status : 0;
    };
    EXPECT_EQ(limit(alice, 5000), 200);
    EXPECT_EQ(family_of(bob).at("family").at("me").at("limit"), 5000);
    EXPECT_EQ(limit(bob, 1), 403);
    EXPECT_EQ(limit(alice, nullptr), 200);
    EXPECT_EQ(family_of(bob).at("family").at("me").at("limit"), nullptr);
}

TEST_F(FamilyServer, InvitationRefusals) {
    set_up();
    if (HasFatalFailure()) return;
    Member dave;
    join(dave, "dave", false);
    if (HasFatalFailure()) return;
    // Carol as a chain entry with a key that is not her identity's.
    Member other = carol;
    // The copy keeps carol's account and connection but signs with bob's seed, so its key() is a
    // valid key that the server holds for somebody else.
    other.signer.emplace(core::manifest::SigningIdentity::from_seed(bob.seed));
    // Built by hand because sign_and_post() gives a status, and these refusals are told apart by
    // their codes. The links are made afresh from the unchanged heads for each person.
    auto code_of = [&](Member& p) {
        const auto link =
            fam::append(chain(), fam::AddMember{p.key(), p.id}, *alice.signer).value();
        json objects = json::array();
        for (const auto& s : spaces)
            objects.push_back(
                {{"link",
                  family_b64(sc::append(s.state(), sc::Add{{sc::Role::Editor, p.id, p.key()}},
                                        *alice.signer)
                                 .value())},
                 {"sealedKey", "a2V5"},
                 {"share", family_b64(s.share)}});
        auto r = alice.api->exchange_json("POST", base + "/members",
                                          json{{"link", family_b64(link)}, {"spaces", objects}}, 3);
        return r ? r->api_error().value_or("") : std::string("no answer");
    };
    EXPECT_EQ(code_of(dave), "no_identity");  // no identity yet
    EXPECT_EQ(code_of(other), "identity_mismatch");
    // A family whose plan ended takes nobody new.
    test_switch("/test/family", json{{"family", family_b64(id)}, {"lapsed", true}});
    // The family stays readable to its owner after it lapsed; it is new members that are turned
    // away.
    EXPECT_EQ(family_of(alice).at("family").at("state"), "lapsed");
    EXPECT_EQ(code_of(bob), "family_lapsed");

    // A space link that adds someone else than the family link: refused,
    // and nothing of it is kept.
    const auto link =
        fam::append(chain(), fam::AddMember{bob.key(), bob.id}, *alice.signer).value();
    json objects = json::array();
    for (const auto& s : spaces)
        objects.push_back(
            {{"link",
              family_b64(sc::append(s.state(), sc::Add{{sc::Role::Editor, carol.id, carol.key()}},
                                    *alice.signer)
                             .value())},
             {"sealedKey", "a2V5"},
             {"share", family_b64(s.share)}});
    auto mixed = alice.api->exchange_json("POST", base + "/members",
                                          json{{"link", family_b64(link)}, {"spaces", objects}}, 3);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->status, 409);
    EXPECT_EQ(family_of(alice).at("family").at("chainSeq"), 2);
    EXPECT_TRUE(space_shares(bob).empty());
}

TEST_F(FamilyServer, TheSixthPersonFillsTheFamily) {
    set_up();
    if (HasFatalFailure()) return;
    std::vector<Member> more(4);
    const char* names[] = {"dave", "erin", "frank", "grace"};
    for (std::size_t i = 0; i < more.size(); ++i) {
        join(more[i], names[i]);
        if (HasFatalFailure()) return;
    }
    // Invitations fill seats even though nobody here accepts: alice, bob and the four others make
    // six.
    ASSERT_EQ(invite(bob), 200);
    ASSERT_EQ(invite(more[0]), 200);
    ASSERT_EQ(invite(more[1]), 200);
    ASSERT_EQ(invite(more[2]), 200);
    ASSERT_EQ(invite(more[3]), 200);  // six people with the owner
    // Core refuses to build the link, which is why invite(carol) cannot be used for this step: it
    // would fail on the missing link before posting anything.
    const auto link = fam::append(chain(), fam::AddMember{carol.key(), carol.id}, *alice.signer);
    EXPECT_FALSE(link);  // the chain itself holds no seventh
    // Whatever the link, a seventh person is refused for the family's size.
    auto full = alice.api->exchange_json(
        "POST", base + "/members",
        json{{"link", family_b64(links.back())}, {"spaces", json::array()}}, 3);
    // The body repeats the last link already on the chain and has no spaces. That the code is
    // family_full shows that the size is checked before the link.
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 409);
    EXPECT_EQ(full->api_error(), "family_full");
    // A declined invitation frees the seat.
    ASSERT_EQ(leave(more[3]), 200);
    // The leave went onto the test's chains too, so core now builds the link that it refused
    // above.
    EXPECT_EQ(invite(carol), 200);
}

TEST_F(FamilyServer, LeavingRemovesOnlyTheCallerAndEndsItsSeats) {
    set_up();
    if (HasFatalFailure()) return;
    ASSERT_EQ(invite(bob), 200);
    ASSERT_EQ(accept(bob), 200);
    ASSERT_EQ(invite(carol), 200);

    // The default lists of leave(), spelled out because these calls go to sign_and_post() directly
    // with another signer or sender.
    const json lists{{"chosen", json::array()}, {"hosted", json::array()}};
    // Bob's removal signed by the owner is no leave of his; the owner cannot leave.
    EXPECT_EQ(sign_and_post(bob, base + "/leave", fam::RemoveMember{bob.id}, sc::Remove{bob.id},
                            *alice.signer, lists),
              409);
    EXPECT_EQ(sign_and_post(alice, base + "/leave", fam::RemoveMember{bob.id}, sc::Remove{bob.id},
                            *alice.signer, lists),
              403);
    // Missing lists are a bad request.
    EXPECT_EQ(leave(bob, json::object()), 400);

    // One refused leave on the switch, then the leave goes through.
    test_switch("/test/family", json{{"family", family_b64(id)}, {"refuseLeaves", 1}});
    // The refusal leaves the test's heads in place, so the second call signs the same removal on
    // the same head and is taken.
    EXPECT_EQ(leave(bob), 409);
    EXPECT_EQ(leave(bob), 200);
    EXPECT_EQ(family_of(bob).at("family"), nullptr);
    // The state tells how the seat ended: `left` for the member's own doing, `removed` for the
    // owner's, `closed` when the family was dissolved.
    EXPECT_EQ(space_field(bob, "state"), (std::vector<std::string>{"left", "left"}));
    EXPECT_EQ(root_status(bob, spaces[0]), 404);
    json members = family_of(alice).at("family").at("members");
    // Alice and carol, who is still invited; bob's entry is gone at once.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].at("account"), carol.uuid);

    // Carol declines the same way.
    EXPECT_EQ(leave(carol), 200);
    EXPECT_EQ(family_of(carol).at("invitations"), json::array());
    EXPECT_EQ(family_of(alice).at("family").at("members").size(), 1u);
    // The verified chain does not count the owner among its members, while the server's list does:
    // 0 here matches the 1 above.
    EXPECT_EQ(chain().members.size(), 0u);
}

TEST_F(FamilyServer, RemovalWithACopyWindowReadsUntilTheWindowEnds) {
    set_up();
    if (HasFatalFailure()) return;
    ASSERT_EQ(invite(bob), 200);
    ASSERT_EQ(accept(bob), 200);
    ASSERT_EQ(invite(carol), 200);
    ASSERT_EQ(remove(bob, true), 200);
    // An invitation taken back ends at once, window or not.
    ASSERT_EQ(remove(carol, true), 200);
    EXPECT_EQ(family_of(carol).at("invitations"), json::array());
    EXPECT_EQ(family_of(carol).at("family"), nullptr);

    // During the window bob still has a family record, with the role `leaving` and the time it
    // ends, though his seats already read `removed`.
    const json f = family_of(bob).at("family");
    EXPECT_EQ(f.at("role"), "leaving");
    EXPECT_TRUE(f.at("me").at("leavingUntil").is_string());
    EXPECT_EQ(space_field(bob, "state"), (std::vector<std::string>{"removed", "removed"}));
    EXPECT_EQ(root_status(bob, spaces[1]), 200);
    // Reading only: a change in the space is refused.
    auto made =
        bob.api->exchange_json("POST", "/v1/shares/" + family_b64(spaces[1].share) + "/nodes",
                               json{{"id", family_b64(family_fresh_id())},
                                    {"parent", spaces[1].root},
                                    {"kind", "folder"},
                                    {"wrappedKey", "a2V5"},
                                    {"metaVersion", family_b64(family_fresh_id())},
                                    {"metadata", "bWV0YQ"}},
                               3);
    ASSERT_TRUE(made);
    // Refused for the window and not for a bad request: the folder's parent is the space's real
    // root, which bob can still read.
    EXPECT_EQ(made->status, 403);
    EXPECT_EQ(made->api_error(), "leaving");

    // Ends the open windows at once, so the test need not wait for them to run out.
    test_switch("/test/family", json{{"family", family_b64(id)}, {"endWindows", true}});
    EXPECT_EQ(family_of(bob).at("family"), nullptr);
    EXPECT_EQ(root_status(bob, spaces[1]), 404);
    EXPECT_EQ(family_of(alice).at("family").at("members").size(), 1u);
}

TEST_F(FamilyServer, DissolvingClosesTheSpacesAndOpensCopyWindows) {
    set_up();
    if (HasFatalFailure()) return;
    ASSERT_EQ(invite(bob), 200);
    ASSERT_EQ(accept(bob), 200);
    ASSERT_EQ(invite(carol), 200);
    // Only the owner dissolves.
    EXPECT_EQ(sign_and_post(bob, base + "/dissolve", fam::Dissolve{}, sc::Close{}, *alice.signer,
                            json{{"copyWindow", true}}),
              403);
    ASSERT_EQ(dissolve(true), 200);

    // The owner keeps the owner role in the dissolved family, while a member who had accepted is
    // shown as leaving. Carol's open invitation simply disappears, with no window.
    const json owner = family_of(alice).at("family");
    EXPECT_EQ(owner.at("state"), "dissolved");
    EXPECT_EQ(owner.at("role"), "owner");
    const json member = family_of(bob).at("family");
    EXPECT_EQ(member.at("state"), "dissolved");
    EXPECT_EQ(member.at("role"), "leaving");
    EXPECT_TRUE(member.at("me").at("leavingUntil").is_string());
    EXPECT_EQ(family_of(carol).at("invitations"), json::array());
    EXPECT_EQ(space_field(bob, "state"), (std::vector<std::string>{"closed", "closed"}));
    EXPECT_EQ(root_status(bob, spaces[0]), 200);
    // Checks the test's own copy, which took the Dissolve link after the 200: core reads the chain
    // as ended, too.
    EXPECT_TRUE(chain().dissolved);

    test_switch("/test/family", json{{"family", family_b64(id)}, {"endWindows", true}});
    EXPECT_EQ(family_of(bob).at("family"), nullptr);
    EXPECT_EQ(root_status(bob, spaces[0]), 404);
    // The owner keeps the dissolved family and may found another.
    EXPECT_EQ(family_of(alice).at("family").at("state"), "dissolved");
    // setup_body() replaces the test's id, links and spaces, so the checks on the dissolved family
    // have to come before this.
    auto again = alice.api->exchange_json("POST", "/v1/family", setup_body(), 3);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

TEST_F(FamilyServer, DissolvingWithoutAWindowEndsTheMembersAtOnce) {
    set_up();
    if (HasFatalFailure()) return;
    ASSERT_EQ(invite(bob), 200);
    ASSERT_EQ(accept(bob), 200);
    // Without a window the member loses the record and the root immediately, where the test above
    // needed endWindows for that.
    ASSERT_EQ(dissolve(false), 200);
    EXPECT_EQ(family_of(bob).at("family"), nullptr);
    // Ended by the close, not by a removal of bob's own.
    EXPECT_EQ(space_field(bob, "state"), (std::vector<std::string>{"closed", "closed"}));
    EXPECT_EQ(root_status(bob, spaces[0]), 404);
    EXPECT_EQ(family_of(alice).at("family").at("members").size(), 1u);
}

TEST_F(FamilyServer, PlansOnOffer) {
    auto plans = [&](const std::string& country) {
        // exchange() and not send(), since the refused country codes are checked by their status.
        auto r = alice.api->exchange("GET", "/v1/billing/plans?country=" + country, {}, 3);
        EXPECT_TRUE(r);
        return r ? std::pair<int, json>(r->status, body(*r)) : std::pair<int, json>(0, json());
    };
    const auto [status, offered] = plans("US");
    EXPECT_EQ(status, 200);
    ASSERT_EQ(offered.at("plans").size(), 2u);
    EXPECT_EQ(offered.at("plans")[0].at("code"), "free");
    EXPECT_EQ(offered.at("plans")[0].at("familyMembers"), 0);
    EXPECT_EQ(offered.at("plans")[1].at("familyMembers"), 6);
    // Lower case, empty and three letters: the code must be two capital letters, and each of these
    // misses that in another way.
    for (const std::string bad : {"us", "", "TUR"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(plans(bad).first, 400);
    }
    const json one = json::array({{{"code", "p"}, {"bytes", 7}, {"familyMembers", 3}}});
    // Replaces the whole offer, and the answer for another country is exactly this list.
    test_switch("/test/family", json{{"plans", one}});
    EXPECT_EQ(plans("TR").second, (json{{"plans", one}}));
}

TEST_F(FamilyServer, HostileSwitchesChangeWhatIsServed) {
    set_up();
    if (HasFatalFailure()) return;
    const std::string fid = family_b64(id);
    auto served_links = [&] {
        auto r = alice.api->send("GET", base + "/links", {}, 3);
        EXPECT_TRUE(r);
        std::vector<std::string> out;
        const json answer = r ? body(*r) : json{{"links", json::array()}};
        for (const auto& l : answer.at("links")) out.push_back(l.at("link"));
        return out;
    };
    // Leaves out the newest link: two of three are served. What remains is a valid but shorter
    // chain, which a client can notice only if it remembers the head.
    test_switch("/test/family", json{{"family", fid}, {"cut", true}});
    EXPECT_EQ(served_links(),
              (std::vector<std::string>{family_b64(links[0]), family_b64(links[1])}));
    test_switch("/test/family", json{{"family", fid}, {"rewrite", 1}});
    // All three links are served again, so this switch took the place of the cut. The link at
    // index 1 differs from the real one while link 0 is untouched.
    auto rewritten = served_links();
    ASSERT_EQ(rewritten.size(), 3u);
    EXPECT_EQ(rewritten[0], family_b64(links[0]));
    EXPECT_NE(rewritten[1], family_b64(links[1]));
    test_switch("/test/family", json{{"family", fid}, {"links", nullptr}});
    EXPECT_EQ(served_links().size(), 3u);

    // The record lies about the owner; another share stands as the album.
    test_switch("/test/family", json{{"family", fid}, {"record", {{"owner", bob.uuid}}}});
    EXPECT_EQ(family_of(alice).at("family").at("owner"), bob.uuid);
    test_switch("/test/family",
                json{{"family", fid},
                     {"foreign", {{"share", family_b64(spaces[1].share)}, {"space", "album"}}}});
    // Both lies hold at once: the false owner set before is still served beside the swapped album.
    const json f = family_of(alice).at("family");
    EXPECT_EQ(f.at("owner"), bob.uuid);
    EXPECT_EQ(f.at("spaces").at("album").at("share"), family_b64(spaces[1].share));
    // The share list tells the same lie as the family record: the folder's share is tagged as the
    // album.
    for (const auto& s : space_shares(alice)) {
        if (s.at("id") == family_b64(spaces[1].share)) {
            EXPECT_EQ(s.at("family").at("space"), "album");
        }
    }

    // A key of the record sent twice.
    test_switch("/test/family", json{{"family", fid}, {"record", nullptr}, {"repeatKey", "state"}});
    auto raw = alice.api->send("GET", "/v1/family", {}, 3);
    ASSERT_TRUE(raw);
    // The raw text is checked because a parsed object holds a key once, so the repetition would
    // not show in it.
    const std::string text(raw->body.begin(), raw->body.end());
    EXPECT_TRUE(text.starts_with("{\"family\":{\"state\":\"active\",")) << text;
}

TEST_F(FamilyServer, EveryChangeTellsTheAccountsItTouches) {
    using events::RidezEvent;
    auto [sender, receiver] = lanes::channel<RidezEvent>(64);
    // Declared after the receiver and so destroyed before it: if an ASSERT returns early, the
    // thread is stopped and joined while the channel still has its receiving end. The lambda is
    // mutable so that it can move the sender on.
    std::jthread task([this, sender = std::move(sender)](std::stop_token stop) mutable {
        events::run(bob.api, std::move(sender), stop);
    });
    // The next family event of bob's stream; none within the wait.
    auto next_family = [&]() -> std::optional<std::uint64_t> {
        // The wait only guards against a hang.
        for (int i = 0; i < 6000; ++i) {
            if (auto event = receiver.try_receive()) {
                if (const auto* f = std::get_if<RidezEvent::Family>(&event->value)) return f->seq;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    };
    std::optional<RidezEvent> first;
    for (int i = 0; i < 6000 && !(first = receiver.try_receive()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Nothing may change before the stream is connected, or the first event could pass before bob
    // listens.
    ASSERT_EQ(first, RidezEvent{RidezEvent::Connected{}});
    set_up();
    if (HasFatalFailure()) return;
    ASSERT_EQ(invite(bob), 200);
    // Bob's own count: the set-up of alice's family did not concern him, so the invitation is
    // number 1.
    EXPECT_EQ(next_family(), 1u);
    ASSERT_EQ(accept(bob), 200);
    EXPECT_EQ(next_family(), 2u);
    // Carol's invitation changes the member list bob sees.
    ASSERT_EQ(invite(carol), 200);
    EXPECT_EQ(next_family(), 3u);
    // The number in the event is the one a read gives, so a client can tell whether what it holds
    // is up to date.
    EXPECT_EQ(family_of(bob).at("seq"), 3);
    task.request_stop();
}

TEST_F(FamilyServer, HoldKeepsReadsWaitingAndCountsOverlaps) {
    set_up();
    if (HasFatalFailure()) return;
    // The counters start from zero here, so the figures at the end cover just the three reads
    // below.
    test_switch("/test/family", json{{"hold", true}, {"resetCount", true}});
    std::vector<std::jthread> readers;
    std::atomic<int> answered{0};
    // Each read runs on its own thread, since it blocks while the hold is on; `answered` rises
    // when its answer has come.
    auto read = [&] {
        readers.emplace_back([&] {
            if (alice.api->send("GET", "/v1/family", {}, 3)) ++answered;
        });
    };
    // Asks up to 500 times, 10 ms apart, so about 5 seconds at most. It returns the last report
    // even if the count was not reached, and the caller's check then shows the real number.
    auto waiting = [&](int n) {
        json seen;
        for (int tries = 0; tries < 500; ++tries) {
            seen = post("/test/family/hold", json::object());
            if (seen.value("waiting", 0) == n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return seen;
    };
    read();
    read();
    json seen = waiting(2);
    EXPECT_EQ(seen.at("waiting"), 2);
    // The second read came in while the first was waiting, which counts as one overlap.
    EXPECT_EQ(seen.at("overlaps"), 1);
    EXPECT_EQ(answered.load(), 0);
    // A release lets those waiting go; the hold stays for the next read.
    test_switch("/test/family", json{{"release", true}});
    // Destroying the threads joins them, so this returns when both reads have ended and the count
    // below is final. Without the release before it, it would wait on held reads.
    readers.clear();
    EXPECT_EQ(answered.load(), 2);
    read();
    // The third read is held although the release came before it: a release frees those waiting
    // and leaves the hold on.
    EXPECT_EQ(waiting(1).at("waiting"), 1);
    // Taking the hold off also frees the read that is waiting, so the join in the next line can
    // finish.
    test_switch("/test/family", json{{"hold", false}});
    readers.clear();
    EXPECT_EQ(answered.load(), 3);
    seen = post("/test/family/hold", json::object());
    // Three reads answered, two at the most at one time, and still one overlap, as the third read
    // had no other beside it.
    EXPECT_EQ(seen.at("served"), 3);
    EXPECT_EQ(seen.at("most"), 2);
    EXPECT_EQ(seen.at("overlaps"), 1);
    EXPECT_EQ(seen.at("waiting"), 0);
}

}  // namespace
}  // namespace integration
