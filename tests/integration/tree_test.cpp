// The drive tree on the loopback test server: changes built by the core and
// sent signed, the change feed, roots, quota, fingerprint lookups, the device
// list, the state folder, and the event task following it all.
#include <array>
#include <fstream>
#include <sstream>

#include "changes/pending.hpp"
#include "devices.hpp"
#include "events/events.hpp"
#include "feed/key.hpp"
#include "integration/fixture.hpp"
#include "lanes/channel.hpp"
#include "random.hpp"
#include "roots.hpp"
#include "tree.hpp"
#include "wire/fingerprints.hpp"
#include "wire/nodes.hpp"
#include "wire/quota.hpp"

namespace integration::tree_test_unit {
namespace {

using core::Id;
using core::changes::Pending;
using core::feed::RemoteNode;
using core::roots::Root;
using events::RidezEvent;

constexpr std::int64_t created_ms = 1714557600000;

// Change numbers come from one counter that the account's nodes share, starting at 1, and a
// refused change takes no number. The tests below therefore hard-code the numbers they expect, so
// adding or reordering an accepted change shifts every later number in that test.
class Tree : public Integration {
  protected:
    // A fatal assertion in the base SetUp returns from that function alone, so the failure has to
    // be checked here before the client is used.
    void SetUp() override {
        Integration::SetUp();
        if (HasFatalFailure()) return;
        fetch_account_id();
    }

    // Returns void because ASSERT_TRUE can only be used in a void function. It has to run again
    // after enrolling on a restarted server, since top(), root_key() and change_of() all build on
    // the id stored here.
    void fetch_account_id() {
        auto session = client->send("GET", "/v1/session", {}, 3);
        ASSERT_TRUE(session);
        const auto info = json::parse(session->body.begin(), session->body.end());
        account_id = b64::account_id(info.at("account").get<std::string>()).value();
    }

    // Built afresh on each call, so it follows account_id when that is fetched again.
    core::feed::NodeKey top() const {
        return core::feed::NodeKey::for_account(account_id, account_key);
    }

    // Sends a change exactly as the client builds it.
    api::Reply send(const Pending& change, api::RidezApi* via = nullptr) {
        // Uses exchange() rather than send(), so that a refusal comes back as a reply whose
        // status, error name and node can be read. With client->send() the same refusal arrives as
        // an ApiError.
        const auto request = change.request();
        auto reply = (via ? via : client.get())
                         ->exchange(request.method, request.path, bytes_of(request.body), 3);
        EXPECT_TRUE(reply) << request.method << " " << request.path;
        return reply ? *reply : api::Reply{};
    }

    // Works on refusals as well as successes: the 409 answers "exists" and "changed" carry the
    // node too. A body that does not parse as a node answer gives nullopt.
    static std::optional<wire::NodeJson> node_of(const api::Reply& reply) {
        auto answer = reply.json<wire::NodeAnswer>();
        if (!answer) return std::nullopt;
        return answer->node;
    }

    // The key that wraps the children of a root folder.
    core::feed::NodeKey root_key(const RemoteNode& root) const {
        // A root hangs directly under the account key, so the path handed to for_path is this one
        // node. Its wrapped key is cut to the fixed 72 bytes that StoredNode takes.
        const core::feed::StoredNode stored{root.id, core::take<72>(root.wrapped_key), root.change,
                                            std::nullopt, true};
        return core::feed::NodeKey::for_path(account_id, account_key, std::span(&stored, 1))
            .value();
    }

    // Returns a value, so it cannot use the fatal assertions. On a bad answer it records a failure
    // and hands back an empty node, and the test runs on.
    RemoteNode create_root(Root root) {
        const auto reply = send(Pending::create_root(top(), root, created_ms).value());
        EXPECT_EQ(reply.status, 201);
        const auto node = node_of(reply);
        if (!node || !node->remote()) {
            ADD_FAILURE() << "no node in the answer";
            return {};
        }
        return *node->remote();
    }

    // if_change is the number the caller believes the node is at, and the server compares it with
    // the current one. With Docs at 2, a Trash sent with 2 is accepted and moves it to 3, after
    // which a Restore sent with 2 is refused as "changed".
    Pending change_of(const Id& node, std::uint64_t if_change, core::changes::Op op) const {
        Pending p;
        p.account = account_id;
        p.node = node;
        p.op = std::move(op);
        p.if_change = if_change;
        return p;
    }

