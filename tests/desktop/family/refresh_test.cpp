/*
 * Tests how a family refresh turns the server's answer and its chain of links into the checked
 * state that decides which spaces are trusted. The world holds a chain of four links, a family
 * record and fake routes; a test bends one of these, calls refresh() and reads families->checked()
 * and families->answer(). Answer and check are kept apart: a readable answer is stored even when
 * its chain earns no trust. Requests are counted, so the tests also pin how often the chain is
 * fetched. A table test at the end calls agrees(), the comparison of record and chain, directly.
 */
#include "family/refresh.hpp"

#include <gtest/gtest.h>

#include "desktop/family/chain_world.hpp"

namespace family_refresh_test_unit {

namespace core = kovra_ridez_core;
namespace fam = kovra_ridez_core::family;
using ridez_desktop::api::ApiError;
using ridez_desktop::family::agrees;
using ridez_desktop::family::before_dissolution;
using ridez_desktop::family::Checked;
using ridez_desktop::family::FamilyError;
using ridez_desktop::testing::Answer;
using ridez_desktop::testing::FamilyChainWorld;
using ridez_desktop::testing::link_of;

namespace {

// gtest builds a new fixture object for each test, so a test may bend the chain, the record or the
// routes without putting them back.
class FamilyRefresh : public ::testing::Test, public FamilyChainWorld {
  protected:
    // The key ends in a slash and is matched as a prefix, so this counts reads of the links under
    // a family id and leaves out the plain GET /v1/family.
    std::size_t chain_reads() const { return server_routes.count("GET /v1/family/"); }
    // An unverified or absent family must leave nothing behind that could be used as a space: the
    // family state, both spaces and the share states are empty together.
    void expect_no_spaces(const Checked& c) {
        EXPECT_FALSE(c.family_state);
        EXPECT_FALSE(c.album_space);
        EXPECT_FALSE(c.folder_space);
        EXPECT_TRUE(c.space_states.empty());
    }
};

TEST_F(FamilyRefresh, ATrustedFamilyHasBothSpacesAndIsStored) {
    auto changed = refresh();
    // The outer result says whether the refresh got a usable answer, the inner bool whether
    // anything changed, so both need a check.
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    const auto c = families->checked();
    EXPECT_FALSE(c.unverified);
    ASSERT_TRUE(c.family_state);
    EXPECT_EQ(c.family_state->head, folded(4).head);
    ASSERT_TRUE(c.album_space);
    EXPECT_EQ(c.album_space->share, album_share);
    EXPECT_EQ(c.album_space->root, album_root);
    ASSERT_TRUE(c.folder_space);
    EXPECT_EQ(c.folder_space->share, folder_share);
    // The order is fixed, album before folder, and each entry is keyed by its share id.
    ASSERT_EQ(c.space_states.size(), 2u);
    EXPECT_EQ(c.space_states[0].first, album_share);
    EXPECT_EQ(c.space_states[1].first, folder_share);
    // A complete first attempt reads the chain once.
    EXPECT_EQ(chain_reads(), 1u);
    ASSERT_TRUE(families->answer());
    EXPECT_EQ(families->answer()->seq, 1u);
    ASSERT_EQ(kept_seen.size(), 1u);
    EXPECT_FALSE(kept_seen[0]);
    EXPECT_EQ(invitations_seen.size(), 1u);

    // The same answer again changes nothing.
    changed = refresh();
    ASSERT_TRUE(changed);
    EXPECT_FALSE(*changed);
    ASSERT_EQ(kept_seen.size(), 2u);
    EXPECT_TRUE(kept_seen[1]);
}

// After a trusted read, a server that cuts the chain or rewrites a link gets
// "unverified" and no spaces, while its answer is still stored; the kept
// checkpoint holds this across a restart.
TEST_F(FamilyRefresh, ACutOrRewrittenChainIsUnverifiedWithNoSpacesAlsoAfterARestart) {
    ASSERT_TRUE(refresh());
    ASSERT_TRUE(families->checked().album_space);
    const auto whole = chain;

    // Three links instead of four. They still fold, so only the earlier trusted read shows that
    // one is gone.
    auto cut = whole;
    cut.pop_back();
    auto rewritten = whole;
    // The new last link is properly appended to the first three and signed by me, so the chain has
    // four links as before but ends in another head.
    rewritten.back() = link_of(fam::append(
        folded(3), fam::AddMember{brother.identity.public_key(), brother.account}, me.identity));
    for (const auto& [name, served] : {std::pair{"cut", cut}, std::pair{"rewritten", rewritten}}) {
        SCOPED_TRACE(name);
        chain = served;
        // The whole chain is never read between these passes, so the checkpoint from the first
        // refresh has to last through all four refreshes and both reopenings.
        for (bool restarted : {false, true}) {
            SCOPED_TRACE(restarted ? "after a restart" : "in the same run");
            if (restarted) reopen();
            // A new number makes the stored answer recognisable: answer()->seq can equal seq only
            // if this very answer was kept.
            ++seq;
            const auto reads = chain_reads();
            ASSERT_TRUE(refresh());
            const auto c = families->checked();
            EXPECT_TRUE(c.unverified);
            expect_no_spaces(c);
            // An attempt that does not verify is made once more before the family is given up as
            // unverified, hence two reads.
            EXPECT_EQ(chain_reads(), reads + 2);
            ASSERT_TRUE(families->answer());
            EXPECT_EQ(families->answer()->seq, seq);
        }
        chain = whole;
    }
}

TEST_F(FamilyRefresh, AFailedRequestOrUnreadableAnswerChangesNothing) {
    ASSERT_TRUE(refresh());
    const auto before = families->checked();
    struct Case {
        const char* name;
        Answer answer;
    };
    // The refusal must keep its status and error code, while a 200 with a repeated key or a body
    // that is no JSON counts as Unexpected.
    const Case cases[] = {
        {"refused", Answer::of(403, R"({"error":"forbidden"})")},
        {"seq twice", Answer::of(200, R"({"seq":9,"seq":9})")},
        {"not json", Answer::of(200, "seq=9")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The route holds c by reference, which works because refresh() runs within the same pass
        // and the next pass replaces the route.
        server_routes.routes["GET /v1/family"] = [&](const ridez_desktop::net::HttpRequest&) {
            return std::optional<Answer>(c.answer);
        };
        auto got = refresh();
        ASSERT_FALSE(got);
        ASSERT_TRUE(got.error().api());
        if (c.answer.status == 403)
            EXPECT_EQ(*got.error().api(), ApiError::http(403, "forbidden"));
        else
            EXPECT_TRUE(got.error().api()->is<ApiError::Unexpected>());
        // Still the first answer and the first check: neither the 9 from the broken body nor an
        // emptied state may replace them.
        EXPECT_EQ(families->answer()->seq, 1u);
        EXPECT_EQ(families->checked().family_state->head, before.family_state->head);
    }
    // The counts stay at the one entry from the good refresh, so a failed one stops before these
    // steps.
    EXPECT_EQ(kept_seen.size(), 1u);
    EXPECT_EQ(invitations_seen.size(), 1u);
}

TEST_F(FamilyRefresh, WithoutAReadableFamilyNoChainIsRead) {
    struct Case {
        const char* name;
        bool family;
        std::string id;
        bool unverified;
    };
    // Having no family is a plain answer and not a failed check, so only the two unusable ids give
    // unverified. "AAAA" is valid base64 but decodes to 3 bytes where an id needs 16.
    const Case cases[] = {
        {"no family", false, "", false},
        {"id not 16 bytes", true, "AAAA", true},
        {"id all zero", true, ridez_desktop::b64::encode(core::Id{}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record["id"] = c.id;
        server_routes.routes["GET /v1/family"] = [&](const ridez_desktop::net::HttpRequest&) {
            // Without a family the key is left out altogether, not sent as null.
            nlohmann::json answer{{"seq", 2}};
            if (c.family) answer["family"] = record;
            return std::optional<Answer>(Answer::of(200, answer.dump()));
        };
        auto got = refresh();
        ASSERT_TRUE(got);
        const auto checked = families->checked();
        EXPECT_EQ(checked.unverified, c.unverified);
        expect_no_spaces(checked);
        EXPECT_EQ(chain_reads(), 0u);
        EXPECT_TRUE(families->answer());
    }
}

TEST_F(FamilyRefresh, AChainThatCannotBeReadIsUnverifiedAndTheAnswerStillStored) {
    // Only the links route goes; the family answer itself still arrives. The two requests below
    // are counted though nothing serves them.
    server_routes.routes.erase("GET /v1/family/" + ridez_desktop::b64::encode(family_id) +
                               "/links");
    ASSERT_TRUE(refresh());
    const auto c = families->checked();
    EXPECT_TRUE(c.unverified);
    expect_no_spaces(c);
    EXPECT_EQ(chain_reads(), 2u);
    EXPECT_TRUE(families->answer());
}

// A record that says otherwise than the chain: the chain is read twice and
// trusted for nothing.
TEST_F(FamilyRefresh, ARecordThatDisagreesWithTheChainIsUnverified) {
    // In the chain this account is the owner, so the links verify by themselves and it is the
    // comparison with the record that fails.
    record["role"] = "member";
    ASSERT_TRUE(refresh());
    const auto c = families->checked();
    EXPECT_TRUE(c.unverified);
    expect_no_spaces(c);
    EXPECT_EQ(chain_reads(), 2u);
}

TEST_F(FamilyRefresh, AFamilyWithOnlyItsAlbumSpaceReadsTheChainTwiceAndIsVerified) {
    // The first two links name the album space but no folder space. The missing space causes a
    // second read, and when that brings the same, the shorter result is accepted as verified.
    chain.resize(2);
    ASSERT_TRUE(refresh());
    const auto c = families->checked();
    EXPECT_FALSE(c.unverified);
    EXPECT_TRUE(c.family_state);
    EXPECT_TRUE(c.album_space);
    EXPECT_FALSE(c.folder_space);
    EXPECT_EQ(chain_reads(), 2u);
}

// A space whose share the record names otherwise than the chain does is not
// taken; the other space still is.
TEST_F(FamilyRefresh, ASpaceTheRecordNamesOtherwiseThanTheChainIsLeftOut) {
    // Only the share id is changed, so the folder entry now points at the album's share while the
    // chain still names folder_share.
    record["spaces"]["folder"]["share"] = ridez_desktop::b64::encode(album_share);
    ASSERT_TRUE(refresh());
    auto c = families->checked();
    EXPECT_FALSE(c.unverified);
    EXPECT_TRUE(c.album_space);
    EXPECT_FALSE(c.folder_space);
    ASSERT_EQ(c.space_states.size(), 1u);
}

// A space is the family's only when its share chain holds none but family
// members and its root folder is the family root of its kind.
TEST_F(FamilyRefresh, ASpaceWhoseShareChainOrRootIsNotTheFamilysIsLeftOut) {
    namespace sc = core::share_chain;
    std::vector<core::Bytes> outsider{
        link_of(sc::start(folder_share, account, me.identity, folder_root))};
    // append() needs the state after the links so far, so the first link is folded before the
    // second is made. My brother is not in the family chain, which makes him the outsider.
    outsider.push_back(link_of(sc::append(
        *sc::verify(folder_share, outsider, std::nullopt),
        sc::Add{{sc::Role::Editor, brother.account, brother.identity.public_key()}}, me.identity)));
    // The node stays the folder root and takes over only the album root's metadata, so what fails
    // is the kind of root and not a missing node.
    auto album_named = root_node(folder_root);
    album_named.metadata = root_node(album_root).metadata;

    for (bool in_share : {true, false}) {
        SCOPED_TRACE(in_share ? "an outsider in the share" : "the album root as folder root");
        // Both maps are emptied first, so that each pass has one fault and the second is not left
        // out because of the first one's share.
        share_states.clear();
        root_nodes.clear();
        if (in_share)
            share_states[folder_share] = *sc::verify(folder_share, outsider, std::nullopt);
        else
            root_nodes[folder_root] = album_named;
        ASSERT_TRUE(refresh());
        const auto c = families->checked();
        EXPECT_FALSE(c.unverified);
        EXPECT_TRUE(c.album_space);
        EXPECT_FALSE(c.folder_space);
        EXPECT_EQ(c.space_states.size(), 1u);
    }
}

// A dissolved family keeps its spaces readable: they are checked against the
// family as it was before the dissolution, while the check keeps the
// dissolved state.
TEST_F(FamilyRefresh, ADissolvedFamilysSpacesAreCheckedAsBeforeTheDissolution) {
    add(fam::Dissolve{});
    // The record has to follow the chain here: a dissolved chain with an active record does not
    // agree and would end as unverified.
    record["state"] = "dissolved";
    ASSERT_TRUE(refresh());
    const auto c = families->checked();
    EXPECT_FALSE(c.unverified);
    ASSERT_TRUE(c.family_state);
    EXPECT_TRUE(c.family_state->dissolved);
    EXPECT_TRUE(c.album_space);
    EXPECT_TRUE(c.folder_space);

    // With five links the last one is the Dissolve, so the result is the state after the first
    // four.
    const auto before = before_dissolution(family_id, folded(5), chain);
    EXPECT_FALSE(before.dissolved);
    EXPECT_EQ(before.head, folded(4).head);
    // Any other last link leaves the state as it is.
    EXPECT_EQ(before_dissolution(family_id, folded(4), std::span(chain).first(4)).head,
              folded(4).head);
}

TEST(FamilyAgrees, RoleAndStateAgainstTheChain) {
    FamilyChainWorld w;
    const auto live = w.folded(4);
    w.add(fam::Dissolve{});
    const auto dissolved = w.folded(5);
    // The removal is applied to a copy of the state and no link is made, so live still lists my
    // sister for the other cases.
    auto removed_sister = live;
    ASSERT_TRUE(
        removed_sister.apply(fam::RemoveMember{w.sister.account}, w.me.identity.public_key()));
    const std::string owner = ridez_desktop::b64::uuid(w.account);

    struct Case {
        const char* name;
        core::Id me;
        std::string owner;
        std::string role;
        std::string state;
        const fam::Family* chain;
        bool agrees;
    };
    // The owner text must be the account the chain names. "leaving" agrees once the member is gone
    // from the chain or the family is dissolved. The record may be ahead of the chain about a
    // dissolution, but a dissolved chain never agrees with an active record. Roles are matched
    // exactly, so "Member" fails.
    const Case cases[] = {
        {"owner", w.account, owner, "owner", "active", &live, true},
        {"owner text not an account", w.account, "owner", "owner", "active", &live, false},
        {"another owner", w.account, ridez_desktop::b64::uuid(w.sister.account), "owner", "active",
         &live, false},
        {"owner role for a member", w.sister.account, owner, "owner", "active", &live, false},
        {"member", w.sister.account, owner, "member", "active", &live, true},
        {"invited", w.sister.account, owner, "invited", "active", &live, true},
        {"member not in chain", w.brother.account, owner, "member", "active", &live, false},
        {"leaving, gone from chain", w.sister.account, owner, "leaving", "active", &removed_sister,
         true},
        {"leaving, still listed", w.sister.account, owner, "leaving", "active", &live, false},
        {"leaving, still listed, dissolved", w.sister.account, owner, "leaving", "dissolved",
         &dissolved, true},
        {"other role", w.sister.account, owner, "Member", "active", &live, false},
        {"record dissolved, chain not", w.account, owner, "owner", "dissolved", &live, true},
        {"chain dissolved, record active", w.account, owner, "owner", "active", &dissolved, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only owner, role and state are filled in, so the verdict rests on these three, the
        // account and the chain.
        ridez_desktop::family::wire::FamilyJson record;
        record.owner = c.owner;
        record.role = c.role;
        record.state = c.state;
        EXPECT_EQ(agrees(c.me, record, *c.chain), c.agrees);
    }
}

}  // namespace

}  // namespace family_refresh_test_unit
