// A hostile server against two computers sharing through the client's own
// code: each row is one lie of the server, with what the client must do
// about it: refuse the invitation, the folder's change, the key or the
// version, and keep nothing of it.
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <stop_token>

#include "desktop/lanes/eventually.hpp"
#include "download/check.hpp"
#include "download/place.hpp"
#include "chain.hpp"
#include "integration/share_fixture.hpp"
#include "meta.hpp"
#include "share.hpp"
#include "share_chain.hpp"
#include "tree.hpp"
#include "versions/history.hpp"

namespace integration::share_hostile_unit {
namespace {

namespace sh = ridez_desktop::share;
namespace sc = core::share_chain;
using sh::Role;

// Ids, keys, links and sealed bytes pass through here before they enter a path or a JSON body;
// links_of and member_version turn such text back with from_base64url.
std::string text64(core::ByteView v) {
    return core::prim::base64url(v);
}

// Each call gives a fresh key, so two calls in one expression, as in the wrapped-key row below,
// give two unrelated keys.
core::Key random_key() {
    return core::keys::random_key().value();
}

// Every file of the folder with its bytes.
std::map<std::string, core::Bytes> files_in(const std::filesystem::path& dir) {
    // Keyed by path and holding whole contents, so two maps taken at different times are equal
    // only if no file was added, removed or rewritten between them.
    std::map<std::string, core::Bytes> out;
    // With an error code, a folder that cannot be opened gives the end iterator: the result is an
    // empty map and opening does not throw.
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().string()] = core::Bytes(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// The world is shared by the tests of the binary, so a lie must not outlive its use. Lies told
// through lie() name one share, made by the test itself; those about the contact book, the
// directory, versions and faults are taken back by the test that told them.
class HostileServer : public TwoComputers {
  protected:
    // A folder of alice's with a file, shared with bob as editor.
    struct Offered {
        // The three ids start as zeros; share stays so when sharing failed, which a caller can
        // test for.
        core::Id folder{};
        core::Id file{};
        core::Id share{};
    };
    // Bob is invited but has not accepted when this returns; a test that needs him inside the
    // folder calls accept() with the share.
    Offered offer(const std::string& name) {
        Offered o;
        o.folder = folder(alice(), name);
        o.file = upload(alice(), o.folder, name + ".bin", content(2000, 5));
        auto made = share_with_bob(o.folder, Role::Editor);
        EXPECT_TRUE(made) << (made ? "" : sh::explain(made.error()));
        if (made) o.share = *made;
        return o;
    }

    // `lie` made of the share, "share" added.
    void lie(const core::Id& share, json lie) {
        // The json is taken by value, so adding the share's id leaves the caller's object as it
        // was.
        lie["share"] = text64(share);
        // A failed ASSERT leaves this helper only, not the test that called it; a caller that must
        // not go on checks HasFatalFailure() afterwards.
        ASSERT_EQ(world->test_switch("/test/sharing", lie), 204);
    }

    // What bob's computer knows of an account through the directory.
    sh::Person person_of(const Account& p) {
        // The directory is asked over alice's connection, whichever account is looked up. When the
        // lookup failed, value() below throws after the EXPECT has recorded it.
        auto found = sh::by_account(alice().api(), p.id());
        EXPECT_TRUE(found);
        return found.value();
    }

    // The first invitation row seals its key under this very version, and the keyVersion row
    // serves it plus one.
    std::uint32_t key_version(const core::Id& share) {
        return alice().shares().share(share).value().key_version;
    }

    // The share's links as the server holds them, read as alice.
    std::vector<core::Bytes> links_of(const core::Id& share) {
        // The links come in chain order with the genesis first: the rows verify links.at(0) on its
        // own as the start of a chain. Read them before telling a lie about the links, as the
        // callers do.
        auto got = alice().api().send("GET", "/v1/shares/" + text64(share) + "/links", {}, 3);
        EXPECT_TRUE(got);
        const auto answer = json::parse(got->body.begin(), got->body.end());
        std::vector<core::Bytes> links;
        for (const auto& l : answer.at("links"))
            links.push_back(core::prim::from_base64url(l.at("link").get<std::string>()).value());
        return links;
    }

    // A request that failed altogether gives a null json. Calling at() on that throws, so a caller
    // that goes straight on to a field ends there instead of working with made-up data.
    json get_as_bob(const std::string& path) {
        auto got = bob().api().send("GET", path, {}, 3);
        EXPECT_TRUE(got && got->status == 200) << path;
        return got ? json::parse(got->body.begin(), got->body.end()) : json();
    }

    // A version bob put into a folder alice shared with him, as its signed
    // manifest record; empty when a step failed (the step says which).
    struct MemberVersion {
        Offered offered;
        core::Bytes record;
    };
    // Goes through the real steps of a member: take the share, sync the tree, upload into it, then
    // fetch the manifest the server holds for the new version. The file is content(900, seed), so
    // a test can rebuild the expected bytes from the seed it passed.
    MemberVersion member_version(const std::string& folder, const std::string& name,
                                 std::uint8_t seed) {
        MemberVersion v{offer(folder), {}};
        EXPECT_TRUE(accept(v.offered.share));
        auto mine = tree(v.offered.share);
        EXPECT_TRUE(mine);
        if (!mine || !sh::sync(*mine, link(*mine))) return v;
        upload::Options options;
        // This sends the upload into the shared folder's tree; the fixture's upload() leaves it
        // unset and writes to the account's own drive.
        options.tree = mine;
        auto sent = upload::upload_new(bob().session, file(name, content(900, seed)),
                                       v.offered.folder, nullptr, options);
        EXPECT_TRUE(sent) << upload::explain(sent.error());
        if (!sent) return v;
        // The version id is taken from bob's own tree after the upload, and the path below needs
        // it, so a node without a current version ends the helper here.
        auto node = mine->local(*sent);
        EXPECT_TRUE(node && *node && (*node)->current_version);
        if (!node || !*node || !(*node)->current_version) return v;
        const std::string manifest =
            get_as_bob("/v1/shares/" + text64(v.offered.share) + "/nodes/" + text64(*sent) +
                       "/versions/" + text64(*(*node)->current_version))
                .at("manifest");
        // Text that does not decode becomes an empty record too, so the callers' single check for
        // emptiness covers this step as well.
        v.record = core::prim::from_base64url(manifest).value_or(core::Bytes{});
        return v;
    }
};

}  // namespace

// Bob knows alice already (a share taken before the rows), so a chain in
// other keys of hers shows as a changed key.
TEST_F(HostileServer, AnInvitationTheServerTamperedWithIsBrokenAndKeepsNoKey) {
    const auto clean = offer("Clean");
    ASSERT_TRUE(accept(clean.share));
    // This key was sealed to bob for a share he could open. Served for another share, what is
    // wrong with it is the share and folder it was made for, not the receiver.
    const std::string other_sealed =
        get_as_bob("/v1/shares/" + text64(clean.share) + "/key").at("sealedKey");
    const auto bob_person = person_of(bob());
    // One signer stands for the server in both rows that forge chain links; its seed is random, so
    // it matches no key of alice's.
    const auto server_signer = core::manifest::SigningIdentity::from_seed(random_key());

    // The lie is a function because what it forges depends on the ids of a share that is made
    // later, in the loop, one for each row.
    struct Row {
        std::string name;
        std::function<void(const Offered&)> lie;
        std::string problem;
    };
    const std::vector<Row> rows{
        {"a share key of the server's own, with the root sealed under it",
         [&](const Offered& o) {
             const core::Key server_key = random_key();
             // Everything but the key itself is true: bob's own receiving key, the right share,
             // folder and key version. The seal therefore opens for him, and he has to notice that
             // the key inside is not the owner's.
             const auto sealed =
                 core::share::seal_share_key({bob().id(), bob_person.identity.receiving_digest},
                                             bob_person.receiving_key, server_key, o.share,
                                             o.folder, key_version(o.share))
                     .value();
             // The folder's metadata is sealed again under the server's key, with a new version
             // id. Without this the folder's name would not open under the served key, and the row
             // would test a clumsier lie than it means to.
             const core::Id meta_version = core::tree::new_id().value();
             core::meta::Metadata m;
             m.name = "Trap";
             m.media_type = "inode/directory";
             const auto metadata = core::meta::seal(server_key, o.folder, meta_version, m).value();
             // Both lies are needed together: this one replaces the key bob receives, the next one
             // the root's metadata, so that the two agree with each other.
             lie(o.share, json{{"key", {{"username", "bob"}, {"sealedKey", text64(sealed)}}}});
             lie(o.share, json{{"node",
                                {{"id", text64(o.folder)},
                                 {"fields",
                                  {{"metaVersion", text64(meta_version)},
                                   {"metadata", text64(metadata)}}}}}});
         },
         "broken"},
        {"the sealed key of another share",
         [&](const Offered& o) {
             lie(o.share, json{{"key", {{"username", "bob"}, {"sealedKey", other_sealed}}}});
         },
         "broken"},
        {"keyVersion one more",
         [&](const Offered& o) {
             // The sealed key stays as alice made it and only the number beside it moves: a key
             // sealed for version 1 would be served as version 2.
             lie(o.share,
                 json{{"key", {{"username", "bob"}, {"keyVersion", key_version(o.share) + 1}}}});
         },
         "broken"},
        {"the chain cut to its genesis",
         [&](const Offered& o) {
             // The genesis is genuine and verifies by itself, but the link that adds bob comes
             // after it, so this chain does not have him as a member.
             const auto links = links_of(o.share);
             lie(o.share, json{{"links", {text64(links.at(0))}}});
         },
         "broken"},
        {"a chain of other keys for the owner",
         [&](const Offered& o) {
             // The genesis names alice's account but carries the server's signature. The chain
             // agrees with itself, as the verify() below shows by passing, so it is the key bob
             // already holds for alice that gives it away. That is why this row expects
             // key_changed and not broken.
             const auto genesis = sc::start(o.share, alice().id(), server_signer, o.folder).value();
             const std::vector<core::Bytes> first{genesis};
             const auto state = sc::verify(o.share, first, std::nullopt).value();
             const auto add =
                 sc::append(state,
                            sc::Add{{Role::Editor, bob().id(), bob_person.identity.signing_key}},
                            server_signer)
                     .value();
             lie(o.share, json{{"links", {text64(genesis), text64(add)}}});
         },
         "key_changed"},
        {"an add link not signed by the owner",
         [&](const Offered& o) {
             // Alice's true genesis is kept and only the second link is forged, so the start of
             // the chain gives no reason to refuse it.
             const auto links = links_of(o.share);
             const std::vector<core::Bytes> first{links.at(0)};
             const auto state = sc::verify(o.share, first, std::nullopt).value();
             // Written by hand: the chain's own writer signs no event that
             // its walk would refuse. An add: account, key, role.
             core::Bytes body(bob().id().begin(), bob().id().end());
             // The bytes follow on from the account id placed above: first bob's real signing key,
             // then the role as one byte. The content of the event is thus what alice herself
             // would have written.
             const auto& key = bob_person.identity.signing_key;
             body.insert(body.end(), key.begin(), key.end());
             body.push_back(static_cast<std::uint8_t>(Role::Editor));
             // The link hangs on the head of the genuine genesis, so it fits its place in the
             // chain; what is wrong is that server_signer and not alice signed it.
             const auto add = core::chain::link(core::chain::kind_share, o.share, state.head,
                                                2, body, server_signer)
                                  .value();
             lie(o.share, json{{"links", {text64(links.at(0)), text64(add)}}});
         },
         "broken"},
    };

    // A new folder and share for each row keeps one row's lie from reaching the next.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The first twelve characters tell the rows apart and keep the folder names short: the
        // first row's folder is "Offer a share key " and the second's "Offer the sealed k".
        const auto o = offer("Offer " + row.name.substr(0, 12));
        ASSERT_NE(o.share, core::Id{});
        row.lie(o);
        // The ASSERT inside lie() returns only as far as the row's function, so a switch that was
        // not accepted has to be caught here.
        if (HasFatalFailure()) return;
        (void)world->read_log();
        // accept() hands the invitation back as soon as it carries a problem, before it sets the
        // view or writes a card. The call therefore succeeds here, and the refusal is in
        // invite->problem.
        auto invite = accept(o.share);
        ASSERT_TRUE(invite) << sh::explain(invite.error());
        EXPECT_EQ(invite->problem, row.problem);
        const auto kept = bob().shares().share(o.share).value();
        // A kept key would let later code open the folder with whatever the server chose, so a
        // broken invitation must leave neither a key nor a card revision behind.
        EXPECT_FALSE(kept.root_key);
        EXPECT_EQ(kept.my_card, 0u);
        // The log was emptied just before accept(), so it holds no request from alice's making of
        // the offer. A PUT to a path ending in /card would be bob writing his card under a key he
        // should have refused.
        for (const auto& seen : world->read_log())
            EXPECT_FALSE(seen.method == "PUT" && seen.path.ends_with("/card")) << seen.path;
    }
}

// Bob first syncs the folder as it truly is. Then alice adds a folder, Late, and the server alters
// that one node, so the second sync has a single bad node to judge and a known good state to fall
// back on.
TEST_F(HostileServer, AFolderTheServerTamperedWithIsNotTaken) {
    struct Row {
        std::string name;
        // Gives the fields of Late to replace. The children are the listing from before Late
        // existed, so a row can borrow from a genuine neighbour.
        std::function<json(const Offered&, const core::Id& late, const json& children)> fields;
        // A parent the member cannot know is waited for, not refused.
        bool fails = true;
    };
    const std::vector<Row> rows{
        {"a node carrying another node's metadata",
         [](const Offered& o, const core::Id&, const json& children) {
             // The version id and the metadata are copied as a pair, so they still belong
             // together; what no longer fits is the node they are served for.
             for (const auto& n : children.at("nodes"))
                 if (n.at("id") == text64(o.file))
                     return json{{"metaVersion", n.at("metaVersion")},
                                 {"metadata", n.at("metadata")}};
             // Reached when the file is missing from the listing. Nothing would then be altered,
             // the sync would take Late, and the checks below would fail, so the row cannot pass
             // by accident.
             return json::object();
         }},
        {"a node wrapped under a key of the server's",
         [&](const Offered& o, const core::Id& late, const json&) {
             // Account, node and parent ids are the right ones, but both keys are strangers to the
             // share, so the folder's real key cannot unwrap the result.
             const auto wrapped =
                 core::tree::wrap_node_key(random_key(), random_key(), alice().id(), late, o.folder)
                     .value();
             return json{{"wrappedKey", text64(wrapped)}};
         }},
        {"a parent outside the root",
         [&](const Offered&, const core::Id&, const json&) {
             // The root of alice's drive lies above the shared folder, so bob's tree has no such
             // node to hang Late on.
             return json{{"parent", text64(alice().root)}};
         },
         false},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Skipping two characters drops the leading "a ", so the folders are named "Tree node
        // carry", "Tree node wrapp" and "Tree parent out".
        const auto o = offer("Tree " + row.name.substr(2, 10));
        ASSERT_TRUE(accept(o.share));
        auto mine = tree(o.share);
        ASSERT_TRUE(mine);
        ASSERT_TRUE(sh::sync(*mine, link(*mine)));
        // Fetched before Late is made and before the lie, so the listing is the server's true one.
        const auto children = get_as_bob("/v1/shares/" + text64(o.share) + "/nodes/" +
                                         text64(o.folder) + "/children?limit=500");
        const auto late = folder(alice(), "Late", o.folder);
        // The order matters: the lie needs the id of Late, and it must be in place before bob
        // syncs, or he would take the true node first.
        lie(o.share,
            json{{"node", {{"id", text64(late)}, {"fields", row.fields(o, late, children)}}}});

        // The cursor and the files on disk are noted after the good sync and before the bad one;
        // together they are what a refused change must leave untouched.
        const auto cursor = mine->with_index([](index::Index& index) { return index.cursor; });
        const auto disk = files_in(bob().shares().tree_dir(o.share));
        auto synced = sh::sync(*mine, link(*mine));
        // Checked for the waiting row as well: sync may succeed there, but Late must not appear in
        // the tree. A failed read counts as absent here.
        EXPECT_FALSE(mine->local(late).value_or(std::nullopt));
        // In the waiting row the sync goes through and may move the cursor, so the comparisons
        // below do not apply.
        if (!row.fails) {
            EXPECT_TRUE(synced);
            continue;
        }
        ASSERT_FALSE(synced);
        // api() is tested before it is followed, since the error may be of another kind.
        ASSERT_TRUE(synced.error().api());
        // A Core error means the client's own checks turned the data down, as opposed to an HTTP
        // status or a broken connection.
        EXPECT_TRUE(synced.error().api()->is<api::ApiError::Core>()) << sh::explain(synced.error());
        // If the cursor had moved, the refused change would count as read and the next sync would
        // start after it.
        EXPECT_EQ(mine->with_index([](index::Index& index) { return index.cursor; }), cursor);
        EXPECT_EQ(files_in(bob().shares().tree_dir(o.share)), disk);
    }
}

// The member holds the server to the chain it has seen: a chain served
// cut below the kept checkpoint, or forked at it, is refused and the
// checkpoint stays; the chain as it is verifies again.
TEST_F(HostileServer, AChainCutOrForkedBelowTheCheckpointIsRefused) {
    const auto o = offer("Chain");
    ASSERT_TRUE(accept(o.share));
    const core::Id member = bob().id();
    // The callback names the event to add, and alice's session signs it. Making bob a viewer adds
    // a third link after the genesis and the one that added him.
    auto changed = sh::owner_link(
        *alice().session, o.share,
        [&](const sh::ShareState&, const sh::AccountKeys&) -> sh::ShareResult<sh::OwnerEvent> {
            return sh::OwnerEvent{sc::SetRole{member, Role::Viewer}, std::nullopt};
        });
    ASSERT_TRUE(changed) << sh::explain(changed.error());
    // Reading the chain as bob is what moves his checkpoint to the newest link; without this step
    // there would be nothing above the cut for him to remember.
    auto state = sh::chain(bob().api(), bob().shares(), o.share);
    ASSERT_TRUE(state) << sh::explain(state.error());
    EXPECT_EQ(state->member(member)->role, Role::Viewer);
    const auto links = links_of(o.share);
    ASSERT_EQ(links.size(), 3u);
    // Links are counted from zero: with three of them the last is number 2, and the checkpoint
    // pairs that number with the hash of the link.
    const sh::Checkpoint seen{2, core::prim::sha256(links[2])};
    EXPECT_EQ(bob().shares().share(o.share)->checkpoint, seen);

    // The fork is signed with alice's real identity, so its signatures hold. What speaks against
    // it is that bob has already seen a different link in that place.
    const auto identity = alice().session->identity().value();
    std::vector<core::Bytes> forked(links.begin(), links.begin() + 2);
    const auto two = sc::verify(o.share, forked, std::nullopt).value();
    // Removing bob instead of changing his role gives a chain of three links again, the same
    // length as the one he saw. Comparing lengths would not catch it; the hash at number 2 does.
    forked.push_back(sc::append(two, sc::Remove{member}, identity->signing).value());
    const std::vector<std::pair<std::string, std::vector<core::Bytes>>> rows{
        {"cut below the checkpoint", std::vector<core::Bytes>(links.begin(), links.begin() + 2)},
        {"forked at the checkpoint", forked},
    };
    for (const auto& [name, served] : rows) {
        SCOPED_TRACE(name);
        json texts = json::array();
        for (const auto& l : served) texts.push_back(text64(l));
        lie(o.share, json{{"links", texts}});
        auto refused = sh::chain(bob().api(), bob().shares(), o.share);
        ASSERT_FALSE(refused);
        ASSERT_TRUE(refused.error().api());
        EXPECT_TRUE(refused.error().api()->is<api::ApiError::Core>());
        // The checkpoint must survive each refusal, or the second row would be measured against
        // what the first one left behind.
        EXPECT_EQ(bob().shares().share(o.share)->checkpoint, seen);
    }
    // Null takes the lie back. That the true chain then verifies shows the refusals did not leave
    // the share unusable.
    lie(o.share, json{{"links", nullptr}});
    EXPECT_TRUE(sh::chain(bob().api(), bob().shares(), o.share));
}

// What the server once served and has since replaced is never taken back:
// an older card of the owner's, an older contact book, a share listed with
// another owner or root.
TEST_F(HostileServer, OlderCardsAndBooksAndMovedSharesAreNotTaken) {
    const auto o = offer("Older");
    ASSERT_TRUE(accept(o.share));
    const std::string cards_path = "/v1/shares/" + text64(o.share) + "/cards";
    json old_card;
    const json served = get_as_bob(cards_path);
    // The cards of both members are listed, so alice's is picked by its account id; old_card stays
    // null if she has none, which the next check catches.
    for (const auto& c : served.at("cards"))
        if (sh::wire::account(c.at("account").get<std::string>()) == alice().id()) old_card = c;
    ASSERT_TRUE(old_card.is_object()) << served.dump();

    // Alice writes her card again; bob reads the new one.
    const auto owned = alice().shares().share(o.share).value();
    // The owner writes her card under the shared folder's node key, the key that bob holds as the
    // share's root key.
    const auto key = alice().session->node_key(o.folder).value().key;
    ASSERT_TRUE(sh::write_card(*alice().session, o.share, key, owned.key_version));
    auto state = sh::chain(bob().api(), bob().shares(), o.share);
    ASSERT_TRUE(state);
    const auto bob_key = bob().shares().share(o.share)->root_key.value();
    auto read = sh::read_cards(*bob().session, o.share, *state, bob_key);
    ASSERT_TRUE(read) << sh::explain(read.error());
    // Her first card came with the share and this is her second, so the highest revision bob has
    // seen is 2.
    EXPECT_EQ(bob().shares().share(o.share)->card_seen(alice().id()), 2u);

    // Revision, sealed bytes and signature are all replayed from the genuine older card, so its
    // signature is good and only its age speaks against it.
    lie(o.share, json{{"card",
                       {{"username", "alice"},
                        {"revision", old_card.at("revision")},
                        {"sealed", old_card.at("sealed")},
                        {"signature", old_card.at("signature")}}}});
    read = sh::read_cards(*bob().session, o.share, *state, bob_key);
    ASSERT_TRUE(read) << sh::explain(read.error());
    // An outdated card does not fail the whole read; it is left out of the result, and the
    // revision seen stays at 2.
    for (const auto& card : *read) EXPECT_NE(card.account, alice().id());
    EXPECT_EQ(bob().shares().share(o.share)->card_seen(alice().id()), 2u);

    // The book one revision back.
    const auto kept = bob().shares().kept_contacts().value();
    ASSERT_TRUE(kept.contacts);
    const auto [revision, blob] = *kept.contacts;
    // The lie below serves revision - 1, which needs a revision of at least 1 to go down from.
    ASSERT_GT(revision, 0u);
    ASSERT_EQ(
        world->test_switch(
            "/test/sharing",
            json{{"book",
                  {{"username", "bob"}, {"revision", revision - 1}, {"sealed", text64(blob)}}}}),
        204);
    auto access = sh::book_access(*bob().session);
    // Asking for the book still succeeds and gives the kept revision: if bob holds 3 and the
    // server answers 2, he goes on with 3.
    auto current = sh::book(access);
    ASSERT_TRUE(current) << api::explain(current.error());
    EXPECT_EQ(current->first, revision);
    EXPECT_EQ(bob().shares().kept_contacts()->contacts, kept.contacts);
    // The revision is put back, because bob's account and its book are used by other tests of the
    // binary.
    ASSERT_EQ(world->test_switch(
                  "/test/sharing",
                  json{{"book",
                        {{"username", "bob"}, {"revision", revision}, {"sealed", text64(blob)}}}}),
              204);

    // The share listed as another owner's, in another folder.
    lie(o.share,
        json{{"record",
              {{"owner", bob().context.account}, {"root", text64(core::tree::new_id().value())}}}});
    auto touched = sh::refresh(bob().api(), bob().shares());
    ASSERT_TRUE(touched) << sh::explain(touched.error());
    // refresh() itself succeeds; the moved share is just not among those it reports as touched,
    // and the record kept from before stands.
    EXPECT_EQ(std::ranges::count(*touched, o.share), 0);
    const auto after = bob().shares().share(o.share).value();
    EXPECT_EQ(after.owner, alice().id());
    EXPECT_EQ(after.root, o.folder);
}

// Carol, an account of this test only: the book of alice's keeps her key
// marked changed.
TEST_F(HostileServer, SwappedKeysStopSharingBeforeAnythingIsSent) {
    // An account of her own keeps the changed key out of the alice and bob pair that the other
    // tests rely on.
    Account carol("carol");
    world->sign_up(carol);
    if (HasFatalFailure()) return;
    auto book = sh::book_access(*alice().session);
    // Written as a lambda because the same lookup runs twice, before and after the swap, each time
    // with the current time of the test clock.
    auto find = [&] {
        return sh::find(book, alice().shares().found_people(), "Carol", clock().now_ms());
    };
    // The first lookup puts carol's true keys in alice's book. The share that follows goes
    // through, so the later refusal comes from the swap and not from carol's account.
    ASSERT_TRUE(find());
    const auto pinned = folder(alice(), "Pinned");
    ASSERT_TRUE(sh::share_with(*alice().session, pinned, carol.id(), Role::Viewer));

    const auto other = core::manifest::SigningIdentity::from_seed(random_key());
    const auto receiving = core::share::ReceivingKey::from_seed(random_key()).public_key();
    // The card is made by the swapped identity for carol's real account id, so the directory entry
    // is sound in itself; it disagrees only with the keys alice already knows.
    const auto card = core::card::make_card(carol.id(), other, receiving).value();
    const json entry{{"account", carol.context.account},
                     {"signingKey", text64(other.public_key())},
                     {"receivingKey", text64(receiving)},
                     {"card", text64(card)}};
    ASSERT_EQ(world->test_switch(
                  "/test/sharing",
                  json{{"directory", {{"account", carol.context.account}, {"entry", entry}}}}),
              204);
    // The folder is made before the log is emptied, so the log read later covers just the second
    // lookup and the sharing attempt.
    const auto second = folder(alice(), "Swapped");
    (void)world->read_log();
    (void)find();
    // The lookup's result was dropped on purpose: share_with() has to refuse by itself, whatever
    // find() said before it.
    auto shared = sh::share_with(*alice().session, second, carol.id(), Role::Editor);
    ASSERT_FALSE(shared);
    EXPECT_TRUE(shared.error().is<sh::ShareError::KeyChanged>()) << sh::explain(shared.error());
    // Method and path are joined to match the creation of a share exactly; longer paths below
    // /v1/shares do not match.
    for (const auto& s : world->read_log()) EXPECT_NE(s.method + s.path, "POST/v1/shares");
    // Nothing may remain on alice's side either: a kept record would make the folder look shared
    // although no share was made.
    EXPECT_FALSE(sh::owned_for(alice().shares(), second));
    // A null entry lets the directory answer with carol's true keys again.
    ASSERT_EQ(world->test_switch(
                  "/test/sharing",
                  json{{"directory", {{"account", carol.context.account}, {"entry", nullptr}}}}),
              204);
}

TEST_F(HostileServer, AVersionTheServerTamperedWithIsNotSaved) {
    const auto o = offer("Versions");
    // A second genuine file of the same owner in the same share; its manifest and its record are
    // what the server serves in place of the right ones.
    const auto spare = upload(alice(), o.folder, "spare.bin", content(3000, 6));
    ASSERT_TRUE(accept(o.share));
    auto mine = tree(o.share);
    ASSERT_TRUE(mine);
    ASSERT_TRUE(sh::sync(*mine, link(*mine)));
    const auto version = mine->local(o.file).value().value().current_version.value();
    const auto other = mine->local(spare).value().value().current_version.value();

    const std::vector<std::pair<std::string, json>> rows{
        {"the manifest of another file", {{"manifestOf", text64(other)}}},
        {"the stream cut short", {{"truncate", 16}}},
        {"the record of another file", {{"recordOf", text64(other)}}},
    };
    for (const auto& [name, tamper] : rows) {
        SCOPED_TRACE(name);
        // The rows are const, so the switch's body is a copy, to which the version being lied
        // about is added.
        json body = tamper;
        body["version"] = text64(version);
        ASSERT_EQ(world->test_switch("/test/versions", body), 204);
        // A fresh folder for each row, so the emptiness check below would show even a partly
        // written file.
        TempDir into;
        // No version is named, so the file's current one is fetched, which is the version the lie
        // was told about.
        auto got = download::download_shared(*bob().session, *mine, o.file, std::nullopt, into.path,
                                             nullptr);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().is<upload::TransferError::Integrity>())
            << upload::explain(got.error());
        EXPECT_TRUE(std::filesystem::is_empty(into.path));
    }
    ASSERT_EQ(world->test_switch("/test/versions", json{{"clear", true}}), 204);
}

