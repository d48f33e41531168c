// Downloads and version lists of a file in a shared folder: read under the
// share's path and checked through the share's members and cards.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/support/session_world.hpp"
#include "download/original.hpp"
#include "download/place.hpp"
#include "meta.hpp"
#include "share/tree.hpp"
#include "stream.hpp"
#include "tree.hpp"
#include "versions/history.hpp"

namespace shared_roads_test_unit {

namespace core = kovra_ridez_core;
using core::Id;
using core::Key;
using core::feed::RemoteNode;
using core::manifest::SigningIdentity;
using core::origin::AccountCard;
using core::share_chain::ShareState;
using nlohmann::json;
using ridez_desktop::api::ApiError;
using ridez_desktop::index::Index;
using ridez_desktop::share::MemberTree;
using ridez_desktop::testing::TreeWorld;
using ridez_desktop::upload::TransferError;
namespace b64 = ridez_desktop::b64;
namespace share = ridez_desktop::share;

namespace {

Id id(std::uint32_t n) {
    return TreeWorld::id(n);
}

// With all 32 bytes the same, one small number fixes the whole key, and signer can rebuild the
// same key pair wherever a test needs it.
Key key_of(std::uint8_t b) {
    Key k;
    for (std::size_t i = 0; i < 32; ++i) k[i] = b;
    return k;
}

// The pair depends on the seed alone, so what manifest_text signs with seed 1 matches the public
// key that owner_only puts in the share's state.
SigningIdentity signer(std::uint8_t seed) {
    return SigningIdentity::from_seed(key_of(seed));
}

// The owner signs with seed 1 and its device 0x21; the stranger with 4 and 0x24.
const Id share_id = id(0x5E000001);
const Id owner = id(0xF0000001);
const Id stranger = id(0xF0000004);
// This is also the key of node 1: node() takes it for the root and wraps the child's key under it.
const Key share_key = TreeWorld::key_of(id(0x5E0000FF));
const Id shared_file = id(4);
// Equals the current_version that node() gives node 4, 4 + 0x20000000, so this id is the file's
// current version in the tree. The older id appears in no node record.
const Id current = id(4 + 0x20000000);
const Id older = id(0x30000001);

// Node 1 is the share's root, node 4 a file in it.
RemoteNode node(std::uint32_t n, std::optional<std::uint32_t> parent, bool folder) {
    RemoteNode r;
    r.id = id(n);
    if (parent) r.parent = id(*parent);
    r.folder = folder;
    r.meta_version = id(n + 0x10000000);
    r.change = 1;
    r.changed_by.fill(0xCB);
    r.created_ms = 1'600'000'000'000 + n;
    if (!folder) r.current_version = id(n + 0x20000000);
    // The root's key is the share key itself, while another node has a key worked out from its id.
    const Key key = n == 1 ? share_key : TreeWorld::key_of(r.id);
    // The child's key is wrapped under share_key with the parent's id bound in. That fits a parent
    // that is the root; a node one level deeper would need its own parent's key here.
    if (parent) {
        auto wrapped = core::tree::wrap_node_key(share_key, key, owner, r.id, *r.parent);
        r.wrapped_key.assign(wrapped->begin(), wrapped->end());
    }
    // The seal takes the node's id and meta_version, so both have to be set before this step.
    r.metadata = *core::meta::seal(key, r.id, r.meta_version, TreeWorld::metadata(n, folder));
    return r;
}

// The state names one account, the owner, with the public key of seed 1. The stranger has no entry
// in account_keys, so a manifest signed by that account finds no key here.
ShareState owner_only() {
    ShareState s;
    s.share = share_id;
    s.owner = owner;
    s.owner_key = signer(1).public_key();
    s.key_version = 1;
    s.account_keys[owner] = s.owner_key;
    return s;
}

// The device id 0x21 and its key are the ones manifest_text uses for seed 1 (0x20 + 1). The name
// and the device's label are what the version list is expected to show.
AccountCard owner_card() {
    core::member_card::MemberCard c{"Ann", {}};
    c.devices.push_back({id(0x21), signer(0x21).public_key(), "laptop"});
    return AccountCard{owner, std::move(c)};
}

// Builds a manifest signed twice, by the account's key and by its device's key, and gives it as
// base64 text. The device follows from the seed: 1 gives device 0x21, 4 gives 0x24. The node and
// version can be chosen apart from the signer, so a test can get a manifest with genuine
// signatures that belongs somewhere else.
std::string manifest_text(const Id& author, std::uint8_t seed, const Id& version,
                          const Id& of_node = shared_file) {
    core::manifest::Manifest m;
    m.account_id = author;
    m.node_id = of_node;
    m.version_id = version;
    core::stream::Header h;
    // The header carries the version id as well, so it agrees with version_id whichever version is
    // asked for.
    h.id = version;
    h.nonce_prefix.fill(0x5a);
    m.header = h.bytes();
    m.size = 10;
    m.parts = 1;
    m.mac.fill(0x77);
    m.device_id = id(0x20 + seed);
    m.created_ms = 5;
    return b64::encode(m.sign(signer(seed), signer(0x20 + seed)).value());
}

class SharedRoads : public ridez_desktop::testing::SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        start();
        // The root comes first, then its child, whose wrapped key needs the root's key to open.
        ASSERT_TRUE(tree.apply({node(1, std::nullopt, true), node(4, 1, false)}));
        // The membership is held already: checks that pass ask nothing.
        share::MembershipSteps held;
        held.chain = [] { return share::ShareResult<ShareState>(owner_only()); };
        held.cards = [](const ShareState&, const Key&) {
            return share::ShareResult<std::vector<AccountCard>>(std::vector{owner_card()});
        };
        ASSERT_TRUE(tree.state(held));
        // The handler reads listing and record when a request arrives, so a test sets them before
        // it calls run. The path is noted before an answer is chosen, so refused paths are counted
        // too.
        transport->on_ridez([this](const ridez_desktop::net::HttpRequest& r) {
            paths.push_back(r.url.substr(r.url.find("/v1/")));
            const std::string versions = "/v1/shares/" + b64::encode(share_id) + "/nodes/" +
                                         b64::encode(shared_file) + "/versions";
            if (paths.back() == versions)
                return ridez_desktop::testing::Answer::of(200, listing.dump());
            // The added slash tells a single version's path from the list path, which was matched
            // whole above.
            if (paths.back().starts_with(versions + "/"))
                return ridez_desktop::testing::Answer::of(200, record.dump());
            return ridez_desktop::testing::Answer::of(404, R"({"error":"not_found"})");
        });
    }