    // The cursor is exclusive: with changes 1 to 3 on the server, page(0, 2) holds 1 and 2 and
    // reports last = 2, and page(2, 500) holds 3.
    wire::ChangesAnswer page(std::uint64_t after, std::uint64_t limit) {
        auto reply = client->send(
            "GET", "/v1/changes?after=" + std::to_string(after) + "&limit=" + std::to_string(limit),
            {}, 10);
        EXPECT_TRUE(reply);
        if (!reply) return {};
        auto answer = reply->json<wire::ChangesAnswer>();
        EXPECT_TRUE(answer);
        return answer ? std::move(*answer) : wire::ChangesAnswer{};
    }

    // Puts this device on the account's device list as its first device.
    void list_this_device() {
        // The entry must carry the key this client signs its requests with, or the device would
        // shut itself out: once a list exists, devices missing from it are refused. The id is set
        // before the label is sealed because the seal takes the id as an input.
        core::devices::DeviceEntry entry;
        entry.id = core::tree::new_id().value();
        std::copy_n(identity->public_key().begin(), 32, entry.key.begin());
        entry.label =
            core::devices::seal_label(account_key, account_id, entry.id, core::view("laptop"))
                .value();
        const auto link = core::devices::start(account_id, authority, entry).value();
        ASSERT_TRUE(client->send_json("POST", "/v1/devices",
                                      json{{"link", core::prim::base64url(link)}}, 3));
    }

    Id account_id{};
    // Held by the fixture and not by the server, so it stays the same when a test restarts the
    // server, and roots created earlier still open.
    core::Key account_key = core::keys::random_key().value();
    // Signs the first link of the device list. It is a separate key from identity, which is the
    // device's own.
    core::manifest::SigningIdentity authority =
        core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
};

TEST_F(Tree, RootsAndFoldersGoUpAndComeBackThroughRootsAndFeed) {
    const RemoteNode ridez = create_root(Root::Ridez);
    const RemoteNode photos = create_root(Root::Photos);
    EXPECT_FALSE(ridez.parent);
    // The two roots get 1 and 2, which shows that the numbering runs across nodes and not per
    // node.
    EXPECT_EQ(ridez.change, 1u);
    EXPECT_EQ(photos.change, 2u);
    EXPECT_TRUE(ridez.created_ms);
    // changed_by names the device by its public key, while the author checked below is the account
    // id.
    EXPECT_TRUE(std::equal(ridez.changed_by.begin(), ridez.changed_by.end(),
                           identity->public_key().begin()));

    // The roots the server lists open with the account key and hold both roles.
    auto listed = client->send("GET", "/v1/roots", {}, 3);
    ASSERT_TRUE(listed);
    const auto roots = listed->json<wire::NodesAnswer>().value();
    std::vector<RemoteNode> remote;
    for (const auto& n : roots.nodes) {
        ASSERT_TRUE(n.remote());
        remote.push_back(*n.remote());
        const auto author = n.author_of();
        ASSERT_TRUE(author);
        EXPECT_EQ(author->author, std::optional<Id>(account_id));
    }
    // Picks a root for each role after opening the candidates with the account key. An empty
    // missing() means that no role is left to create.
    const auto choice = core::roots::choose_remote(account_id, account_key, remote).value();
    EXPECT_EQ(choice[Root::Ridez].chosen, std::optional<Id>(ridez.id));
    EXPECT_EQ(choice[Root::Photos].chosen, std::optional<Id>(photos.id));
    EXPECT_TRUE(choice.missing().empty());

    // A folder inside the drive root.
    const auto ridez_key = root_key(ridez);
    // The parent is not passed separately: it comes with ridez_key, as the check on the answer's
    // parent shows. The node id is already fixed in the Pending, so sending it twice names the
    // same node.
    const Pending docs = Pending::create_folder(ridez_key, "Docs", created_ms).value();
    auto reply = send(docs);
    ASSERT_EQ(reply.status, 201);
    ASSERT_EQ(node_of(reply)->parent, core::prim::base64url(ridez.id));

    // The same folder again: the server names the node it already holds.
    reply = send(docs);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.api_error(), "exists");
    ASSERT_TRUE(node_of(reply));
    EXPECT_EQ(node_of(reply)->change, 3u);