// A member's signature vouches only for the folder shared with them: a
// version the member signed for a file elsewhere in the owner's drive is not
// genuine, though the server names the share.
TEST_F(HostileServer, AMembersVersionOutsideTheSharedFolderIsNotGenuine) {
    // Bob's genuine version is the raw material: it is checked first as it stands, then changed in
    // a single field.
    const auto made = member_version("Vouched", "mine.bin", 9);
    const auto& o = made.offered;
    const auto& record = made.record;
    ASSERT_FALSE(record.empty());

    // The same version, signed again by the member as one of a file of
    // alice's outside the share.
    const auto elsewhere = folder(alice(), "Elsewhere");
    const auto target = upload(alice(), elsewhere, "private.bin", content(900, 10));
    // Alice's index has to know both bob's file and her own private one before she can judge where
    // each of them lies.
    ASSERT_TRUE(alice().session->sync());
    auto read = core::manifest::Manifest::from_body(record, false);
    ASSERT_TRUE(read);
    core::manifest::Manifest m = *read;
    // Only the node changes; version id, content and the rest stay as bob made them.
    m.node_id = target;
    auto identity = bob().session->identity();
    ASSERT_TRUE(identity);
    // Signed again with bob's own account and device keys, so both signatures are good and the
    // place of the file is the one thing left to refuse.
    auto forged = m.sign((*identity)->signing, bob().connection->device().signing);
    ASSERT_TRUE(forged);

    const std::string share_text = text64(o.share);
    download::CheckMemo memo;
    // The honest record is checked first, under the same share and signer: its success shows that
    // the refusal below is not about bob's keys or membership.
    auto inside = download::check_version(*alice().session, record, memo, share_text);
    ASSERT_TRUE(inside) << api::explain(inside.error());
    ASSERT_TRUE(inside->origin);
    EXPECT_EQ(inside->origin->account, bob().id());
    auto outside = download::check_version(*alice().session, *forged, memo, share_text);
    ASSERT_FALSE(outside);
    // The client's own check says Refused; a network or HTTP error here would mean that the record
    // was never judged.
    EXPECT_EQ(outside.error(), api::ApiError::core(core::Error::Refused));
    // One reading of the share's chain served both checks.
    EXPECT_EQ(memo.owner_chains.size(), 1u);
}

