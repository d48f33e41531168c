/*
 * Checks while_hosted, which finds in a chain of signed links the family state that last counted a
 * given host account with a given identity key. An owner writes each chain one link at a time, and
 * every case says how many leading links the expected state spans. The answer is compared with the
 * state verified from exactly those links, and with a slow search that tries each prefix from the
 * longest down. Removal, dissolution, a changed key, damaged links and an empty chain are covered.
 */
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "family.hpp"
#include "family/space_chain.hpp"
#include "keys.hpp"
#include "manifest.hpp"
#include "random.hpp"

namespace family_while_hosted_test_unit {

namespace core = kovra_ridez_core;
namespace fam = kovra_ridez_core::family;
using ridez_desktop::family::chosen::while_hosted;

namespace {

struct Person {
    core::manifest::SigningIdentity identity =
        core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
    core::Id account = fresh_id();

    static core::Id fresh_id() {
        core::Id id{};
        EXPECT_TRUE(core::random::fill(id));
        return id;
    }
    fam::PublicKey key() const { return identity.public_key(); }
};

// A family chain the owner writes link by link.
struct Chain {
    core::Id id = Person::fresh_id();
    Person owner;
    // The order of the fields matters: default initializers run in declaration order, and the
    // genesis link is built from id and owner, so both must stay above links.
    std::vector<core::Bytes> links{fam::start(id, owner.account, owner.identity).value()};

    fam::Family state(std::size_t n) const {
        return fam::verify(id, std::span(links).first(n), std::nullopt).value();
    }
    Chain& then(const fam::FamilyEvent& event) {
        // Each append verifies the whole chain so far and signs on top of that state. value()
        // throws if the event is refused, so a case can't go on with a chain that lacks a link.
        links.push_back(fam::append(state(links.size()), event, owner.identity).value());
        return *this;
    }
};

// The answer as the plain search gives it: each prefix verified from the
// genesis link, longest first.
std::optional<fam::Family> longest_first(const core::Id& family, std::span<const core::Bytes> links,
                                         const core::Id& host, const fam::PublicKey& key) {
    // Counting stops at 1, so an empty prefix is never verified. With no links at all the loop is
    // not entered and the answer is empty.
    for (std::size_t n = links.size(); n >= 1; --n) {
        auto state = fam::verify(family, links.first(n), std::nullopt);
        if (state && !state->dissolved && state->identity_key(host) == key) return *state;
    }
    return std::nullopt;
}

}  // namespace

TEST(WhileHosted, GivesTheFamilyAsOfTheLongestPrefixThatHoldsTheHost) {
    const Person host, other, stranger;
    const fam::AddSpace space{fam::SpaceKind::Album, Person::fresh_id()};

    struct Case {
        std::string name;
        Chain chain;
        core::Id host;
        fam::PublicKey key;
        // Links of the expected prefix; 0: none.
        std::size_t expected;
    };
    std::vector<Case> cases;
    {
        Chain c;
        c.then(space)
            .then(fam::AddMember{host.key(), host.account})
            .then(fam::AddMember{other.key(), other.account})
            .then(fam::RemoveMember{host.account})
            .then(fam::RemoveMember{other.account});
        // The prefix counts the genesis link: genesis, space, host and other make 4 links. The
        // fifth link removes the host, so the later removal of other must not show in the answer.
        cases.push_back(
            {"removed at link 4: the family of link 3", c, host.account, host.key(), 4});
    }
    {
        Chain c;
        c.then(fam::AddMember{host.key(), host.account}).then(space).then(fam::Dissolve{});
        cases.push_back({"dissolved: the family before it", c, host.account, host.key(), 3});
    }
    {
        Chain c;
        c.then(fam::AddMember{host.key(), host.account}).then(space);
        cases.push_back({"still a member: the whole chain", c, host.account, host.key(), 3});
        // No AddMember names the owner here, so this holds only because the genesis link already
        // makes the owner a member.
        cases.push_back({"the owner hosts: the whole chain", c, c.owner.account, c.owner.key(), 3});
        cases.push_back({"another key", c, host.account, stranger.key(), 0});
        cases.push_back({"never a member", c, stranger.account, stranger.key(), 0});
    }
    {
        Chain c;
        c.then(fam::AddMember{other.key(), other.account}).then(fam::Dissolve{});
        cases.push_back({"the host only in no prefix", c, host.account, host.key(), 0});
    }
    {
        // Taken out, then back with a new key: the old key holds only before.
        const Person again;
        Chain c;
        c.then(fam::AddMember{host.key(), host.account})
            .then(fam::RemoveMember{host.account})
            .then(fam::AddMember{again.key(), host.account});
        // Four links give the account the new key, three give it no key, two give it the old one.
        // The search therefore has to compare keys, not just look for the account.
        cases.push_back({"old key of a returning host", c, host.account, host.key(), 2});
        cases.push_back({"new key of a returning host", c, host.account, again.key(), 4});
    }
    {
        // Every prefix that holds a broken link fails, whatever follows it.
        Chain c;
        c.then(fam::AddMember{host.key(), host.account})
            .then(space)
            .then(fam::AddMember{other.key(), other.account});
        // Index 2 is the AddSpace link. One flipped bit spoils the prefixes of 3 and 4 links and
        // leaves genesis plus the host's AddMember, so 2 links remain good.
        c.links[2].back() ^= 1;
        cases.push_back({"a broken link: the prefix before it", c, host.account, host.key(), 2});
        Chain g = c;
        g.links[0].back() ^= 1;
        cases.push_back({"a broken genesis link", g, host.account, host.key(), 0});
    }
    {
        Chain c;
        c.links.clear();
        cases.push_back({"no links", c, host.account, host.key(), 0});
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = while_hosted(c.chain.id, c.chain.links, c.host, c.key);
        const auto plain = longest_first(c.chain.id, c.chain.links, c.host, c.key);
        EXPECT_EQ(got.has_value(), plain.has_value());
        if (c.expected == 0) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        // Safe from throwing in the broken-link case too, since state verifies only the first 2
        // links there.
        const fam::Family want = c.chain.state(c.expected);
        EXPECT_EQ(got->head, want.head);
        EXPECT_EQ(got->members, want.members);
        EXPECT_EQ(got->spaces, want.spaces);
        EXPECT_FALSE(got->dissolved);
        ASSERT_TRUE(plain);
        EXPECT_EQ(got->head, plain->head);
    }
}

TEST(WhileHosted, AnIdentityKeyOfAnotherLengthNeverMatches) {
    Chain c;
    const Person host;
    c.then(fam::AddMember{host.key(), host.account});
    const auto key = host.key();
    // The view borrows from the local key, which has to outlive it. Its bytes equal the start of
    // the real key, so a comparison over the shorter length alone would wrongly match; the full
    // key below shows that the chain itself does hold the host.
    const core::ByteView shorter(key.data(), key.size() - 1);
    EXPECT_FALSE(while_hosted(c.id, c.links, host.account, shorter));
    EXPECT_TRUE(while_hosted(c.id, c.links, host.account, key));
}

}  // namespace family_while_hosted_test_unit
