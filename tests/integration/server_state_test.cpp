// The test server restarted on a copy of its state folder, as a crash test
// puts an earlier server state back: stored versions still download and an
// open upload still resumes, on the same port, with the original folder gone;
// a state held back during a bulk fill is written when the hold ends.
#include <fstream>

#include "download/fetch.hpp"
#include "download/original.hpp"
#include "integration/fixture.hpp"
#include "upload/engine.hpp"

namespace integration::server_state_test_unit {
namespace {

using core::Id;

constexpr std::uint64_t part = 8'388'608;

// Keeps the state of one upload in memory, as an owner's state file would.
class Journal : public upload::UploadJournal {
  public:
    void save(const upload::Resumable& state) override { kept = state; }
    void progress(const Id& version, core::ByteView bytes) override {
        if (kept && kept->version == version)
            kept->progress = core::Bytes(bytes.begin(), bytes.end());
    }
    void closed(const Id& version) override {
        if (kept && kept->version == version) kept.reset();
    }
    std::optional<upload::Resumable> kept;
};

class KeptState : public InDrive {
  protected:
    void SetUp() override {
        // Before anything reaches the server.
        server.restart_in(kept.path / "state");
        InDrive::SetUp();
    }

    Id put(const std::string& name, const core::Bytes& bytes) {
        upload::Options options;
        auto node = upload::upload_new(session, file(name, bytes), root, nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        return node ? *node : Id{};
    }

    Id version_of(const Id& node) { return session->local(node).value().current_version.value(); }

    // The node's current version downloaded by the client.
    core::Bytes downloaded(const Id& node) {
        auto got =
            download::fetch(*session, nullptr, node, version_of(node), into.path, nullptr, {});
        EXPECT_TRUE(got) << (got ? "" : upload::explain(got.error()));
        if (!got) return {};
        std::ifstream in(got->part.path(), std::ios::binary);
        return core::Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // Restarts the server on a copy of its folder taken now, then removes the
    // folder it ran on, so nothing of it can still be read.
    void restart_on(const std::filesystem::path& copy) {
        server.restart_in(copy);
        std::filesystem::remove_all(kept.path / "state");
    }

    TempDir kept;
    TempDir aside;
    TempDir into;
};

TEST_F(KeptState, StoredVersionsOfACopiedFolderDownloadAfterARestart) {
    const int port = server.port();
    const auto bytes = content(part + 5, 1);
    const Id before = put("before", bytes);
    ASSERT_TRUE(server.copy_state(aside.path / "copy"));
    const Id after = put("after", content(10, 2));

    restart_on(aside.path / "copy");
    ASSERT_EQ(server.port(), port);
    EXPECT_EQ(downloaded(before), bytes);
    const json stored =
        post("/test/stored", json{{"version", core::prim::base64url(version_of(before))}});
    for (const auto& f : stored.at("files").at("original"))
        EXPECT_TRUE(f.get<std::string>().starts_with((aside.path / "copy").string())) << f;
    // The range the client asks to confirm a version.
    auto original = download::original_version(*session, before, version_of(before));
    ASSERT_TRUE(original);
    auto first = session->api().file_request("GET", original->url, {},
                                             std::pair<std::uint64_t, std::uint64_t>{0, 1});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 206);
    EXPECT_EQ(first->header("content-range"), "bytes 0-0/8388661");
    // What came after the copy is gone with the server that took it.
    EXPECT_FALSE(download::original_version(*session, after, version_of(after)));
}

TEST_F(KeptState, AnOpenUploadResumesOnACopiedFolderAfterARestart) {
    // libcurl tries a dropped connection once more itself; every try is cut.
    test_switch("/test/uploads", json{{"cut", 1000}, {"part", 2}});
    Journal journal;
    upload::Options options;
    options.journal = &journal;
    const auto bytes = content(2 * part + 7, 4);
    const auto path = file("open", bytes);
    auto node = upload::upload_new(session, path, root, nullptr, options);
    ASSERT_FALSE(node);
    ASSERT_TRUE(journal.kept && journal.kept->upload);
    ASSERT_TRUE(server.copy_state(aside.path / "copy"));

    restart_on(aside.path / "copy");
    // The copy holds parts 1 and 3: only part 2 goes again.
    auto resumed = upload::resume_upload(session, path, *journal.kept, options, nullptr);
    ASSERT_TRUE(resumed && *resumed) << (resumed ? "none" : upload::explain(resumed.error()));
    EXPECT_EQ(puts(), (std::vector<std::pair<std::string, std::uint32_t>>{{"original", 2}}));
    EXPECT_EQ(downloaded(std::get<upload::Uploaded>(**resumed).node), bytes);
}

TEST_F(KeptState, ARestartedServerKeepsTheTimeTheClientSkippedTo) {
    // Longer than the window in which a signed request's time is taken.
    ASSERT_TRUE(clock->sleep(10 * 60'000, {}));
    ASSERT_TRUE(server.copy_state(aside.path / "copy"));

    restart_on(aside.path / "copy");
    auto info = client->send("GET", "/v1/session", {}, 3);
    EXPECT_TRUE(info) << (info ? "" : api::explain(info.error()));
}

TEST_F(KeptState, AHeldStateIsWrittenOnlyWhenTheHoldEnds) {
    test_switch("/test/persist", json{{"hold", true}});
    const Id held = put("held", content(10, 5));
    ASSERT_TRUE(server.copy_state(aside.path / "during"));
    test_switch("/test/persist", json{{"hold", false}});
    ASSERT_TRUE(server.copy_state(aside.path / "after"));

    restart_on(aside.path / "during");
    EXPECT_FALSE(download::original_version(*session, held, version_of(held)));
    server.restart_in(aside.path / "after");
    EXPECT_TRUE(download::original_version(*session, held, version_of(held)));
}

}  // namespace
}  // namespace integration::server_state_test_unit