// A member's file that I move out of my shared folder into my own drive
// stays mine to download, its history names the member, and so it stays
// after a restart: the index keeps what the move noted.
TEST_F(HostileServer, AMembersFileIMoveOutOfMyShareStaysDownloadable) {
    const auto made = member_version("Outbound", "theirs.bin", 12);
    ASSERT_FALSE(made.record.empty());
    const auto m = core::manifest::Manifest::from_body(made.record, false).value();
    // The sync brings bob's file into alice's index; the move below works on the node found there.
    ASSERT_TRUE(alice().session->sync());
    const auto kept = folder(alice(), "Kept from outbound");

    auto moved = alice().session->move_items(std::vector{m.node_id}, kept);
    ASSERT_TRUE(moved) << changes::explain(moved.error().error);
    ASSERT_EQ(moved->size(), 1u);
    // The call can succeed while an item in it does not, so the outcome of the single item is
    // checked as well.
    EXPECT_EQ((*moved)[0].outcome, changes::Submitted::done());
    ASSERT_TRUE(alice().session->sync());
    ASSERT_EQ(alice().session->local(m.node_id).value().parent, kept);

    // Run twice, before and after the restart. An ASSERT in it leaves only the lambda, so each run
    // reports for itself, with its moment named in the trace.
    const auto download = [&](std::string_view when) {
        SCOPED_TRACE(when);
        TempDir into;
        auto got = download::download_version(*alice().session, m.node_id, m.version_id, into.path,
                                              nullptr);
        ASSERT_TRUE(got) << upload::explain(got.error());
        const auto files = files_in(into.path);
        ASSERT_EQ(files.size(), 1u);
        // The same size and seed that member_version() uploaded with, so the bytes are compared
        // with what bob really wrote.
        EXPECT_EQ(files.begin()->second, content(900, 12));
        auto rows = versions::list(*alice().session, m.node_id);
        ASSERT_TRUE(rows) << api::explain(rows.error());
        ASSERT_EQ(rows->size(), 1u);
        // The row must be both verified and named after bob: the file now lies in alice's drive,
        // but the signature on it is still his.
        EXPECT_TRUE((*rows)[0].verified);
        EXPECT_EQ((*rows)[0].person, "bob");
    };
    download("moved out");
    // The session and the connection are dropped and opened again from the data folder and
    // keychain, so the second run cannot lean on anything held in memory.
    world->restart(alice());
    ASSERT_TRUE(alice().session);
    download("started again");
}

