// Sharing end to end between two computers, each its own account, driven
// only by the client's own code: the owner shares, the member checks,
// accepts, syncs, downloads, uploads and changes folders, the owner's feed
// and history follow; viewers, removals, blocks and reports.
#include <fstream>
#include <iterator>

#include "download/place.hpp"
#include "i18n/i18n.hpp"
#include "integration/event_stream.hpp"
#include "integration/share_fixture.hpp"
#include "share/answer.hpp"
#include "share/inbox.hpp"
#include "share/overview.hpp"
#include "share/reactions.hpp"
#include "share_chain.hpp"
#include "tree.hpp"
#include "versions/history.hpp"

namespace integration::share_stack_unit {
namespace {

namespace sh = ridez_desktop::share;
namespace sc = core::share_chain;
using sh::Role;

// A file that can't be opened gives empty bytes and no error, so a failed download shows up when
// the result is compared with content that isn't empty.
core::Bytes read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return core::Bytes(std::istreambuf_iterator<char>(in), {});
}

// A failed index read counts as 0 nodes here, the same as an empty copy, so compare the result
// with a number above zero where that difference matters.
std::size_t node_count(sh::MemberTree& tree) {
    return tree.with_index([](index::Index& index) { return index.nodes().size(); }).value_or(0);
}

// Folds two cases into nullopt: the lookup failed, or the copy has no such node. The tests that
// use it ask just whether the node is there and what it holds.
std::optional<core::feed::LocalNode> member_node(sh::MemberTree& tree, const core::Id& id) {
    auto found = tree.local(id);
    return found ? *found : std::nullopt;
}

}  // namespace

