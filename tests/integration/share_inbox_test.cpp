// A member's side of a share against the test server: the share list, the
// share chain held to the kept checkpoint, the shared root opened without a
// local copy, the view, blocks and reports, through the client's own code.
#include "integration/fixture.hpp"
#include "meta.hpp"
#include "share/inbox.hpp"
#include "share/refresh.hpp"
#include "share/shares.hpp"
#include "share_chain.hpp"

namespace integration::share_inbox_unit {
namespace {

namespace sc = core::share_chain;
using ridez_desktop::share::KeptShare;
using ridez_desktop::share::ShareError;
using ridez_desktop::share::Shares;

// Returns a value, so it can't use ASSERT: a failed fill is recorded with EXPECT and the test runs
// on. The fixture's own field initialisers call it too, before SetUp.
core::Id fresh_id() {
    core::Id id{};
    EXPECT_TRUE(core::random::fill(id));
    return id;
}

std::string text64(core::ByteView v) {
    return core::prim::base64url(v);
}

// One account together with the computer it works from. The fields after `computer` stay empty
// until join() fills them, which is why the signer is optional: it can only be built once the seed
// has been drawn.
struct Member {
    Computer computer;
    std::shared_ptr<setup::Connection> connection;
    std::shared_ptr<api::RidezApi> api;
    std::string uuid;
    core::Id id{};
    core::Key seed;
    std::optional<core::manifest::SigningIdentity> signer;
};

class ShareInboxServer : public Integration {
  protected:
    // The order matters. Opening bob's store needs the uuid and id that join() sets, and
    // share_with_bob() needs bob's signer for the link that adds him.
    void SetUp() override {
        Integration::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the joins would go on with a setup that had failed.
        if (HasFatalFailure()) return;
        alice.connection = connection;
        join(alice, "");
        join(bob, "bob");
        join(carol, "carol");
        shares.emplace(Shares::open(bob.computer.data->path, bob.uuid, std::nullopt, bob.id));
        share_with_bob();
    }

    // An empty name means the member already has a connection, as alice does from the base
    // fixture. Any other name registers a new account first.
    void join(Member& p, const std::string& name) {
        if (!name.empty()) {
            auto made = setup::Env::register_account(env_of(p.computer), name, password,
                                                     accounts::request_id(fresh_id()));
            ASSERT_TRUE(made) << setup::explain(made.error());
            p.connection = *made;
        }
        p.api = p.connection->api_ptr();
        auto info = p.api->send("GET", "/v1/session", {}, 3);
        ASSERT_TRUE(info);
        // Both forms of the account id are kept: request bodies name accounts by the uuid text,
        // while chain links and the local store use the binary id.
        p.uuid = json::parse(info->body.begin(), info->body.end()).at("account");
        p.id = b64::account_id(p.uuid).value();
        ASSERT_TRUE(core::random::fill(p.seed.span()));
        p.signer.emplace(core::manifest::SigningIdentity::from_seed(p.seed));
        // The signing key published here has to be the one from `signer`, since the same public
        // key is written into the links that add this member to the share.
        ASSERT_TRUE(p.api->send_json("PUT", "/v1/identity",
                                     json{{"signingKey", text64(p.signer->public_key())},
                                          {"receivingKey", "cmVjZWl2aW5n"},
                                          {"wrappedSigningSeed", "c2VlZA"},
                                          {"wrappedReceivingSeed", "c2VlZA"}},
                                     3));
    }

    // A folder of alice's drive whose name is sealed under `key`.
    std::string folder(const std::optional<std::string>& parent, const core::Id& id,
                       const core::Key& key, const std::string& name) {
        const core::Id meta_version = fresh_id();
        core::meta::Metadata m;
        m.name = name;
        m.media_type = "inode/directory";
        // The seal takes the node id and the metadata version, so the request below sends those
        // same two values next to the sealed bytes.
        auto sealed = core::meta::seal(key, id, meta_version, m).value();
        auto made = alice.api->exchange_json("POST", "/v1/nodes",
                                             json{{"id", text64(id)},
                                                  {"parent", parent ? json(*parent) : json()},
                                                  {"kind", "folder"},
                                                  {"wrappedKey", "a2V5"},
                                                  {"metaVersion", text64(meta_version)},
                                                  {"metadata", text64(sealed)}},
                                             3);
        EXPECT_TRUE(made && made->status == 201);
        return text64(id);
    }

