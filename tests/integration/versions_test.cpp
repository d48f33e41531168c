// The version history of a file through the client's own session against the
// loopback test server: every stored version listed in the server's order,
// newest first, each verified before its facts are shown, with who made it.
#include "device/device.hpp"
#include "download/original.hpp"
#include "integration/fixture.hpp"
#include "prim/hash.hpp"
#include "roster/roster.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"
#include "versions/history.hpp"
#include "wire/versions_target.hpp"

namespace integration::versions_test_unit {
namespace {

using core::Id;
using session::RidezSession;
using versions::VersionView;

// Gives a test the ids of what it uploads, to compare with what the history shows. `put` makes the
// node, `put_version` adds to it through whichever session it is handed, and `list` reads the
// history through the main session. A failed upload in `put` or a failed listing is recorded and
// goes on with an empty value, so the checks that follow it may fail as well.
class Versions : public InDrive {
  protected:
    // The counter gives each call a name of its own, f0, f1 and so on, so a later version does not
    // write over the file of an earlier one. This hides the base class's `file`, hence the
    // qualified call.
    std::filesystem::path file(const core::Bytes& bytes) {
        return InDrive::file("f" + std::to_string(written++), bytes);
    }

    // A new file of `size` bytes; gives its node.
    Id put(std::uint64_t size) {
        upload::Options options;
        // The size goes in for both arguments of `content`, so a test can rebuild the uploaded
        // bytes from the size alone, as the proof test does with content(10, 10).
        auto node = upload::upload_new(session, file(content(size, size)), root, nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        return node.value_or(Id{});
    }

    // A new version of `node` uploaded through `by`; gives its id.
    Id put_version(const std::shared_ptr<RidezSession>& by, const Id& node, std::uint64_t size) {
        // A session of another computer learns of the node through a sync, and the upload below
        // starts from that session's local row.
        EXPECT_TRUE(by->sync());
        upload::Options options;
        auto done = upload::upload_version(by, file(content(size, size)), by->local(node).value(),
                                           nullptr, options);
        EXPECT_TRUE(done) << (done ? "" : upload::explain(done.error()));
        // Read again after the upload with no sync in between: this relies on the upload itself
        // having moved the local row to the new version.
        return by->local(node).value().current_version.value();
    }

    std::vector<VersionView> list(const Id& node) {
        // Versions uploaded through other sessions have to reach this one's tree before it is
        // asked for the history.
        EXPECT_TRUE(session->sync());
        auto rows = versions::list(*session, node);
        EXPECT_TRUE(rows) << (rows ? "" : api::explain(rows.error()));
        return rows.value_or(std::vector<VersionView>{});
    }

    // Folds three checks into one number: the error is an HTTP one, it carries `code`, and it has
    // the status. A 404 with another code gives 0, so a comparison with 404 fails.
    static std::uint16_t status_of(const api::ApiError& e, std::string_view code) {
        const auto* http = e.as<api::ApiError::Http>();
        return http && http->code == code ? http->status : 0;
    }

    int written = 0;
};

TEST_F(Versions, AFileUploadedThreeTimesListsThreeVersionsNewestFirst) {
    const Id node = put(10);
    // `current_version` names just the newest version, so the id is noted before the next upload
    // replaces it.
    const Id first = session->local(node).value().current_version.value();
    const Id second = put_version(session, node, 20);
    const Id third = put_version(session, node, 30);

    const auto rows = list(node);
    ASSERT_EQ(rows.size(), 3u);
    // Expected values in the order of the rows: index 0 is the third upload with 30 bytes, and the
    // only one that may be current.
    const Id ids[] = {third, second, first};
    const std::uint64_t sizes[] = {30, 20, 10};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].id, b64::encode(ids[i]));
        EXPECT_EQ(rows[i].current, i == 0);
        EXPECT_TRUE(rows[i].verified);
        EXPECT_EQ(rows[i].size, sizes[i]);
        ASSERT_TRUE(rows[i].changed_at_ms);
        // Equal times are allowed, because two quick uploads can fall into the same millisecond.
        // Row 0 has no newer row to compare with.
        if (i > 0) {
            EXPECT_LE(*rows[i].changed_at_ms, *rows[i - 1].changed_at_ms);
        }
        // This computer's versions never carry its name.
        EXPECT_TRUE(rows[i].this_device);
        EXPECT_FALSE(rows[i].device || rows[i].device_kind);
        EXPECT_FALSE(rows[i].removed_device || rows[i].restored || rows[i].restored_from_ms);
        EXPECT_FALSE(rows[i].person || rows[i].person_checked);
    }
}