// Runs one share through its whole life in a fixed order. Later steps rest on earlier ones: the
// upload and the folder changes need the synced copy, the owner's checks need those changes, and
// the restart needs a cursor that a sync has moved.
TEST_F(TwoComputers, AnEditorWorksInTheSharedFolderAndTheOwnerSeesItVerified) {
    const auto plans = folder(alice(), "Plans");
    const auto bytes = content(300'000, 7);
    const auto notes = upload(alice(), plans, "notes.bin", bytes);
    auto share = share_with_bob(plans, Role::Editor);
    ASSERT_TRUE(share) << sh::explain(share.error());

    auto invite = accept(*share);
    ASSERT_TRUE(invite) << sh::explain(invite.error());
    EXPECT_FALSE(invite->problem);
    EXPECT_EQ(invite->item, "Plans");
    EXPECT_TRUE(invite->folder);
    EXPECT_EQ(invite->role, "editor");
    EXPECT_TRUE(invite->owner_name);
    const auto taken = bob().shares().share(*share).value();
    EXPECT_TRUE(taken.root_key);
    EXPECT_EQ(taken.owner, alice().id());
    EXPECT_EQ(taken.root, plans);
    EXPECT_EQ(taken.role, "editor");
    EXPECT_EQ(taken.view, "accepted");
    // Accepting writes the member's first card, so the count stands at 1. The last test shows it
    // go up by one when bob gains a device.
    EXPECT_EQ(taken.my_card, 1u);

    auto mine = tree(*share);
    ASSERT_TRUE(mine);
    auto synced = sh::sync(*mine, link(*mine));
    ASSERT_TRUE(synced) << sh::explain(synced.error());
    const auto seen = member_node(*mine, notes);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->metadata.name, "notes.bin");
    EXPECT_EQ(seen->parent, plans);

    TempDir into;
    auto got =
        download::download_shared(*bob().session, *mine, notes, std::nullopt, into.path, nullptr);
    ASSERT_TRUE(got) << upload::explain(got.error());
    // The bytes are compared in full, which shows that a member can get from the share to the
    // file's plain content as the owner uploaded it.
    EXPECT_EQ(read_all(*got), bytes);

    upload::Options options;
    // The upload still runs on bob's own session. Setting the tree is what sends it through the
    // share, with plans, a folder of alice's, as the parent.
    options.tree = mine;
    const auto draft = content(70'000, 8);
    auto drafted =
        upload::upload_new(bob().session, file("draft.bin", draft), plans, nullptr, options);
    ASSERT_TRUE(drafted) << upload::explain(drafted.error());
    // No sync runs between the upload and this lookup, so the upload itself must have put the new
    // node into the member's copy.
    EXPECT_TRUE(member_node(*mine, *drafted));

    const auto to = link(*mine);
    auto made = sh::create_folder(*mine, to, plans, "Drafts");
    ASSERT_TRUE(made) << api::explain(made.error());
    ASSERT_TRUE(sh::rename(*mine, to, *made, "Final Drafts"));
    ASSERT_TRUE(sh::trash(*mine, to, *made));
    // Read straight after the change, again without a sync: trash marks the node in the copy and
    // leaves it there, so that restore can find it by the same id.
    EXPECT_TRUE(member_node(*mine, *made)->trashed);
    ASSERT_TRUE(sh::restore(*mine, to, *made));

    // The owner's feed brings each change of the member's.
    ASSERT_TRUE(alice().session->sync());
    // Session lookups read what alice's computer already holds, which is why her sync has to come
    // first. The drafted file and the new folder were both made on bob's side.
    auto theirs = alice().session->local(*drafted);
    ASSERT_TRUE(theirs) << api::explain(theirs.error());
    EXPECT_EQ(theirs->metadata.name, "draft.bin");
    EXPECT_EQ(theirs->parent, plans);
    auto drafts = alice().session->local(*made);
    ASSERT_TRUE(drafts) << api::explain(drafts.error());
    // The net effect of four changes is checked: created as "Drafts", renamed, trashed, restored.
    // A feed that dropped or reordered one could leave the old name or the trashed flag.
    EXPECT_EQ(drafts->metadata.name, "Final Drafts");
    EXPECT_FALSE(drafts->trashed);

    // The owner's history of the member's file: verified through the share,
    // naming the member.
    auto rows = versions::list(*alice().session, *drafted);
    ASSERT_TRUE(rows) << api::explain(rows.error());
    // The file was uploaded once and never replaced, so its history has a single row, and index 0
    // below is that upload.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_TRUE((*rows)[0].verified);
    EXPECT_EQ((*rows)[0].person, "bob");
    // The row is bob's, made on his computer, so alice's client must not claim it for the device
    // it runs on.
    EXPECT_FALSE((*rows)[0].this_device);

    // Started again, bob's computer has its sharing state and the folder's
    // copy from its own disk, without asking the server.
    const auto cursor = mine->with_index([](index::Index& index) { return index.cursor; });
    mine.reset();
    world->restart(bob());
    ASSERT_TRUE(bob().session);
    (void)world->read_log();
    EXPECT_TRUE(bob().shares().share(*share)->root_key);
    auto again = tree(*share);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->with_index([](index::Index& index) { return index.cursor; }), cursor);
    EXPECT_TRUE(member_node(*again, *drafted));
    EXPECT_EQ(member_node(*again, *made)->metadata.name, "Final Drafts");
    // The log was emptied after the restart, so requests made while starting don't count. What
    // must send nothing is the reading of the kept share, the reopening of its tree and the node
    // lookups.
    EXPECT_EQ(world->read_log(), std::vector<Seen>{});
    // A sync goes on from the cursor: the share is not listed again.
    ASSERT_TRUE(sh::sync(*again, link(*again)));
    // Two checks are needed: the lack of a "/root" request would also hold for a sync that sent
    // nothing, so a "/changes" request must be seen too.
    const auto log = world->read_log();
    EXPECT_EQ(matching(log, "/root"), std::vector<Seen>{});
    EXPECT_FALSE(matching(log, "/changes").empty());

    // A second copy, synced from nothing, sees the same folder.
    const auto kept = bob().shares().share(*share).value();
    // Built by hand from the kept root key, with an index in memory, so nothing from the copy on
    // disk can leak into it and its sync has no cursor to go on from.
    sh::MemberTree fresh(*share, alice().id(), plans, *kept.root_key,
                         index::Index::memory(*share, core::Key{}));
    ASSERT_TRUE(sh::sync(fresh, link(fresh)));
    // Whole nodes are compared, so a copy built up change by change and one filled in a single
    // pass must agree on more than the name.
    EXPECT_EQ(member_node(fresh, *made), member_node(*again, *made));
    EXPECT_TRUE(member_node(fresh, notes));
}

