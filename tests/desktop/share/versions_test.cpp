/*
 * Checks how share::verified_manifest turns the server's base64 text into a manifest with a named
 * origin, or into an error. Each test starts from an unloaded MemberTree and a fake Server whose
 * steps hand out a membership state and member cards, then passes in a manifest signed with fixed
 * seeds. Server counts the chain reads, and those counts show when the membership is loaded, kept
 * or read again. A Server must outlive the steps it gives out, because they point back to it.
 */
#include "share/versions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "index/index.hpp"
#include "stream.hpp"

namespace share_versions_test_unit {

namespace core = kovra_ridez_core;
namespace share = ridez_desktop::share;
using core::Id;
using core::Key;
using core::manifest::Manifest;
using core::manifest::SigningIdentity;
using core::member_card::CardDevice;
using core::member_card::MemberCard;
using core::origin::AccountCard;
using core::share_chain::ShareState;
using ridez_desktop::api::ApiError;
using ridez_desktop::index::Index;
using ridez_desktop::share::MemberTree;
using ridez_desktop::share::ShareError;

namespace {

Id id_of(std::uint8_t b) {
    Id id{};
    id.fill(b);
    return id;
}

Key key_of(std::uint8_t b) {
    Key k;
    for (std::size_t i = 0; i < 32; ++i) k[i] = b;
    return k;
}

SigningIdentity signer(std::uint8_t seed) {
    return SigningIdentity::from_seed(key_of(seed));
}

// Accounts sign with their own byte as seed; account n's device has id and
// seed 0x20 + n.
const Id share_id = id_of(0x51);
const Id owner = id_of(0x01);
const Id early = id_of(0x02);
const Id late = id_of(0x03);
const Id stranger = id_of(0x04);
const Id node = id_of(0xb2);
const Id version = id_of(0xc3);

// Takes the number back out of an id that id_of filled with one byte, so seeds and device numbers
// can be derived from the account alone. For early it gives 0x02, hence device 0x22.
std::uint8_t byte_of(const Id& account) {
    return account[0];
}

// The owner and the editors given.
ShareState state_with(std::uint32_t key_version, const std::vector<Id>& editors) {
    ShareState s;
    s.share = share_id;
    s.owner = owner;
    s.owner_key = signer(byte_of(owner)).public_key();
    s.key_version = key_version;
    // The owner's key goes into account_keys, but the owner is not pushed to members, which holds
    // the editors alone.
    s.account_keys[owner] = s.owner_key;
    for (const Id& e : editors) {
        const auto key = signer(byte_of(e)).public_key();
        // The same key is entered three times, so that members, account_keys and editor_keys agree
        // about each editor.
        s.members.push_back({core::share_chain::Role::Editor, e, key});
        s.account_keys[e] = key;
        s.editor_keys.insert({e, key});
    }
    return s;
}

AccountCard card_of(const Id& account) {
    // Has to follow the same 0x20 + n rule as manifest_text, or the device that signs would not be
    // the one the card lists.
    const std::uint8_t d = 0x20 + byte_of(account);
    MemberCard c{"member " + std::to_string(byte_of(account)), {}};
    c.devices.push_back(CardDevice{id_of(d), signer(d).public_key(), "laptop"});
    return AccountCard{account, std::move(c)};
}

// The server's text of a version of `author`, signed by its device.
std::string manifest_text(const Id& author, const Id& of_node = node,
                          const Id& of_version = version) {
    Manifest m;
    m.account_id = author;
    m.node_id = of_node;
    m.version_id = of_version;
    core::stream::Header h;
    // Header and manifest name the same version, so the wrong-version case below differs from the
    // request only and not within itself.
    h.id = of_version;
    h.nonce_prefix.fill(0x5a);
    m.header = h.bytes();
    m.size = 10;
    m.parts = 1;
    m.mac.fill(0x77);
    const std::uint8_t d = 0x20 + byte_of(author);
    m.device_id = id_of(d);
    m.created_ms = 5;
    // Both the account and its device sign. For early these are the seeds 0x02 and 0x22.
    const auto record = m.sign(signer(byte_of(author)), signer(d)).value();
    return ridez_desktop::b64::encode(record);
}

// Membership steps that answer what the test sets and count their calls.
struct Server {
    share::ShareResult<ShareState> chain = state_with(1, {early});
    share::ShareResult<std::vector<AccountCard>> cards =
        std::vector<AccountCard>{card_of(owner), card_of(early)};
    int chain_calls = 0;

