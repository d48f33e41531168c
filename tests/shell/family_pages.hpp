// A family between signed-in pages: the owner's set-up, invitations and
// dissolving signed with the core over her own session's keys and roots, and
// a member's acceptance, so the space commands have a family to work in.
// Every member's side runs through the client's own code.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "family.hpp"
#include "family/chain_read.hpp"
#include "family/families.hpp"
#include "family/owner.hpp"
#include "family/refresh.hpp"
#include "member_card.hpp"
#include "roots.hpp"
#include "session/session.hpp"
#include "share.hpp"
#include "share/cards.hpp"
#include "share/people.hpp"
#include "share/refresh.hpp"
#include "share/shares.hpp"
#include "share/tree.hpp"
#include "share_chain.hpp"
#include "spaces/open.hpp"

namespace shell_test::family_pages {

namespace core = kovra_ridez_core;
namespace rd = ridez_desktop;
using nlohmann::json;
using Person = std::shared_ptr<rd::session::RidezSession>;

// Builds one family and takes it through its life over live sessions, holding just the three ids
// that tie the calls together. set_up comes first and fills them; join may then run for a further
// session, album_holds reads a member's local copy, and dissolve ends it. Each change follows one
// path: signed links are appended to verified chain states, posted in a single request that must
// answer 200, and the sessions concerned are refreshed. Keys and chain states are taken from the
// sessions on every call, so nothing but the ids is shared.
struct PageFamily {
    // All three stay zero until set_up draws them. The request paths in join and dissolve are
    // built from id, so both need the object that set_up ran on.
    core::Id id{};
    core::Id album{};
    core::Id folder{};

    // The base64url alphabet has no slash or plus, so the result goes into a request path without
    // escaping.
    std::string fid() const { return core::prim::base64url(id); }

    // EXPECT is used because ASSERT can return only from a void function, and this one returns a
    // value. A failed fill is therefore reported while the caller carries on.
    static core::Id fresh() {
        core::Id id{};
        EXPECT_TRUE(core::random::fill(id));
        return id;
    }
    // Returns by value, so the identity outlives the temporary key set it is taken from.
    static core::manifest::SigningIdentity signer(rd::session::RidezSession& s) {
        return *rd::share::account_keys(s).value().signing;
    }
    // A failed ASSERT leaves just this function: the test is marked failed, but the calling method
    // goes on to its next line.
    static void refreshed(rd::session::RidezSession& s) {
        auto r = rd::family::refresh(s);
        ASSERT_TRUE(r) << rd::family::explain(r.error());
    }

    // The owner's chain of genesis and two spaces, the shares over her family
    // roots with her member card.
    void set_up(rd::session::RidezSession& a) {
        // Both roots are fetched before anything is signed, since each share chain starts over one
        // of them and each card is sealed under that root's node key.
        auto access = rd::family::owner_access(a);
        auto album_root = rd::family::family_root(access, core::roots::Root::FamilyPhotos);
        ASSERT_TRUE(album_root);
        auto folder_root = rd::family::family_root(access, core::roots::Root::FamilyRidez);
        ASSERT_TRUE(folder_root);
        const auto sign = signer(a);
        id = fresh();
        album = fresh();
        folder = fresh();
        const core::Id me = a.context().id;
        std::vector<core::Bytes> links{core::family::start(id, me, sign).value()};
        // Each append needs the state at the current end of the chain, so the links are verified
        // again on every turn: one link before the album is added, two before the folder. The
        // verification after the loop covers all three and supplies the head that is kept later.
        for (const auto& space : {core::family::AddSpace{core::family::SpaceKind::Album, album},
                                  core::family::AddSpace{core::family::SpaceKind::Folder, folder}}) {
            const auto state = core::family::verify(id, links, std::nullopt).value();
            links.push_back(core::family::append(state, space, sign).value());
        }
        const auto chain = core::family::verify(id, links, std::nullopt).value();
        auto card = rd::share::my_card(a);
        ASSERT_TRUE(card);
        json spaces = json::array();
        for (const auto& [kind, share, root] : {std::tuple{"album", album, *album_root},
                                                std::tuple{"folder", folder, *folder_root}}) {
            // A share has a chain of its own, apart from the family's. Its genesis is verified
            // alone to get the key version that the card is sealed with.
            const auto genesis = core::share_chain::start(share, me, sign, root).value();
            const std::vector<core::Bytes> one{genesis};
            const auto state = core::share_chain::verify(share, one, std::nullopt).value();
            const auto key = a.node_key(root);
            ASSERT_TRUE(key);
            const auto sealed =
                core::member_card::seal(key->key, share, me, state.key_version, 1, *card, sign)
                    .value();
            // The single link needs an explicit json::array to stay a list. The card's nested
            // braces become an object because every element is a pair starting with a string. Its
            // revision is the same 1 that was passed to the seal.
            spaces.push_back(json{{"kind", kind},
                                  {"share", core::prim::base64url(share)},
                                  {"root", core::prim::base64url(root)},
                                  {"links", json::array({core::prim::base64url(genesis)})},
                                  {"card",
                                   {{"revision", 1},
                                    {"sealed", core::prim::base64url(sealed.sealed)},
                                    {"signature", core::prim::base64url(sealed.signature)}}}});
        }
        json texts = json::array();
        for (const auto& l : links) texts.push_back(core::prim::base64url(l));
        auto made = a.api().exchange_json(
            "POST", "/v1/family", json{{"id", fid()}, {"links", texts}, {"spaces", spaces}}, 3);
        ASSERT_TRUE(made);
        ASSERT_EQ(made->status, 200);
        // The head is kept only after the 200, so a refused request leaves no checkpoint for a
        // family that was not made.
        a.families().keep_checkpoint(id, chain.head);
        ASSERT_TRUE(rd::share::refresh(a.api(), a.shares()));
        for (const auto& share : {album, folder})
            rd::family::note_first_card(a.shares(), share, rd::family::card_devices(*card));
        refreshed(a);
    }