    // Pages of the feed, in change order.
    auto first = page(0, 2);
    // Three changes exist and the limit is two, so this page is full and more is set.
    ASSERT_EQ(first.nodes.size(), 2u);
    EXPECT_EQ(first.last, 2u);
    EXPECT_TRUE(first.more);
    ASSERT_TRUE(wire::feed_entries(first.nodes));
    auto second = page(first.last, 500);
    ASSERT_EQ(second.nodes.size(), 1u);
    EXPECT_EQ(second.nodes[0].id, core::prim::base64url(docs.node));
    EXPECT_EQ(second.last, 3u);
    EXPECT_FALSE(second.more);
    // An empty page repeats the cursor it was asked with, so last can be stored without a special
    // case for no news.
    auto empty = page(3, 500);
    EXPECT_TRUE(empty.nodes.empty());
    EXPECT_EQ(empty.last, 3u);
    // A cursor the server never gave out starts a resync.
    EXPECT_EQ(client->send("GET", "/v1/changes?after=99&limit=500", {}, 3).error(),
              api::ApiError::http(410, "resync"));
}

TEST_F(Tree, StaleChangesAreRefusedWithTheCurrentNodeAndDeletesNeedAStepUp) {
    const RemoteNode ridez = create_root(Root::Ridez);
    const auto ridez_key = root_key(ridez);
    const Pending docs = Pending::create_folder(ridez_key, "Docs", created_ms).value();
    ASSERT_EQ(send(docs).status, 201);

    // Roots stay where they are.
    auto reply = send(change_of(ridez.id, 1, core::changes::op::Trash{}));
    // The number sent, 1, is the root's current one, so this 409 comes from the rule about roots
    // and not from a stale change.
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.api_error(), "root");

    reply = send(change_of(docs.node, 2, core::changes::op::Trash{}));
    ASSERT_EQ(reply.status, 200);
    ASSERT_TRUE(node_of(reply)->remote());
    EXPECT_TRUE(node_of(reply)->remote()->trashed);
    EXPECT_EQ(node_of(reply)->change, 3u);

    // A change made against an older state gets the node as it is now.
    reply = send(change_of(docs.node, 2, core::changes::op::Restore{}));
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.api_error(), "changed");
    ASSERT_TRUE(node_of(reply));
    // With the current node in the refusal, a client can rebuild its change against 3 without
    // another read.
    EXPECT_EQ(node_of(reply)->change, 3u);

    // Nothing goes into a folder in the trash.
    const Pending inner = Pending::create_folder(ridez_key, "Inner", created_ms).value();
    // Only the parent id is swapped after building. The folder's key is still wrapped for the
    // drive root, which does not matter here because the create is refused for the state of its
    // parent.
    auto into_trash = inner;
    std::get<core::changes::op::CreateFolder>(into_trash.op).parent = docs.node;
    reply = send(into_trash);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.api_error(), "parent_trashed");

    // The feed holds each node once, at its latest change.
    auto feed = page(0, 500);
    // Docs has been at 2 and then at 3 but appears once, and the refused Inner does not appear at
    // all.
    ASSERT_EQ(feed.nodes.size(), 2u);
    EXPECT_EQ(feed.nodes[1].change, 3u);

    // A delete for good carries a fresh step-up token.
    const auto del = change_of(docs.node, 3, core::changes::op::Delete{});
    const auto request = del.request();
    EXPECT_EQ(client->purge(request.path, bytes_of(request.body)).error(),
              api::ApiError::http(403, "step_up_required"));
    // A made-up token gets the same answer as none. Neither attempt touches the node, so the purge
    // below can still use ifChange 3.
    auto forged =
        client->exchange("DELETE", request.path,
                         bytes_of(json{{"ifChange", 3}, {"stepUp", "not.a-token"}}.dump()), 3);
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 403);
    EXPECT_EQ(forged->api_error(), "step_up_required");

    // The purge that follows sends the same path and body as the one refused above; the step-up in
    // between is what lets it through.
    step_up();
    auto purged = client->purge(request.path, bytes_of(request.body));
    ASSERT_TRUE(purged);
    EXPECT_EQ(purged->status, 200);
    ASSERT_TRUE(node_of(*purged));
    EXPECT_EQ(node_of(*purged)->deleted, std::optional<bool>(true));

    // The feed now reports the removal.
    feed = page(3, 500);
    ASSERT_EQ(feed.nodes.size(), 1u);
    // Decoding turns a deleted node into the Gone alternative, which is read here for the id
    // alone.
    const auto entries = wire::feed_entries(feed.nodes);
    ASSERT_TRUE(entries);
    ASSERT_TRUE(std::holds_alternative<core::feed::Gone>(entries->front()));
    EXPECT_EQ(std::get<core::feed::Gone>(entries->front()).id, docs.node);

    // A change of a node that is gone.
    reply = send(change_of(docs.node, 4, core::changes::op::Restore{}));
    // A deleted node answers 404, unlike a stale change, which gets 409 along with the node.
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.api_error(), "not_found");
}

