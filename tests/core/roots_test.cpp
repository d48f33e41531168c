/*
 * Tests how the well-known top-level folders are recognised and how one is picked when several
 * nodes claim the same name. Candidates are grouped by root and the smallest id wins, so the
 * result does not depend on the order of arrival. choose works on nodes whose metadata is already
 * readable, whereas choose_remote must first unwrap keys and open sealed metadata, so its tests
 * build properly sealed nodes and then damage copies of them. The error kinds show which stage
 * stopped a node.
 */
#include <gtest/gtest.h>

#include <functional>

#include "feed/nodes.hpp"
#include "keys.hpp"
#include "meta.hpp"
#include "roots.hpp"
#include "tree.hpp"

namespace roots_test_unit {

using namespace kovra_ridez_core;
using roots::Choice;
using roots::Root;

namespace {

// Ids made with the same fill are ordered by their first byte, so id_from(1) is smaller than
// id_from(2). The nonzero fill keeps them clear of the zero id, which is refused.
Id id_from(std::uint8_t first, std::uint8_t fill = 0x50) {
    Id id{};
    id.fill(fill);
    id[0] = first;
    return id;
}

meta::Metadata folder(std::string name, std::string type = "inode/directory") {
    meta::Metadata m;
    m.name = std::move(name);
    m.media_type = std::move(type);
    m.modified_ms = 1'700'000'000'000;
    return m;
}

feed::LocalNode local(Id id, meta::Metadata m, bool is_folder = true,
                      std::optional<Id> parent = std::nullopt) {
    feed::LocalNode n;
    n.id = id;
    n.parent = parent;
    n.folder = is_folder;
    n.metadata = std::move(m);
    n.change = 1;
    return n;
}

const Id account = id_from(0xaa, 0xaa);

// Makes nodes as a server would return them, sealed under a random account key. Every instance has
// its own key, so a node from another instance cannot be opened with this one's.
struct Server {
    Key account_key = *keys::random_key();

    feed::RemoteNode node(Id id, const meta::Metadata& m, bool is_folder = true) const {
        feed::RemoteNode n;
        n.id = id;
        n.folder = is_folder;
        const Key node_key = *keys::random_key();
        auto wrapped = tree::wrap_node_key(account_key, node_key, account, id, zero_id);
        n.wrapped_key.assign(wrapped->begin(), wrapped->end());
        // Takes its fill from the node's id, so nodes with different first bytes get different
        // versions. The metadata is sealed with this value, so it has to be set before the call
        // below.
        n.meta_version = id_from(0x77, id[0]);
        n.metadata = *meta::seal(node_key, id, n.meta_version, m);
        // Files need a current version and folders must have none; either mismatch is refused as
        // Format.
        if (!is_folder) n.current_version = id_from(0x88);
        n.change = 3;
        return n;
    }
};

}  // namespace

TEST(Roots, NamedAndMetadata) {
    // metadata and named must be inverses for each root, since a folder created from the first is
    // later found by the second.
    for (Root r : {Root::Ridez, Root::Photos, Root::FamilyPhotos, Root::FamilyRidez, Root::Spaces,
                   Root::Albums}) {
        const auto m = r.metadata(42);
        EXPECT_EQ(m.name, r.folder_name());
        EXPECT_EQ(m.media_type, "inode/directory");
        EXPECT_EQ(m.modified_ms, 42);
        EXPECT_TRUE(m.validate());
        EXPECT_EQ(Root::named(m), r);
    }
    EXPECT_EQ(Root(Root::FamilyPhotos).metadata(0).name, "FamilyPhotos");
    // The match is exact: case, a trailing space and a partial name each prevent it.
    for (const char* name : {"ridez", "Ridez ", "RIDEZ", "Photo"})
        EXPECT_FALSE(Root::named(folder(name))) << name;
    EXPECT_FALSE(Root::named(folder("Photos", "text/plain")));
}

TEST(Roots, SmallestIdWins) {
    std::vector<roots::Candidate> candidates{
        {id_from(3), Root::Ridez}, {id_from(1), Root::Ridez}, {id_from(2), Root::Ridez}};
    const Choice c = Choice::from_candidates(candidates);
    EXPECT_EQ(c[Root::Ridez].chosen, id_from(1));
    // The losing ids are kept in ascending order, not in the order 3, 2 in which they were given.
    EXPECT_EQ(c[Root::Ridez].others, (std::vector<Id>{id_from(2), id_from(3)}));
    EXPECT_FALSE(c[Root::Photos].chosen);
}

TEST(Roots, Missing) {
    Choice none;
    // Ridez and Photos are the two roots reported as missing, in this order; Albums, Spaces and
    // the family roots may be absent without being listed.
    EXPECT_EQ(none.missing(), (std::vector<Root>{Root::Ridez, Root::Photos}));
    const Choice photos = Choice::from_candidates({{id_from(1), Root::Photos}});
    EXPECT_EQ(photos.missing(), std::vector<Root>{Root::Ridez});
    const Choice both =
        Choice::from_candidates({{id_from(1), Root::Photos}, {id_from(2), Root::Ridez}});
    EXPECT_TRUE(both.missing().empty());
}

TEST(Roots, ChooseAmongOpenedNodes) {
    // Ids 3 and 4 are smaller than 5 but do not qualify, so filtering has to come before the
    // smallest id is picked.
    const std::vector<feed::LocalNode> nodes{
        local(id_from(5), folder("Photos")),
        local(id_from(4), folder("Photos"), false),               // a file
        local(id_from(3), folder("Photos"), true, id_from(9)),    // not at the top
        local(id_from(2), folder("ridez")),                       // wrong case
        local(id_from(6), folder("Albums", "text/plain"), true),  // not a folder type
        local(id_from(7), folder("Spaces")),
    };
    auto c = roots::choose(nodes);
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)[Root::Photos].chosen, id_from(5));
    EXPECT_TRUE((*c)[Root::Photos].others.empty());
    EXPECT_EQ((*c)[Root::Spaces].chosen, id_from(7));
    EXPECT_FALSE((*c)[Root::Ridez].chosen);
    EXPECT_FALSE((*c)[Root::Albums].chosen);

    auto twice = nodes;
    // Id checks cover nodes that could not become a root: this duplicate has an unrelated name,
    // and the zero id below also sits under a parent.
    twice.push_back(local(id_from(5), folder("Other")));
    EXPECT_EQ(roots::choose(twice).error(), Error::Format);
    auto zero = nodes;
    zero.push_back(local(Id{}, folder("Other"), true, id_from(1)));
    EXPECT_EQ(roots::choose(zero).error(), Error::Format);
    EXPECT_EQ(roots::choose({}), Choice{});
}