// A file is shared by itself: the member sees it as a file, syncs the one
// node and brings it down verified. A file in the trash is refused in words.
TEST_F(TwoComputers, AFileSharedByItselfReachesTheMember) {
    // The file sits in a folder that isn't shared, which lets the test tell the shared file from
    // its surroundings.
    const auto papers = folder(alice(), "Papers");
    const auto bytes = content(120'000, 21);
    const auto lease = upload(alice(), papers, "lease.bin", bytes);
    auto share = share_with_bob(lease, Role::Viewer);
    ASSERT_TRUE(share) << sh::explain(share.error());

    auto invite = accept(*share);
    ASSERT_TRUE(invite) << sh::explain(invite.error());
    EXPECT_FALSE(invite->problem);
    EXPECT_EQ(invite->item, "lease.bin");
    EXPECT_FALSE(invite->folder);

    auto mine = tree(*share);
    ASSERT_TRUE(mine);
    auto synced = sh::sync(*mine, link(*mine));
    ASSERT_TRUE(synced) << sh::explain(synced.error());
    // One node means the file alone: its parent "Papers" is not part of the share and must not
    // turn up in the member's copy.
    EXPECT_EQ(node_count(*mine), 1u);
    TempDir into;
    auto got =
        download::download_shared(*bob().session, *mine, lease, std::nullopt, into.path, nullptr);
    ASSERT_TRUE(got) << upload::explain(got.error());
    EXPECT_EQ(read_all(*got), bytes);

    const auto old = upload(alice(), papers, "old.bin", content(2000, 22));
    // The trashing has to come before the attempt to share, since the refusal depends on the state
    // of the item at that moment. The expected words come from the i18n table, so rewording them
    // there doesn't break the test.
    ASSERT_TRUE(alice().session->move_to_trash(old));
    auto trashed = share_with_bob(old, Role::Viewer);
    ASSERT_FALSE(trashed);
    EXPECT_EQ(sh::explain(trashed.error()), i18n::t("share.root_trashed"));
}

// An editor restores an older version of a file in the shared folder; the
// owner's history shows the restored version as the member's.
// A member's upload into the shared folder whose completion went through
// with its answer lost: sent again, the completion hears "not_open"; the
// node is found among its versions, and the folder holds one copy.
TEST_F(TwoComputers, AMembersUploadWhoseCompletionAnswerIsLostLeavesOneCopy) {
    const auto plans = folder(alice(), "Plans");
    auto share = share_with_bob(plans, Role::Editor);
    ASSERT_TRUE(share) << sh::explain(share.error());
    auto invite = accept(*share);
    ASSERT_TRUE(invite) << sh::explain(invite.error());
    auto mine = tree(*share);
    ASSERT_TRUE(mine);
    auto synced = sh::sync(*mine, link(*mine));
    ASSERT_TRUE(synced) << sh::explain(synced.error());

    // The fault is set just before the upload, so that it meets this upload's completion. It
    // matches on the end of the path because the part before "/complete" isn't known yet. The 204
    // answers the switch itself.
    ASSERT_EQ(
        world->test_switch(
            "/test/faults",
            json{{"path", "/complete"}, {"pathEnds", true}, {"method", "POST"}, {"lost", true}}),
        204);
    upload::Options options;
    options.tree = mine;
    auto sent = upload::upload_new(bob().session, file("lost.bin", content(5'000, 9)), plans,
                                   nullptr, options);
    ASSERT_TRUE(sent) << upload::explain(sent.error());

    ASSERT_TRUE(alice().session->sync());
    // Gathers ids by name on the owner's side. If the resend had made a second node, it would
    // carry the same name under another id and the list would hold two.
    std::vector<core::Id> named;
    (void)alice().session->with_index([&](index::Index& index) {
        for (const auto& c : index.children(plans))
            if (!c.trashed && c.metadata.name == "lost.bin") named.push_back(c.id);
    });
    ASSERT_EQ(named.size(), 1u);
    // The id that the upload returned must be the one in the folder, so a caller that keeps it can
    // go on to use the file.
    EXPECT_EQ(named[0], *sent);
}

// Three parts on one folder, in an order that matters: a refused creation that must leave nothing
// behind, a creation whose answer is lost, then a role change on that share whose answer is lost.
TEST_F(TwoComputers, ASharesCreationAndLinkWhoseAnswersAreLostLandOnce) {
    const auto plans = folder(alice(), "Answer lost");
    // Compares the full path, so a POST to a share's "/links" is not counted as a POST to
    // "/v1/shares".
    const auto count = [](const std::vector<Seen>& log, std::string_view path) {
        return std::count_if(log.begin(), log.end(),
                             [&](const Seen& s) { return s.method == "POST" && s.path == path; });
    };
    // A 404 to a creation says the item is gone; no share was there to be removed from.
    ASSERT_EQ(world->test_switch("/test/faults", json{{"path", "/v1/shares"},
                                                      {"method", "POST"},
                                                      {"status", 404},
                                                      {"error", "not_found"}}),
              204);
    auto gone = share_with_bob(plans, Role::Editor);
    ASSERT_FALSE(gone);
    EXPECT_EQ(sh::explain(gone.error()), i18n::t("api.not_found"));

    // The creation is made, its answer never comes, and the resend hears "exists".
    ASSERT_EQ(world->test_switch("/test/faults",
                                 json{{"path", "/v1/shares"}, {"method", "POST"}, {"lost", true}}),
              204);
    auto share = share_with_bob(plans, Role::Editor);
    ASSERT_TRUE(share) << sh::explain(share.error());
    EXPECT_GE(count(world->read_log(), "/v1/shares"), 2);
    ASSERT_TRUE(sh::refresh(alice().api(), alice().shares()));
    const auto all = alice().shares().kept().shares;
    // Counted by root and not by id: a second share made by the resend would have its own id but
    // point to the same folder.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [&](const sh::KeptShare& s) { return s.root == plans; }),
              1);
    const auto kept = alice().shares().share(*share);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->root, plans);
    EXPECT_EQ(kept->role, "owner");
    EXPECT_EQ(kept->my_card, 1u);
    ASSERT_TRUE(kept->checkpoint);
    // The head stands at 1 once the share is made with bob in it. The role change below takes it
    // to 2, and a change that landed twice would take it to 3.
    EXPECT_EQ(kept->checkpoint->seq, 1u);
    auto invite = accept(*share);
    ASSERT_TRUE(invite) << sh::explain(invite.error());
    EXPECT_FALSE(invite->problem);

    // A role change lands, and its resend hears that the chain moved on: by this link.
    const std::string links = "/v1/shares/" + core::prim::base64url(*share) + "/links";
    ASSERT_EQ(world->test_switch("/test/faults",
                                 json{{"path", links}, {"method", "POST"}, {"lost", true}}),
              204);
    // owner_link hands the callback the chain's state and signs in the event it returns, or stops
    // with its error. The callback decides from the state it is given, not from what the test
    // remembers.
    auto changed = sh::owner_link(
        *alice().session, *share,
        [&](const sh::ShareState& state, const sh::AccountKeys&) -> sh::ShareResult<sh::OwnerEvent> {
            // Run against a chain that already has the change, this gives AlreadyMember in place
            // of a second SetRole. The test still expects success, so the client must recognise
            // its own landed link and not pass that error on.
            if (const auto held = state.member(bob().id()); held && held->role == Role::Viewer)
                return std::unexpected(sh::ShareError::AlreadyMember{});
            return sh::OwnerEvent{sc::SetRole{bob().id(), Role::Viewer}, std::nullopt};
        });
    ASSERT_TRUE(changed) << sh::explain(changed.error());
    // The log was last read after the creation, so these are the POSTs for the role change: the
    // one whose answer was lost and at least one resend.
    EXPECT_GE(count(world->read_log(), links), 2);
    auto state = sh::chain(alice().api(), alice().shares(), *share);
    ASSERT_TRUE(state) << sh::explain(state.error());
    // Read afresh through alice's client, the chain has moved by exactly one link, from 1 to 2,
    // however many times the request was sent.
    EXPECT_EQ(state->head.seq, 2u);
    const auto bobs = state->member(bob().id());
    ASSERT_TRUE(bobs);
    EXPECT_EQ(bobs->role, Role::Viewer);
}

// Here an error answer to the resend has to be taken as success, because losing access to the
// share is just what a completed leave looks like from the member's side.
TEST_F(TwoComputers, AMembersLeaveWhoseAnswerIsLostIsDone) {
    const auto plans = folder(alice(), "Left with the answer lost");
    auto share = share_with_bob(plans, Role::Viewer);
    ASSERT_TRUE(share) << sh::explain(share.error());
    auto invite = accept(*share);
    ASSERT_TRUE(invite) << sh::explain(invite.error());
    // Bob's removal lands, its answer never comes, and the resend hears that
    // the share is no longer his to reach: what he asked.
    const std::string links = "/v1/shares/" + core::prim::base64url(*share) + "/links";
    ASSERT_EQ(world->test_switch("/test/faults",
                                 json{{"path", links}, {"method", "POST"}, {"lost", true}}),
              204);
    (void)world->read_log();
    auto left = sh::leave(*bob().session, *share);
    ASSERT_TRUE(left) << sh::explain(left.error());
    const auto log = world->read_log();
    // Without this count the test could pass on a leave that was never sent twice, and the
    // handling of the resend's answer would go untested.
    EXPECT_GE(std::count_if(log.begin(), log.end(),
                            [&](const Seen& s) { return s.method == "POST" && s.path == links; }),
              2);
    // After his own leave bob keeps no entry at all. A member removed by the owner does keep one,
    // marked as ended, as a later test checks.
    EXPECT_FALSE(bob().shares().share(*share));
    // The chain is read as alice, since bob can no longer reach the share. It shows that the
    // removal is on the server and not just in bob's local state.
    auto state = sh::chain(alice().api(), alice().shares(), *share);
    ASSERT_TRUE(state) << sh::explain(state.error());
    EXPECT_FALSE(state->member(bob().id()));
}

TEST_F(TwoComputers, AReportWhoseAnswerIsLostIsFiledOnce) {
    const auto plans = folder(alice(), "Reported with the answer lost");
    auto share = share_with_bob(plans, Role::Viewer);
    ASSERT_TRUE(share) << sh::explain(share.error());
    // Bob lists the share but doesn't accept it: an invitation can be reported as it stands.
    ASSERT_TRUE(sh::refresh(bob().api(), bob().shares()));
    // Asks the test server itself, not the client, how many reports it holds for this share. The
    // body is read up to 1 << 20 bytes, and other shares' reports are left out by id.
    const auto filed = [&] {
        net::HttpRequest req("POST", world->server.base() + "/test/reports");
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of("{}"));
        auto res = world->transport->send(std::move(req));
        EXPECT_TRUE(res);
        auto bytes = std::move(*res).bytes(1 << 20);
        const json got = json::parse(bytes->begin(), bytes->end());
        const std::string id = core::prim::base64url(*share);
        return std::count_if(got["reports"].begin(), got["reports"].end(),
                             [&](const json& r) { return r["share"] == id; });
    };
    // The report is filed, its answer never comes: nothing tells a resend
    // from a second report, so none goes, and the words say it may be in.
    const std::string path = "/v1/shares/" + core::prim::base64url(*share) + "/report";
    ASSERT_EQ(world->test_switch("/test/faults",
                                 json{{"path", path}, {"method", "POST"}, {"lost", true}}),
              204);
    (void)world->read_log();
    auto sent = sh::report(bob().api(), *share, "phishing", "a lure");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sh::explain(sent.error()), i18n::t("share.report_unanswered"));
    const auto log = world->read_log();
    // Exactly one, where the lost creation, role change and leave expect two or more: a report has
    // nothing like an id or a chain position by which the server could know a repeat.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const Seen& s) { return s.method == "POST" && s.path == path; }),
              1);
    EXPECT_EQ(filed(), 1);

    // Answered, it is done at once.
    ASSERT_TRUE(sh::report(bob().api(), *share, "other", std::nullopt));
    // The count goes from 1 to 2: a further report by the same member on the same share is filed
    // as a new one, which is why a blind resend would file a double.
    EXPECT_EQ(filed(), 2);
}