TEST_F(Tree, MovesAndRenamesKeepTheTreeATree) {
    const RemoteNode ridez = create_root(Root::Ridez);
    const RemoteNode photos = create_root(Root::Photos);
    const auto ridez_key = root_key(ridez);
    // The numbers used below follow from this order: the roots take 1 and 2, Outer takes 3 and
    // Inner 4.
    const Pending outer = Pending::create_folder(ridez_key, "Outer", created_ms).value();
    ASSERT_EQ(send(outer).status, 201);
    Pending inner = Pending::create_folder(ridez_key, "Inner", created_ms).value();
    // Puts Inner under Outer without wrapping its key again for that parent. The test checks
    // structure and does not open Inner's key.
    std::get<core::changes::op::CreateFolder>(inner.op).parent = outer.node;
    ASSERT_EQ(send(inner).status, 201);  // change 4

    // Filler of the right length, not a real wrapping. The server stores it as given, and the
    // successful move below checks that it comes back unchanged.
    const core::Bytes wrapped(72, 1);
    // Into its own subtree, and a root anywhere: both refused.
    auto reply =
        send(change_of(outer.node, 3, core::changes::op::Move{ridez.id, inner.node, wrapped}));
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.api_error(), "cycle");
    // The old parent is empty because a root has none.
    reply = send(change_of(photos.id, 2, core::changes::op::Move{{}, ridez.id, wrapped}));
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.api_error(), "root");
    reply = send(change_of(outer.node, 3, core::changes::op::Move{ridez.id, Id{9}, wrapped}));
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.api_error(), "parent_not_found");

    // Outer is still at 3 after two refused moves, and this accepted one takes 5, so the refusals
    // used up no number.
    reply = send(change_of(outer.node, 3, core::changes::op::Move{ridez.id, photos.id, wrapped}));
    ASSERT_EQ(reply.status, 200);
    auto moved = node_of(reply)->remote();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->parent, std::optional<Id>(photos.id));
    EXPECT_EQ(moved->wrapped_key, wrapped);
    EXPECT_EQ(moved->change, 5u);

    const Id meta{7, 7};
    // Inner is still at 4 although its parent moved at 5: moving a folder does not renumber what
    // is inside it.
    reply = send(change_of(
        inner.node, 4, core::changes::op::Rename{"Inner", "Renamed", meta, core::Bytes{1, 2, 3}}));
    ASSERT_EQ(reply.status, 200);
    auto renamed = node_of(reply)->remote();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->meta_version, meta);
    EXPECT_EQ(renamed->metadata, (core::Bytes{1, 2, 3}));
    EXPECT_EQ(renamed->parent, std::optional<Id>(outer.node));
}

