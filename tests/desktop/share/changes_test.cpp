/*
 * Checks how changes to a share's nodes travel to the server and what each answer does to the
 * local tree. Each test fills a small tree, scripts the server, calls one operation such as trash
 * or rename, then compares the request log and the tree. A change names the change number it was
 * based on, and the answer decides what follows: place the returned node, try again, restore a
 * trashed parent, sync, or just report the error. Handlers have to be installed after the tree is
 * filled and before the operation runs.
 */
#include "share/changes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/support/share_side.hpp"
#include "i18n/i18n.hpp"
#include "share/error.hpp"

namespace share_changes_test_unit {

namespace core = kovra_ridez_core;
namespace b64 = ridez_desktop::b64;
using core::Id;
using core::Key;
using ridez_desktop::api::ApiError;
using ridez_desktop::index::Index;
using ridez_desktop::share::MemberTree;
using ridez_desktop::share::ShareError;
using ridez_desktop::testing::Answer;
using ridez_desktop::testing::ShareSide;
using Json = nlohmann::json;

namespace {

Id id(std::uint32_t n) {
    return ShareSide::id(n);
}

// Root 1, folder 2 (change 3) below it, file 3 (change 4) in folder 2; the
// index's cursor is 6.
void fill(const ShareSide& side, MemberTree& tree) {
    // ASSERT macros compile only in functions that return void, which is why the helper fills a
    // tree passed in and doesn't return one.
    ASSERT_TRUE(tree.apply({side.folder(1, {}), side.folder(2, 1, 3), side.file(3, 2, 4)}));
    ASSERT_TRUE(tree.with_index([](Index& index) { index.cursor = 6; }));
}

// Reads through the node without a check, so it must be used for nodes that are in the tree.
std::uint64_t change_of(MemberTree& tree, std::uint32_t n) {
    return tree.node(id(n))->change;
}

std::string node_path(const ShareSide& side, std::uint32_t n) {
    return side.base_path() + "/nodes/" + b64::encode(id(n));
}

}  // namespace

// The refusal "parent_trashed" leads to a restore of the parent and then to the same create again,
// three requests in all.
TEST(ShareChanges, FolderInATrashedFolderRestoresItFirstThenSendsTheSameChange) {
    ShareSide side;
    MemberTree tree = side.memory_tree();
    fill(side, tree);
    int creates = 0;
    // The restored folder comes back at change 9, up from 3, which the tree must hold afterwards.
    auto restored = side.folder(2, 1, 9);
    side.server->on([&](const std::string& method, const std::string& path, const std::string&) {
        if (method == "POST" && path == side.base_path() + "/nodes")
            return ++creates == 1 ? Answer::of(409, R"({"error":"parent_trashed"})")
                                  : Answer::of(201, "{}");
        if (method == "POST" && path == node_path(side, 2) + "/restore")
            return Answer::of(200, ShareSide::answer(ShareSide::json_of(restored)));
        // A status that none of the scripted paths uses, so a request to a wrong path fails the
        // operation.
        return Answer::of(418, R"({"error":"unexpected_path"})");
    });
    auto made = ridez_desktop::share::create_folder(tree, side.link(), id(2), "Plans");
    ASSERT_TRUE(made) << made.error().kind().index();
    EXPECT_EQ(side.server->log(),
              (std::vector<std::string>{"POST " + side.base_path() + "/nodes",
                                        "POST " + node_path(side, 2) + "/restore",
                                        "POST " + side.base_path() + "/nodes"}));
    // The same change went again: the same new id both times.
    const auto bodies = side.server->bodies();
    // Bodies are in the order of the log: 0 and 2 are the two creates, and 1 is the restore
    // between them.
    EXPECT_EQ(bodies[0], bodies[2]);
    EXPECT_NE(bodies[0].find("\"" + b64::encode(*made) + "\""), std::string::npos);
    EXPECT_EQ(change_of(tree, 2), 9u);
    // A 2xx answer without a node places nothing.
    EXPECT_FALSE(tree.local(*made)->has_value());
}

// Each "changed" refusal has the change built anew from the tree and sent again, up to four
// requests. These refusals carry no node, so the tree stays at change 4 and all four bodies ask
// for 4.
TEST(ShareChanges, FourRebuiltRefusalsEndWithChangedAndNoFifthRequest) {
    ShareSide side;
    MemberTree tree = side.memory_tree();
    fill(side, tree);
    side.server->on([&](const std::string&, const std::string&, const std::string&) {
        return Answer::of(409, R"({"error":"changed"})");
    });
    auto trashed = ridez_desktop::share::trash(tree, side.link(), id(3));
    ASSERT_FALSE(trashed);
    EXPECT_EQ(trashed.error(), ApiError::http(409, "changed"));
    const auto log = side.server->log();
    EXPECT_EQ(log, std::vector<std::string>(4, "POST " + node_path(side, 3) + "/trash"));
    for (const auto& body : side.server->bodies()) EXPECT_EQ(body, R"({"ifChange":4})");
    EXPECT_FALSE(tree.node(id(3))->trashed);
}

// The refusal's node is already in the trash, which is what the change wanted, so trash reports
// success although the server said 409.
TEST(ShareChanges, SettledRefusalSucceedsSyncsAndNotesTheAuthor) {
    ShareSide side;
    MemberTree tree = side.memory_tree();
    fill(side, tree);
    const Id author = id(0xA0000002);
    // The server already holds the file in the trash, written by another member.
    auto held = side.file(3, 2, 7);
    held.trashed = true;
    Json record = ShareSide::json_of(held);
    record["author"] = b64::uuid(author);
    // The first answer carries the current node, and the second serves the sync that follows,
    // starting from the tree's cursor of 6.
    side.server->on([&](const std::string&, const std::string& path, const std::string&) {
        if (path == node_path(side, 3) + "/trash")
            return Answer::of(409, Json{{"error", "changed"}, {"node", record}}.dump());
        if (path == side.changes_path(6))
            return Answer::of(200, ShareSide::changes({record}, 7, false));
        return Answer::of(418, R"({"error":"unexpected_path"})");
    });
    ASSERT_TRUE(ridez_desktop::share::trash(tree, side.link(), id(3)));
    EXPECT_EQ(side.server->log().back(), "GET " + side.changes_path(6));
    EXPECT_TRUE(tree.node(id(3))->trashed);
    // The sync moves the cursor from 6 to 7 and the index takes the author from the record.
    EXPECT_EQ(*tree.with_index([](Index& index) { return index.cursor; }), 7u);
    EXPECT_EQ(*tree.with_index([](Index& index) { return index.author(id(3)); }), author);
}

// A 404 with the code "not_found" starts a sync, but rename still returns that 404 and not the 400
// the sync ran into.
TEST(ShareChanges, UnresolvedRefusalSyncsAndKeepsItsError) {
    ShareSide side;
    MemberTree tree = side.memory_tree();
    fill(side, tree);
    side.server->on([&](const std::string&, const std::string& path, const std::string&) {
        if (path == side.changes_path(6)) return Answer::of(400);
        return Answer::of(404, R"({"error":"not_found"})");
    });
    // Even a sync that fails leaves the change's own error.
    auto renamed = ridez_desktop::share::rename(tree, side.link(), id(3), "Notes");
    EXPECT_EQ(renamed.error(), ApiError::http(404, "not_found"));
    EXPECT_EQ(side.server->log().front(), "PATCH " + node_path(side, 3));
    EXPECT_NE(side.server->log()[1].find("/changes?after=6"), std::string::npos);
}

// These answers cause no retry by change number, no sync and no placing. A bare 404 or 409 is
// treated this way too: without its code it says nothing about the node. For a 401 the status wins
// over the "changed" in its body.
TEST(ShareChanges, AnswersThatAreReportedAsTheyCome) {
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        ApiError error;
        std::size_t requests = 1;  // a 401 is sent once more with a fresh assertion
    };
    ShareSide side;
    // A node at change 8, put into the viewer refusal to show that it isn't placed: the tree must
    // stay at 4.
    const std::string node = ShareSide::json_of(side.file(3, 2, 8)).dump();
    for (const Case& c : {
             Case{"a viewer's change", 403, R"({"error":"viewer","node":)" + node + "}",
                  ApiError::http(403, "viewer")},
             Case{"404 without a code", 404, "{}", ApiError::http(404, std::nullopt)},
             Case{"409 without a code", 409, "not json", ApiError::http(409, std::nullopt)},
             Case{"session over", 401, R"({"error":"changed"})", ApiError::session_gone(), 2},
             Case{"another refusal", 422, "{}", ApiError::http(422, std::nullopt)},
         }) {
        SCOPED_TRACE(c.name);
        // A new side for each case, so the request count starts at zero and the tree at its filled
        // state.
        ShareSide fresh;
        MemberTree tree = fresh.memory_tree();
        fill(fresh, tree);
        fresh.server->on([&](const std::string&, const std::string&, const std::string&) {
            return Answer::of(c.status, c.body);
        });
        auto renamed = ridez_desktop::share::rename(tree, fresh.link(), id(3), "Notes");
        ASSERT_FALSE(renamed);
        EXPECT_EQ(renamed.error(), c.error);
        // No sync, nothing placed.
        EXPECT_EQ(fresh.server->log().size(), c.requests);
        EXPECT_EQ(change_of(tree, 3), 4u);
    }
}

