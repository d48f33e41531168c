// Four accounts (alice, bob, carol, dave) signed up through the account code
// and enrolled as first devices with their sessions open, and alice's
// commands as a family's owner: set-up, invitations and dissolving, through
// the client's own owner steps. Every member's side runs through the
// client's own code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "family.hpp"
#include "family/chain_read.hpp"
#include "family/families.hpp"
#include "family/owner.hpp"
#include "family/owning.hpp"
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

    // Alice sets a family up through the owner's set-up: its chain of
    // genesis and two spaces, and the album and folder shares over her
    // family roots with her member card.
    void set_up() {
        auto access = owner();
        auto made = family::setup(access);
        ASSERT_TRUE(made) << family::explain(made.error());
        family_id = *made;
        auto chain = family::verified_family(a.api(), a.families(), family_id);
        ASSERT_TRUE(chain) << family::explain(chain.error());
        album_share = chain->space(core::family::SpaceKind::Album).value();
        folder_share = chain->space(core::family::SpaceKind::Folder).value();
        // As the owner's commands do after each request.
        owner_refresh();
    }

    // Alice's owner steps, with the refresh the program runs.
    family::OwnerAccess owner() {
        auto access = family::owner_access(*a.session);
        access.refresh = [this]() -> family::FamilyResult<void> {
            auto r = family::refresh(*a.session);
            if (!r) return std::unexpected(std::move(r.error()));
            return {};
        };
        return access;
    }

    void owner_refresh() {
        auto r = family::refresh(*a.session);
        ASSERT_TRUE(r) << family::explain(r.error());
    }

    // Alice adds the person to the family chain and to both space shares as
    // an editor, with the share keys sealed to them, once she has found
    // them by name.
    void invite(FamilyPerson& p) {
        auto book = share::book_access(*a.session);
        auto found = share::find(book, a.shares().found_people(), p.name, clock->now_ms());
        ASSERT_TRUE(found) << share::explain(found.error());
        auto access = owner();
        auto r = family::invite(access, p.id());
        ASSERT_TRUE(r) << family::explain(r.error());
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
        auto access = owner();
        auto r = family::dissolve(access, copy_window);
        ASSERT_TRUE(r) << family::explain(r.error());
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
