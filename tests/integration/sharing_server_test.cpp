// The test server's sharing endpoints on their own: the contact book's
// revisions, share chain appends, the share-list cursor and the shared
// folder's feed, driven by plain signed requests of two accounts.
#include "events/events.hpp"
#include "integration/fixture.hpp"
#include "share_chain.hpp"

namespace integration {
namespace {

namespace sc = core::share_chain;

// Draws a random id, so nodes, versions, shares and request ids do not clash. A failed fill is
// recorded as a test failure, but the id is still returned, because the ASSERT macros cannot be
// used in a function that returns a value.
core::Id fresh_id() {
    core::Id id{};
    EXPECT_TRUE(core::random::fill(id));
    return id;
}

std::string b64(core::ByteView v) {
    return core::prim::base64url(v);
}

// One account with its own computer, connection and signing identity.
struct Person {
    Computer computer;
    std::shared_ptr<setup::Connection> connection;
    std::shared_ptr<api::RidezApi> api;
    // The account as the server writes it. Request and reply bodies use this text form, while
    // chain entries take the binary `id` that join() decodes from it.
    std::string uuid;
    core::Id id{};
    core::Key seed;
    // Empty until join() derives it from `seed`, so key() must not be called before then.
    std::optional<core::manifest::SigningIdentity> signer;

    sc::PublicKey key() const { return signer->public_key(); }
};

// Fixture with three signed-up accounts: alice owns what is shared, bob is the member in
// share_with_bob(), and carol stays outside until a test adds her. Tests that need a share call
// share_with_bob() first, which fills the fields at the end of the class.
class SharingServer : public Integration {
  protected:
    void SetUp() override {
        Integration::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so the failure has to be
        // checked here before `connection` is used.
        if (HasFatalFailure()) return;
        // The base fixture has already signed this account up. Its connection must be in place
        // before join(), which is told to skip registration by the empty name.
        alice.connection = connection;
        join(alice, "");
        join(bob, "bob");
        join(carol, "carol");
    }

    // Signs `name` up (alice is signed up already) and gives it an identity.
    void join(Person& p, const std::string& name) {
        if (!name.empty()) {
            auto made = setup::Env::register_account(env_of(p.computer), name, password,
                                                     accounts::request_id(fresh_id()));
            ASSERT_TRUE(made) << setup::explain(made.error());
            p.connection = *made;
        }
        p.api = p.connection->api_ptr();
        auto info = p.api->send("GET", "/v1/session", {}, 3);
        ASSERT_TRUE(info);
        p.uuid = json::parse(info->body.begin(), info->body.end()).at("account");
        p.id = b64::account_id(p.uuid).value();
        // The seed has to be filled before the identity is derived from it. The public key
        // published below belongs to the same signer that later signs this person's chain links.
        ASSERT_TRUE(core::random::fill(p.seed.span()));
        p.signer.emplace(core::manifest::SigningIdentity::from_seed(p.seed));
        ASSERT_TRUE(p.api->send_json("PUT", "/v1/identity",
                                     json{{"signingKey", b64(p.key())},
                                          {"receivingKey", "cmVjZWl2aW5n"},
                                          {"wrappedSigningSeed", "c2VlZA"},
                                          {"wrappedReceivingSeed", "c2VlZA"}},
                                     3));
    }

    // A folder of alice's drive: a top folder, or one under `parent`.
    std::string folder(const std::optional<std::string>& parent) {
        // The client picks the node's id, so it can be returned without reading the reply. With no
        // `parent` the request carries a JSON null, which makes a top folder.
        const std::string id = b64(fresh_id());
        auto made = alice.api->exchange_json("POST", "/v1/nodes",
                                             json{{"id", id},
                                                  {"parent", parent ? json(*parent) : json()},
                                                  {"kind", "folder"},
                                                  {"wrappedKey", "a2V5"},
                                                  {"metaVersion", b64(fresh_id())},
                                                  {"metadata", "bWV0YQ"}},
                                             3);
        EXPECT_TRUE(made && made->status == 201);
        return id;
    }