    // Alice shares "Plans" under a top folder with bob as editor.
    void share_with_bob() {
        ASSERT_TRUE(core::random::fill(share_key.span()));
        // Both folders are sealed under the share key, but only "Plans" gets the fixture's `root`
        // id. The top folder's id is used just as its parent.
        const auto top = folder(std::nullopt, fresh_id(), share_key, "Top");
        folder(top, root, share_key, "Plans");
        const auto genesis = sc::start(share, alice.id, *alice.signer, root).value();
        links = {genesis};
        // Not posted, because the share doesn't exist on the server yet: the genesis link and this
        // one travel together in the create request below.
        append_link(sc::Add{{sc::Role::Editor, bob.id, bob.signer->public_key()}}, false);
        auto made = alice.api->exchange_json(
            "POST", "/v1/shares",
            json{{"card", {{"revision", 1}, {"sealed", "Y2FyZA"}, {"signature", "c2ln"}}},
                 {"id", text64(share)},
                 {"links", {text64(links[0]), text64(links[1])}},
                 {"members", {{{"account", bob.uuid}, {"sealedKey", "Ym9iLWtleQ"}}}},
                 {"root", text64(root)}},
            3);
        ASSERT_TRUE(made);
        ASSERT_EQ(made->status, 200) << std::string(made->body.begin(), made->body.end());
    }

    // Signs the next link as alice; `post` sends it to the server, with the
    // added member's sealed key for an addition.
    void append_link(const sc::ShareEvent& event, bool post = true, const std::string& added = {}) {
        // Replays the whole local chain, with no checkpoint, to get the state the new link must
        // extend. `links` must therefore already hold a valid chain starting at the genesis link.
        const auto state = sc::verify(share, links, std::nullopt).value();
        links.push_back(sc::append(state, event, *alice.signer).value());
        if (!post) return;
        json body{{"link", text64(links.back())}};
        // Only an addition carries a sealed key. For a removal `added` stays empty and the body
        // holds the link alone.
        if (!added.empty()) body["member"] = {{"account", added}, {"sealedKey", "Y2Fyb2wta2V5"}};
        auto r =
            alice.api->exchange_json("POST", "/v1/shares/" + text64(share) + "/links", body, 3);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << std::string(r->body.begin(), r->body.end());
    }

    // Makes the server serve `served` as the share's chain; none ends the lie.
    void serve(const std::optional<std::vector<core::Bytes>>& served) {
        json body{{"share", text64(share)}};
        if (served) {
            body["links"] = json::array();
            for (const auto& l : *served) body["links"].push_back(text64(l));
        } else {
            body["links"] = nullptr;
        }
        auto r = alice.api->exchange_json("POST", "/test/sharing", body, 3);
        ASSERT_TRUE(r && r->status == 204);
    }

    KeptShare kept() { return shares->share(share).value(); }
    // A checkpoint is a link's index and the SHA-256 of its bytes. With the genesis at 0 and bob's
    // addition at 1, checkpoint_at(1) stands for the chain as first created. `seq` must be below
    // links.size().
    ridez_desktop::share::Checkpoint checkpoint_at(std::size_t seq) const {
        return {seq, core::prim::sha256(links[seq])};
    }