TEST(ShareChanges, ViewerRefusalReadsAsTheSharingText) {
    const ShareError error(ApiError::http(403, "viewer"));
    EXPECT_EQ(explain(error), std::string(ridez_desktop::i18n::t("share.viewer")));
}

// The server's node replaces the local one, so the folder goes from change 3 to 11 without a sync.
TEST(ShareChanges, SuccessPlacesTheServersNodeWhenItSendsOne) {
    ShareSide side;
    MemberTree tree = side.memory_tree();
    fill(side, tree);
    side.server->on([&](const std::string&, const std::string&, const std::string&) {
        return Answer::of(200, ShareSide::answer(ShareSide::json_of(side.folder(2, 1, 11))));
    });
    ASSERT_TRUE(ridez_desktop::share::rename(tree, side.link(), id(2), "Trips"));
    EXPECT_EQ(change_of(tree, 2), 11u);
    // The rename carries the folder's change number and fresh metadata.
    const auto body = Json::parse(side.server->bodies()[0]);
    EXPECT_EQ(body["ifChange"], 3);
    // A rename writes new metadata, so its version must differ from the one the folder had.
    EXPECT_NE(body["metaVersion"], b64::encode(side.folder(2, 1).meta_version));
}

TEST(ShareChanges, RestoreAsksForTheNodeByItsChangeNumber) {
    ShareSide side;
    MemberTree tree = side.memory_tree();
    fill(side, tree);
    // The top folder may be restored, though never trashed.
    side.server->on([&](const std::string&, const std::string&, const std::string&) {
        return Answer::of(200, "{}");
    });
    ASSERT_TRUE(ridez_desktop::share::restore(tree, side.link(), id(1)));
    EXPECT_EQ(side.server->log(),
              (std::vector<std::string>{"POST " + node_path(side, 1) + "/restore"}));
    // The empty object in the answer is enough for success; the 1 is the top folder's own change
    // number in the filled tree.
    EXPECT_EQ(side.server->bodies()[0], R"({"ifChange":1})");
}

