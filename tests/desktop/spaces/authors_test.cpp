/*
 * Exercises how a shared space decides who added a file or folder, who may trash it, which files
 * belong to this account and what name to show for an author. Each test seeds an index with rows,
 * wraps it in a space, calls the authors functions against a running session and checks both the
 * answer and the HTTP paths requested. The fixture's transport handler supplies the answers from
 * canned tables and logs the paths, and reading that log empties it. Manifests in the canned
 * answers are really signed, with keys derived from account ids, so whether one verifies depends
 * on the membership state that the helpers build.
 */
#include "spaces/authors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "desktop/support/session_world.hpp"
#include "index/index.hpp"
#include "manifest.hpp"
#include "share/tree.hpp"
#include "stream.hpp"

namespace spaces_authors_test_unit {

namespace core = kovra_ridez_core;
namespace b64 = ridez_desktop::b64;
namespace authors = ridez_desktop::family::authors;
namespace space = ridez_desktop::family::space;
using core::Id;
using core::Key;
using core::feed::LocalNode;
using core::member_card::CardDevice;
using core::member_card::MemberCard;
using core::origin::AccountCard;
using core::share_chain::ShareState;
using nlohmann::json;
using ridez_desktop::api::ApiError;
using ridez_desktop::family::FamilyError;
using ridez_desktop::family::Name;
using ridez_desktop::index::Index;
using ridez_desktop::index::NodeRow;
using ridez_desktop::share::MemberTree;
using ridez_desktop::testing::Answer;
using ridez_desktop::testing::SessionWorld;
using space::SpaceRole;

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

// The same seed gives the same identity, so keys derived separately for the membership state, the
// member cards and the manifests match without being passed around.
core::manifest::SigningIdentity signer(std::uint8_t seed) {
    return core::manifest::SigningIdentity::from_seed(key_of(seed));
}

// Accounts sign with their first byte as seed; account n's device has id and
// seed 0x20 + n.
const Id share_id = id_of(0x51);
// The host owns the share and early is an editor in it. The stranger is in neither the membership
// state nor the cards, which is why manifests signed by it do not verify.
const Id host = id_of(0x01);
const Id early = id_of(0x02);
const Id stranger = id_of(0x04);
const Id root = id_of(0x40);

std::uint8_t byte_of(const Id& account) {
    return account[0];
}

// The device id and key must follow the same rule as in manifest_text: early is 0x02, so its
// device is id_of(0x22) with the key from seed 0x22. If the two rules drift apart, a manifest
// would name a device that its author's card does not list.
AccountCard card_of(const Id& account, std::string name) {
    const std::uint8_t d = 0x20 + byte_of(account);
    MemberCard c{std::move(name), {}};
    c.devices.push_back(CardDevice{id_of(d), signer(d).public_key(), "laptop"});
    return AccountCard{account, std::move(c)};
}

// The host and the editors given.
ShareState state_with(const std::vector<Id>& editors) {
    ShareState s;
    s.share = share_id;
    s.owner = host;
    s.owner_key = signer(byte_of(host)).public_key();
    s.key_version = 1;
    s.account_keys[host] = s.owner_key;
    for (const Id& e : editors) {
        // An editor's key goes into the member entry, account_keys and editor_keys alike, so that
        // the three views of the state agree. The host appears as owner_key and in account_keys,
        // not among the members.
        const auto key = signer(byte_of(e)).public_key();
        s.members.push_back({core::share_chain::Role::Editor, e, key});
        s.account_keys[e] = key;
        s.editor_keys.insert({e, key});
    }
    return s;
}

// The server's text of a version of `author`, signed by its device.
std::string manifest_text(const Id& author, const Id& node, const Id& version) {
    core::manifest::Manifest m;
    m.account_id = author;
    m.node_id = node;
    m.version_id = version;
    // The version id is written to both the manifest and its stream header, so the two name the
    // same version.
    core::stream::Header h;
    h.id = version;
    h.nonce_prefix.fill(0x5a);
    m.header = h.bytes();
    m.size = 10;
    m.parts = 1;
    m.mac.fill(0x77);
    // Must be the device that card_of lists for this account, because the manifest is signed with
    // both the account's key and this device's key.
    const std::uint8_t d = 0x20 + byte_of(author);
    m.device_id = id_of(d);
    m.created_ms = 5;
    return b64::encode(m.sign(signer(byte_of(author)), signer(d)).value());
}

// One entry of a version list, with the outer id equal to the version the manifest was signed for.
// Tests that need a mismatch build the entry by hand instead.
json listed(const Id& author, const Id& node, const Id& version) {
    return json{{"id", b64::encode(version)}, {"manifest", manifest_text(author, node, version)}};
}

// Describes one node for put. The constructor defaults let {file_a, root} stand for an untrashed
// file of size 0 with no author known from either source.
struct Row {
    Row(const Id& id, std::optional<Id> parent, bool folder = false, bool trashed = false,
        std::uint64_t size = 0, std::optional<Id> noted = std::nullopt,
        std::optional<Id> signed_by = std::nullopt)
        : id(id),
          parent(parent),
          folder(folder),
          trashed(trashed),
          size(size),
          noted(noted),
          signed_by(signed_by) {}