// One row for each kind of author: row 2 (10 bytes) from this computer, row 1 (20 bytes) from a
// phone that stays on the roster, row 0 (30 bytes) from a tablet taken off it.
TEST_F(Versions, VersionsOfOtherDevicesAreNamedAndARemovedOneIsMarked) {
    const Id node = put(10);
    const device::DeviceName phone{"phone", "Deniz's phone"};
    Computer there, gone;
    auto named = open_session(second_computer(there, phone.encoded()));
    ASSERT_TRUE(named);
    const Id theirs = put_version(named, node, 20);
    const device::DeviceName tablet{"tablet", "Old tablet"};
    auto removed = open_session(second_computer(gone, tablet.encoded()));
    ASSERT_TRUE(removed);
    // Uploaded before the removal below, so the row has an author that was on the roster when it
    // made the version.
    const Id old = put_version(removed, node, 30);
    // Removed by this computer through the account's own roster.
    auto dropped = roster::remove(*session, removed->connection().device().id);
    ASSERT_TRUE(dropped) << roster::explain(dropped.error());

    const auto rows = list(node);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, b64::encode(old));
    // Removing the device takes nothing from its version, which is still verified and still the
    // current one.
    EXPECT_TRUE(rows[0].verified && rows[0].current);
    EXPECT_TRUE(rows[0].removed_device);
    // A removed author is shown by its mark alone: neither the name nor the kind it uploaded under
    // appears.
    EXPECT_FALSE(rows[0].this_device || rows[0].device || rows[0].device_kind);
    EXPECT_EQ(rows[1].id, b64::encode(theirs));
    EXPECT_TRUE(rows[1].verified);
    EXPECT_FALSE(rows[1].this_device || rows[1].removed_device);
    EXPECT_EQ(rows[1].device, "Deniz's phone");
    EXPECT_EQ(rows[1].device_kind, "phone");
    EXPECT_TRUE(rows[2].this_device);
}