    // The owner adds the person to the chain and both spaces as an editor;
    // the person accepts and puts its card in both spaces.
    void join(rd::session::RidezSession& a, rd::session::RidezSession& p) {
        // The card has to be published before the owner's by_account lookup below, which supplies
        // the receiving key that the share keys are sealed to.
        ASSERT_TRUE(rd::share::publish_card(p));
        auto access = rd::family::owner_access(a);
        auto owned = rd::family::owned(access);
        ASSERT_TRUE(owned);
        const auto& chain = owned->second;
        const auto sign = signer(a);
        // The signing key comes straight from the person's own session, and the same key goes into
        // the family link and into both share links.
        const auto their_key = rd::share::account_keys(p).value().signing->public_key();
        const core::Id them = p.context().id;
        const auto link =
            core::family::append(chain, core::family::AddMember{their_key, them}, sign).value();
        auto person = rd::share::by_account(a.api(), them);
        ASSERT_TRUE(person);
        json spaces = json::array();
        for (const auto& space : chain.spaces) {
            auto state = rd::share::chain(a.api(), a.shares(), space.share);
            ASSERT_TRUE(state);
            const auto key = a.node_key(state->root);
            ASSERT_TRUE(key);
            // The sealed key is bound to the recipient, the share, its root and its key version.
            // Root and version come from the state just read, the same one the Add link is
            // appended to, so key and link agree.
            const auto sealed_key =
                core::share::seal_share_key(
                    core::share::Recipient{person->identity.account,
                                           person->identity.receiving_digest},
                    person->receiving_key, key->key, space.share, state->root, state->key_version)
                    .value();
            const core::share_chain::Add add{{core::share_chain::Role::Editor, them, their_key}};
            spaces.push_back(json{
                {"share", core::prim::base64url(space.share)},
                {"link", core::prim::base64url(core::share_chain::append(*state, add, sign).value())},
                {"sealedKey", core::prim::base64url(sealed_key)}});
        }
        auto r = a.api().exchange_json("POST", "/v1/family/" + fid() + "/members",
                                       json{{"link", core::prim::base64url(link)}, {"spaces", spaces}},
                                       3);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        refreshed(a);
        // Both sides refresh before the acceptance and again after it; the second pass comes
        // before the person's copy is read for the root keys.
        refreshed(p);
        auto accepted =
            p.api().exchange_json("POST", "/v1/family/" + fid() + "/accept", json::object(), 3);
        ASSERT_TRUE(accepted);
        ASSERT_EQ(accepted->status, 200);
        refreshed(p);
        refreshed(a);
        // A card can be written only with the space's root key, so each share must already be in
        // the person's own copy with that key present.
        for (const auto& share : {album, folder}) {
            const auto kept = p.shares().share(share);
            ASSERT_TRUE(kept && kept->root_key);
            ASSERT_TRUE(rd::share::write_card(p, share, *kept->root_key, kept->key_version));
        }
    }

    // Whether the member's copy of the album holds `node`. Another person's
    // upload reaches that copy when the member's live loop hears of it, and
    // the space commands answer from the copy.
    bool album_holds(rd::session::RidezSession& p, const core::Id& node) const {
        const auto tree = p.shares().open_tree(album);
        return tree && tree->node(node).has_value();
    }

    // The owner ends the family: the dissolution and the close of each space.
    void dissolve(rd::session::RidezSession& a, bool copy_window) {
        auto access = rd::family::owner_access(a);
        auto owned = rd::family::owned(access);
        ASSERT_TRUE(owned);
        const auto& chain = owned->second;
        const auto sign = signer(a);
        const auto link = core::family::append(chain, core::family::Dissolve{}, sign).value();
        json spaces = json::array();
        // Every space in the verified chain gets its own Close link, appended to that share's
        // current state. They travel with the family's Dissolve link in one request.
        for (const auto& space : chain.spaces) {
            auto state = rd::share::chain(a.api(), a.shares(), space.share);
            ASSERT_TRUE(state);
            spaces.push_back(json{
                {"share", core::prim::base64url(space.share)},
                {"link", core::prim::base64url(
                             core::share_chain::append(*state, core::share_chain::Close{}, sign)
                                 .value())}});
        }
        auto r = a.api().exchange_json("POST", "/v1/family/" + fid() + "/dissolve",
                                       json{{"copyWindow", copy_window},
                                            {"link", core::prim::base64url(link)},
                                            {"spaces", spaces}},
                                       3);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        // Only the owner's session is refreshed; a member's session learns of the end through its
        // own refresh. The ids are left as they were.
        refreshed(a);
    }
};

}  // namespace shell_test::family_pages