    Id id;
    std::optional<Id> parent;
    bool folder = false;
    bool trashed = false;
    std::uint64_t size = 0;
    // The noted author and the signed author are kept apart because they carry different weight: a
    // noted one wins, and noting one on any row changes how rows without one are answered.
    std::optional<Id> noted;
    std::optional<Id> signed_by;
};

// Writes the node first and its authors afterwards. A row without a noted or signed author skips
// that call, so an index built from such rows still counts as having noted no author.
void put(Index& index, const Row& r) {
    LocalNode n;
    n.id = r.id;
    n.parent = r.parent;
    n.folder = r.folder;
    n.trashed = r.trashed;
    n.metadata.name = "item";
    n.metadata.size = r.size;
    index.put(NodeRow::from_local(n));
    if (r.noted) index.note_author(r.id, r.noted);
    if (r.signed_by) index.set_signed_author(r.id, *r.signed_by);
}

// Starts a session and puts a scripted server behind it. Tests set answers or answer_versions
// before a call and use sent() afterwards to see what was requested.
class Authorship : public SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        start();
        me = context.id;
        transport->on_ridez([this](const ridez_desktop::net::HttpRequest& r) {
            // Drops whatever precedes "/v1/" and keeps the query string, so keys in answers must
            // include parts such as "?limit=500".
            const std::string path = r.url.substr(r.url.find("/v1/"));
            std::lock_guard lock(mutex);
            // Logged before an answer is chosen, so refused requests are counted too.
            requests.push_back(path);
            // An exact path wins over answer_versions, and a path that neither covers gets the 404
            // at the end.
            if (const auto it = answers.find(path); it != answers.end()) return it->second;
            if (answer_versions) {
                // ".../nodes/{node}/versions"
                const auto end = path.rfind("/versions");
                if (end != std::string::npos) {
                    // An encoded id is 22 characters long, so the node is the 22 characters just
                    // before "/versions", matching the paths that versions_path builds.
                    const auto node = b64::id(path.substr(end - 22, 22));
                    if (node) return Answer::of(200, answer_versions(*node).dump());
                }
            }
            return Answer::of(404, R"({"error":"not_found"})");
        });
    }

    // A member's space over a fresh shared tree holding `rows`, whose
    // membership (the host, `early` and this account) is loaded already.
    space::Space member_space(const std::vector<Row>& rows, SpaceRole role = SpaceRole::Member) {
        // Each call makes a new tree with its own in-memory index, so authors recorded through one
        // space are not seen in the next one.
        auto tree = std::make_shared<MemberTree>(share_id, host, root, key_of(0x77),
                                                 Index::memory(share_id, Key{}));
        EXPECT_TRUE(tree->with_index([&](Index& index) {
            for (const Row& r : rows) put(index, r);
        }));
        // The steps hand over the membership directly instead of fetching it. Loading it here
        // keeps it out of the request log, so tests can expect an exact list of paths.
        ridez_desktop::share::MembershipSteps steps;
        steps.chain = [this] { return ridez_desktop::share::ShareResult<ShareState>(
                                   state_with({early, me})); };
        // This account's card has an empty name on purpose: a name shown for it has to come from
        // somewhere other than the card.
        steps.cards = [this](const ShareState&, const Key&) {
            return ridez_desktop::share::ShareResult<std::vector<AccountCard>>(
                std::vector<AccountCard>{card_of(host, "Hana"), card_of(early, "Emre"),
                                         card_of(me, "")});
        };
        EXPECT_TRUE(tree->state(steps));
        space::Space sp;
        // The verified record carries the host's id, which is what the root and nodes without a
        // noted author fall back to.
        sp.verified = core::family_space::VerifiedSpace{};
        sp.verified->owner = host;
        sp.verified->share = share_id;
        sp.verified->root = root;
        sp.root = root;
        sp.tree = std::move(tree);
        sp.share = share_id;
        sp.role = role;
        return sp;
    }

    // An old space of the own drive: no verified record, this account hosts it.
    space::Space own_space(const Id& top, const std::vector<Row>& rows = {}) {
        // The rows go into the session's own index, which lasts for the whole test, unlike the
        // separate index behind each member_space.
        EXPECT_TRUE(s->with_index([&](Index& index) {
            for (const Row& r : rows) put(index, r);
        }));
        // The verified record and the tree stay empty, so neither a host id nor member cards can
        // be read from this space.
        space::Space sp;
        sp.root = top;
        sp.role = SpaceRole::Old;
        return sp;
    }

    // Takes the log and leaves it empty, so each check sees just the requests made since the
    // previous call. Calling it twice for one check would find nothing the second time.
    std::vector<std::string> sent() {
        std::lock_guard lock(mutex);
        return std::exchange(requests, {});
    }

    std::string versions_path(const Id& node) const {
        return "/v1/shares/" + b64::encode(share_id) + "/nodes/" + b64::encode(node) + "/versions";
    }

    Id me{};
    // Guards the request log and is held by the handler for its whole run, including the call to
    // answer_versions.
    std::mutex mutex;
    std::map<std::string, Answer> answers;
    // Builds a version list for any node without an exact answer. While it is empty, such requests
    // get a 404. It runs with the mutex held, so it must not call sent(), which would lock the
    // same mutex again.
    std::function<json(const Id&)> answer_versions;
    std::vector<std::string> requests;
};