// What a move out of my share notes vouches for that file's version through
// that share only: the server cannot have a member's version taken for a
// file whose place in the share it never had, nor for a later version, nor
// through another share of mine.
TEST_F(HostileServer, AMoveOutOfMyShareVouchesOnlyForWhatLayInside) {
    const auto made = member_version("Noted", "noted.bin", 13);
    ASSERT_FALSE(made.record.empty());
    const auto m = core::manifest::Manifest::from_body(made.record, false).value();
    // Bob accepts this share too, so he is a true member there, and the last row is not refused
    // for want of membership.
    const auto other = offer("Noted other");
    ASSERT_TRUE(accept(other.share));
    const auto elsewhere = folder(alice(), "Noted elsewhere");
    const auto mine = upload(alice(), elsewhere, "never-shared.bin", content(900, 14));
    ASSERT_TRUE(alice().session->sync());
    // The real current version of alice's file is used, so that row differs from a genuine record
    // by its signer and not by a version that does not exist.
    const auto mine_version = alice().session->local(mine).value().current_version.value();
    auto moved = alice().session->move_items(std::vector{m.node_id}, elsewhere);
    ASSERT_TRUE(moved) << changes::explain(moved.error().error);
    ASSERT_TRUE(alice().session->sync());

    auto identity = bob().session->identity();
    ASSERT_TRUE(identity);
    // A random id stands for a version made after the move, which the move cannot have noted.
    core::Id later{};
    ASSERT_TRUE(core::random::fill(later));
    struct Row {
        std::string name;
        core::Id node;
        core::Id version;
        core::Id share;
        bool taken;
    };
    // The first row is the control; each of the others changes what the move noted: the version,
    // the file with its version, or the share.
    const std::vector<Row> rows{
        {"the version it had when moved", m.node_id, m.version_id, made.offered.share, true},
        {"a later version of it", m.node_id, later, made.offered.share, false},
        {"a file that never lay in the share", mine, mine_version, made.offered.share, false},
        {"its version through another share", m.node_id, m.version_id, other.share, false},
    };
    download::CheckMemo memo;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts again from bob's untouched manifest, so no change carries over to the
        // next.
        core::manifest::Manifest signed_as = m;
        signed_as.node_id = row.node;
        signed_as.version_id = row.version;
        // Another version id reuses the content: a restore's record.
        auto record = signed_as.sign_as(row.version != m.version_id, (*identity)->signing,
                                        bob().connection->device().signing);
        ASSERT_TRUE(record);
        // All rows go through one memo, so what it kept from the accepted first row must not let a
        // later one pass.
        auto checked = download::check_version(*alice().session, *record, memo, text64(row.share));
        if (row.taken) {
            ASSERT_TRUE(checked) << api::explain(checked.error());
            ASSERT_TRUE(checked->origin);
            EXPECT_EQ(checked->origin->account, bob().id());
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), api::ApiError::core(core::Error::Refused));
        }
    }
}