TEST_F(TwoComputers, AnEditorRestoresAVersionOfASharedFile) {
    const auto kept_folder = folder(alice(), "Kept");
    const auto file_id = upload(alice(), kept_folder, "kept.bin", content(4000, 11));
    // Kept before the next upload, because the node's current version moves on with it and this id
    // names the version to restore.
    const auto first = alice().session->local(file_id).value().current_version.value();
    {
        upload::Options options;
        auto again =
            upload::upload_version(alice().session, file("kept.bin", content(4100, 12)),
                                   alice().session->local(file_id).value(), nullptr, options);
        ASSERT_TRUE(again) << upload::explain(again.error());
    }
    auto share = share_with_bob(kept_folder, Role::Editor);
    ASSERT_TRUE(share) << sh::explain(share.error());
    ASSERT_TRUE(accept(*share));
    auto mine = tree(*share);
    ASSERT_TRUE(mine);
    ASSERT_TRUE(sh::sync(*mine, link(*mine)));
    // The synced node supplies the change number that the restore request sends as ifChange, so
    // the sync has to come before it.
    const auto node = member_node(*mine, file_id).value();

    const std::string base = "/v1/shares/" + core::prim::base64url(*share) + "/nodes/" +
                             core::prim::base64url(file_id) + "/versions/" +
                             core::prim::base64url(first);
    auto record = bob().api().send("GET", base, {}, 3);
    ASSERT_TRUE(record && record->status == 200);
    const auto old = json::parse(record->body.begin(), record->body.end());
    const auto manifest =
        core::manifest::Manifest::from_body(
            core::prim::from_base64url(old.at("manifest").get<std::string>()).value(), false)
            .value();
    // A restore adds a version and doesn't move back to the old one, so it needs an id of its own.
    const core::Id restored_id = core::tree::new_id().value();
    const auto identity = bob().session->identity().value();
    // The member's own restore: it names the member's account and device.
    auto restore = manifest.restored(restored_id, bob().connection->device().id, clock().now_ms());
    ASSERT_TRUE(restore);
    // The old manifest was alice's, so the account is replaced with bob's. This must happen before
    // the signing below, or the signature would cover her account id with his keys.
    restore->account_id = bob().id();
    // Signed with two keys, bob's account identity and his device's key, both belonging to the
    // account and device named in the manifest.
    const auto signed_restore =
        restore->sign_restored(identity->signing, bob().connection->device().signing).value();
    // The metadata and its version go back just as they were read, still sealed, so the restore
    // never has to open them. Only the manifest and the version id are new.
    auto restored =
        bob().api().exchange_json("POST", base + "/restore",
                                  json{{"ifChange", node.change},
                                       {"manifest", core::prim::base64url(signed_restore)},
                                       {"metaVersion", old.at("metaVersion")},
                                       {"metadata", old.at("metadata")},
                                       {"version", core::prim::base64url(restored_id)}},
                                  3);
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->status, 200) << std::string(restored->body.begin(), restored->body.end());

    ASSERT_TRUE(alice().session->sync());
    EXPECT_EQ(alice().session->local(file_id).value().current_version, restored_id);
    auto rows = versions::list(*alice().session, file_id);
    ASSERT_TRUE(rows) << api::explain(rows.error());
    // Three versions: the 4000-byte upload, the 4100-byte one and the restored one. The restore
    // leaves the first in place.
    ASSERT_EQ(rows->size(), 3u);
    // Rows carry their id as base64url text, so the binary id is encoded before comparing. Finding
    // the row by id keeps the check free of the order in which the history is listed.
    const auto row = std::ranges::find_if(
        *rows, [&](const auto& r) { return r.id == core::prim::base64url(restored_id); });
    ASSERT_NE(row, rows->end());
    EXPECT_TRUE(row->verified);
    EXPECT_TRUE(row->restored);
    EXPECT_EQ(row->person, "bob");
}