const Id file_a = id_of(0xa1);
const Id folder_f = id_of(0xa2);

}  // namespace

// The fallback depends on the index as a whole. With no author noted anywhere, a file takes its
// signed author; once any row has a noted one, a file without its own is the host's, whatever its
// signature says.
TEST_F(Authorship, AddedByTakesTheRootThenTheNotedThenTheHostThenTheSigned) {
    struct Case {
        std::string name;
        std::vector<Row> rows;
        Id node;
        std::optional<Id> want;
    };
    // An unrelated row whose noted author switches the index into the mode where signed authors
    // are ignored. Adding it turns the answer for file_a from early into the host.
    const Row other_noted{id_of(0xa9), root, false, false, 0, stranger, std::nullopt};
    const std::vector<Case> cases = {
        {"the root", {}, root, host},
        {"a noted author", {{file_a, root, false, false, 0, early, std::nullopt}}, file_a, early},
        {"noted before signed", {{file_a, root, false, false, 0, early, stranger}}, file_a, early},
        {"a folder without one", {{folder_f, root, true, false, 0, std::nullopt, early}}, folder_f,
         host},
        {"a file once the index has noted authors",
         {{file_a, root, false, false, 0, std::nullopt, early}, other_noted},
         file_a,
         host},
        {"the signed author", {{file_a, root, false, false, 0, std::nullopt, early}}, file_a,
         early},
        {"nothing known", {{file_a, root}}, file_a, std::nullopt},
        {"a node the index does not hold", {}, id_of(0xee), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto sp = member_space(c.rows);
        // An unknown adder is a successful result holding no id, not an error, so the result is
        // checked before the optional inside it.
        const auto got = authors::added_by(*s, sp, c.node);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.want) << c.name;
    }
    // The root of an old space in the own drive is this account's.
    EXPECT_EQ(authors::added_by(*s, own_space(id_of(0x41)), id_of(0x41)).value(), me);
    // The answers come from what is already held locally; added_by sends no request.
    EXPECT_TRUE(sent().empty());
}

