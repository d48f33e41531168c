// A member's copy of a shared folder against the test server: synced from
// the share's feed, changed through the share's paths, and a viewer's change
// refused, through the client's own code.
#include "i18n/i18n.hpp"
#include "integration/fixture.hpp"
#include "meta.hpp"
#include "share/changes.hpp"
#include "share/sync.hpp"
#include "share_chain.hpp"
#include "tree.hpp"

namespace integration::share_tree_unit {
namespace {

namespace sc = core::share_chain;
using ridez_desktop::share::MemberTree;
using ridez_desktop::share::ShareError;

// Uses EXPECT because ASSERT can't be used in a function that returns a value. If the random
// source fails, the id stays zero and the test is marked as failed.
core::Id fresh_id() {
    core::Id id{};
    EXPECT_TRUE(core::random::fill(id));
    return id;
}

// The form in which ids, keys, links and sealed data go into the JSON bodies below.
std::string text64(core::ByteView v) {
    return core::prim::base64url(v);
}

// One account with its own computer and keys. The id is the binary form used in the chain, and
// uuid is the text form the server's JSON expects. The signer is optional because it is made from
// the seed in join.
struct Member {
    Computer computer;
    std::shared_ptr<setup::Connection> connection;
    std::shared_ptr<api::RidezApi> api;
    std::string uuid;
    core::Id id{};
    core::Key seed;
    std::optional<core::manifest::SigningIdentity> signer;
};

// Sets up three accounts and one shared folder before each test. Everyone has to join first,
// because share_folder puts the members' ids and public keys into the chain.
class ShareTreeServer : public Integration {
  protected:
    void SetUp() override {
        Integration::SetUp();
        // A fatal failure in the base SetUp leaves just that function, so it has to be asked for
        // here. Going on would use a connection that may not exist.
        if (HasFatalFailure()) return;
        alice.connection = connection;
        join(alice, "");
        join(bob, "bob");
        join(carol, "carol");
        share_folder();
    }

    // An empty name means that the account already exists: alice takes the base fixture's
    // connection, while bob and carol are registered on computers of their own. Then the account
    // id is read and the public signing key published.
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
        p.uuid = json::parse(info->body.begin(), info->body.end()).at("account");
        p.id = b64::account_id(p.uuid).value();
        ASSERT_TRUE(core::random::fill(p.seed.span()));
        p.signer.emplace(core::manifest::SigningIdentity::from_seed(p.seed));
        ASSERT_TRUE(p.api->send_json("PUT", "/v1/identity",
                                     json{{"signingKey", text64(p.signer->public_key())},
                                          {"receivingKey", "cmVjZWl2aW5n"},
                                          {"wrappedSigningSeed", "c2VlZA"},
                                          {"wrappedReceivingSeed", "c2VlZA"}},
                                     3));
    }

    // A folder of alice's drive named `name`, sealed under `key`; wrapped under
    // `parent_key` when given.
    void folder(const std::optional<core::Id>& parent, const core::Id& id, const core::Key& key,
                const std::string& name, const core::Key* parent_key = nullptr) {
        // The metadata is sealed for this node id and this version, so the same two values must go
        // into the request, or the name couldn't be opened later.
        const core::Id meta_version = fresh_id();
        core::meta::Metadata m;
        m.name = name;
        m.media_type = "inode/directory";
        auto sealed = core::meta::seal(key, id, meta_version, m).value();
        std::string wrapped = "a2V5";
        // A caller that gives parent_key must give a parent too, because *parent is read here
        // without a check. Without a key, a fixed text is sent as the wrapped key.
        if (parent_key)
            wrapped =
                text64(core::tree::wrap_node_key(*parent_key, key, alice.id, id, *parent).value());
        auto made =
            alice.api->exchange_json("POST", "/v1/nodes",
                                     json{{"id", text64(id)},
                                          {"parent", parent ? json(text64(*parent)) : json()},
                                          {"kind", "folder"},
                                          {"wrappedKey", wrapped},
                                          {"metaVersion", text64(meta_version)},
                                          {"metadata", text64(sealed)}},
                                     3);
        ASSERT_TRUE(made && made->status == 201);
    }

    // Alice shares "Plans", holding the folder "Old", with bob as editor and
    // carol as viewer.
    void share_folder() {
        // "Plans" is sealed under the share key itself, so a member holding that key can open the
        // root. "Old" has a key of its own, wrapped under the share key, so opening it goes
        // through the root.
        ASSERT_TRUE(core::random::fill(share_key.span()));
        const core::Id top = fresh_id();
        folder(std::nullopt, top, share_key, "Top");
        folder(top, root, share_key, "Plans");
        core::Key old_key;
        ASSERT_TRUE(core::random::fill(old_key.span()));
        folder(root, old, old_key, "Old", &share_key);
        // The chain starts with alice's link, and adding bob makes the second. The creation sends
        // both together, so the share has a member from its first moment.
        links = {sc::start(share, alice.id, *alice.signer, root).value()};
        append({sc::Add{{sc::Role::Editor, bob.id, bob.signer->public_key()}}});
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
        // Carol comes in by a third link on a share that already exists. append puts it at the end
        // of the list, which is why just links.back() is sent.
        append({sc::Add{{sc::Role::Viewer, carol.id, carol.signer->public_key()}}});
        auto added = alice.api->exchange_json(
            "POST", "/v1/shares/" + text64(share) + "/links",
            json{{"link", text64(links.back())},
                 {"member", {{"account", carol.uuid}, {"sealedKey", "Y2Fyb2wta2V5"}}}},
            3);
        ASSERT_TRUE(added);
        ASSERT_EQ(added->status, 200) << std::string(added->body.begin(), added->body.end());
    }