TEST_F(TwoComputers, AViewersChangesAndUploadsPlaceNothing) {
    const auto seen = folder(alice(), "Seen");
    const auto file_id = upload(alice(), seen, "look.bin", content(1000, 3));
    auto share = share_with_bob(seen, Role::Viewer);
    ASSERT_TRUE(share) << sh::explain(share.error());
    auto invite = accept(*share);
    ASSERT_TRUE(invite) << sh::explain(invite.error());
    EXPECT_EQ(invite->role, "viewer");
    auto theirs = tree(*share);
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(sh::sync(*theirs, link(*theirs)));
    // The count and the node are both taken after the sync and before the attempts, as the state
    // that must still hold when each of them has been refused.
    const std::size_t before = node_count(*theirs);
    const auto was = member_node(*theirs, file_id);
    ASSERT_TRUE(was);

    const std::string viewer(ridez_desktop::i18n::t("share.viewer"));
    const auto to = link(*theirs);
    auto made = sh::create_folder(*theirs, to, seen, "Mine");
    ASSERT_FALSE(made);
    // Folder changes fail with an API error. Wrapping it in ShareError gives the words for a
    // member without the right, in place of a general API message.
    EXPECT_EQ(sh::explain(sh::ShareError(made.error())), viewer);
    auto trashed = sh::trash(*theirs, to, file_id);
    ASSERT_FALSE(trashed);
    EXPECT_EQ(sh::explain(sh::ShareError(trashed.error())), viewer);

    upload::Options options;
    options.tree = theirs;
    auto sent = upload::upload_new(bob().session, file("nope.bin", content(500, 4)), seen, nullptr,
                                   options);
    ASSERT_FALSE(sent);
    // An upload wraps the server's refusal in its own error type, so the API error is taken out
    // first and then explained through ShareError like the two above.
    const auto* refused = sent.error().as<upload::TransferError::Api>();
    ASSERT_TRUE(refused) << upload::explain(sent.error());
    EXPECT_EQ(sh::explain(sh::ShareError(refused->error)), viewer);

    EXPECT_EQ(node_count(*theirs), before);
    // The count alone would miss a trash that was marked locally and then refused, since a trashed
    // node stays in the copy. Comparing the whole node catches it.
    EXPECT_EQ(member_node(*theirs, file_id), was);
    ASSERT_TRUE(alice().session->sync());
    auto children = alice().session->with_index(
        [&](index::Index& index) { return index.children(seen).size(); });
    // One child, look.bin. A failed index read gives 0, so it fails this check and can't pass for
    // an untouched folder.
    EXPECT_EQ(children.value_or(0), 1u);
}