TEST_F(Tree, QuotaReadsAsTheClientsRecord) {
    auto reply = client->send("GET", "/v1/quota", {}, 2);
    ASSERT_TRUE(reply);
    const auto fresh = reply->json<wire::Quota>();
    ASSERT_TRUE(fresh);
    EXPECT_GT(fresh->limit, 0u);
    EXPECT_EQ(fresh->used, 0u);
    EXPECT_FALSE(fresh->read_only);

    // Fills the optional parts as well, so the client's record is read with family, grace and
    // grant present.
    const json held{{"limit", 5000},
                    {"used", 4000},
                    {"readOnly", true},
                    {"plan", "plus"},
                    {"reserved", 100},
                    {"family", {{"id", "fam"}, {"role", "member"}, {"limit", 9000}, {"used", 10}}},
                    {"grace", {{"until", "2027-01-01T00:00:00Z"}, {"limit", 4500}}},
                    {"grant",
                     {{"plan", "plus"},
                      {"name", {{"tr", "Artı"}, {"en", "Plus"}}},
                      {"bytes", 5000},
                      {"familyMembers", 5}}}};
    test_switch("/test/quota", json{{"username", "alice"}, {"quota", held}});
    reply = client->send("GET", "/v1/quota", {}, 2);
    ASSERT_TRUE(reply);
    const auto quota = reply->json<wire::Quota>();
    ASSERT_TRUE(quota);
    EXPECT_TRUE(quota->read_only);
    ASSERT_TRUE(quota->family);
    EXPECT_EQ(quota->family->role, "member");
    ASSERT_TRUE(quota->grant);
    EXPECT_EQ(quota->grant->name_texts.en, "Plus");

    // A read-only account's tree holds still.
    const auto create = Pending::create_root(top(), Root::Ridez, created_ms).value().request();
    // The record has 1000 bytes free under its limit, so the refusal comes from the readOnly flag
    // and not from a lack of space.
    EXPECT_EQ(client->send(create.method, create.path, bytes_of(create.body), 3).error(),
              api::ApiError::http(409, "read_only"));
}

TEST_F(Tree, FingerprintLookupNamesTheNodesThatHoldTheContent) {
    const RemoteNode ridez = create_root(Root::Ridez);
    std::array<std::uint8_t, 32> known{}, unknown{};
    known.fill(7);
    unknown.fill(9);
    const std::string known_text = core::prim::base64url(known);
    test_switch("/test/fingerprints", json{{"username", "alice"},
                                           {"fingerprint", known_text},
                                           {"node", core::prim::base64url(ridez.id)},
                                           {"version", "v1"}});

    auto reply =
        client->send_json("POST", "/v1/fingerprints/lookup",
                          json{{"fingerprints", {known_text, core::prim::base64url(unknown)}}}, 2);
    ASSERT_TRUE(reply);
    const auto answer = reply->json<wire::FingerprintAnswer>();
    ASSERT_TRUE(answer);
    // The unknown fingerprint is left out of the answer; it does not appear as an empty entry.
    ASSERT_EQ(answer->found.size(), 1u);
    EXPECT_EQ(answer->found[0].fingerprint, known_text);
    EXPECT_EQ(answer->found[0].version, "v1");
    EXPECT_FALSE(answer->found[0].in_trash);
    ASSERT_TRUE(answer->found[0].node.remote());
    EXPECT_EQ(answer->found[0].node.remote()->id, ridez.id);

    // Planted hits for a backup to refuse: a version the node does not hold,
    // and a node record whose id does not read.
    std::array<std::uint8_t, 32> stale{}, broken{};
    stale.fill(3);
    broken.fill(4);
    test_switch("/test/fingerprints", json{{"username", "alice"},
                                           {"fingerprint", core::prim::base64url(stale)},
                                           {"node", core::prim::base64url(ridez.id)},
                                           {"version", "not-the-current-one"}});
    // This version is the same "v1" as in the good hit above, so the malformed node record is all
    // that sets this one apart.
    test_switch("/test/fingerprints", json{{"username", "alice"},
                                           {"fingerprint", core::prim::base64url(broken)},
                                           {"node", core::prim::base64url(ridez.id)},
                                           {"version", "v1"},
                                           {"malformed", true}});
    reply = client->send_json(
        "POST", "/v1/fingerprints/lookup",
        json{{"fingerprints", {core::prim::base64url(stale), core::prim::base64url(broken)}}}, 2);
    ASSERT_TRUE(reply);
    const auto planted = reply->json<wire::FingerprintAnswer>();
    ASSERT_TRUE(planted);
    ASSERT_EQ(planted->found.size(), 2u);
    for (const auto& hit : planted->found) {
        // Hits are matched by fingerprint so that the test does not depend on the order of the
        // answer.
        if (hit.fingerprint == core::prim::base64url(stale)) {
            EXPECT_EQ(hit.version, "not-the-current-one");
            EXPECT_TRUE(hit.node.remote());
        } else {
            // One bad node record does not spoil the reply: the answer still parses, and remote()
            // is empty for this hit alone.
            EXPECT_EQ(hit.node.id, "not-an-id");
            EXPECT_FALSE(hit.node.remote());
        }
    }

    // Runs are at most 500 long, and a fingerprint is 32 bytes.
    json too_many = json::array();
    // One over the limit, made of a single valid fingerprint repeated, so the refusal is about the
    // count, and duplicates count towards it.
    for (int i = 0; i < 501; ++i) too_many.push_back(known_text);
    EXPECT_EQ(
        client->send_json("POST", "/v1/fingerprints/lookup", json{{"fingerprints", too_many}}, 2)
            .error(),
        api::ApiError::http(400, "too_many"));
    // "AAAA" is valid base64url but decodes to 3 bytes, so its length is what is refused.
    EXPECT_EQ(
        client->send_json("POST", "/v1/fingerprints/lookup", json{{"fingerprints", {"AAAA"}}}, 2)
            .error(),
        api::ApiError::http(400, "bad_request"));
}