// A member may trash a node when it and everything below it was added by this account, so one
// foreign file blocks the whole folder. Owner and old roles skip that check, and the leaving role
// is refused even for its own file.
TEST_F(Authorship, TrashingFollowsTheRoleAndWhoAddedEverythingBelow) {
    // root ─ F (mine) ─ f1 (mine), f2 (early's)
    //      ─ G (mine) ─ g1 (mine)
    //      ─ h (mine), e (an empty folder of mine)
    const Id f = id_of(0xb0), f1 = id_of(0xb1), f2 = id_of(0xb2), g = id_of(0xc0),
             g1 = id_of(0xc1), h = id_of(0xd0), e = id_of(0xe0);
    const std::vector<Row> rows = {
        {f, root, true, false, 0, me, std::nullopt},    {f1, f, false, false, 0, me, std::nullopt},
        {f2, f, false, false, 0, early, std::nullopt},  {g, root, true, false, 0, me, std::nullopt},
        {g1, g, false, false, 0, me, std::nullopt},     {h, root, false, false, 0, me, std::nullopt},
        {e, root, true, false, 0, me, std::nullopt},
    };
    struct Case {
        std::string name;
        SpaceRole role;
        Id node;
        bool want;
    };
    // For example, F is this account's but holds f2 from early, so a member may not trash F, while
    // G holds just g1 and may go. The empty folder passes because nothing below it can object.
    const std::vector<Case> cases = {
        {"member: someone else's file below", SpaceRole::Member, f, false},
        {"member: everything below is mine", SpaceRole::Member, g, true},
        {"member: my file", SpaceRole::Member, h, true},
        {"member: my empty folder", SpaceRole::Member, e, true},
        {"member: someone else's file", SpaceRole::Member, f2, false},
        {"member: the root is the host's", SpaceRole::Member, root, false},
        {"owner: anything", SpaceRole::Owner, f2, true},
        {"old: anything", SpaceRole::Old, f, true},
        {"leaving: nothing, not even mine", SpaceRole::Leaving, h, false},
    };
    for (const auto& c : cases) {
        const auto sp = member_space(rows, c.role);
        EXPECT_EQ(authors::may_trash(*s, sp, c.node), c.want) << c.name;
    }
    // An adder nobody knows counts as someone else.
    const auto unknown = member_space({{f, root, true, false, 0, std::nullopt, std::nullopt},
                                       {f1, f, false, false, 0, std::nullopt, std::nullopt}});
    // No row here has a noted or signed author, so the adder of f1 is unknown and all_mine must
    // answer no.
    EXPECT_FALSE(authors::all_mine(*s, unknown, f1));
    EXPECT_TRUE(sent().empty());
}