// Looks at removal from the member's side, in what he keeps, what lies on his disk and what a copy
// he already holds open can still do.
TEST_F(TwoComputers, ARemovedMemberForgetsTheShareAndCannotSyncIt) {
    const auto gone = folder(alice(), "Gone");
    auto share = share_with_bob(gone, Role::Editor);
    ASSERT_TRUE(share) << sh::explain(share.error());
    ASSERT_TRUE(accept(*share));
    auto held = tree(*share);
    ASSERT_TRUE(held);
    ASSERT_TRUE(sh::sync(*held, link(*held)));
    // The copy must be on disk at this point, or its absence after the removal would prove
    // nothing.
    EXPECT_TRUE(std::filesystem::exists(bob().shares().tree_dir(*share)));

    const core::Id member = bob().id();
    auto removed = sh::owner_link(
        *alice().session, *share,
        [&](const sh::ShareState&, const sh::AccountKeys&) -> sh::ShareResult<sh::OwnerEvent> {
            return sh::OwnerEvent{sc::Remove{member}, std::nullopt};
        });
    ASSERT_TRUE(removed) << sh::explain(removed.error());

    // Bob's state changes when he refreshes, not when alice removes him. The refresh returns the
    // ids it touched, here this one share.
    auto touched = sh::refresh(bob().api(), bob().shares());
    ASSERT_TRUE(touched) << sh::explain(touched.error());
    EXPECT_EQ(*touched, std::vector<core::Id>{*share});
    const auto kept = bob().shares().share(*share);
    ASSERT_TRUE(kept);
    // The entry stays, marked as ended, while the key and the copy on disk go. Code that walks the
    // kept shares must therefore expect entries without a root key.
    EXPECT_TRUE(kept->ended());
    EXPECT_FALSE(kept->root_key);
    EXPECT_FALSE(std::filesystem::exists(bob().shares().tree_dir(*share)));

    auto reopened = bob().shares().tree(clock(), *share);
    ASSERT_FALSE(reopened);
    EXPECT_TRUE(reopened.error().is<sh::ShareError::Unknown>());
    // This copy was opened before the removal and is still in memory with what it needs to read.
    // Holding it must not be enough to get further changes.
    auto refused = sh::sync(*held, link(*held));
    ASSERT_FALSE(refused);
}