    // Verifies the whole chain again to get the state that the new link must follow, then signs
    // with alice's key. Calls must therefore come in chain order, with links holding everything so
    // far.
    void append(const sc::ShareEvent& event) {
        const auto state = sc::verify(share, links, std::nullopt).value();
        links.push_back(sc::append(state, event, *alice.signer).value());
    }

    // Each call gives a separate copy with an empty index in memory. Bob's and carol's copies are
    // built alike, from the same key, so what sets them apart is the account behind the link.
    MemberTree tree() const {
        return MemberTree(share, alice.id, root, share_key,
                          index::Index::memory(share, core::Key{}));
    }

    // The member's link; the membership is the chain as alice wrote it.
    ridez_desktop::share::TreeLink link(Member& p) const {
        // The chain step captures this, so a link must not outlive the fixture. It verifies the
        // links held here when it is called and sends no request for them.
        ridez_desktop::share::MembershipSteps steps;
        steps.chain = [this]() -> ridez_desktop::share::ShareResult<sc::ShareState> {
            return sc::verify(share, links, std::nullopt).value();
        };
        steps.cards = [](const sc::ShareState&, const core::Key&)
            -> ridez_desktop::share::ShareResult<std::vector<core::origin::AccountCard>> {
            return std::vector<core::origin::AccountCard>{};
        };
        return ridez_desktop::share::TreeLink{*p.api, std::move(steps)};
    }

    Member alice, bob, carol;
    // The ids are drawn while the fixture is built, before SetUp runs, so share_folder can already
    // use them.
    core::Id share = fresh_id();
    core::Id root = fresh_id();
    core::Id old = fresh_id();
    core::Key share_key;
    std::vector<core::Bytes> links;
};

// A failed lookup fails the test here, while a node that isn't in the copy comes back as nullopt
// for the caller to judge.
std::optional<core::feed::LocalNode> node(MemberTree& tree, const core::Id& id) {
    auto found = tree.local(id);
    EXPECT_TRUE(found);
    return found ? *found : std::nullopt;
}

}  // namespace

TEST_F(ShareTreeServer, EditorSyncsAndChangesTheSharedFolder) {
    MemberTree mine = tree();
    const auto to = link(bob);
    auto synced = ridez_desktop::share::sync(mine, to);
    ASSERT_TRUE(synced) << explain(synced.error());
    // The first sync into an empty copy must report true.
    EXPECT_TRUE(*synced);
    ASSERT_TRUE(node(mine, old));
    // Reading this name takes the whole path of keys: the share key unwraps the folder's own key,
    // and that one opens the metadata.
    EXPECT_EQ(node(mine, old)->metadata.name, "Old");

    auto made = ridez_desktop::share::create_folder(mine, to, root, "New");
    ASSERT_TRUE(made) << api::explain(made.error());
    // The new folder is found without another sync, so create_folder itself places it in the copy
    // once the server has taken it. The three changes below are checked in the same way.
    ASSERT_TRUE(node(mine, *made));
    EXPECT_EQ(node(mine, *made)->parent, root);

    ASSERT_TRUE(ridez_desktop::share::rename(mine, to, *made, "Renamed"));
    EXPECT_EQ(node(mine, *made)->metadata.name, "Renamed");
    ASSERT_TRUE(ridez_desktop::share::trash(mine, to, *made));
    EXPECT_TRUE(node(mine, *made)->trashed);
    ASSERT_TRUE(ridez_desktop::share::restore(mine, to, *made));
    EXPECT_FALSE(node(mine, *made)->trashed);

    // A second copy of the share, synced from nothing, sees the same folder.
    MemberTree other = tree();
    ASSERT_TRUE(ridez_desktop::share::sync(other, link(bob)));
    ASSERT_TRUE(node(other, *made));
    EXPECT_EQ(node(other, *made)->metadata.name, "Renamed");
    EXPECT_FALSE(node(other, *made)->trashed);
}

TEST_F(ShareTreeServer, ViewersChangesAreRefusedAndNothingIsPlaced) {
    MemberTree theirs = tree();
    const auto to = link(carol);
    ASSERT_TRUE(ridez_desktop::share::sync(theirs, to));
    // Kept as a whole node, so that a trashed flag set before the server's refusal would show when
    // it is compared again.
    const auto before = node(theirs, old);
    ASSERT_TRUE(before);

    auto trashed = ridez_desktop::share::trash(theirs, to, old);
    ASSERT_FALSE(trashed);
    // Checked twice: the raw answer, a 403 with the code "viewer", and then the words a person
    // reads when that error is wrapped in ShareError.
    EXPECT_EQ(trashed.error(), api::ApiError::http(403, "viewer"));
    EXPECT_EQ(explain(ShareError(trashed.error())),
              std::string(ridez_desktop::i18n::t("share.viewer")));
    EXPECT_EQ(node(theirs, old), before);

    auto made = ridez_desktop::share::create_folder(theirs, to, root, "Mine");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), api::ApiError::http(403, "viewer"));
    std::size_t count =
        *theirs.with_index([](index::Index& index) { return index.nodes().size(); });
    // The two nodes are "Plans" and "Old"; "Top" lies above the share and isn't in the copy. Had
    // "Mine" been placed in spite of the refusal, there would be three.
    EXPECT_EQ(count, 2u);
}

}  // namespace integration::share_tree_unit
