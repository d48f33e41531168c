// Restoring an old version through the client's own session against the
// loopback test server: the outcomes decided without a request, those the
// server decides, and a done restore whose new version serves the old content
// byte for byte, keeps the old thumbnail and, when the old metadata no longer
// opens, rebuilds it from a download.
#include <fstream>

#include "download/fetch.hpp"
#include "integration/fixture.hpp"
#include "meta.hpp"
#include "prim/hash.hpp"
#include "thumbs/cache.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"
#include "versions/opened.hpp"
#include "versions/restore.hpp"
#include "wire/versions_target.hpp"

namespace integration::restore_test_unit {
namespace {

using core::Id;
using versions::Outcome;
namespace fs = std::filesystem;

// Builds a version history by uploading, restores an old version through the session, and checks
// the outcome, the session's index and what the server stored. put makes a file's first version
// and put_version adds later ones; both return version ids that the tests pass to restore. Faults
// set on a record's path or on its restore path steer the server's answers, and must be in place
// before the restore runs. stored_manifest and fetch then look at the result from the server's
// side, apart from what the session believes.
class Restore : public InDrive {
  protected:
    static core::Bytes read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // The empty braces are the end-of-stream iterator. A file that cannot be opened gives
        // empty bytes, not an error.
        return core::Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // Gives the new node and its first version. A failed upload marks the test failed and gives
    // two zero ids, and the test runs on.
    std::pair<Id, Id> put(const fs::path& path) {
        upload::Options options;
        auto node = upload::upload_new(session, path, root, nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        if (!node) return {};
        return {*node, session->local(*node).value().current_version.value()};
    }

    // The id comes from the session's index after the upload, so it is the new version only when
    // the upload succeeded; a failure is recorded but does not stop the test.
    Id put_version(const Id& node, const fs::path& path) {
        upload::Options options;
        auto done =
            upload::upload_version(session, path, session->local(node).value(), nullptr, options);
        EXPECT_TRUE(done) << (done ? "" : upload::explain(done.error()));
        return session->local(node).value().current_version.value();
    }

    // Refusals such as FileGone or Changed arrive as values; the error side is left for a restore
    // that could not be carried out. Tests therefore assert the result first and compare the
    // outcome after.
    upload::TransferResult<Outcome> restore(const Id& node, const Id& version,
                                            const download::Progress& progress = nullptr) {
        return versions::restore(*session, node, version, progress);
    }

    // Every request to `path` fails from now on, so an answer that still
    // comes made none.
    void refuse(const std::string& path) {
        // Faults match one exact path, so a record and its "/restore" need a call each. The count
        // of 1000 is far above what a test sends, so the fault does not run out midway.
        test_switch("/test/faults", json{{"path", path}, {"status", 500}, {"count", 1000}});
    }

    core::Bytes fetch(const Id& node, const Id& version) {
        auto got = download::fetch(*session, nullptr, node, version, into.path, nullptr);
        EXPECT_TRUE(got) << (got ? "" : upload::explain(got.error()));
        // The bytes are read while the result, and the part file it holds, is still alive. Empty
        // bytes stand for a download already recorded as failed.
        return got ? read(got->part.path()) : core::Bytes{};
    }

    // The signed manifest record of a stored version.
    core::manifest::Record post_record(const Id& version) {
        const json stored = post("/test/stored", json{{"version", core::prim::base64url(version)}});
        const auto raw = core::prim::from_base64url(stored.at("manifest").get<std::string>());
        core::manifest::Record out{};
        // Takes only the leading bytes that fill a record, so the stored manifest must be at least
        // that long; whatever follows is left out.
        std::copy_n(raw->begin(), out.size(), out.begin());
        return out;
    }

    core::manifest::Manifest stored_manifest(const Id& version) {
        const json stored = post("/test/stored", json{{"version", core::prim::base64url(version)}});
        const auto record = core::prim::from_base64url(stored.at("manifest").get<std::string>());
        // The fourth byte picks the form to parse: 'R' is a restored manifest, anything else a
        // normal one. The tests read both kinds through here.
        return core::manifest::Manifest::from_body(*record, (*record)[3] == 'R').value();
    }

    TempDir into;
};

TEST_F(Restore, TheCurrentVersionIsAlreadyCurrentWithoutARequest) {
    const auto [node, version] = put(file("a.txt", content(10, 1)));
    refuse(versions::record(node, version));
    // Both steps are refused, so a request for either would end in an error instead of the outcome
    // expected below.
    refuse(versions::record(node, version) + "/restore");
    auto got = restore(node, version);
    ASSERT_TRUE(got) << upload::explain(got.error());
    EXPECT_EQ(*got, Outcome::AlreadyCurrent);
}

TEST_F(Restore, ATrashedFileOrAFolderIsGoneWithoutARequest) {
    const Id folder = session->create_folder(root, "box").value();
    const auto [in_box, in_box_version] = put(file("in.txt", content(5, 2)));
    ASSERT_TRUE(session->move_to(in_box, folder));
    // The second version makes in_box_version an old one. With a single version the restore could
    // answer AlreadyCurrent and the row would prove nothing about the trash.
    const Id old_in_box = put_version(in_box, file("in2.txt", content(6, 3)));
    (void)old_in_box;
    const auto [trashed, first] = put(file("t.txt", content(7, 4)));
    put_version(trashed, file("t2.txt", content(8, 5)));
    ASSERT_TRUE(session->move_to_trash(trashed));
    // in_box is not trashed itself, only the folder above it, so its row shows that the parents
    // are looked at too.
    ASSERT_TRUE(session->move_to_trash(folder));

    // A version id that exists nowhere will do, because a missing or unsuitable node is settled
    // before the version matters.
    const Id any = core::tree::new_id().value();
    struct Row {
        const char* name;
        Id node, version;
    };
    const Row rows[] = {
        {"a trashed file", trashed, first},
        {"a file in a trashed folder", in_box, in_box_version},
        {"a folder", folder, any},
        {"a node the index does not hold", core::tree::new_id().value(), any},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        refuse(versions::record(row.node, row.version));
        auto got = restore(row.node, row.version);
        ASSERT_TRUE(got) << upload::explain(got.error());
        EXPECT_EQ(*got, Outcome::FileGone);
    }
}

TEST_F(Restore, A404IsToldApartByTheServersCode) {
    const auto [node, first] = put(file("a.txt", content(10, 1)));
    put_version(node, file("b.txt", content(11, 2)));
    const std::string record = versions::record(node, first);
    struct Row {
        const char* name;
        std::string path;
        const char* code;
        Outcome want;
    };
    // The status is 404 in each row; the code and the step vary. In the last row the record is
    // read normally, then the POST to "/restore" answers not_found, which gives FileGone.
    const Row rows[] = {
        {"the record: only the version gone", record, "version_not_found", Outcome::VersionGone},
        {"the record: the file gone", record, "not_found", Outcome::FileGone},
        {"the restore: only the version gone", record + "/restore", "version_not_found",
         Outcome::VersionGone},
        {"the restore: the file gone", record + "/restore", "not_found", Outcome::FileGone},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops what the row before may have left, so a fault on the other path cannot decide this
        // row.
        test_switch("/test/faults", json{{"clear", true}});
        test_switch("/test/faults", json{{"path", row.path}, {"status", 404}, {"error", row.code}});
        auto got = restore(node, first);
        ASSERT_TRUE(got) << upload::explain(got.error());
        EXPECT_EQ(*got, row.want);
    }
    // A version the server never had, unfaked.
    test_switch("/test/faults", json{{"clear", true}});
    auto unknown = restore(node, core::tree::new_id().value());
    ASSERT_TRUE(unknown) << upload::explain(unknown.error());
    EXPECT_EQ(*unknown, Outcome::VersionGone);
}

TEST_F(Restore, AChangedNodeIsCaughtUpByThePullNotByTheRestore) {
    const auto [node, first] = put(file("a.txt", content(10, 1)));
    const Id second = put_version(node, file("b.txt", content(11, 2)));
    // Another session of this account moves the file on meanwhile.
    auto other = open_session(connection);
    // The second session must pull first: without the node in its index it has nothing to upload a
    // version against.
    ASSERT_TRUE(other && other->sync());
    upload::Options options;
    ASSERT_TRUE(upload::upload_version(other, file("c.txt", content(12, 3)),
                                       other->local(node).value(), nullptr, options));
    const auto newest = other->local(node).value();
    // The ground for the test: this session still believes in the second version, so its restore
    // goes out with an outdated change number.
    ASSERT_EQ(session->local(node).value().current_version, second);

    auto got = restore(node, first);
    ASSERT_TRUE(got) << upload::explain(got.error());
    // The restore is not repeated on top of the newer version; the caller gets Changed and an
    // index that already holds the newest state.
    EXPECT_EQ(*got, Outcome::Changed);
    const auto now = session->local(node).value();
    EXPECT_EQ(now.current_version, newest.current_version);
    EXPECT_EQ(now.change, newest.change);
}

TEST_F(Restore, ADoneRestoreServesTheOldContentUnderANewVersion) {
    const fs::path photo = fs::path(KOVRA_FIXTURES_DIR) / "media" / "photo.jpg";
    const core::Bytes old_bytes = read(photo);
    const auto [node, first] = put(photo);
    const Id second = put_version(node, file("later.jpg", content(3000, 9)));
    // A name the first version never had. The checks below then tell what a restore keeps, the
    // node's present name, from what it takes back, the size and hash of the old content.
    ASSERT_TRUE(session->rename(node, "renamed.jpg"));
    const auto before = session->local(node).value();
    // Thumbnails are looked up by version id, so the restored version needs an entry of its own;
    // this one is held to compare the images by value.
    const auto old_thumb = session->thumbs().get(first);
    ASSERT_NE(old_thumb, nullptr) << "the upload kept its thumbnail";

    // Progress is reported only for a download, so the flag staying false shows that none was
    // made.
    bool progressed = false;
    auto got = restore(node, first, [&](std::uint64_t, std::uint64_t) { progressed = true; });
    ASSERT_TRUE(got) << upload::explain(got.error());
    EXPECT_EQ(*got, Outcome::Done);
    EXPECT_FALSE(progressed) << "the kept metadata opened: no download";

    const auto after = session->local(node).value();
    ASSERT_TRUE(after.current_version);
    const Id restored = *after.current_version;
    EXPECT_NE(restored, first);
    EXPECT_NE(restored, second);
    EXPECT_GT(after.change, before.change);
    EXPECT_EQ(after.metadata.name, "renamed.jpg");
    EXPECT_EQ(after.metadata.size, old_bytes.size());
    EXPECT_EQ(after.metadata.hash, core::prim::sha256(old_bytes));
    const auto thumb = session->thumbs().get(restored);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(*thumb, *old_thumb);

    const auto m = stored_manifest(restored);
    EXPECT_EQ(m.version_id, restored);
    // The new manifest has its own version id but names the first version as the one whose content
    // it uses.
    EXPECT_EQ(m.content_version().value(), first);
    EXPECT_EQ(fetch(node, restored), old_bytes);

    // Restoring the restored version again reuses the first content too.
    ASSERT_EQ(restore(node, second).value(), Outcome::Done);
    // The line above made another version current. Without it, restored would still be current and
    // this call would answer AlreadyCurrent.
    ASSERT_EQ(restore(node, restored).value(), Outcome::Done);
    const Id again = session->local(node).value().current_version.value();
    // References do not chain: a restore of a restore names the first version, not the one in
    // between.
    EXPECT_EQ(stored_manifest(again).content_version().value(), first);
    EXPECT_EQ(fetch(node, again), old_bytes);
}

TEST_F(Restore, ARestoreWhoseAnswerIsLostIsDoneOnce) {
    const auto [node, first] = put(file("early.bin", content(2000, 3)));
    const Id second = put_version(node, file("later.bin", content(3000, 9)));
    const std::string path = "/v1/nodes/" + core::prim::base64url(node) + "/versions/" +
                             core::prim::base64url(first) + "/restore";
    // The restore lands, its answer never comes, and the resend hears "exists".
    test_switch("/test/faults", json{{"path", path}, {"method", "POST"}, {"lost", true}});
    (void)read_log();
    auto got = restore(node, first);
    ASSERT_TRUE(got) << upload::explain(got.error());
    EXPECT_EQ(*got, Outcome::Done);
    const auto log = read_log();
    // The lost try and the resend make two. The number of tries beyond that is not fixed, hence at
    // least.
    EXPECT_GE(std::count_if(log.begin(), log.end(),
                            [&](const Seen& s) { return s.method == "POST" && s.path == path; }),
              2);

    // The resend is told that the version exists, and the session must take that as its own
    // success: the index now holds the version the first try made.
    const Id restored = session->local(node).value().current_version.value();
    EXPECT_NE(restored, first);
    EXPECT_NE(restored, second);
    EXPECT_EQ(stored_manifest(restored).content_version().value(), first);
}

TEST_F(Restore, MetadataThatDoesNotOpenIsRebuiltFromADownload) {
    const fs::path photo = fs::path(KOVRA_FIXTURES_DIR) / "media" / "photo.jpg";
    const core::Bytes old_bytes = read(photo);
    const auto [node, first] = put(photo);
    // Taken before the second upload replaces it, to have the photo's width and height for
    // comparison.
    const auto uploaded = session->local(node).value().metadata;
    const Id second = put_version(node, file("later.jpg", content(3000, 9)));
    // The record of the first version carries the second one's metadata.
    test_switch("/test/versions", json{{"version", core::prim::base64url(first)},
                                       {"metadataOf", core::prim::base64url(second)}});

    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    auto got = restore(node, first, [&](std::uint64_t done, std::uint64_t total) {
        seen.emplace_back(done, total);
    });
    ASSERT_TRUE(got) << upload::explain(got.error());
    EXPECT_EQ(*got, Outcome::Done);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, seen.back().second);
    // The total counts the bytes downloaded, which are 16 more than the file's own: a photo of
    // 2000 bytes would end at 2016 of 2016.
    EXPECT_EQ(seen.back().second, old_bytes.size() + 16);