TEST_F(Tree, ADeviceNotOnTheListIsRefused) {
    list_this_device();
    ASSERT_TRUE(client->send("GET", "/v1/quota", {}, 2));

    const Computer other;
    auto stranger = another_device(other)->api_ptr();
    EXPECT_EQ(stranger->send("GET", "/v1/quota", {}, 2).error(),
              api::ApiError::http(403, "not_on_list"));
    // Built with the right account id and key, so the sending device is the one thing wrong with
    // it.
    const auto create = Pending::create_root(top(), Root::Ridez, created_ms).value();
    auto refused = send(create, stranger.get());
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.api_error(), "not_on_list");
    // A refused stream still opens as a result, and the refusal is read from its status.
    auto stream = stranger->open_stream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->status, 403);

    // What a device needs to get onto the list stays open to it.
    auto session = stranger->send("GET", "/v1/session", {}, 2);
    ASSERT_TRUE(session);
    EXPECT_EQ(json::parse(session->body.begin(), session->body.end()).at("listed"), false);
    EXPECT_TRUE(stranger->send("GET", "/v1/devices", {}, 2));

    // The chain holds the one genesis link.
    auto devices = client->send("GET", "/v1/devices", {}, 2);
    ASSERT_TRUE(devices);
    const auto links = json::parse(devices->body.begin(), devices->body.end()).at("links");
    ASSERT_EQ(links.size(), 1u);
}

TEST_F(Tree, ALinkThatDoesNotVerifyIsRefused) {
    core::devices::DeviceEntry entry;
    entry.id = core::tree::new_id().value();
    std::copy_n(identity->public_key().begin(), 32, entry.key.begin());
    auto link = core::devices::start(account_id, authority, entry).value();
    // Flipping one bit leaves the length and the signed content intact, so the link fails on its
    // signature and not on its form.
    link.back() ^= 1;  // the signature
    auto reply = client->exchange_json("POST", "/v1/devices",
                                       json{{"link", core::prim::base64url(link)}}, 3);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->api_error(), "bad_link");
    // Still no list: the device is not locked out by a refused link.
    EXPECT_TRUE(client->send("GET", "/v1/quota", {}, 2));
}

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(Tree, StateFolderSurvivesARestart) {
    const TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const std::filesystem::path& dir = temp.path;

    // The server now runs on an empty folder, so the account from SetUp has to be enrolled again
    // and its id fetched before anything is built with it.
    server.restart_in(dir);
    enrol();
    fetch_account_id();
    list_this_device();
    const RemoteNode ridez = create_root(Root::Ridez);
    auto signed_before = client->signed_request("GET", "/v1/session", {}, net::kApiCall);
    ASSERT_TRUE(signed_before);
    // Copied before sending, because the send below moves the original away. The copy keeps the
    // same nonce and signature.
    net::HttpRequest replay = *signed_before;
    ASSERT_EQ(transport->send(std::move(*signed_before))->status, 200);

    // Neither the password nor the session token is kept as it was sent.
    const std::string saved = slurp(dir / "state.json");
    EXPECT_EQ(saved.find("a long enough password"), std::string::npos);
    EXPECT_EQ(saved.find(token), std::string::npos);

    server.stop();
    server.start();
    ASSERT_GT(server.port(), 0);
    use(restore(here));

    // The same session token gets a new assertion; the device is still listed.
    auto roots = client->send("GET", "/v1/roots", {}, 3);
    ASSERT_TRUE(roots);
    const auto nodes = roots->json<wire::NodesAnswer>().value().nodes;
    ASSERT_EQ(nodes.size(), 1u);
    // Compares the whole node, so the keys, metadata and change number must all have survived.
    EXPECT_EQ(nodes[0].remote(), std::optional<RemoteNode>(ridez));
    const RemoteNode photos = create_root(Root::Photos);
    // The counter carries on from the saved state. If it began again at 1, two nodes would share a
    // number and feed cursors would skip changes.
    EXPECT_EQ(photos.change, ridez.change + 1);

    // A nonce spent before the restart stays spent.
    replay.url = server.base() + "/v1/session";
    // The first send of this request got 200. Only its address has been updated since, for the
    // server as it runs now.
    auto again = transport->send(std::move(replay));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 401);

    const Computer other;
    EXPECT_TRUE(another_device(other));
}

