// Four accounts (alice, bob, carol, dave) signed up through the account code
// and enrolled as first devices with their sessions open, and alice's
// commands as a family's owner: set-up, invitations and dissolving, signed
// with the core and her own session's keys over the family roots the client
// finds or makes. Every member's side runs through the client's own code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "family.hpp"
#include "family/chain_read.hpp"
#include "family/families.hpp"
#include "family/owner.hpp"
#include "family/refresh.hpp"
#include "spaces/open.hpp"
#include "integration/fixture.hpp"
#include "member_card.hpp"
#include "roots.hpp"
#include "share.hpp"
#include "share/cards.hpp"
#include "share/error.hpp"
#include "share/invite.hpp"
#include "share/people.hpp"
#include "share/refresh.hpp"
#include "share_chain.hpp"

namespace integration {

struct FamilyPerson {
    std::string name;
    Computer computer;
    std::shared_ptr<setup::Connection> connection;
    setup::Context context;
    core::Key account_key = core::keys::random_key().value();
    core::manifest::SigningIdentity authority =
        core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
    std::shared_ptr<session::RidezSession> session;

    family::Families& families() { return session->families(); }
    share::Shares& shares() { return session->shares(); }
    api::RidezApi& api() { return session->api(); }
    const std::string& uuid() const { return context.account; }
    const core::Id& id() const { return context.id; }
};

class FamilyWorld : public Integration {
  protected:
    void SetUp() override {
        Integration::SetUp();
        if (HasFatalFailure()) return;
        a.name = "alice";
        b.name = "bob";
        c.name = "carol";
        d.name = "dave";
        a.computer = here;
        a.connection = connection;
        for (FamilyPerson* p : {&a, &b, &c, &d}) {
            enrol_person(*p);
            if (HasFatalFailure()) return;
        }
    }

    void enrol_person(FamilyPerson& p) {
        if (!p.connection) {
            core::Id request{};
            ASSERT_TRUE(core::random::fill(request));
            auto made = setup::Env::register_account(env_of(p.computer), p.name, password,
                                                     accounts::request_id(request));
            ASSERT_TRUE(made) << setup::explain(made.error());
            p.connection = *made;
        }
        read_context(*p.connection, p.context);
        if (HasFatalFailure()) return;
        enrol_first_device(*p.connection, p.context, p.account_key, p.authority);
        if (HasFatalFailure()) return;
        auto index = p.connection->open_index(p.context);
        ASSERT_TRUE(index);
        auto links = p.connection->device_links();
        ASSERT_TRUE(links);
        auto list = p.connection->verify(*links, p.context, *index);
        ASSERT_TRUE(list);
        p.session = session::RidezSession::create(p.connection, p.context, p.account_key,
                                                  std::move(*index), std::move(*list));
        ASSERT_TRUE(p.session);
        ASSERT_TRUE(p.session->sync());
        // As the live loop's start does: the directory lists the person.
        ASSERT_TRUE(share::publish_card(*p.session));
    }

    // The same account's session opened again on its computer, as after a
    // restart of the program: the family store reads its sealed file anew.
    std::shared_ptr<session::RidezSession> reopen(FamilyPerson& p) {
        auto index = p.connection->open_index(p.context);
        auto links = p.connection->device_links();
        if (!index || !links) return nullptr;
        auto list = p.connection->verify(*links, p.context, *index);
        if (!list) return nullptr;
        return session::RidezSession::create(p.connection, p.context, p.account_key,
                                             std::move(*index), std::move(*list));
    }

    static core::Id fresh_family_id() {
        core::Id id{};
        EXPECT_TRUE(core::random::fill(id));
        return id;
    }

    core::manifest::SigningIdentity alice_signer() {
        auto keys = share::account_keys(*a.session);
        EXPECT_TRUE(keys);
        return *keys.value().signing;
    }