// A check of a member's version reads the share's chain; a server that holds
// that read does not hold the caller past a stop request, and the next check
// reads the chain again.
TEST_F(HostileServer, AStopEndsAShareVersionCheckTheServerHolds) {
    const auto made = member_version("Held", "held.bin", 11);
    const auto& o = made.offered;
    const auto& record = made.record;
    ASSERT_FALSE(record.empty());
    ASSERT_TRUE(alice().session->sync());
    {
        // The memo lives in this block only. Were it kept, the chain read here could serve the
        // next check, which would then send no request for the server to hold.
        download::CheckMemo memo;
        auto before = download::check_version(*alice().session, record, memo, text64(o.share));
        ASSERT_TRUE(before) << "before: " << api::explain(before.error());
    }

    // Held for ten minutes, far past any time-out of the client.
    ASSERT_EQ(world->test_switch("/test/faults", json{{"path", "/links"},
                                                      {"pathEnds", true},
                                                      {"status", 0},
                                                      {"stallMs", 600000}}),
              204);
    // Asks how many requests the server is holding at the moment. Any failure counts as none, so
    // the polling below just tries again.
    const auto stalled = [&] {
        net::HttpRequest req("POST", world->server.base() + "/test/stalled");
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of("{}"));
        auto res = world->transport->send(std::move(req));
        if (!res || res->status != 200) return 0;
        auto bytes = std::move(*res).bytes(1 << 16);
        if (!bytes) return 0;
        return json::parse(bytes->begin(), bytes->end()).value("stalled", 0);
    };
    const std::string share_text = text64(o.share);
    std::stop_source stop;
    // The check runs on a thread of its own, since it blocks while the server holds the read. What
    // it captures by reference outlives it, because held.get() is reached before this scope ends.
    auto held = std::async(std::launch::async, [&]() -> api::ApiResult<download::Checked> {
        download::CheckMemo memo;
        return download::check_version(*alice().session, record, memo, share_text,
                                       stop.get_token());
    });
    // The stop has to come while the read is truly held; sent earlier, it could end the check
    // before any request went out, and the test would show nothing about a stalled server.
    const bool reached = ridez_desktop::testing::eventually([&] { return stalled() == 1; });
    // Requested even when the wait failed, because held.get() below would otherwise stay blocked
    // behind the stalled read.
    stop.request_stop();
    const auto checked = held.get();
    // The fault is lifted before the remaining checks, because a failed ASSERT returns at once and
    // would leave the shared server holding reads in later tests.
    ASSERT_EQ(world->test_switch("/test/faults", json{{"release", true}, {"clear", true}}), 204);
    ASSERT_TRUE(reached);
    ASSERT_FALSE(checked);
    // A stopped check ends as a network error and not as Refused: the record was not judged, so
    // nothing is said against it.
    EXPECT_TRUE(checked.error().is<api::ApiError::Network>()) << api::explain(checked.error());

    download::CheckMemo memo;
    // The same record passes once the server answers, so the stopped check left no verdict behind.
    auto again = download::check_version(*alice().session, record, memo, share_text);
    ASSERT_TRUE(again) << api::explain(again.error());
    ASSERT_TRUE(again->origin);
    EXPECT_EQ(again->origin->account, bob().id());
}

}  // namespace integration::share_hostile_unit
