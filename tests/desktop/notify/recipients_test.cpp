/*
 * Checks which accounts share_recipients names when someone sends a notice about a share, and when
 * it gives no answer. Signed family and share chains are built in one fixture and verified into
 * states. A table of cases then feeds those states through the callbacks of RecipientsAccess, so
 * one lookup can fail while the others still work. Accounts are compared as an ordered list, and
 * keys against the verified chain.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "family.hpp"
#include "keys.hpp"
#include "notify/sending.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::notify::recipients_test_unit {
namespace {

namespace core = kovra_ridez_core;
using core::Id;

Id id(std::uint8_t n) {
    Id out{};
    out.fill(n);
    return out;
}

struct Person {
    Id account;
    // Random for each Person, so keys differ between runs and expected ones must be read from a
    // verified state, not from constants.
    core::manifest::SigningIdentity signer =
        core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
    core::chain::PublicKey key() const { return signer.public_key(); }
};

// A family of alice (owner), bob and carol, of which carol has left, and
// bob's folder space tagged with it, whose chain still lists alice and carol.
struct Chains {
    Person alice{id(1)}, bob{id(2)}, carol{id(3)}, dave{id(4)};
    Id family_id = id(9);
    Id space = id(10);
    Id plain = id(11);
    core::family::Family family;
    core::share_chain::ShareState space_state;
    core::share_chain::ShareState plain_state;

    Chains() {
        std::vector<core::Bytes> links{core::family::start(family_id, alice.account, alice.signer).value()};
        // An event is appended to a verified state, so the links are verified again each time; a
        // state kept from an earlier turn would lack the link just added.
        const auto next = [&](const core::family::FamilyEvent& e) {
            const auto state = core::family::verify(family_id, links, std::nullopt).value();
            links.push_back(core::family::append(state, e, alice.signer).value());
        };
        next(core::family::AddMember{bob.key(), bob.account});
        next(core::family::AddMember{carol.key(), carol.account});
        next(core::family::RemoveMember{carol.account});
        family = core::family::verify(family_id, links, std::nullopt).value();

        // Bob starts this chain, so it reads bob, alice, carol. With carol out of the family and
        // the sender left out, bob reaches alice only, and alice reaches bob only.
        space_state = share(space, bob, {core::share_chain::FamilyTag{core::family::SpaceKind::Folder, family_id},
                                         add(alice), add(carol)});
        plain_state = share(plain, alice, {add(bob), add(dave), add(carol)});
    }

    static core::share_chain::ShareEvent add(const Person& p) {
        return core::share_chain::Add{{core::share_chain::Role::Editor, p.account, p.key()}};
    }

    static core::share_chain::ShareState share(const Id& share_id, const Person& owner,
                                               const std::vector<core::share_chain::ShareEvent>& events) {
        std::vector<core::Bytes> links{
            core::share_chain::start(share_id, owner.account, owner.signer, id(20)).value()};
        for (const auto& e : events) {
            const auto state = core::share_chain::verify(share_id, links, std::nullopt).value();
            links.push_back(core::share_chain::append(state, e, owner.signer).value());
        }
        return core::share_chain::verify(share_id, links, std::nullopt).value();
    }
};

TEST(NotifyRecipients, ThePeopleOfTheVerifiedChain) {
    Chains chains;
    // The family reference is set for the tagged space alone. Cases on the plain share have none,
    // and so expect a full list even though no family state is given.
    const auto kept_of = [&](const Id& share, bool family) {
        auto kept = share::KeptShare::fresh(share, chains.alice.account, "", id(20));
        if (family) kept.family = share::FamilyRef{chains.family_id, "folder"};
        return kept;
    };
    // Same members as the verified family with only the flag changed, so the missing answer in its
    // case comes from the flag and not from who is listed.
    core::family::Family dissolved = chains.family;
    dissolved.dissolved = true;
    const struct {
        const char* name;
        Id me;
        Id share;
        bool known = true;
        bool chain_verifies = true;
        std::optional<core::family::Family> family;
        // No value means that recipients can't be named, which differs from an empty list: a
        // failed lookup must not look like a share with nobody else in it.
        std::optional<std::vector<Id>> want;
    } cases[] = {
        {"a plain share: owner first, chain order, less me", chains.bob.account, chains.plain, true,
         true, std::nullopt,
         std::vector{chains.alice.account, chains.dave.account, chains.carol.account}},
        {"the owner sending", chains.alice.account, chains.plain, true, true, std::nullopt,
         std::vector{chains.bob.account, chains.dave.account, chains.carol.account}},
        {"a family space: less the former member", chains.bob.account, chains.space, true, true,
         chains.family, std::vector{chains.alice.account}},
        {"a family space sent by alice", chains.alice.account, chains.space, true, true,
         chains.family, std::vector{chains.bob.account}},
        {"a family space without a family check", chains.bob.account, chains.space, true, true,
         std::nullopt, std::nullopt},
        {"a family space whose check fails", chains.bob.account, chains.space, true, true,
         dissolved, std::nullopt},
        {"an unknown share", chains.bob.account, chains.plain, false, true, std::nullopt,
         std::nullopt},
        {"a chain that does not verify", chains.bob.account, chains.plain, true, false,
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecipientsAccess access;
        access.me = c.me;
        access.kept = [&](const Id& share) -> std::optional<share::KeptShare> {
            if (!c.known) return std::nullopt;
            return kept_of(share, share == chains.space);
        };
        access.chain = [&](const Id& share) -> std::optional<core::share_chain::ShareState> {
            if (!c.chain_verifies) return std::nullopt;
            return share == chains.space ? chains.space_state : chains.plain_state;
        };
        access.family = [&] {
            family::Checked checked;
            checked.family_state = c.family;
            return checked;
        };
        const auto got = share_recipients(access, c.share);
        if (!c.want) {
            EXPECT_EQ(got, std::nullopt);
            continue;
        }
        // Ends the test when there is no answer, because the loop below dereferences got.
        ASSERT_TRUE(got);
        std::vector<Id> accounts;
        for (const auto& r : *got) {
            accounts.push_back(r.account);
            const auto& state = c.share == chains.space ? chains.space_state : chains.plain_state;
            // at throws for an account the chain doesn't hold, so a recipient from elsewhere fails
            // the test just as a wrong key does.
            EXPECT_EQ(r.key, state.account_keys.at(r.account));
        }
        // Order counts here: the plain chain reads alice, bob, dave, carol, so with bob sending
        // the result must be alice, dave, carol.
        EXPECT_EQ(accounts, *c.want);
    }
}

}  // namespace
}  // namespace ridez_desktop::notify::recipients_test_unit