    const auto after = session->local(node).value().metadata;
    EXPECT_EQ(after.name, "photo.jpg");
    EXPECT_EQ(after.size, old_bytes.size());
    EXPECT_EQ(after.hash, core::prim::sha256(old_bytes));
    // The dimensions must come from the downloaded image, since the metadata put in the record
    // belongs to other content.
    EXPECT_EQ(after.width, uploaded.width);
    EXPECT_EQ(after.height, uploaded.height);
    EXPECT_TRUE(after.thumbhash);
    const fs::path opened = versions::work_dir(*session);
    // is_empty throws when the folder does not exist, so this also requires that the work folder
    // was made.
    EXPECT_TRUE(fs::is_empty(opened)) << "the downloaded copy is gone";
    EXPECT_EQ(fetch(node, session->local(node)->current_version.value()), old_bytes);
}

TEST_F(Restore, TheServerTakesOnlyAGenuineRestoreOfAStoredVersionAtTheCurrentChange) {
    const auto [node, first] = put(file("a.txt", content(10, 1)));
    const Id second = put_version(node, file("b.txt", content(11, 2)));
    const auto [other, other_version] = put(file("o.txt", content(12, 3)));
    const auto identity = session->identity().value();
    const auto& device = connection->device();
    const auto old = stored_manifest(first);
    const auto local = session->local(node).value();

    // A body as the client writes it, with fresh metadata sealed for `node`.
    auto body = [&](const core::manifest::Record& record, const Id& version, std::uint64_t change) {
        const Id meta_version = core::tree::new_id().value();
        const auto sealed = core::meta::seal(session->node_key(node).value().key, node,
                                             meta_version, local.metadata)
                                .value();
        return json{{"ifChange", change},
                    {"manifest", core::prim::base64url(record)},
                    {"metaVersion", core::prim::base64url(meta_version)},
                    {"metadata", core::prim::base64url(sealed)},
                    {"version", core::prim::base64url(version)}};
    };
    // Signs with the account's identity and with the given device key. Key and device id are
    // passed separately, so a row can name a signer that is not the calling device.
    auto restore_of = [&](const core::manifest::Manifest& m, const Id& version,
                          const core::manifest::SigningIdentity& signer, const Id& signer_id) {
        return m.restored(version, signer_id, 5)
            .value()
            .sign_restored(identity->signing, signer)
            .value();
    };
    const auto stranger =
        core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
    // One id can serve all the rows because each post is refused and none of them stores a version
    // under it.
    const Id fresh = core::tree::new_id().value();
    auto foreign = old;
    // The header is swapped before restore_of signs, so the signatures fit the manifest and only
    // its content belongs to the wrong file.
    foreign.header = stored_manifest(other_version).header;

    struct Row {
        const char* name;
        Id version;  // whose record is posted to
        json body;
        int status;
        const char* code;
    };
    // Each row breaks one thing and leaves the rest valid, so its code can be traced to that. The
    // last row, for instance, is a proper restore except that it sends the current change number
    // less one.
    const Row rows[] = {
        {"a normal manifest", first, body(post_record(first), first, local.change), 400,
         "bad_manifest"},
        {"signed by a device other than the caller", first,
         body(restore_of(old, fresh, stranger, core::tree::new_id().value()), fresh, local.change),
         400, "bad_manifest"},
        {"another version id than the body's", first,
         body(restore_of(old, fresh, device.signing, device.id), core::tree::new_id().value(),
              local.change),
         400, "bad_manifest"},
        {"the content of another node", first,
         body(restore_of(foreign, fresh, device.signing, device.id), fresh, local.change), 400,
         "bad_manifest"},
        {"the current version", second,
         body(restore_of(old, fresh, device.signing, device.id), fresh, local.change), 409,
         "already_current"},
        {"a stale change number", first,
         body(restore_of(old, fresh, device.signing, device.id), fresh, local.change - 1), 409,
         "changed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Posted directly, past the session's restore, which would answer some of these cases
        // itself, such as the current version, without asking the server.
        auto reply = client->exchange_json("POST", versions::record(node, row.version) + "/restore",
                                           row.body, 1);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, row.status);
        EXPECT_EQ(reply->api_error(), row.code);
    }
    ASSERT_TRUE(session->move_to_trash(node));
    // The change number is read again after the move to the trash, which altered it. With the old
    // number the refusal could be "changed" instead of "trashed".
    auto trashed = client->exchange_json("POST", versions::record(node, first) + "/restore",
                                         body(restore_of(old, fresh, device.signing, device.id),
                                              fresh, session->local(node).value().change),
                                         1);
    ASSERT_TRUE(trashed);
    EXPECT_EQ(trashed->status, 409);
    EXPECT_EQ(trashed->api_error(), "trashed");
    // After all the refusals the second version is still the current one in the index.
    EXPECT_EQ(session->local(node).value().current_version, second);
}

}  // namespace
}  // namespace integration