    // The shared folder's id in the binary form the chain functions take. It needs `root`, so
    // share_with_bob() must have run.
    core::Id share_root() const { return *b64::id(root); }

    json body(const api::Reply& r) { return json::parse(r.body.begin(), r.body.end()); }

    // Alice shares a new folder under `top` with bob as editor.
    void share_with_bob() {
        // The shared folder sits one level below `top`, which gives the tests a folder of the same
        // owner just above the root to check that members cannot reach upwards.
        top = folder(std::nullopt);
        root = folder(top);
        folder(top);  // the owner's drive moves on past the folder before it is shared
        share = fresh_id();
        const core::Id root_id = *b64::id(root);
        const auto genesis = sc::start(share, alice.id, *alice.signer, root_id).value();
        const std::vector<core::Bytes> one{genesis};
        // Appending needs a verified state, so the genesis link is verified alone first and bob's
        // link is then built on the result.
        const auto first = sc::verify(share, one, std::nullopt).value();
        const auto add =
            sc::append(first, sc::Add{{sc::Role::Editor, bob.id, bob.key()}}, *alice.signer)
                .value();
        links = {genesis, add};
        // The state after both links, so a link built on it comes third, at seq 2. append()
        // updates neither `links` nor `state`: once one link built on `state` is accepted, another
        // built on it is off the head.
        state = sc::verify(share, links, std::nullopt).value();
        // Both links, bob's sealed key and the owner's first card go in one request, so the share
        // exists with its member from the start.
        auto made = alice.api->exchange_json(
            "POST", "/v1/shares",
            json{{"card", {{"revision", 1}, {"sealed", "Y2FyZA"}, {"signature", "c2ln"}}},
                 {"id", b64(share)},
                 {"links", {b64(genesis), b64(add)}},
                 {"members", {{{"account", bob.uuid}, {"sealedKey", "Ym9iLWtleQ"}}}},
                 {"root", root}},
            3);
        ASSERT_TRUE(made);
        ASSERT_EQ(made->status, 200) << std::string(made->body.begin(), made->body.end());
        base = "/v1/shares/" + b64(share);
    }

    // Appends `link` to the share as `who`; gives the status.
    int append(Person& who, const core::Bytes& link, json extra = json::object()) {
        extra["link"] = b64(link);
        auto r = who.api->exchange_json("POST", base + "/links", extra, 3);
        EXPECT_TRUE(r);
        // Zero matches no expected status, so a call that got no reply also fails the caller's
        // comparison.
        if (!r) return 0;
        if (r->status == 409) {
            EXPECT_EQ(r->api_error(), "refused");
        }
        return r->status;
    }

    // Lists the shares that changed after the cursor `after`. Zero starts from the beginning, and
    // the reply's `seq` is the cursor for the next call.
    json list(Person& who, std::uint64_t after) {
        auto r =
            who.api->send("GET", "/v1/shares?after=" + std::to_string(after) + "&limit=500", {}, 3);
        EXPECT_TRUE(r);
        return r ? body(*r) : json();
    }

