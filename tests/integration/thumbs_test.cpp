// Thumbnails through the client's own code against the loopback test server:
// fetched once after the manifest is verified, kept sealed on disk, answered
// from memory or the file afterwards without a request, and versions without
// one remembered.
#include <filesystem>
#include <fstream>

#include "download/thumbnail.hpp"
#include "integration/fixture.hpp"
#include "small.hpp"
#include "thumbs/cache.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"
#include "wire/versions_target.hpp"

namespace integration::thumbs_test_unit {
namespace {

using core::Id;
using session::RidezSession;
namespace fs = std::filesystem;

class Thumbnails : public InDrive {
  protected:
    // Uploads a file; gives its node and version.
    std::pair<Id, Id> put(const fs::path& path) {
        upload::Options options;
        auto node = upload::upload_new(session, path, root, nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        if (!node) return {};
        return {*node, session->local(*node).value().current_version.value()};
    }

    std::pair<Id, Id> put_picture() {
        return put(fs::path(KOVRA_FIXTURES_DIR) / "media" / "photo.jpg");
    }

    // Another session of this computer, whose cache starts empty: the
    // uploader's own cache files are gone.
    std::shared_ptr<RidezSession> fresh() {
        fs::remove_all(session->thumbs().dir());
        auto other = open_session(connection);
        EXPECT_TRUE(other && other->sync());
        return other;
    }

    // The thumbnail as the server stores it, opened with the core.
    core::Bytes stored_thumb(const Id& node, const Id& version) {
        const json stored = post("/test/stored", json{{"version", core::prim::base64url(version)}});
        const auto key = core::tree::unwrap_version_key(
                             session->node_key(node).value().key,
                             *core::prim::from_base64url(stored.at("thumbKey").get<std::string>()),
                             node, version, core::tree::Rep::Thumb)
                             .value();
        std::ifstream in(stored.at("files").at("thumb")[0].get<std::string>(), std::ios::binary);
        const core::Bytes sealed(std::istreambuf_iterator<char>(in), {});
        const auto plain = core::small::open_small_object(key, version, sealed).value();
        return core::Bytes(plain.begin(), plain.end());
    }

    // Every read of the version record fails from now on, so an answer that
    // still comes made no request.
    void refuse_records(const Id& node, const Id& version) {
        test_switch(
            "/test/faults",
            json{{"path", versions::record(node, version)}, {"status", 500}, {"count", 1000}});
    }
};

TEST_F(Thumbnails, FetchedOnceThenKeptSealed) {
    const auto [node, version] = put_picture();
    const core::Bytes expected = stored_thumb(node, version);
    auto other = fresh();

    auto got = thumbs::thumbnail(*other, node);
    ASSERT_TRUE(got) << api::explain(got.error());
    ASSERT_NE(*got, nullptr);
    EXPECT_EQ(**got, expected);

    const fs::path file = other->thumbs().file(version);
    std::ifstream in(file, std::ios::binary);
    const core::Bytes on_disk(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(on_disk.empty());
    EXPECT_EQ(std::search(on_disk.begin(), on_disk.end(), expected.begin(), expected.end()),
              on_disk.end())
        << "the cache file holds nothing in the clear";

    refuse_records(node, version);
    auto again = thumbs::thumbnail(*other, node);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), got->get()) << "the memo answers, no request";

    // A third session reads the sealed file, still without a request.
    auto third = open_session(connection);
    ASSERT_TRUE(third && third->sync());
    auto from_file = thumbs::thumbnail(*third, node);
    ASSERT_TRUE(from_file) << api::explain(from_file.error());
    ASSERT_NE(*from_file, nullptr);
    EXPECT_EQ(**from_file, expected);
}

TEST_F(Thumbnails, AVersionWithoutOneIsAskedForOnce) {
    const auto [node, version] = put(file("notes.txt", core::to_bytes("no picture here")));

    auto none = thumbs::thumbnail(*session, node);
    ASSERT_TRUE(none) << api::explain(none.error());
    EXPECT_EQ(*none, nullptr);
    EXPECT_TRUE(session->thumbs().known_none(version));

    refuse_records(node, version);
    auto again = thumbs::thumbnail(*session, node);
    ASSERT_TRUE(again) << "no second request";
    EXPECT_EQ(*again, nullptr);

    // A folder has no version and answers none at once.
    auto folder = thumbs::thumbnail(*session, root);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, nullptr);
}

TEST_F(Thumbnails, FailuresMarkAndKeepNothing) {
    const auto [node, version] = put_picture();
    const auto [other_node, other_version] = put_picture();
    auto other = fresh();
    const auto b64 = [](const Id& id) { return core::prim::base64url(id); };

    // The thumbnail's object answered with 404.
    test_switch("/test/versions", json{{"version", b64(version)}, {"status", 404}});
    auto missing = thumbs::thumbnail(*other, node);
    ASSERT_FALSE(missing);
    const auto* http = missing.error().as<api::ApiError::Http>();
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->status, 404);

    // A genuine manifest of another version: refused before any key is used.
    test_switch("/test/versions",
                json{{"version", b64(version)}, {"manifestOf", b64(other_version)}});
    auto replayed = thumbs::thumbnail(*other, node);
    ASSERT_FALSE(replayed);
    EXPECT_TRUE(replayed.error().is<api::ApiError::Core>());

    EXPECT_FALSE(other->thumbs().known_none(version));
    EXPECT_EQ(other->thumbs().get(version), nullptr);
    EXPECT_FALSE(fs::exists(other->thumbs().file(version)));

    test_switch("/test/versions", json{{"clear", true}});
    auto fine = thumbs::thumbnail(*other, node);
    ASSERT_TRUE(fine) << api::explain(fine.error());
    EXPECT_NE(*fine, nullptr);
}

}  // namespace
}  // namespace integration