    share::MembershipSteps steps() {
        share::MembershipSteps s;
        // Hands out the field as it is at the time of the call, so a test can swap chain between
        // two calls and the next read sees the new answer.
        s.chain = [this] {
            ++chain_calls;
            return chain;
        };
        s.cards = [this](const ShareState&, const Key&) { return cards; };
        return s;
    }
};

// No membership is loaded yet, so the first check that needs it has to run the chain step.
MemberTree tree() {
    return MemberTree(share_id, owner, id_of(0x40), key_of(0x77), Index::memory(share_id, Key{}));
}

const ShareError unexpected_answer = ApiError::unexpected();

}  // namespace

TEST(SharedVersions, MemberVersionGivesManifestAndOrigin) {
    auto t = tree();
    Server server;
    auto got = share::verified_manifest(t, server.steps(), node, version, manifest_text(early));
    ASSERT_TRUE(got) << share::explain(got.error());
    EXPECT_EQ(got->manifest.account_id, early);
    EXPECT_EQ(got->origin.account, early);
    EXPECT_EQ(got->origin.name, "member 2");
    EXPECT_EQ(got->origin.label, "laptop");
    EXPECT_FALSE(got->origin.owner);
    // The membership stays loaded for the next version.
    ASSERT_TRUE(share::verified_manifest(t, server.steps(), node, version, manifest_text(owner)));
    EXPECT_EQ(server.chain_calls, 1);
}

TEST(SharedVersions, ReloadsOnceForAMemberWhoJoinedLater) {
    auto t = tree();
    Server server;
    // Loads the membership while early is the only editor, which is chain call 1. The swap below
    // then makes late known to the server but not yet to the tree.
    ASSERT_TRUE(t.state(server.steps()));
    server.chain = state_with(2, {early, late});
    server.cards = std::vector<AccountCard>{card_of(owner), card_of(early), card_of(late)};
    auto got = share::verified_manifest(t, server.steps(), node, version, manifest_text(late));
    ASSERT_TRUE(got) << share::explain(got.error());
    EXPECT_EQ(got->origin.account, late);
    EXPECT_EQ(server.chain_calls, 2);
    // The reload stays for later users of the tree.
    EXPECT_EQ(t.cards().size(), 3u);
}

// The expected chain_calls show how far the check got. 0 means the text was refused before the
// membership was read, 1 that the author was known or the first read failed, and 2 that an unknown
// author led to one reload. A network error from the first read is passed on, while one from the
// reload becomes the unexpected answer.
TEST(SharedVersions, Failures) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<ShareError> chain;  // the chain step's answer, else a valid state
        bool reload_fails;                // the second chain read gives a network error
        ShareError want;
        int chain_calls;
    };
    const std::vector<Case> cases = {
        {"not base64", "%%%", std::nullopt, false, unexpected_answer, 0},
        {"stranger's version after one reload", manifest_text(stranger), std::nullopt, false,
         ApiError::core(core::Error::Refused), 2},
        {"reload fails with the network", manifest_text(stranger), std::nullopt, true,
         unexpected_answer, 2},
        {"membership unreachable", manifest_text(early), ShareError(ApiError::network()), false,
         ApiError::network(), 1},
        {"membership that does not verify", manifest_text(early), ShareError(ShareError::Broken{}),
         false, unexpected_answer, 1},
        {"another version of the node", manifest_text(early, node, id_of(0xc4)), std::nullopt,
         false, ApiError::core(core::Error::Verify), 1},
        {"another node", manifest_text(early, id_of(0xb3), version), std::nullopt, false,
         ApiError::core(core::Error::Verify), 1},
    };
    for (const auto& c : cases) {
        auto t = tree();
        Server server;
        if (c.chain) server.chain = std::unexpected(*c.chain);
        auto steps = server.steps();
        if (c.reload_fails) {
            // Keeps the counting step for call 1, which raises chain_calls from 0 to 1. After that
            // the wrapper counts by itself and fails, which gives the expected 2.
            auto first = steps.chain;
            steps.chain = [&server, first]() -> share::ShareResult<ShareState> {
                if (server.chain_calls == 0) return first();
                ++server.chain_calls;
                return std::unexpected(ApiError::network());
            };
        }
        auto got = share::verified_manifest(t, steps, node, version, c.text);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name << ": " << share::explain(got.error());
        EXPECT_EQ(server.chain_calls, c.chain_calls) << c.name;
    }
}

}  // namespace share_versions_test_unit