    Person alice, bob, carol;
    std::string top, root, base;
    core::Id share{};
    std::vector<core::Bytes> links;
    sc::ShareState state;
};

TEST_F(SharingServer, ContactBookIsWrittenOnlyAtTheNextRevision) {
    // With `empty=1` an account that has not written a book gets revision 0 and a null body as a
    // normal reply.
    auto empty = alice.api->send("GET", "/v1/contacts?empty=1", {}, 3);
    ASSERT_TRUE(empty);
    EXPECT_EQ(body(*empty), (json{{"revision", 0}, {"sealed", nullptr}}));
    struct Case {
        std::uint64_t revision;
        int status;
        json held;  // the book the server holds afterwards
    };
    // The rows run in order against one book, so each depends on those before it. A write is taken
    // at the held revision plus one: from 0, both 0 and 2 are refused and 1 is stored; from 1,
    // both 1 and 3 are refused and 2 is stored.
    const Case cases[] = {
        {0, 409, {{"revision", 0}, {"sealed", nullptr}}},
        {2, 409, {{"revision", 0}, {"sealed", nullptr}}},
        {1, 200, {{"revision", 1}, {"sealed", "Ym9vazE"}}},
        {1, 409, {{"revision", 1}, {"sealed", "Ym9vazE"}}},
        {3, 409, {{"revision", 1}, {"sealed", "Ym9vazE"}}},
        {2, 200, {{"revision", 2}, {"sealed", "Ym9vazI"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        // Revision 3 sends other content than the book held at that point, so a refused write that
        // was stored anyway would show in the answer.
        const std::string sealed = c.revision == 1 ? "Ym9vazE" : "Ym9vazI";
        auto put = alice.api->exchange_json("PUT", "/v1/contacts",
                                            json{{"revision", c.revision}, {"sealed", sealed}}, 3);
        ASSERT_TRUE(put);
        EXPECT_EQ(put->status, c.status);
        json answered = body(*put);
        // A refusal carries the held book next to the error code. With the code taken out, both
        // kinds of answer can be compared with `held` in the same way.
        if (c.status == 409) {
            EXPECT_EQ(put->api_error(), "changed");
            answered.erase("error");
        }
        EXPECT_EQ(answered, c.held);
    }
    // Each account has its own book.
    auto bobs = bob.api->send("GET", "/v1/contacts?empty=1", {}, 3);
    ASSERT_TRUE(bobs);
    // Alice's book is at revision 2 by now, so a shared counter would show here.
    EXPECT_EQ(body(*bobs).at("revision"), 0);
}

TEST_F(SharingServer, ChainAppendsMustVerifyAtTheHead) {
    share_with_bob();
    if (HasFatalFailure()) return;
    const auto carol_add = sc::Add{{sc::Role::Viewer, carol.id, carol.key()}};
    // Sent along with the well-formed links too, so that those refusals come from the link and not
    // from a missing member key.
    const json carol_member{{"member", {{"account", carol.uuid}, {"sealedKey", "Y2Fyb2w"}}}};
    // Built on the state before bob's link: off the head.
    const std::vector<core::Bytes> genesis_only{links[0]};
    // This state ends at seq 0 while the server's head is at seq 1, so the link made from it names
    // the wrong predecessor.
    const auto stale = sc::verify(share, genesis_only, std::nullopt).value();
    EXPECT_EQ(append(alice, sc::append(stale, carol_add, *alice.signer).value(), carol_member),
              409);
    // A valid link of another share's chain.
    const core::Id other = fresh_id();
    // Same owner, signer and root as the real share, so the signature is alice's own; what differs
    // is the share the chain belongs to.
    const auto other_genesis = sc::start(other, alice.id, *alice.signer, share_root()).value();
    const std::vector<core::Bytes> other_links{other_genesis};
    const auto other_state = sc::verify(other, other_links, std::nullopt).value();
    EXPECT_EQ(
        append(alice, sc::append(other_state, carol_add, *alice.signer).value(), carol_member),
        409);
    // Not a chain link at all.
    EXPECT_EQ(append(alice, core::Bytes{0x00, 0xff}), 409);
    // The owner at the head: accepted, and carol gets her key.
    EXPECT_EQ(append(alice, sc::append(state, carol_add, *alice.signer).value(), carol_member),
              200);
    auto key = carol.api->send("GET", base + "/key", {}, 3);
    ASSERT_TRUE(key);
    // The version is the one from before carol was added, so adding a member does not start a new
    // key version.
    EXPECT_EQ(body(*key), (json{{"keyVersion", state.key_version}, {"sealedKey", "Y2Fyb2w"}}));

    auto chain = carol.api->send("GET", base + "/links", {}, 3);
    ASSERT_TRUE(chain);
    const json got = body(*chain).at("links");
    // Genesis, bob's link and carol's own, numbered from 0, so index 1 is bob's. A member added at
    // seq 2 is still served the chain from its start, which she needs to verify it.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], (json{{"seq", 1}, {"link", b64(links[1])}}));
}

TEST_F(SharingServer, NonMembersSeeNothing) {
    share_with_bob();
    if (HasFatalFailure()) return;
    for (const std::string& path : std::vector<std::string>{
             base, base + "/links", base + "/key", base + "/cards", base + "/root",
             base + "/changes?after=0&limit=500", base + "/nodes/" + root + "/versions"}) {
        SCOPED_TRACE(path);
        // send() turns an HTTP refusal into an error, while exchange_json() hands the refusal back
        // as a reply with its status. A stranger gets 404 here, where a member lacking the right
        // role gets 403 in the tests below.
        EXPECT_EQ(carol.api->send("GET", path, {}, 3).error(),
                  api::ApiError::http(404, "not_found"));
    }
    EXPECT_TRUE(list(carol, 0).at("shares").empty());
    // A member reads the versions of nodes under the root only.
    auto versions = bob.api->send("GET", base + "/nodes/" + root + "/versions", {}, 3);
    ASSERT_TRUE(versions);
    // The root is a folder and has no versions. The empty list still differs from the 404 below,
    // so it proves that bob may ask about this node.
    EXPECT_EQ(body(*versions), (json{{"versions", json::array()}}));
    EXPECT_EQ(bob.api->send("GET", base + "/nodes/" + top + "/versions", {}, 3).error(),
              api::ApiError::http(404, "not_found"));
}

TEST_F(SharingServer, ShareListCursorAndRemoval) {
    share_with_bob();
    if (HasFatalFailure()) return;
    const json first = list(bob, 0);
    ASSERT_EQ(first.at("shares").size(), 1u);
    const json& listed = first.at("shares")[0];
    EXPECT_EQ(listed.at("id"), b64(share));
    EXPECT_EQ(listed.at("owner"), alice.uuid);
    EXPECT_EQ(listed.at("root"), root);
    EXPECT_EQ(listed.at("role"), "editor");
    EXPECT_EQ(listed.at("view"), "invited");
    EXPECT_EQ(listed.at("state"), "active");
    // The chain's last seq, not its length: genesis is 0 and bob's link is 1.
    EXPECT_EQ(listed.at("chainSeq"), 1);
    // The owner is not counted. It is 1 with bob alone and falls to 0 at the end of this test,
    // when he is removed.
    EXPECT_EQ(listed.at("memberCount"), 1);
    EXPECT_FALSE(first.at("more").get<bool>());
    const std::uint64_t seq = first.at("seq");
    // Nothing new after the cursor.
    const json again = list(bob, seq);
    EXPECT_TRUE(again.at("shares").empty());
    // An empty page gives the same cursor back, so a client can store `seq` after each call
    // without losing its place.
    EXPECT_EQ(again.at("seq"), seq);
    EXPECT_EQ(list(alice, 0).at("shares")[0].at("role"), "owner");

    // Accepting lists the share anew.
    auto view = bob.api->send_json("PATCH", base + "/view", json{{"view", "accepted"}}, 3);
    ASSERT_TRUE(view);
    // The old cursor is used on purpose: the share was already listed before it, and appears again
    // because accepting moved it past the cursor.
    const json accepted = list(bob, seq);
    ASSERT_EQ(accepted.at("shares").size(), 1u);
    EXPECT_EQ(accepted.at("shares")[0].at("view"), "accepted");

    // Removed: listed once more as removed, and the key is gone.
    const auto removal = sc::append(state, sc::Remove{bob.id}, *alice.signer).value();
    EXPECT_EQ(append(alice, removal), 200);
    // Asking from the cursor of the accepted listing shows that a removed member still learns of
    // the removal through the list, although the share's key now answers 404.
    const json removed = list(bob, accepted.at("seq"));
    ASSERT_EQ(removed.at("shares").size(), 1u);
    EXPECT_EQ(removed.at("shares")[0].at("state"), "removed");
    EXPECT_EQ(bob.api->send("GET", base + "/key", {}, 3).error(),
              api::ApiError::http(404, "not_found"));
    EXPECT_EQ(list(alice, 0).at("shares")[0].at("memberCount"), 0);
}

TEST_F(SharingServer, CardsAreWrittenAtTheNextRevision) {
    share_with_bob();
    if (HasFatalFailure()) return;
    auto put = [&](std::uint32_t revision) {
        auto r = bob.api->exchange_json(
            "PUT", base + "/card",
            json{{"revision", revision}, {"sealed", "Ym9i"}, {"signature", "c2ln"}}, 3);
        EXPECT_TRUE(r);
        return r ? *r : api::Reply{};
    };
    // Bob has no card yet, so his next revision is 1 and 2 is refused with a null card. Alice's
    // card from the creation of the share does not count towards his revisions.
    const auto held_none = put(2);
    EXPECT_EQ(held_none.status, 409);
    EXPECT_EQ(body(held_none), (json{{"error", "changed"}, {"card", nullptr}}));
    EXPECT_EQ(put(1).status, 200);
    // Revision 1 is now held, so sending it again is refused and the answer carries the held card.
    const auto held_one = put(1);
    EXPECT_EQ(held_one.status, 409);
    EXPECT_EQ(body(held_one).at("card").at("revision"), 1);
    EXPECT_EQ(body(held_one).at("card").at("account"), bob.uuid);

    auto cards = alice.api->send("GET", base + "/cards", {}, 3);
    ASSERT_TRUE(cards);
    EXPECT_EQ(body(*cards).at("cards").size(), 2u);  // alice's first card and bob's
}

TEST_F(SharingServer, FeedShowsChangesUnderTheRootAndMovesOut) {
    share_with_bob();
    if (HasFatalFailure()) return;
    // Uses exchange() so that the 410 below comes back as a reply whose status can be compared.
    auto changes = [&](std::uint64_t after) {
        auto r = bob.api->exchange(
            "GET", base + "/changes?after=" + std::to_string(after) + "&limit=500", {}, 3);
        EXPECT_TRUE(r);
        return r ? *r : api::Reply{};
    };
    // Created beside the shared folder, so bob cannot see it until it is moved in further down.
    const std::string outside = folder(top);
    // The folder's newest change when the share began is served, whatever
    // else the owner changed before and since.
    EXPECT_EQ(changes(list(bob, 0).at("shares")[0].at("last")).status, 200);
    const std::string inside = folder(root);
    // A cursor from before the share began is no longer served.
    EXPECT_EQ(changes(0).status, 410);

    // The full listing: the root without the owner's parent and key, and its child.
    auto root_node = bob.api->send("GET", base + "/root", {}, 3);
    ASSERT_TRUE(root_node);
    const json r = body(*root_node).at("node");
    EXPECT_EQ(r.at("id"), root);
    // The field is left out, not null. The parent would be `top`, a folder outside the share.
    EXPECT_FALSE(r.contains("parent"));
    EXPECT_FALSE(r.contains("wrappedKey"));
    auto listing = bob.api->send("GET", base + "/nodes/" + root + "/children?limit=500", {}, 3);
    ASSERT_TRUE(listing);
    const json kids = body(*listing).at("nodes");
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0].at("id"), inside);
    EXPECT_EQ(bob.api->send("GET", base + "/nodes/" + top + "/children?limit=500", {}, 3).error(),
              api::ApiError::http(404, "not_found"));
    // Taken after `inside` was created, so the page read from here holds just the two moves below.
    const std::uint64_t cursor = list(bob, 0).at("shares")[0].at("last");

    // The owner moves the known folder out and the other one in.
    auto move = [&](const std::string& id, const std::string& to) {
        // A stale change number is answered with the node as it stands.
        auto stale = alice.api->exchange_json(
            "POST", "/v1/nodes/" + id + "/move",
            json{{"parent", to}, {"wrappedKey", "a2V5"}, {"ifChange", 0}}, 3);
        ASSERT_TRUE(stale);
        ASSERT_EQ(stale->status, 409);
        // The refusal doubles as the way to learn the node's current change number, which the
        // second request must quote to be accepted.
        const std::uint64_t change = body(*stale).at("node").at("change");
        auto moved = alice.api->exchange_json(
            "POST", "/v1/nodes/" + id + "/move",
            json{{"parent", to}, {"wrappedKey", "a2V5"}, {"ifChange", change}}, 3);
        ASSERT_TRUE(moved);
        ASSERT_EQ(moved->status, 200) << std::string(moved->body.begin(), moved->body.end());
    };
    // The feed is in order of change, so the order of these two moves decides that the left folder
    // is at index 0 and the entered one at index 1.
    move(inside, top);
    move(outside, root);
    const auto page = changes(cursor);
    ASSERT_EQ(page.status, 200);
    const json feed = body(page);
    ASSERT_EQ(feed.at("nodes").size(), 2u);
    const json& left = feed.at("nodes")[0];
    EXPECT_EQ(left.at("id"), inside);
    EXPECT_EQ(left.at("left"), true);
    // A node that has left is reported by its id and the `left` flag, without its metadata, since
    // it now lies outside what bob may read.
    EXPECT_FALSE(left.contains("metadata"));
    const json& entered = feed.at("nodes")[1];
    EXPECT_EQ(entered.at("id"), outside);
    EXPECT_EQ(entered.at("entered"), true);
    EXPECT_EQ(entered.at("parent"), root);
    EXPECT_FALSE(feed.at("more").get<bool>());
    // The page's cursor is the change number of its last node. Passing it back must give an empty
    // page with the same cursor, as checked next.
    EXPECT_EQ(feed.at("last"), entered.at("change"));
    // Nothing more after it, and the left folder is not shown again.
    const json after = body(changes(feed.at("last")));
    EXPECT_TRUE(after.at("nodes").empty());
    EXPECT_EQ(after.at("last"), feed.at("last"));
}

TEST_F(SharingServer, MemberChangesStayUnderTheRoot) {
    share_with_bob();
    if (HasFatalFailure()) return;
    const auto carol_add = sc::Add{{sc::Role::Viewer, carol.id, carol.key()}};
    ASSERT_EQ(append(alice, sc::append(state, carol_add, *alice.signer).value(),
                     json{{"member", {{"account", carol.uuid}, {"sealedKey", "Y2Fyb2w"}}}}),
              200);
    auto create = [&](Person& who, const std::string& parent) {
        auto r = who.api->exchange_json("POST", base + "/nodes",
                                        json{{"id", b64(fresh_id())},
                                             {"parent", parent},
                                             {"kind", "folder"},
                                             {"wrappedKey", "a2V5"},
                                             {"metaVersion", b64(fresh_id())},
                                             {"metadata", "bWV0YQ"}},
                                        3);
        EXPECT_TRUE(r);
        return r ? *r : api::Reply{};
    };
    auto trash_root = [&](Person& who) {
        auto r = who.api->exchange_json("POST", base + "/nodes/" + root + "/trash",
                                        json{{"ifChange", 0}}, 3);
        EXPECT_TRUE(r);
        return r ? *r : api::Reply{};
    };
    // `send` is a callable so that the request goes out inside the loop, under its own trace, and
    // not while the table is being built.
    struct Case {
        const char* what;
        std::function<api::Reply()> send;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"viewer creates", [&] { return create(carol, root); }, 403, "viewer"},
        {"editor creates outside the root", [&] { return create(bob, top); }, 404,
         "parent_not_found"},
        {"editor trashes the root", [&] { return trash_root(bob); }, 409, "root"},
        {"owner's other folder",
         [&] {
             // The change number is stale here too, yet the answer is 404: whether the node lies
             // under the root is settled first.
             auto r =
                 bob.api->exchange_json("PATCH", base + "/nodes/" + top, json{{"ifChange", 0}}, 3);
             return r ? *r : api::Reply{};
         },
         404, "not_found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const api::Reply r = c.send();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.api_error(), c.code);
    }
    // An editor's folder lands in the owner's tree, authored by the editor.
    const api::Reply made = create(bob, root);
    ASSERT_EQ(made.status, 201);
    const json node = body(made).at("node");
    EXPECT_EQ(node.at("parent"), root);
    EXPECT_EQ(node.at("author"), bob.uuid);
    // Read through alice's own feed, not the share's, to prove that the folder became part of her
    // drive. Her other folders are in it as well, hence the search by id.
    auto owners = alice.api->send("GET", "/v1/changes?after=0&limit=1000", {}, 3);
    ASSERT_TRUE(owners);
    const json all = body(*owners).at("nodes");
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [&](const json& n) { return n.at("id") == node.at("id"); }));
}

TEST_F(SharingServer, DirectoryNeedsIdentityAndCardAndChecksTheName) {
    const std::string path = "/v1/directory/accounts/" + bob.uuid;
    // join() has already published bob's keys, so the missing card alone keeps him out of the
    // directory.
    EXPECT_EQ(alice.api->send("GET", path, {}, 3).error(), api::ApiError::http(404, "not_found"));
    ASSERT_TRUE(bob.api->send_json("PUT", "/v1/identity/card", json{{"card", "Y2FyZA"}}, 3));
    auto entry = alice.api->send("GET", path, {}, 3);
    ASSERT_TRUE(entry);
    // Compared as a whole object, so an additional field, such as the wrapped seeds sent with the
    // identity, would fail the test.
    const json expected{{"account", bob.uuid},
                        {"signingKey", b64(bob.key())},
                        {"receivingKey", "cmVjZWl2aW5n"},
                        {"card", "Y2FyZA"}};
    EXPECT_EQ(body(*entry), expected);
    auto found = alice.api->send_json("POST", "/v1/directory/lookup", json{{"username", "bob"}}, 3);
    ASSERT_TRUE(found);
    EXPECT_EQ(body(*found), expected);
    struct Case {
        const char* name;
        int status;
    };
    // The path names bob's account. A name that belongs to someone else and a name nobody has get
    // the same 404, so the check does not reveal which names exist.
    for (const Case c : {Case{"bob", 200}, Case{"carol", 404}, Case{"nobody", 404}}) {
        SCOPED_TRACE(c.name);
        auto r = alice.api->exchange_json("POST", path + "/check", json{{"username", c.name}}, 3);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
    }
}

TEST_F(SharingServer, HostileSwitchesChangeWhatMembersAreServed) {
    share_with_bob();
    if (HasFatalFailure()) return;
    // Without a card the directory would answer 404 for bob, and the replaced signing key could
    // not be seen.
    ASSERT_TRUE(bob.api->send_json("PUT", "/v1/identity/card", json{{"card", "Y2FyZA"}}, 3));
    const std::string other_root = b64(fresh_id());
    // Each section overrides one kind of answer: the links in swapped order, a key version one too
    // high, another owner in the list, another id for the root node and another signing key in the
    // directory.
    const json lies{{"share", b64(share)},
                    {"links", {b64(links[1]), b64(links[0])}},
                    {"key", {{"username", "bob"}, {"keyVersion", state.key_version + 1}}},
                    {"record", {{"owner", carol.uuid}}},
                    {"node", {{"id", root}, {"fields", {{"id", other_root}}}}},
                    {"directory", {{"account", bob.uuid}, {"entry", {{"signingKey", "b3RoZXI"}}}}}};
    test_switch("/test/sharing", lies);

    auto chain = bob.api->send("GET", base + "/links", {}, 3);
    ASSERT_TRUE(chain);
    // Index 0 would be the genesis link; after the swap it holds bob's.
    EXPECT_EQ(body(*chain).at("links")[0].at("link"), b64(links[1]));
    auto key = bob.api->send("GET", base + "/key", {}, 3);
    ASSERT_TRUE(key);
    // Just the version is overridden. The sealed key is still the one alice sent when she created
    // the share.
    EXPECT_EQ(body(*key),
              (json{{"keyVersion", state.key_version + 1}, {"sealedKey", "Ym9iLWtleQ"}}));
    const json listed = list(bob, 0).at("shares");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("owner"), carol.uuid);
    auto root_node = bob.api->send("GET", base + "/root", {}, 3);
    ASSERT_TRUE(root_node);
    EXPECT_EQ(body(*root_node).at("node").at("id"), other_root);
    auto entry = alice.api->send("GET", "/v1/directory/accounts/" + bob.uuid, {}, 3);
    ASSERT_TRUE(entry);
    EXPECT_EQ(body(*entry).at("signingKey"), "b3RoZXI");