    Member alice, bob, carol;
    std::optional<Shares> shares;
    core::Id share = fresh_id();
    core::Id root = fresh_id();
    core::Key share_key;
    // Alice's own copy of the true chain, oldest first. serve() leaves it untouched, so expected
    // checkpoints can still be computed from it while the server gives out something else.
    std::vector<core::Bytes> links;
};

TEST_F(ShareInboxServer, RefreshAndChainsFollowTheServerAndRefuseRewrittenHistory) {
    auto touched = ridez_desktop::share::refresh(*bob.api, *shares);
    ASSERT_TRUE(touched) << ridez_desktop::share::explain(touched.error());
    EXPECT_EQ(*touched, std::vector<core::Id>{share});
    EXPECT_EQ(kept().owner, alice.id);
    EXPECT_EQ(kept().root, root);
    EXPECT_EQ(kept().role, "editor");

    auto state = ridez_desktop::share::chain(*bob.api, *shares, share);
    ASSERT_TRUE(state) << ridez_desktop::share::explain(state.error());
    // Bob alone is listed: the owner is not counted among the members.
    ASSERT_EQ(state->members.size(), 1u);
    EXPECT_EQ(state->members[0].account, bob.id);
    EXPECT_EQ(kept().checkpoint, checkpoint_at(1));

    // Carol's addition becomes link 2, so the next chain() call has to move the kept checkpoint
    // from 1 to 2.
    append_link(sc::Add{{sc::Role::Viewer, carol.id, carol.signer->public_key()}}, true,
                carol.uuid);
    ASSERT_TRUE(ridez_desktop::share::chain(*bob.api, *shares, share));
    EXPECT_EQ(kept().checkpoint, checkpoint_at(2));

    // Truncated below the checkpoint, or forked at it: refused, checkpoint kept.
    auto forked = std::vector<core::Bytes>(links.begin(), links.begin() + 2);
    const auto two = sc::verify(share, forked, std::nullopt).value();
    // Alice really signs this link, and it follows link 1 correctly, but it makes carol an editor
    // where the true link 2 makes her a viewer. The fork is thus valid by itself and as long as
    // the true chain; only the hash at index 2 tells them apart.
    forked.push_back(sc::append(two,
                                sc::Add{{sc::Role::Editor, carol.id, carol.signer->public_key()}},
                                *alice.signer)
                         .value());
    // The first chain ends at index 1, below the checkpoint at 2. The second reaches index 2 with
    // different bytes.
    for (const auto& served :
         {std::vector<core::Bytes>(links.begin(), links.begin() + 2), forked}) {
        serve(served);
        auto refused = ridez_desktop::share::chain(*bob.api, *shares, share);
        ASSERT_FALSE(refused);
        ASSERT_TRUE(refused.error().api());
        EXPECT_TRUE(refused.error().api()->is<api::ApiError::Core>());
        EXPECT_EQ(kept().checkpoint, checkpoint_at(2));
    }
    serve(std::nullopt);
    // With the true chain served again the same call succeeds, so the refusals did not leave the
    // share stuck.
    EXPECT_TRUE(ridez_desktop::share::chain(*bob.api, *shares, share));
}

TEST_F(ShareInboxServer, ARemovedMemberForgetsTheShareAndKeepsItsRecord) {
    ASSERT_TRUE(ridez_desktop::share::refresh(*bob.api, *shares));
    // A root key and a tree directory are put in place by hand, so that the checks after the
    // removal have something to see disappear.
    shares->update_share(share, [&](KeptShare& k) { k.root_key = share_key; });
    std::filesystem::create_directories(shares->tree_dir(share));

    append_link(sc::Remove{bob.id});
    auto touched = ridez_desktop::share::refresh(*bob.api, *shares);
    ASSERT_TRUE(touched) << ridez_desktop::share::explain(touched.error());
    EXPECT_EQ(*touched, std::vector<core::Id>{share});
    // kept() takes the value of the lookup, so this also needs the record to still exist: the
    // share is marked as ended, not deleted.
    EXPECT_TRUE(kept().ended());
    EXPECT_FALSE(kept().root_key);
    EXPECT_FALSE(std::filesystem::exists(shares->tree_dir(share)));
}

TEST_F(ShareInboxServer, RootViewBlockAndReport) {
    ASSERT_TRUE(ridez_desktop::share::refresh(*bob.api, *shares));
    auto state = ridez_desktop::share::chain(*bob.api, *shares, share);
    ASSERT_TRUE(state);

    // Takes the state that chain() has just verified, together with the share key the folder's
    // metadata was sealed under.
    auto node = ridez_desktop::share::open_root(*bob.api, share, *state, share_key);
    ASSERT_TRUE(node) << ridez_desktop::share::explain(node.error());
    EXPECT_EQ(node->id, root);
    EXPECT_TRUE(node->folder);
    EXPECT_EQ(node->metadata.name, "Plans");
    // A random key must not open the same root, which shows that the success above depended on the
    // right key.
    core::Key other;
    ASSERT_TRUE(core::random::fill(other.span()));
    EXPECT_FALSE(ridez_desktop::share::open_root(*bob.api, share, *state, other));

    for (std::string_view view : {"hidden", "accepted"}) {
        ASSERT_TRUE(ridez_desktop::share::set_view(*bob.api, *shares, share, view));
        EXPECT_EQ(kept().view, std::string(view));
    }

    // Blocks alice, then lifts the block, so both directions of the call are covered.
    for (bool on : {true, false}) {
        auto blocked = ridez_desktop::share::block(*bob.api, *shares, alice.id, on);
        ASSERT_TRUE(blocked) << ridez_desktop::share::explain(blocked.error());
    }

    // A note of 1200 characters with white space around it must still go through.
    EXPECT_TRUE(ridez_desktop::share::report(*bob.api, share, "phishing",
                                             "  " + std::string(1200, 'n') + "\n"));
    // The reason differs from the accepted one only in its capital letter and is refused, so the
    // match is exact. The note is left out here, so it can't be the cause.
    auto refused = ridez_desktop::share::report(*bob.api, share, "Phishing", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<ShareError::Unknown>());
}

}  // namespace
}  // namespace integration::share_inbox_unit