// An entry that does not verify is passed over in favour of an earlier listed one. If none is
// left, the call still succeeds, with no author.
TEST_F(Authorship, SignedFirstRecordsTheLastListedVersionThatVerifies) {
    const Id v1 = id_of(0xc1), v2 = id_of(0xc2), v3 = id_of(0xc3);
    struct Case {
        std::string name;
        json versions;
        std::optional<Id> want;
    };
    // In the second case v3 is signed by the stranger, who is no member, so the answer falls back
    // to v2 by the host. In the third, the entry claims v2 but carries a manifest for v3, so v1 by
    // early is taken.
    const std::vector<Case> cases = {
        {"the last listed wins", json::array({listed(host, file_a, v1), listed(early, file_a, v2)}),
         early},
        {"the last does not verify",
         json::array({listed(early, file_a, v1), listed(host, file_a, v2),
                      listed(stranger, file_a, v3)}),
         host},
        {"a manifest of another version",
         json::array({listed(early, file_a, v1), json{{"id", b64::encode(v2)},
                                                      {"manifest", manifest_text(host, file_a, v3)}}}),
         early},
        {"an id that does not read",
         json::array({listed(early, file_a, v1),
                      json{{"id", "not an id"}, {"manifest", manifest_text(host, file_a, v1)}}}),
         early},
        {"none verifies", json::array({listed(stranger, file_a, v1)}), std::nullopt},
        {"no versions", json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        // A new space per case, since an author recorded by the previous case would be answered
        // from the index without asking.
        const auto sp = member_space({{file_a, root}});
        answers[versions_path(file_a)] = Answer::of(200, json{{"versions", c.versions}}.dump());
        const auto got = run([&] { return authors::signed_first(*s, sp, file_a); });
        ASSERT_TRUE(got) << c.name << ": " << ridez_desktop::family::explain(got.error());
        EXPECT_EQ(*got, c.want) << c.name;
        // This also empties the log, so the check after the second call sees that call's requests
        // alone.
        EXPECT_EQ(sent().front(), versions_path(file_a)) << c.name;
        const auto recorded = sp.tree->with_index([](Index& i) { return i.signed_author(file_a); });
        EXPECT_EQ(recorded.value(), c.want) << c.name;

        // Once recorded, the index answers; otherwise the server is asked again.
        const auto again = run([&] { return authors::signed_first(*s, sp, file_a); });
        EXPECT_EQ(again.value(), c.want) << c.name;
        // The log is empty exactly when an author was recorded. A result without an author is not
        // remembered, so that case asks once more.
        EXPECT_EQ(sent().empty(), c.want.has_value()) << c.name;
    }
}

// A list that is refused or malformed is an error, unlike a well-formed list in which nothing
// verifies. That keeps "could not find out" apart from "no author".
TEST_F(Authorship, SignedFirstFailsOnAVersionListItCannotHaveOrRead) {
    struct Case {
        std::string name;
        std::optional<Answer> answer;  // none: the stand-in's 404
        FamilyError want;
    };
    // The repeated key needs an explicit check in the reader: a default nlohmann parse accepts it
    // and keeps one of the two values.
    const std::vector<Case> cases = {
        {"refused", std::nullopt, ApiError::http(404, "not_found")},
        {"not a list", Answer::of(200, R"({"versions":{}})"), ApiError::unexpected()},
        {"an entry without a manifest", Answer::of(200, R"({"versions":[{"id":"x"}]})"),
         ApiError::unexpected()},
        {"a key given twice", Answer::of(200, R"({"versions":[],"versions":[]})"),
         ApiError::unexpected()},
    };
    for (const auto& c : cases) {
        // Removes the previous case's answer, so a case without one really reaches the 404.
        answers.clear();
        if (c.answer) answers[versions_path(file_a)] = *c.answer;
        const auto sp = member_space({{file_a, root}});
        const auto got = run([&] { return authors::signed_first(*s, sp, file_a); });
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
    }
}

// Being this account's is not enough: the file must also be reachable from the root through
// untrashed folders. Folders themselves are not returned, though F is this account's.
TEST_F(Authorship, OwnFilesAreTheUntrashedFilesThisAccountAddedUnderTheRoot) {
    // root ─ a (mine, 10) ─ b (early's) ─ F ─ c (mine, 30), d (mine, trashed)
    //      ─ T (trashed) ─ t (mine);  o (mine) hangs under no folder of the space
    const Id a = id_of(0xa0), b = id_of(0xb0), f = id_of(0xf0), c = id_of(0xc0), d = id_of(0xd0),
             t_folder = id_of(0x70), t = id_of(0x71), o = id_of(0x90);
    // Of the eight rows, a and c remain. F and T are folders, b is early's, d is in the trash, t
    // lies in a trashed folder, and o has a parent that is not in the index.
    const auto sp = member_space({
        {a, root, false, false, 10, me, std::nullopt},
        {b, root, false, false, 20, early, std::nullopt},
        {f, root, true, false, 0, me, std::nullopt},
        {c, f, false, false, 30, me, std::nullopt},
        {d, f, false, true, 40, me, std::nullopt},
        {t_folder, root, true, true, 0, me, std::nullopt},
        {t, t_folder, false, false, 50, me, std::nullopt},
        {o, id_of(0x99), false, false, 60, me, std::nullopt},
    });
    auto got = run([&] { return authors::own_files(*s, sp); });
    ASSERT_TRUE(got) << ridez_desktop::family::explain(got.error());
    // Sorted so that the comparison does not depend on the order in which own_files walks the
    // tree.
    std::ranges::sort(*got);
    const std::vector<std::pair<Id, std::uint64_t>> want = {{a, 10}, {c, 30}};
    EXPECT_EQ(*got, want);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Authorship, OwnFilesAskTheSignaturesWhereNoAuthorIsNoted) {
    // No noted author anywhere: recorded signed authors answer, the rest are asked.
    const Id mine = id_of(0xa0), asked_mine = id_of(0xa1), asked_early = id_of(0xa2);
    const Id v = id_of(0xcc);
    const std::vector<Row> rows = {
        {mine, root, false, false, 10, std::nullopt, me},
        {asked_mine, root, false, false, 20},
        {asked_early, root, false, false, 30},
    };
    // Signs as this account for asked_mine and as early for any other node, so one of the two
    // files asked about is counted and the other is left out.
    answer_versions = [&](const Id& node) {
        return json{{"versions", json::array({listed(node == asked_mine ? me : early, node, v)})}};
    };
    const auto sp = member_space(rows);
    auto got = run([&] { return authors::own_files(*s, sp); });
    ASSERT_TRUE(got) << ridez_desktop::family::explain(got.error());
    std::ranges::sort(*got);
    const std::vector<std::pair<Id, std::uint64_t>> want = {{mine, 10}, {asked_mine, 20}};
    EXPECT_EQ(*got, want);
    // Two requests for three files: the signed author recorded for the first one is used as it is.
    EXPECT_EQ(sent().size(), 2u);

    // A version list that cannot be had ends it with that error.
    answer_versions = nullptr;
    // Needs a new tree. The first run recorded signed authors for the files in sp, so calling
    // again with sp would send nothing and could not fail.
    const auto failing = member_space(rows);
    auto failed = run([&] { return authors::own_files(*s, failing); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), FamilyError(ApiError::http(404, "not_found")));
}

// The limit counts files that need asking. Files already signed, trashed files, folders and files
// in other folders are left alone.
TEST_F(Authorship, FillSignedAsksForAtMostTwentyFilesWithoutAnAuthor) {
    std::vector<Row> rows;
    // Makes 22 candidates, with first bytes 0x60 to 0x75, two more than one call asks for.
    for (std::uint8_t n = 0; n < 22; ++n) rows.push_back({id_of(0x60 + n), root});
    rows.push_back({id_of(0x10), root, false, false, 0, std::nullopt, early});  // signed already
    rows.push_back({id_of(0x11), root, false, true});                          // in the trash
    rows.push_back({id_of(0x12), root, true});                                 // a folder
    rows.push_back({id_of(0x13), id_of(0x12)});                                // not in the root
    const Id v = id_of(0xcc);
    answer_versions = [&](const Id& node) {
        return json{{"versions", json::array({listed(early, node, v)})}};
    };
    const auto sp = member_space(rows);
    ASSERT_TRUE(run([&] { return authors::fill_signed(*s, sp, std::nullopt); }));
    const auto asked = sent();
    EXPECT_EQ(asked.size(), 20u);
    for (const auto& path : asked) {
        // Reads the node back from the path to show that each request was for one of the
        // candidates and not for one of the four rows added after them.
        const auto node = b64::id(path.substr(path.rfind("/versions") - 22, 22)).value();
        EXPECT_GE(node[0], 0x60);
        EXPECT_LT(node[0], 0x60 + 22);
        EXPECT_EQ(sp.tree->with_index([&](Index& i) { return i.signed_author(node); }).value(),
                  early);
    }
    // The files of a folder given; nothing at all once the index has noted authors.
    ASSERT_TRUE(run([&] { return authors::fill_signed(*s, sp, id_of(0x12)); }));
    EXPECT_EQ(sent(), std::vector<std::string>{versions_path(id_of(0x13))});
    // One noted author, even the stranger's, is enough to stop the signature requests for the
    // whole index, although 22 files still have no author.
    rows.push_back({id_of(0x14), root, false, false, 0, stranger, std::nullopt});
    const auto noted = member_space(rows);
    ASSERT_TRUE(run([&] { return authors::fill_signed(*s, noted, std::nullopt); }));
    EXPECT_TRUE(sent().empty());

    // The first error ends it.
    answer_versions = nullptr;
    // Takes three candidates and leaves out the noted row, which would stop the requests
    // altogether. Three files could be asked about, so a single logged request shows that the
    // first failure ended the loop.
    const auto failing = member_space(std::vector<Row>(rows.begin(), rows.begin() + 3));
    const auto failed = run([&] { return authors::fill_signed(*s, failing, std::nullopt); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), FamilyError(ApiError::http(404, "not_found")));
    EXPECT_EQ(sent().size(), 1u);
}

// The flag beside the name tells whether it was checked. A name from a member card is just a
// claim, so it comes back with false, and an account without a card or a space without a tree
// gives no name.
TEST_F(Authorship, NameInFallsBackToTheNameAMemberCardClaims) {
    struct Case {
        std::string name;
        bool shared;
        Id account;
        Name want;
    };
    const std::vector<Case> cases = {
        {"this account", true, me, {"alice", true}},
        {"a claimed name, not checked", true, early, {"Emre", false}},
        {"no card", true, stranger, {std::nullopt, false}},
        {"no tree to claim it", false, early, {std::nullopt, false}},
    };
    for (const auto& c : cases) {
        const auto sp = c.shared ? member_space({}) : own_space(root);
        EXPECT_EQ(authors::name_in(*s, sp, c.account), c.want) << c.name;
    }
}

// Follows the pages of one folder to the end before going down into the subfolders it found, and
// notes the author given in each entry.
TEST_F(Authorship, RelistingNotesEveryListedAuthorPageByPageOnce) {
    const Id top = id_of(0x30), sub = id_of(0x31), f1 = id_of(0x32), f2 = id_of(0x33),
             s1 = id_of(0x34), gone = id_of(0x35);
    // Listings give authors in UUID form and node ids in base64, so the two must be read
    // differently to arrive at the same kind of id.
    const std::string uuid_early = b64::uuid(early), uuid_host = b64::uuid(host);
    auto node = [](const Id& id, const char* kind, const std::string& author) {
        return json{{"id", b64::encode(id)}, {"kind", kind}, {"change", 1}, {"author", author}};
    };
    const std::string first = "/v1/nodes/" + b64::encode(top) + "/children?limit=500";
    // The inner braces become a JSON array because the entries are objects. nlohmann would make an
    // object of them if each were a two-element array starting with a string.
    answers[first] = Answer::of(
        200, json{{"nodes", {node(sub, "folder", uuid_host), node(f1, "file", uuid_early)}},
                  {"more", true}}
                 .dump());
    // The next page is asked for by the last id of the previous one. This page ends with a deleted
    // node, whose id still serves as the next cursor although no author is noted for it.
    answers[first + "&after=" + b64::encode(f1)] = Answer::of(
        200, json{{"nodes",
                   {node(f2, "file", uuid_host),
                    json{{"id", b64::encode(gone)}, {"deleted", true}, {"change", 2}}}},
                  {"more", true}}
                 .dump());
    // "more" without nodes ends the folder.
    answers[first + "&after=" + b64::encode(gone)] =
        Answer::of(200, json{{"nodes", json::array()}, {"more", true}}.dump());
    const std::string below = "/v1/nodes/" + b64::encode(sub) + "/children?limit=500";
    answers[below] =
        Answer::of(200, json{{"nodes", {node(s1, "file", uuid_early)}}, {"more", false}}.dump());

    // No rows are given here, so the authors read back below come from the listed pages.
    const auto sp = own_space(top);
    run([&] { authors::relist_authors(*s, sp); });
    // The order matters: three requests for the top folder, the last of them answered with no
    // nodes, and then one for sub.
    EXPECT_EQ(sent(), (std::vector<std::string>{first, first + "&after=" + b64::encode(f1),
                                                first + "&after=" + b64::encode(gone), below}));
    const auto noted = s->with_index([&](Index& index) {
        return std::vector{index.author(sub), index.author(f1), index.author(f2), index.author(s1),
                           index.author(gone)};
    });
    EXPECT_EQ(noted.value(), (std::vector<std::optional<Id>>{host, early, host, early, std::nullopt}));

    // Once per space and store.
    s->with_index([](Index& index) { index.authors_seen = false; }).value();
    run([&] { authors::relist_authors(*s, sp); });
    EXPECT_TRUE(sent().empty());
}

// Covers the ways relisting stays quiet or stops early: authors already noted, an earlier attempt
// that failed, and a page whose last id cannot be used as a cursor.
TEST_F(Authorship, RelistingIsSkippedOnceAuthorsAreNotedAndStopsAtAFailure) {
    // An index that noted an author already: nothing is listed.
    const auto noted = member_space({{file_a, root, false, false, 0, early, std::nullopt}});
    run([&] { authors::relist_authors(*s, noted); });
    EXPECT_TRUE(sent().empty());

    // A refused page ends the space's relisting; it is not tried again.
    const auto fresh = member_space({});
    run([&] { authors::relist_authors(*s, fresh); });
    // A space with a verified share is listed under that share's path, while a space of the own
    // drive uses "/v1/nodes/".
    EXPECT_EQ(sent(), std::vector<std::string>{"/v1/shares/" + b64::encode(share_id) + "/nodes/" +
                                               b64::encode(root) + "/children?limit=500"});
    // This is a new tree with a new index for the same share and root, so the memory of the failed
    // attempt is not kept in the tree.
    run([&] { authors::relist_authors(*s, member_space({})); });
    EXPECT_TRUE(sent().empty());

    // A last id that does not read is never sent back in a path: the
    // relisting ends there, its folders unlisted.
    const Id top = id_of(0x50);
    const std::string first = "/v1/nodes/" + b64::encode(top) + "/children?limit=500";
    answers[first] = Answer::of(
        200, json{{"nodes",
                   {json{{"id", b64::encode(id_of(0x52))}, {"kind", "folder"}, {"change", 1}},
                    json{{"id", "../../v1/session#"}, {"kind", "file"}, {"change", 1}}}},
                  {"more", true}}
                 .dump());
    run([&] { authors::relist_authors(*s, own_space(top)); });
    // A request for folder 0x52 would be logged even though no answer is set for it, so one entry
    // shows that neither the next page nor that folder was asked for.
    EXPECT_EQ(sent(), std::vector<std::string>{first});
}

}  // namespace spaces_authors_test_unit