    // An older book and an older card are served as held.
    test_switch(
        "/test/sharing",
        json{
            {"book", {{"username", "alice"}, {"revision", 0}, {"sealed", "b2xk"}}},
            {"share", b64(share)},
            {"card",
             {{"username", "alice"}, {"revision", 1}, {"sealed", "b2xk"}, {"signature", "c2ln"}}}});
    auto book = alice.api->send("GET", "/v1/contacts?empty=1", {}, 3);
    ASSERT_TRUE(book);
    EXPECT_EQ(body(*book), (json{{"revision", 0}, {"sealed", "b2xk"}}));
}

TEST_F(SharingServer, UploadsIntoASharedFolder) {
    share_with_bob();
    if (HasFatalFailure()) return;
    const auto carol_add = sc::Add{{sc::Role::Viewer, carol.id, carol.key()}};
    ASSERT_EQ(append(alice, sc::append(state, carol_add, *alice.signer).value(),
                     json{{"member", {{"account", carol.uuid}, {"sealedKey", "Y2Fyb2w"}}}}),
              200);
    // Opens an upload for a new node. The size is just declared; no content is sent in this test.
    auto open = [&](Person& who, const std::string& parent) {
        auto r = who.api->exchange_json("POST", base + "/uploads",
                                        json{{"node", b64(fresh_id())},
                                             {"original", {{"size", 100}}},
                                             {"parent", parent},
                                             {"version", b64(fresh_id())}},
                                        3);
        EXPECT_TRUE(r);
        return r ? *r : api::Reply{};
    };
    struct Case {
        const char* what;
        Person* who;
        std::string parent;
        int status;
        // Empty for the accepted case, since a successful reply has no error code to compare.
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"viewer", &carol, root, 403, "viewer"},
        {"outside the root", &bob, top, 404, "not_found"},
        {"editor", &bob, root, 201, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const api::Reply r = open(*c.who, c.parent);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.api_error(), c.code);
        // A refused request opened no upload, so there is no id to follow up.
        if (r.status != 201) continue;
        // The upload is reached under the share only.
        const std::string id = body(r).at("upload");
        const json from{{"from", 1}, {"role", "original"}};
        // Bob opened this upload himself, yet his own account's route does not know it. It has to
        // be addressed through the share it was opened under.
        auto own = bob.api->exchange_json("POST", "/v1/uploads/" + id + "/urls", from, 3);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->status, 404);
        auto shared = bob.api->exchange_json("POST", base + "/uploads/" + id + "/urls", from, 3);
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->status, 200);
    }
}