TEST_F(Tree, AnUnreadableStateFileStopsTheServerInsteadOfStartingEmpty) {
    const TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const std::filesystem::path& dir = temp.path;
    // Cut-off JSON. The temporary stream closes at the end of the statement, so the text is on
    // disk before the server reads it.
    std::ofstream(dir / "state.json") << "{\"accounts\": [";

    server.restart_in(dir);
    // Port 0 is how the fixture shows that the server is not listening; a started one has a port
    // above 0.
    EXPECT_EQ(server.port(), 0);
    // The file must be left byte for byte as it was, so that whatever it still holds is not
    // overwritten by an empty state.
    EXPECT_EQ(slurp(dir / "state.json"), "{\"accounts\": [");
}

// Waits for the next event of the task; the wait only guards against a hang.
std::optional<RidezEvent> next(lanes::Receiver<RidezEvent>& events) {
    // 6000 tries 5 ms apart allow about 30 seconds. On a timeout the nullopt equals no event, so
    // the caller's comparison fails.
    for (int i = 0; i < 6000; ++i) {
        if (auto event = events.try_receive()) return event;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

TEST_F(Tree, EventTaskFollowsChangesAndReconnectsAfterACut) {
    auto [sender, receiver] = lanes::channel<RidezEvent>(32);
    // Declared after the receiver, so it is destroyed first: the jthread asks for a stop and joins
    // even when an assertion returns early, while the receiver and the fixture still exist. The
    // lambda is mutable because it moves the sender on.
    std::jthread task([this, sender = std::move(sender)](std::stop_token stop) mutable {
        events::run(client, std::move(sender), stop);
    });

    // Waiting for the connection before creating the root makes sure the stream is open when the
    // change happens.
    ASSERT_EQ(next(receiver), RidezEvent{RidezEvent::Connected{}});
    create_root(Root::Ridez);
    ASSERT_EQ(next(receiver), RidezEvent{RidezEvent::Change{1}});

    // The stream is cut and the first attempt to reconnect is turned away.
    test_switch(
        "/test/faults",
        json{{"path", "/v1/events"}, {"status", 503}, {"retryAfter", 60}, {"error", "busy"}});
    // The cut comes after the 503 is set up; the other way round, the task could reconnect before
    // the fault was in place.
    test_switch("/test/faults", json{{"cutEvents", true}});
    // The refused attempt gives no event of its own, so the next one seen is the new connection.
    // The 60 seconds asked for pass on the test clock; in real time they would outlast the 30
    // seconds that next() waits.
    ASSERT_EQ(next(receiver), RidezEvent{RidezEvent::Connected{}});
    create_root(Root::Photos);
    ASSERT_EQ(next(receiver), RidezEvent{RidezEvent::Change{2}});
    // The server's Retry-After was waited out on the task's clock.
    EXPECT_GE(clock->skipped(), 60000u);

    task.request_stop();
}

}  // namespace
}  // namespace integration