    MemberTree tree{share_id, owner, id(1), share_key, Index::memory(share_id, Key{})};
    // Paths of the Ridez requests in order of arrival, cut so that they start at /v1/.
    std::vector<std::string> paths;
    json listing;
    json record;
};

}  // namespace

// Node 1 is in the tree as a folder and node 9 is not there at all. Both give a 404 with a
// different code, and the empty path list shows that the tree alone decided.
TEST_F(SharedRoads, DownloadsRefuseFoldersAndStrangersBeforeAnyRequest) {
    const std::filesystem::path into = data / "into";
    auto folder = run([&] {
        return ridez_desktop::download::download_shared(*s, tree, id(1), std::nullopt, into,
                                                        nullptr);
    });
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), TransferError(ApiError::http(404, "not_a_file")));
    auto missing = run([&] {
        return ridez_desktop::download::download_shared(*s, tree, id(9), std::nullopt, into,
                                                        nullptr);
    });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), TransferError(ApiError::http(404, "not_found")));
    EXPECT_TRUE(paths.empty());
}

TEST_F(SharedRoads, AGenuineManifestOfAnotherVersionIsAnIntegrityFailure) {
    // The owner's signatures are good and the node is right, but the manifest names the older
    // version while the current one is asked for. Only that mismatch can lead to the integrity
    // error.
    record = {{"manifest", manifest_text(owner, 1, older)},
              {"urls", {{"original", "http://127.0.0.1:9/blob"}}},
              {"contentKey", "a2V5"}};
    auto got = run(
        [&] { return ridez_desktop::download::original_version(*s, &tree, shared_file, current); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), TransferError::integrity());
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], "/v1/shares/" + b64::encode(share_id) + "/nodes/" +
                            b64::encode(shared_file) + "/versions/" + b64::encode(current));
}

TEST_F(SharedRoads, VersionListNamesTheMemberAndKeepsUnverifiedRows) {
    // The first row is good. The second is signed by an account outside the share, the third by
    // the owner but for node 5 instead of 4. The last two have the same id and still count as
    // separate rows.
    listing = {
        {"versions",
         {{{"id", b64::encode(current)}, {"manifest", manifest_text(owner, 1, current)}},
          {{"id", b64::encode(older)}, {"manifest", manifest_text(stranger, 4, older)}},
          {{"id", b64::encode(older)}, {"manifest", manifest_text(owner, 1, older, id(5))}}}}};
    auto rows = run([&] { return ridez_desktop::versions::list_shared(tree, *s, shared_file); });
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    const auto& made = (*rows)[0];
    EXPECT_TRUE(made.verified);
    EXPECT_TRUE(made.current);
    EXPECT_EQ(made.person, "Ann");
    EXPECT_FALSE(made.person_checked);  // the contact book does not name her
    EXPECT_EQ(made.device_kind, "laptop");
    EXPECT_FALSE(made.this_device);
    // A signer outside the share, and a manifest of another node, stay listed
    // without facts.
    for (std::size_t i : {1u, 2u}) {
        // The manifests do state a size of 10, but it is not passed on from a row that fails its
        // check.
        EXPECT_FALSE((*rows)[i].verified) << i;
        EXPECT_EQ((*rows)[i].person, std::nullopt) << i;
        EXPECT_EQ((*rows)[i].size, std::nullopt) << i;
    }
    EXPECT_EQ(paths[0], "/v1/shares/" + b64::encode(share_id) + "/nodes/" +
                            b64::encode(shared_file) + "/versions");
}

}  // namespace shared_roads_test_unit