TEST_F(SharingServer, MembersHearOfTheListAndTheFolder) {
    using events::RidezEvent;
    auto [sender, receiver] = lanes::channel<RidezEvent>(32);
    // Declared after `receiver`, so on an early return the thread is stopped and joined before the
    // receiver goes away. The lambda is mutable because it moves the sender out of its capture.
    std::jthread task([this, sender = std::move(sender)](std::stop_token stop) mutable {
        events::run(bob.api, std::move(sender), stop);
    });
    auto next = [&]() -> std::optional<RidezEvent> {
        // The wait only guards against a hang.
        for (int i = 0; i < 6000; ++i) {
            if (auto event = receiver.try_receive()) return event;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    };
    // Sharing starts once the stream is known to be open, so the event about the new share cannot
    // be sent before bob listens.
    ASSERT_EQ(next(), RidezEvent{RidezEvent::Connected{}});
    share_with_bob();
    if (HasFatalFailure()) return;
    const std::uint64_t seq = list(bob, 0).at("seq");
    ASSERT_EQ(next(), RidezEvent{RidezEvent::Shares{seq}});
    // A folder of alice's outside the share tells bob nothing; one inside does.
    folder(top);
    folder(root);
    const std::uint64_t last = list(bob, 0).at("shares")[0].at("last");
    ASSERT_EQ(next(), (RidezEvent{RidezEvent::Share{share, last}}));
    task.request_stop();
}

}  // namespace
}  // namespace integration