// These are settled from the local tree alone. The missing node gives the same 404 "not_found" a
// server would send, although no request is made.
TEST(ShareChanges, ChangesRefusedBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::uint32_t node;
        bool zero_share;
        bool unconfirmed;  // the node's change number is 0
        ApiError error;
    };
    for (const Case& c : {
             Case{"the top folder", 1, false, false, ApiError::core(core::Error::Refused)},
             Case{"an unconfirmed node", 3, false, true, ApiError::core(core::Error::Refused)},
             Case{"a tree without a share id", 3, true, false, ApiError::core(core::Error::Format)},
             Case{"a node not in the tree", 9, false, false, ApiError::http(404, "not_found")},
         }) {
        SCOPED_TRACE(c.name);
        ShareSide side;
        // Has to come before memory_tree, which builds the tree for the side's share.
        if (c.zero_share) side.share = Id{};
        MemberTree tree = side.memory_tree();
        fill(side, tree);
        if (c.unconfirmed) {
            ASSERT_TRUE(tree.with_index([&](Index& index) {
                // Copies the node's row, sets its change to 0 and puts it back, leaving the rest
                // of the row as it was.
                auto row = ridez_desktop::index::NodeRow::from_local(*index.local(id(c.node)));
                row.change = 0;
                index.put(std::move(row));
            }));
        }
        // The server would accept anything, so a change that slipped through would show up both as
        // a success and in the log.
        side.server->on([&](const std::string&, const std::string&, const std::string&) {
            return Answer::of(200, "{}");
        });
        auto trashed = ridez_desktop::share::trash(tree, side.link(), id(c.node));
        ASSERT_FALSE(trashed);
        EXPECT_EQ(trashed.error(), c.error);
        EXPECT_TRUE(side.server->log().empty());
    }
}

}  // namespace share_changes_test_unit