TEST_F(Versions, AVersionWhoseManifestLiesIsUnverifiedAndTheOthersStay) {
    const Id node = put(10);
    const Id first = session->local(node).value().current_version.value();
    const Id second = put_version(session, node, 20);
    const Id third = put_version(session, node, 30);
    const Id other_node = put(40);
    // The manifest of this version is genuine too, but belongs to a different node.
    const Id elsewhere = session->local(other_node).value().current_version.value();
    // The manifest as the server holds it, so that the altered copy differs from a valid one in a
    // single bit.
    const json stored = post("/test/stored", json{{"version", core::prim::base64url(second)}});
    auto flipped = *core::prim::from_base64url(stored.at("manifest").get<std::string>());
    flipped[200] ^= 0x01;  // inside the identity's signature

    struct Case {
        std::string name;
        json how;
    };
    const std::vector<Case> cases = {
        {"a signature that does not hold", {{"manifest", core::prim::base64url(flipped)}}},
        {"another version of the node", {{"manifestOf", core::prim::base64url(first)}}},
        {"a version of another node", {{"manifestOf", core::prim::base64url(elsewhere)}}},
        {"text that is not base64url", {{"manifest", "not base64url!"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied because the table is const. The version whose manifest is replaced is the middle
        // one in each case.
        json how = c.how;
        how["clear"] = true;
        how["version"] = core::prim::base64url(second);
        test_switch("/test/versions", how);
        const auto rows = list(node);
        ASSERT_EQ(rows.size(), 3u);
        // Everything but the id keeps its default. Comparing the whole view catches a size, time
        // or device name taken from a manifest that was not proven.
        VersionView unverified;
        unverified.id = b64::encode(second);
        EXPECT_EQ(rows[1], unverified);
        // One bad manifest neither shortens the list nor spoils its neighbours, and the current
        // mark stays on row 0.
        EXPECT_TRUE(rows[0].verified && rows[2].verified);
        EXPECT_EQ(rows[0].id, b64::encode(third));
        EXPECT_TRUE(rows[0].current);
        EXPECT_EQ(rows[2].id, b64::encode(first));
    }
}

TEST_F(Versions, AnOlderVersionIsProvenWithoutADownload) {
    const Id node = put(10);
    const Id first = session->local(node).value().current_version.value();
    const Id second = put_version(session, node, 20);
    auto original = download::original_version(*session, node, first);
    ASSERT_TRUE(original) << upload::explain(original.error());
    // The node has moved on to `second` by now, so an answer built from the current version would
    // show 20 bytes here instead of 10.
    EXPECT_EQ(original->manifest.version_id, first);
    EXPECT_EQ(original->manifest.size, 10u);
    EXPECT_TRUE(original->url.starts_with(server.base() + "/get/"));
    // The key is the one the content was sealed under.
    EXPECT_TRUE(
        original->manifest.check_content(original->key, core::prim::sha256(content(10, 10))));

    // A genuine manifest of another version is a replay.
    test_switch("/test/versions", json{{"version", core::prim::base64url(first)},
                                       {"manifestOf", core::prim::base64url(second)}});
    auto replayed = download::original_version(*session, node, first);
    ASSERT_FALSE(replayed);
    // The manifest of `second` holds in itself; what fails is that it answers for `first`. That
    // counts as an integrity failure, not as an error of the server.
    EXPECT_EQ(replayed.error(), upload::TransferError::integrity());
    // The node exists and just the version id is new, so the refusal names the version. It comes
    // wrapped in the Api kind and is unwrapped before `status_of` can read it.
    auto gone = download::original_version(*session, node, core::tree::new_id().value());
    ASSERT_FALSE(gone);
    const auto* api_error = std::get_if<upload::TransferError::Api>(&gone.error().kind());
    ASSERT_TRUE(api_error);
    EXPECT_EQ(status_of(api_error->error, "version_not_found"), 404);
}

TEST_F(Versions, AFolderOrAnUnknownNodeFailsBeforeAnyRequest) {
    auto folder = session->create_folder(root, "Docs");
    ASSERT_TRUE(folder);
    const Id unknown = core::tree::new_id().value();
    go_offline();  // a request would fail with the network kind
    auto refused = versions::list(*session, *folder);
    ASSERT_FALSE(refused);
    // With the network off, this status and code can only come from the session's own tree, in the
    // shape of an HTTP error.
    EXPECT_EQ(status_of(refused.error(), "not_a_file"), 409);
    auto missing = versions::list(*session, unknown);
    ASSERT_FALSE(missing);
    EXPECT_EQ(status_of(missing.error(), "not_found"), 404);
    go_online();
}

TEST_F(Versions, TheServerAnswersNotFoundForANodeItDoesNotHave) {
    const Id unknown = core::tree::new_id().value();
    // Sent directly, because `versions::list` refuses an unknown node locally and the server would
    // not be asked.
    auto answer = client->send("GET", versions::target(unknown), {}, 1);
    ASSERT_FALSE(answer);
    EXPECT_EQ(status_of(answer.error(), "not_found"), 404);
}

}  // namespace
}  // namespace integration