    // Alice sets a family up: its chain of genesis and two spaces, and the
    // album and folder shares over her family roots with her member card.
    void set_up() {
        auto access = family::owner_access(*a.session);
        auto album_root = family::family_root(access, core::roots::Root::FamilyPhotos);
        ASSERT_TRUE(album_root);
        auto folder_root = family::family_root(access, core::roots::Root::FamilyRidez);
        ASSERT_TRUE(folder_root);
        const auto signer = alice_signer();
        family_id = fresh_family_id();
        album_share = fresh_family_id();
        folder_share = fresh_family_id();

        std::vector<core::Bytes> links{core::family::start(family_id, a.id(), signer).value()};
        for (const auto& space :
             {core::family::AddSpace{core::family::SpaceKind::Album, album_share},
              core::family::AddSpace{core::family::SpaceKind::Folder, folder_share}}) {
            const auto state = core::family::verify(family_id, links, std::nullopt).value();
            links.push_back(core::family::append(state, space, signer).value());
        }
        const auto chain = core::family::verify(family_id, links, std::nullopt).value();

        auto card = share::my_card(*a.session);
        ASSERT_TRUE(card);
        json spaces = json::array();
        for (const auto& [kind, share, root] : {std::tuple{"album", album_share, *album_root},
                                                std::tuple{"folder", folder_share, *folder_root}}) {
            const auto genesis = core::share_chain::start(share, a.id(), signer, root).value();
            const std::vector<core::Bytes> one{genesis};
            const auto state = core::share_chain::verify(share, one, std::nullopt).value();
            const auto key = a.session->node_key(root);
            ASSERT_TRUE(key);
            const auto sealed = core::member_card::seal(key->key, share, a.id(), state.key_version,
                                                        1, *card, signer)
                                    .value();
            spaces.push_back(json{{"kind", kind},
                                  {"share", core::prim::base64url(share)},
                                  {"root", core::prim::base64url(root)},
                                  {"links", json::array({core::prim::base64url(genesis)})},
                                  {"card",
                                   {{"revision", 1},
                                    {"sealed", core::prim::base64url(sealed.sealed)},
                                    {"signature", core::prim::base64url(sealed.signature)}}}});
        }
        json link_texts = json::array();
        for (const auto& l : links) link_texts.push_back(core::prim::base64url(l));
        auto made = a.api().exchange_json(
            "POST", "/v1/family", json{{"id", fid()}, {"links", link_texts}, {"spaces", spaces}},
            3);
        ASSERT_TRUE(made);
        ASSERT_EQ(made->status, 200) << std::string(made->body.begin(), made->body.end());
        a.families().keep_checkpoint(family_id, chain.head);
        ASSERT_TRUE(share::refresh(a.api(), a.shares()));
        for (const auto& share : {album_share, folder_share})
            family::note_first_card(a.shares(), share, family::card_devices(*card));
        // As the owner's commands do after each request.
        owner_refresh();
    }

    void owner_refresh() {
        auto r = family::refresh(*a.session);
        ASSERT_TRUE(r) << family::explain(r.error());
    }

    // Alice adds the person to the family chain and to both space shares as
    // an editor, with the share keys sealed to them.
    void invite(FamilyPerson& p) {
        auto access = family::owner_access(*a.session);
        auto owned = family::owned(access);
        ASSERT_TRUE(owned) << family::explain(owned.error());
        const auto& [id, chain] = *owned;
        const auto signer = alice_signer();
        auto theirs = share::account_keys(*p.session);
        ASSERT_TRUE(theirs);
        const auto their_key = theirs->signing->public_key();
        const auto link =
            core::family::append(chain, core::family::AddMember{their_key, p.id()}, signer).value();
        auto person = share::by_account(a.api(), p.id());
        ASSERT_TRUE(person) << share::explain(person.error());
        json spaces = json::array();
        for (const auto& space : chain.spaces) {
            auto state = share::chain(a.api(), a.shares(), space.share);
            ASSERT_TRUE(state);
            const auto key = a.session->node_key(state->root);
            ASSERT_TRUE(key);
            const auto sealed_key =
                core::share::seal_share_key(
                    core::share::Recipient{person->identity.account,
                                           person->identity.receiving_digest},
                    person->receiving_key, key->key, space.share, state->root, state->key_version)
                    .value();
            const core::share_chain::Add add{{core::share_chain::Role::Editor, p.id(), their_key}};
            spaces.push_back(json{
                {"share", core::prim::base64url(space.share)},
                {"link",
                 core::prim::base64url(core::share_chain::append(*state, add, signer).value())},
                {"sealedKey", core::prim::base64url(sealed_key)}});
        }
        auto r = a.api().exchange_json(
            "POST", "/v1/family/" + fid() + "/members",
            json{{"link", core::prim::base64url(link)}, {"spaces", spaces}}, 3);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << std::string(r->body.begin(), r->body.end());
        owner_refresh();
    }

    // The person takes the invitation, as the accept command would once its
    // check passed.
    void accept(FamilyPerson& p) {
        auto r =
            p.api().exchange_json("POST", "/v1/family/" + fid() + "/accept", json::object(), 3);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << std::string(r->body.begin(), r->body.end());
    }

    // Alice ends the family: the dissolution link and the close of each space.
    void dissolve(bool copy_window) {
        auto access = family::owner_access(*a.session);
        auto owned = family::owned(access);
        ASSERT_TRUE(owned) << family::explain(owned.error());
        const auto& chain = owned->second;
        const auto signer = alice_signer();
        const auto link = core::family::append(chain, core::family::Dissolve{}, signer).value();
        json spaces = json::array();
        for (const auto& space : chain.spaces) {
            auto state = share::chain(a.api(), a.shares(), space.share);
            ASSERT_TRUE(state);
            spaces.push_back(
                json{{"share", core::prim::base64url(space.share)},
                     {"link", core::prim::base64url(core::share_chain::append(
                                                        *state, core::share_chain::Close{}, signer)
                                                        .value())}});
        }
        auto r = a.api().exchange_json("POST", "/v1/family/" + fid() + "/dissolve",
                                       json{{"link", core::prim::base64url(link)},
                                            {"spaces", spaces},
                                            {"copyWindow", copy_window}},
                                       3);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << std::string(r->body.begin(), r->body.end());
        owner_refresh();
    }

    // A switch of the hostile family server for this family.
    void family_switch(json body) {
        body["family"] = fid();
        test_switch("/test/family", body);
    }

    std::string fid() const { return core::prim::base64url(family_id); }

    FamilyPerson a, b, c, d;
    core::Id family_id{};
    core::Id album_share{};
    core::Id folder_share{};
};

}  // namespace integration