TEST_F(TwoComputers, BlockUnblockReportAndHide) {
    const auto spam = folder(alice(), "Offers");
    auto share = share_with_bob(spam, Role::Viewer);
    ASSERT_TRUE(share) << sh::explain(share.error());
    ASSERT_TRUE(sh::refresh(bob().api(), bob().shares()));
    // Checked but not accepted. The root key used below is in bob's state by then, so the root can
    // be shown to him before he decides.
    ASSERT_FALSE(sh::check_invite(*bob().session, *share)->problem);

    // The root opens under the share key without a copy of the folder, and
    // under no other key.
    auto state = sh::chain(bob().api(), bob().shares(), *share);
    ASSERT_TRUE(state) << sh::explain(state.error());
    const auto key = bob().shares().share(*share)->root_key.value();
    auto root = sh::open_root(bob().api(), *share, *state, key);
    ASSERT_TRUE(root) << sh::explain(root.error());
    EXPECT_EQ(root->id, spam);
    EXPECT_TRUE(root->folder);
    EXPECT_EQ(root->metadata.name, "Offers");
    EXPECT_FALSE(sh::open_root(bob().api(), *share, *state, core::keys::random_key().value()));
    (void)world->read_log();

    const std::string blocks = "/v1/shares/blocks/" + alice().context.account;
    // Blocks first and then unblocks, so that there is a block to lift. The account stands as text
    // in the path, while the call takes the binary id.
    for (bool on : {true, false}) {
        auto blocked = sh::block(bob().api(), bob().shares(), alice().id(), on);
        ASSERT_TRUE(blocked) << sh::explain(blocked.error());
        const auto log = world->read_log();
        // Stops the test before log[1] is read if there are fewer than two entries. The second
        // must be a GET of the shares: a block is followed by a fresh list, as it can change what
        // bob sees.
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0], (Seen{on ? "PUT" : "DELETE", blocks, 204}));
        EXPECT_EQ(log[1].method, "GET");
        EXPECT_TRUE(log[1].path.starts_with("/v1/shares")) << log[1].path;
    }

    ASSERT_TRUE(sh::report(bob().api(), *share, "phishing", "  " + std::string(1200, 'n') + "\n"));
    // The reason must match exactly, and the capital letter makes it unknown. Two calls but one
    // "/report" entry in the log show that the client refuses it before sending anything.
    auto unknown = sh::report(bob().api(), *share, "Phishing", std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is<sh::ShareError::Unknown>());
    const auto reported = matching(world->read_log(), "/report");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].status, 204);

    // Goes back and forth, so hiding isn't final and accepting can be undone. Each value is read
    // from the kept state with no refresh in between.
    for (std::string_view view : {"hidden", "accepted", "hidden"}) {
        ASSERT_TRUE(sh::set_view(bob().api(), bob().shares(), *share, view));
        EXPECT_EQ(bob().shares().share(*share)->view, std::string(view));
    }
    ASSERT_TRUE(sh::refresh(bob().api(), bob().shares()));
    // The refresh takes the server's list again, so the view still being "hidden" shows that the
    // server stored it and not just this computer.
    EXPECT_EQ(bob().shares().share(*share)->view, "hidden");
}