TEST(Roots, ChooseAmongServerNodes) {
    const Server server;
    // The cases below refer to positions: 0 and 1 are the Ridez folders, 2 is a file, 3 is the
    // child added next.
    std::vector<feed::RemoteNode> nodes{
        server.node(id_from(2), folder("Ridez")),
        server.node(id_from(1), folder("Ridez")),
        server.node(id_from(3), folder("Photos", "image/jpeg"), false),
    };
    // A node with a parent is never opened: its sealed fields are junk.
    feed::RemoteNode child;
    child.id = id_from(4);
    child.parent = id_from(1);
    nodes.push_back(child);

    auto c = roots::choose_remote(account, server.account_key, nodes);
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)[Root::Ridez].chosen, id_from(1));
    EXPECT_EQ((*c)[Root::Ridez].others, std::vector<Id>{id_from(2)});
    EXPECT_EQ(c->missing(), std::vector<Root>{Root::Photos});

    // Malformed top-level nodes fail before anything is opened.
    auto with = [&](auto change) {
        auto copy = nodes;
        change(copy);
        return roots::choose_remote(account, server.account_key, copy);
    };
    auto broken_key = [](std::vector<feed::RemoteNode>& n) { n[0].wrapped_key[5] ^= 1; };
    EXPECT_EQ(with(broken_key).error(), Error::Verify);
    struct Case {
        const char* what;
        std::function<void(std::vector<feed::RemoteNode>&)> change;
        Error error;
    };
    // "folder with a version" also damages the key: opening first would give Verify, so Format
    // proves that the shape is checked earlier. The child's id is checked although the child is
    // not opened. Refused means that the node opened correctly but its media type contradicts its
    // folder flag.
    const std::vector<Case> cases{
        {"folder with a version",
         [&](auto& n) {
             n[0].current_version = id_from(8);
             n[0].wrapped_key[5] ^= 1;
         },
         Error::Format},
        {"file without a version", [](auto& n) { n[2].current_version.reset(); }, Error::Format},
        {"zero version", [](auto& n) { n[2].current_version = Id{}; }, Error::Format},
        {"short key", [](auto& n) { n[1].wrapped_key.pop_back(); }, Error::Format},
        {"zero meta version", [](auto& n) { n[1].meta_version = Id{}; }, Error::Format},
        {"no change", [](auto& n) { n[1].change = 0; }, Error::Format},
        {"repeated id", [](auto& n) { n[3].id = n[0].id; }, Error::Format},
        {"zero child id", [](auto& n) { n[3].id = Id{}; }, Error::Format},
        {"folder of type text/plain",
         [&](auto& n) { n[0] = server.node(id_from(2), folder("Ridez", "text/plain")); },
         Error::Refused},
        {"file of folder type",
         [&](auto& n) {
             n[0].folder = false;
             n[0].current_version = id_from(8);
         },
         Error::Refused},
        {"wrong account key", [&](auto& n) { n[0] = Server{}.node(id_from(2), folder("Ridez")); },
         Error::Verify},
    };
    for (const auto& c2 : cases) {
        auto r = with(c2.change);
        ASSERT_FALSE(r) << c2.what;
        EXPECT_EQ(r.error(), c2.error) << c2.what;
    }

    // The same node opened is simply skipped by `choose`.
    const std::vector<feed::LocalNode> opened{local(id_from(2), folder("Ridez", "text/plain"))};
    EXPECT_EQ(roots::choose(opened), Choice{});
}

}  // namespace roots_test_unit