TEST_F(TwoComputers, TheLiveReactionsFollowTheServersEvents) {
    using events::RidezEvent;
    EventStream stream(bob().connection->api_ptr());
    // The stream must be connected before alice shares anything, or the event could pass before
    // anyone listens and the loop below would wait in vain.
    ASSERT_TRUE(stream.next<RidezEvent::Connected>());
    const auto steps = sh::reaction_steps(*bob().session, clock());
    ASSERT_TRUE(sh::catch_up(bob().shares(), steps, true));

    // A new share: the list's event brings it, and the reaction checks the
    // invitation.
    const auto live = folder(alice(), "Live");
    auto share = share_with_bob(live, Role::Editor);
    ASSERT_TRUE(share) << sh::explain(share.error());
    // Not each Shares event calls for a list, so events are read until list_wanted says Since. If
    // none comes, the assertion ends the loop.
    for (;;) {
        const auto listed = stream.next<RidezEvent::Shares>();
        ASSERT_TRUE(listed);
        if (sh::list_wanted(bob().shares(), RidezEvent{*listed}) == sh::ListWanted::Since) break;
    }
    ASSERT_TRUE(sh::catch_up(bob().shares(), steps, false));
    auto held = bob().shares().share(*share);
    ASSERT_TRUE(held);
    // The test never calls check_invite here. An invite in the kept state means that catch_up ran
    // the check as one of its steps.
    ASSERT_TRUE(held->invite);
    EXPECT_FALSE(held->invite->problem);
    EXPECT_EQ(held->invite->item, "Live");
    ASSERT_TRUE(held->root_key);

    // Accepts in two separate steps, the view and then the card, with the key and key version that
    // the reaction left in the kept share.
    ASSERT_TRUE(sh::set_view(bob().api(), bob().shares(), *share, "accepted"));
    ASSERT_TRUE(sh::write_card(*bob().session, *share, *held->root_key, held->key_version));
    ASSERT_TRUE(sh::catch_up(bob().shares(), steps, false));

    // A change in the folder: the share's event brings it.
    const auto inner = folder(alice(), "Inner", live);
    std::optional<RidezEvent::Share> changed;
    // Passes over events for other shares. The loop also ends when the stream gives nothing more,
    // and the assertion after it tells the two endings apart.
    while ((changed = stream.next<RidezEvent::Share>()) && changed->share != *share) {
    }
    ASSERT_TRUE(changed);
    // The event's last position is handed on with the share id. No sync is called in the test, so
    // finding "Inner" afterwards shows that this reaction brought it.
    auto moved = sh::on_share(bob().shares(), steps, *share, changed->last);
    ASSERT_TRUE(moved) << sh::explain(moved.error());
    auto opened = bob().shares().open_tree(*share);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(member_node(*opened, inner));

    // Another computer of bob's: his cards name his devices anew.
    const std::uint32_t card_before = bob().shares().share(*share)->my_card;
    Computer laptop;
    auto other = setup::Env::sign_in(world->env_of(laptop), "bob", password);
    ASSERT_TRUE(other) << setup::explain(other.error());
    // The device list is a signed chain: the links are verified into a list, the laptop is
    // appended to it, and the link is signed by bob's first device, which is already on the list.
    const auto links = bob().connection->device_links().value();
    const auto list = core::devices::verify(bob().id(), links, std::nullopt).value();
    core::devices::DeviceEntry entry;
    entry.id = (*other)->device().id;
    std::copy_n((*other)->device().signing.public_key().begin(), 32, entry.key.begin());
    const auto added = core::devices::append(list, bob().id(), core::devices::Add{entry},
                                             bob().connection->device().signing)
                           .value();
    ASSERT_TRUE(bob().api().send_json("POST", "/v1/devices",
                                      json{{"link", core::prim::base64url(added)}}, 3));
    ASSERT_TRUE(stream.next<RidezEvent::Devices>());
    // The session's own device list has to be brought up to date before the cards are refreshed,
    // since the card steps are built from that session and a card names the account's devices.
    ASSERT_TRUE(bob().session->refresh_devices());
    sh::refresh_my_cards(bob().shares(), sh::card_steps(*bob().session));
    const auto after = bob().shares().share(*share).value();
    EXPECT_EQ(after.my_card, card_before + 1);
    // The two devices are bob's first computer and the laptop.
    EXPECT_EQ(after.my_card_devices.size(), 2u);
}

}  // namespace integration::share_stack_unit
