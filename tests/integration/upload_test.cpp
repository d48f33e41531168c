// Uploads through the engine against the loopback test server: the stored
// sealed bytes opened with the core, the small objects of a picture, refused,
// cut and renewed part PUTs, part URLs the client may not reach, the part
// buffers all uploads share, a completion answered without its node, a server
// that loses its parts or forgets the upload, new versions over a renamed or
// newer node, and a process killed between parts whose journal lets the next
// run send only what is missing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "changes/pending.hpp"
#include "integration/fixture.hpp"
#include "session/session.hpp"
#include "small.hpp"
#include "stream.hpp"
#include "thumbs/cache.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"

namespace integration::upload_test_unit {
namespace {

using core::Id;
using session::RidezSession;
using upload::Finished;
using upload::Options;
using upload::Resumable;
using upload::TransferError;
using upload::Uploaded;

constexpr std::uint64_t part = 8'388'608;

// Keeps the state of one upload in memory, as an owner's state file would.
class MemoryJournal : public upload::UploadJournal {
  public:
    void save(const Resumable& state) override {
        kept = state;
        ++saves;
        if (on_save) on_save(*kept);
    }
    void progress(const Id& version, core::ByteView bytes) override {
        if (!kept || kept->version != version) return;
        kept->progress = core::Bytes(bytes.begin(), bytes.end());
        records.push_back(kept->progress.value());
        if (on_progress) on_progress(*kept);
    }
    void closed(const Id& version) override {
        if (kept && kept->version == version) kept.reset();
        ++closes;
    }

    std::optional<Resumable> kept;
    std::vector<core::Bytes> records;
    int saves = 0;
    int closes = 0;
    std::function<void(const Resumable&)> on_save;
    std::function<void(const Resumable&)> on_progress;
};

class Uploads : public InDrive {
  protected:
    std::shared_ptr<RidezSession> open(std::shared_ptr<setup::Connection> c) {
        auto index = c->open_index(context);
        auto links = c->device_links();
        if (!index || !links) return nullptr;
        auto list = c->verify(*links, context, *index);
        if (!list) return nullptr;
        return RidezSession::create(std::move(c), context, account_key, std::move(*index),
                                    std::move(*list));
    }

    json report() { return post("/test/upload-report", json::object()).at("uploads"); }

    // The node's current version as the server stored it, opened with the
    // core: the manifest under both signatures, the content under its key.
    core::SecretBytes downloaded(const Id& node) {
        const auto local = session->local(node).value();
        const Id version = local.current_version.value();
        const json stored = post("/test/stored", json{{"version", core::prim::base64url(version)}});
        const auto record = core::prim::from_base64url(stored.at("manifest").get<std::string>());
        const auto account = session->identity().value();
        const auto manifest =
            core::manifest::Manifest::verify_as(*record, core::manifest::Kind::Normal,
                                                account->signing_public, identity->public_key())
                .value();
        EXPECT_EQ(manifest.node_id, node);
        EXPECT_EQ(manifest.version_id, version);
        EXPECT_EQ(manifest.device_id, connection->device().id);
        const auto node_key = session->node_key(node).value();
        const auto content_key =
            core::tree::unwrap_version_key(
                node_key.key,
                *core::prim::from_base64url(stored.at("contentKey").get<std::string>()), node,
                version, core::tree::Rep::Original)
                .value();
        core::stream::Decryptor reader(content_key,
                                       core::stream::Header::parse(manifest.header).value());
        core::Bytes sealed;
        for (const auto& f : stored.at("files").at("original")) {
            std::ifstream in(f.get<std::string>(), std::ios::binary);
            sealed.insert(sealed.end(), std::istreambuf_iterator<char>(in), {});
        }
        core::Bytes plain;
        const std::size_t chunk = core::stream::sealed_chunk_size;
        for (std::size_t at = 0; at < sealed.size(); at += chunk) {
            const std::size_t n = std::min(chunk, sealed.size() - at);
            EXPECT_TRUE(reader.open_next_into(core::ByteView(sealed).subspan(at, n),
                                              at + n == sealed.size(), plain));
        }
        EXPECT_TRUE(std::move(reader).finish_checked(manifest.mac));
        return core::SecretBytes(plain.begin(), plain.end());
    }
};

TEST_F(Uploads, AFileGoesUpInPartsAndOpensWithTheCore) {
    const auto bytes = content(2 * part + 1000, 1);
    const auto path = file("report.bin", bytes);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    Options options;
    auto node = upload::upload_new(
        session, path, root, [&](std::uint64_t s, std::uint64_t t) { seen.emplace_back(s, t); },
        options);
    ASSERT_TRUE(node) << upload::explain(node.error());

    const auto local = session->local(*node).value();
    EXPECT_EQ(local.metadata.name, "report.bin");
    EXPECT_EQ(local.metadata.size, bytes.size());
    EXPECT_EQ(local.parent, root);
    const auto plain = downloaded(*node);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin(), bytes.end()));

    const std::uint64_t total = bytes.size() + 16 * 5;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::make_pair(std::uint64_t{0}, total));
    EXPECT_EQ(seen.back(), std::make_pair(total, total));
    EXPECT_EQ(puts().size(), 3u);
}

TEST_F(Uploads, AnEmptyFileIsOnePartOfSixteenBytes) {
    const auto path = file("empty", {});
    Options options;
    auto node = upload::upload_new(session, path, root, nullptr, options);
    ASSERT_TRUE(node) << upload::explain(node.error());
    EXPECT_TRUE(downloaded(*node).empty());
}

TEST_F(Uploads, APictureTakesItsPreviewAndThumbAlong) {
    const auto path = std::filesystem::path(KOVRA_FIXTURES_DIR) / "media" / "photo.jpg";
    Options options;
    auto node = upload::upload_new(session, path, root, nullptr, options);
    ASSERT_TRUE(node) << upload::explain(node.error());
    const auto local = session->local(*node).value();
    EXPECT_TRUE(local.metadata.width && local.metadata.height);
    const Id version = local.current_version.value();
    const json stored = post("/test/stored", json{{"version", core::prim::base64url(version)}});
    const auto node_key = session->node_key(*node).value();
    const auto thumb_key =
        core::tree::unwrap_version_key(
            node_key.key, *core::prim::from_base64url(stored.at("thumbKey").get<std::string>()),
            *node, version, core::tree::Rep::Thumb)
            .value();
    std::ifstream in(stored.at("files").at("thumb")[0].get<std::string>(), std::ios::binary);
    const core::Bytes sealed(std::istreambuf_iterator<char>(in), {});
    const auto thumb = core::small::open_small_object(thumb_key, version, sealed).value();
    const auto cached = session->thumbs().get(version);
    ASSERT_NE(cached, nullptr);
    EXPECT_TRUE(std::equal(thumb.begin(), thumb.end(), cached->begin(), cached->end()));
}

// An uploaded video records its running time, as a backed-up one does, so
// its tile shows it without reading the video again; a still has none.
TEST_F(Uploads, AVideoRecordsItsRunningTime) {
    const struct {
        const char* file;
        std::optional<std::uint64_t> duration_ms;  // the container's, as ffprobe reads it
    } cases[] = {{"video.mp4", 2'000}, {"video.mov", 1'000}, {"photo.jpg", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Options options;
        auto node = upload::upload_new(session,
                                       std::filesystem::path(KOVRA_FIXTURES_DIR) / "media" / c.file,
                                       root, nullptr, options);
        ASSERT_TRUE(node) << upload::explain(node.error());
        const auto metadata = session->local(*node).value().metadata;
        EXPECT_EQ(metadata.duration_ms, c.duration_ms);
        EXPECT_TRUE(metadata.width && metadata.height);
    }
}

// What a part PUT meets on the server, and how the upload ends.
struct PutCase {
    const char* name;
    json switches;
    bool finishes;
    std::optional<std::uint16_t> refusal;  // the HTTP refusal it ends with
};

TEST_F(Uploads, PartPutsAreRetriedRenewedOrRefused) {
    const std::vector<PutCase> cases{
        {"a cut PUT is tried again", json{{"cut", 2}}, true, std::nullopt},
        {"a 403 renews the URL", json{{"renew", 3}}, true, std::nullopt},
        {"a 503 waits and tries again", json{{"refuse", {{"status", 503}, {"count", 2}}}}, true,
         std::nullopt},
        {"a 409 is refused at once", json{{"refuse", {{"status", 409}, {"count", 1}}}}, false, 409},
        {"a 404 is a refusal, not a lost upload", json{{"refuse", {{"status", 404}, {"count", 1}}}},
         false, 404},
        {"a 503 every time gives up after ten tries",
         json{{"refuse", {{"status", 503}, {"count", 10}}}, {"part", 1}}, false, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_switch("/test/uploads", json{{"clear", true}});
        test_switch("/test/uploads", c.switches);
        ++n;
        const auto path = file("case" + std::to_string(n), content(part + 5, n));
        Options options;
        auto node = upload::upload_new(session, path, root, nullptr, options);
        EXPECT_EQ(node.has_value(), c.finishes) << (node ? "" : upload::explain(node.error()));
        if (node) {
            EXPECT_EQ(downloaded(*node).size(), part + 5);
        } else {
            const auto* http =
                node.error().api() ? node.error().api()->as<api::ApiError::Http>() : nullptr;
            if (c.refusal) {
                ASSERT_TRUE(http);
                EXPECT_EQ(http->status, *c.refusal);
            } else {
                ASSERT_TRUE(node.error().api());
                EXPECT_TRUE(node.error().api()->is<api::ApiError::Network>());
            }
        }
    }
}

TEST_F(Uploads, ARetryAfterHoldsEveryLaterRequest) {
    test_switch("/test/uploads",
                json{{"refuse", {{"status", 429}, {"count", 1}, {"retryAfter", 7000}}}});
    Options options;
    auto node = upload::upload_new(session, file("late", content(10, 2)), root, nullptr, options);
    ASSERT_TRUE(node) << upload::explain(node.error());
    // The wait was capped at an hour and kept by the client for everyone.
    EXPECT_GE(clock->skipped(), 3'600'000u);
    EXPECT_LE(clock->skipped(), 3'601'000u);
}

// Parts of every upload share eight permits, taken before a part is read.
TEST_F(Uploads, PartsWaitForATransferPermit) {
    std::vector<lanes::Semaphore::Permit> held;
    for (int i = 0; i < 8; ++i) held.push_back(client->put_turn().value());
    std::optional<upload::TransferResult<Id>> outcome;
    std::thread uploader([&] {
        Options options;
        outcome =
            upload::upload_new(session, file("held", content(3 * part, 3)), root, nullptr, options);
    });
    while (client->put_waiting() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(puts().empty());
    held.clear();
    uploader.join();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(puts().size(), 3u);
}

// Parts of all uploads share the account's pool of part buffers, which
// never maps more buffers than there are transfer permits and gives them back
// once no part is in flight.
TEST_F(Uploads, UploadsAtOnceShareTheAccountsPartBuffers) {
    net::PartBuffers& pool = session->api().part_buffers();
    std::atomic<std::size_t> most{0};
    auto sample = [&](std::uint64_t, std::uint64_t) {
        const std::size_t now = pool.mapped();
        for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
    };
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(file("shared" + std::to_string(i), content(3 * part, 30 + i)));
    std::vector<std::optional<upload::TransferResult<Id>>> outcomes(paths.size());
    {
        std::vector<std::jthread> uploaders;
        for (std::size_t i = 0; i < paths.size(); ++i)
            uploaders.emplace_back([&, i] {
                Options options;
                outcomes[i] = upload::upload_new(session, paths[i], root, sample, options);
            });
    }
    for (const auto& o : outcomes) ASSERT_TRUE(o && *o) << (o ? upload::explain(o->error()) : "");
    EXPECT_GT(most.load(), 0u);
    EXPECT_LE(most.load(), api::RidezApi::kTransferPermits);
    EXPECT_EQ(pool.mapped(), 0u);
}

// A part URL the client may not reach can never work: the upload fails at
// once, with no try after it and no hold-off for the other requests.
TEST_F(Uploads, APartUrlTheClientMayNotReachFailsAtOnce) {
    const std::string elsewhere = "http://127.0.0.1:" + std::to_string(server.port() + 1);
    for (const std::string& url : {std::string("http://203.0.113.7/put/part"),
                                  elsewhere + "/put/part", std::string("file:///tmp/part")}) {
        SCOPED_TRACE(url);
        const json opened{
            {"upload", "AAAAAAAAAAAAAAAAAAAAAA"},
            {"objects",
             {{"original", {{"parts", 1}, {"urls", json::array({{{"number", 1}, {"url", url}}})}}}}}};
        test_switch("/test/faults",
                    json{{"path", "/v1/uploads"}, {"status", 201}, {"body", opened}});
        const auto skipped = clock->skipped();
        Options options;
        auto node = upload::upload_new(session, file("far", content(10, 13)), root, nullptr, options);
        ASSERT_FALSE(node);
        EXPECT_EQ(node.error(), TransferError(api::ApiError::unexpected()));
        EXPECT_EQ(clock->skipped(), skipped);
        EXPECT_EQ(client->hold_until(), 0u);
    }
    EXPECT_TRUE(puts().empty());
}

// A completion answered with a success but no node: the server completed the
// upload, so it is finished; the node comes in with the feed.
TEST_F(Uploads, ACompletionWithoutANodeIsFinished) {
    for (const int status : {200, 201}) {
        SCOPED_TRACE(status);
        MemoryJournal journal;
        std::string opened;
        journal.on_save = [&](const Resumable& state) {
            if (!state.upload || !opened.empty()) return;
            opened = *state.upload;
            test_switch("/test/faults", json{{"path", "/v1/uploads/" + opened + "/complete"},
                                             {"status", status},
                                             {"body", {{"node", nullptr}}}});
        };
        Options options;
        options.journal = &journal;
        auto node = upload::upload_new(session, file("quiet" + std::to_string(status),
                                                     content(part + 3, 14)),
                                       root, nullptr, options);
        ASSERT_TRUE(node) << upload::explain(node.error());
        ASSERT_FALSE(opened.empty());
        EXPECT_FALSE(journal.kept);
        EXPECT_EQ(journal.closes, 1);
        // No DELETE: the server still holds the upload the fault answered for.
        const json uploads = report();
        EXPECT_TRUE(std::any_of(uploads.begin(), uploads.end(), [&](const json& u) {
            return u.at("upload") == opened && u.at("node") == core::prim::base64url(*node);
        }));
    }
}

// A completion the server carried out whose answer never came: the client
// sends it again and hears "not_open". The node stands at the upload's
// version, so the upload is done and nothing goes up a second time; for a
// new file and for a new version (which would otherwise meet a conflict).
TEST_F(Uploads, ACompletionWhoseAnswerIsLostEndsDoneWithOneCopy) {
    for (const bool version : {false, true}) {
        SCOPED_TRACE(version ? "new version" : "new file");
        const std::string name = version ? "lost-version.bin" : "lost.bin";
        std::optional<core::feed::LocalNode> earlier;
        if (version) {
            Options first;
            const auto made =
                upload::upload_new(session, file(name, content(10, 40)), root, nullptr, first);
            ASSERT_TRUE(made) << upload::explain(made.error());
            earlier = session->local(*made).value();
        }
        test_switch(
            "/test/faults",
            json{{"path", "/complete"}, {"pathEnds", true}, {"method", "POST"}, {"lost", true}});
        (void)read_log();
        MemoryJournal journal;
        std::optional<Id> saved;
        journal.on_save = [&](const Resumable& state) { saved = state.version; };
        Options options;
        options.journal = &journal;
        const auto bytes = content(part + 5, version ? 41 : 42);
        const auto path = file(version ? "changed.bin" : name, bytes);
        Id node{};
        if (version) {
            auto sent = upload::upload_version(session, path, *earlier, nullptr, options);
            ASSERT_TRUE(sent) << upload::explain(sent.error());
            ASSERT_TRUE(std::holds_alternative<Uploaded>(*sent)) << "a conflict";
            node = std::get<Uploaded>(*sent).node;
            EXPECT_EQ(node, earlier->id);
        } else {
            auto sent = upload::upload_new(session, path, root, nullptr, options);
            ASSERT_TRUE(sent) << upload::explain(sent.error());
            node = *sent;
        }
        int opened = 0, completions = 0;
        for (const auto& r : read_log()) {
            if (r.method == "POST" && r.path == "/v1/uploads") ++opened;
            // A request the connection sends again as it was, on a fresh
            // connection, is refused as a reused nonce and does nothing.
            if (r.method == "POST" && r.path.ends_with("/complete") && r.status != 401)
                ++completions;
        }
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(completions, 2) << "the lost completion was sent again";
        EXPECT_FALSE(journal.kept);
        ASSERT_TRUE(session->sync());
        const auto named = session->with_index([&](index::Index& index) {
            std::vector<Id> out;
            for (const auto& c : index.children(root))
                if (!c.trashed && c.metadata.name == name) out.push_back(c.id);
            return out;
        });
        ASSERT_TRUE(named);
        ASSERT_EQ(named->size(), 1u);
        EXPECT_EQ(named->front(), node);
        EXPECT_EQ(session->local(node).value().current_version, saved);
        const auto plain = downloaded(node);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin(), bytes.end()));
    }
}

// The same, with the node's version list after "not_open" failing: a failed
// request says nothing of what was made, so the upload ends in that failure
// with its state kept (the caller waits as after any server error), and the
// resume finds the node.
TEST_F(Uploads, TheJournalHearsOfTheCompletionBeforeItIsAsked) {
    struct Heard : MemoryJournal {
        std::function<void()> on_completion;
        void before_completion() override { on_completion(); }
    } journal;
    (void)read_log();
    int completions = 0;
    const auto count = [&] {
        for (const auto& r : read_log())
            if (r.method == "POST" && r.path.ends_with("/complete")) ++completions;
    };
    // Whether the server's upload was kept, and the completions sent, at each call.
    std::vector<std::pair<bool, int>> heard;
    journal.on_completion = [&] {
        count();
        heard.emplace_back(journal.kept && journal.kept->upload, completions);
    };
    Options options;
    options.journal = &journal;
    const auto node =
        upload::upload_new(session, file("heard.bin", content(1000, 43)), root, nullptr, options);
    ASSERT_TRUE(node) << upload::explain(node.error());
    count();
    EXPECT_EQ(completions, 1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].first);
    EXPECT_EQ(heard[0].second, 0);
}

TEST_F(Uploads, ALostCompletionAnswerWhoseLookUpFailsKeepsTheStateForTheResume) {
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "version list cut short" : "version list answered 500");
        const std::string name = cut ? "lost-cut.bin" : "lost-500.bin";
        test_switch(
            "/test/faults",
            json{{"path", "/complete"}, {"pathEnds", true}, {"method", "POST"}, {"lost", true}});
        json failing{{"path", "/versions"}, {"pathEnds", true}, {"method", "GET"}, {"count", 1000}};
        if (cut)
            failing["cut"] = true;
        else
            failing["status"] = 500;
        test_switch("/test/faults", failing);
        (void)read_log();
        MemoryJournal journal;
        Options options;
        options.journal = &journal;
        const auto path = file(name, content(3000, cut ? 43 : 44));
        auto sent = upload::upload_new(session, path, root, nullptr, options);
        ASSERT_FALSE(sent) << "sent again as a second node";
        EXPECT_TRUE(upload::out_of_reach(sent.error())) << upload::explain(sent.error());
        ASSERT_TRUE(journal.kept);
        EXPECT_TRUE(journal.kept->upload);

        test_switch("/test/faults", json{{"clear", true}});
        auto resumed = upload::resume_upload(session, path, *journal.kept, options, nullptr);
        ASSERT_TRUE(resumed && *resumed) << (resumed ? "none" : upload::explain(resumed.error()));
        const Id node = std::get<Uploaded>(**resumed).node;
        EXPECT_FALSE(journal.kept);
        int opened = 0;
        for (const auto& r : read_log())
            if (r.method == "POST" && r.path == "/v1/uploads") ++opened;
        EXPECT_EQ(opened, 1);
        ASSERT_TRUE(session->sync());
        std::size_t named = 0;
        (void)session->with_index([&](index::Index& index) {
            for (const auto& c : index.children(root))
                if (!c.trashed && c.metadata.name == name) ++named;
        });
        EXPECT_EQ(named, 1u);
        EXPECT_EQ(session->local(node).value().metadata.name, name);
    }
}

TEST_F(Uploads, APartRefusedWithAJournalLeavesNoStateWhenFinal) {
    test_switch("/test/uploads", json{{"refuse", {{"status", 400}, {"count", 1}}}});
    MemoryJournal journal;
    Options options;
    options.journal = &journal;
    auto node = upload::upload_new(session, file("a", content(100, 3)), root, nullptr, options);
    ASSERT_FALSE(node);
    EXPECT_FALSE(journal.kept);
    // The server's upload was given up.
    EXPECT_TRUE(report().empty());
}

TEST_F(Uploads, ANetworkFailureWithAJournalKeepsTheStateAndTheServersUpload) {
    // libcurl tries a dropped connection once more itself; every try is cut.
    test_switch("/test/uploads", json{{"cut", 1000}, {"part", 2}});
    MemoryJournal journal;
    Options options;
    options.journal = &journal;
    const auto bytes = content(2 * part + 7, 4);
    const auto path = file("b", bytes);
    auto node = upload::upload_new(session, path, root, nullptr, options);
    ASSERT_FALSE(node);
    ASSERT_TRUE(node.error().api() && node.error().api()->is<api::ApiError::Network>());
    ASSERT_TRUE(journal.kept);
    ASSERT_TRUE(journal.kept->upload);
    ASSERT_EQ(report().size(), 1u);

    // The next run sends only part 2.
    test_switch("/test/uploads", json{{"clear", true}});
    const auto before = puts().size();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    auto resumed =
        upload::resume_upload(session, path, *journal.kept, options,
                              [&](std::uint64_t s, std::uint64_t t) { seen.emplace_back(s, t); });
    ASSERT_TRUE(resumed && *resumed) << (resumed ? "none" : upload::explain(resumed.error()));
    const auto after = puts();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back(), std::make_pair(std::string("original"), std::uint32_t{2}));
    // Progress starts at what the server held and ends at the total.
    const std::uint64_t total = bytes.size() + 16 * 5;
    EXPECT_EQ(seen.front().first, total - (part + 32));
    EXPECT_EQ(seen.back(), std::make_pair(total, total));
    EXPECT_FALSE(journal.kept);
    const auto plain = downloaded(std::get<Uploaded>(**resumed).node);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin(), bytes.end()));
}

TEST_F(Uploads, PartsTheServerLostAreSentAgain) {
    test_switch("/test/uploads", json{{"mismatch", 1}});
    MemoryJournal journal;
    Options options;
    options.journal = &journal;
    auto node =
        upload::upload_new(session, file("c", content(part + 1, 5)), root, nullptr, options);
    ASSERT_TRUE(node) << upload::explain(node.error());
    EXPECT_EQ(puts().size(), 4u);
    // Each part's bit, then a cleared record, then each part again.
    ASSERT_EQ(journal.records.size(), 5u);
    EXPECT_EQ(journal.records[2].back(), 0);
}

TEST_F(Uploads, AServerThatKeepsLosingPartsEndsTheUploadAfterFourPasses) {
    test_switch("/test/uploads", json{{"mismatch", 4}});
    Options options;
    auto node = upload::upload_new(session, file("d", content(10, 6)), root, nullptr, options);
    ASSERT_FALSE(node);
    EXPECT_EQ(*node.error().api(), api::ApiError::http(409, std::string("parts_mismatch")));
    EXPECT_EQ(puts().size(), 4u);
}

TEST_F(Uploads, AnUploadTheServerForgotStartsOverOnce) {
    // Only one URL per answer, so part 2 asks for more after the server forgot.
    test_switch("/test/uploads", json{{"urlBatch", 1}});
    MemoryJournal journal;
    int forgotten = 0;
    journal.on_progress = [&](const Resumable&) {
        if (forgotten++ == 0) test_switch("/test/uploads", json{{"forget", "all"}});
    };
    Options options;
    options.journal = &journal;
    const auto bytes = content(2 * part, 7);
    auto node = upload::upload_new(session, file("e", bytes), root, nullptr, options);
    ASSERT_TRUE(node) << upload::explain(node.error());
    EXPECT_EQ(journal.saves, 4);  // each round: planned, then opened
    const auto plain = downloaded(*node);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin(), bytes.end()));
}

TEST_F(Uploads, AnUploadForgottenTwiceEndsAsExpired) {
    test_switch("/test/uploads", json{{"urlBatch", 1}});
    MemoryJournal journal;
    journal.on_progress = [&](const Resumable&) {
        test_switch("/test/uploads", json{{"forget", "all"}, {"code", "expired"}});
    };
    Options options;
    options.journal = &journal;
    auto node =
        upload::upload_new(session, file("f", content(2 * part, 8)), root, nullptr, options);
    ASSERT_FALSE(node);
    EXPECT_EQ(*node.error().api(), api::ApiError::http(409, std::string("expired")));
}

// A planned version id belongs to the upload the server forgot: the second
// round plans the file again under a new one.
TEST_F(Uploads, ANewVersionsSecondRoundPlansAgainWithANewVersionId) {
    Options first_options;
    const auto first =
        upload::upload_new(session, file("w", content(10, 15)), root, nullptr, first_options);
    ASSERT_TRUE(first);
    const auto node = session->local(*first).value();

    const auto bytes = content(2 * part, 16);
    const auto path = file("w2", bytes);
    const auto planned = upload::Planned::read(path);
    ASSERT_TRUE(planned);
    test_switch("/test/uploads", json{{"urlBatch", 1}});
    MemoryJournal journal;
    std::vector<Id> versions;
    journal.on_save = [&](const Resumable& state) { versions.push_back(state.version); };
    int forgotten = 0;
    journal.on_progress = [&](const Resumable&) {
        if (forgotten++ == 0) test_switch("/test/uploads", json{{"forget", "all"}});
    };
    Options options;
    options.journal = &journal;
    options.planned = *planned;
    auto second = upload::upload_version(session, path, node, nullptr, options);
    ASSERT_TRUE(second) << upload::explain(second.error());
    EXPECT_EQ(std::get<Uploaded>(*second).node, node.id);

    // Each round saved its plan, then its opened upload.
    ASSERT_EQ(versions.size(), 4u);
    EXPECT_EQ(versions[0], planned->version);
    EXPECT_EQ(versions[1], planned->version);
    EXPECT_NE(versions[2], planned->version);
    EXPECT_EQ(versions[3], versions[2]);
    EXPECT_EQ(session->local(node.id).value().current_version, versions[2]);
    const auto plain = downloaded(node.id);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin(), bytes.end()));
}

TEST_F(Uploads, ANewVersionFollowsARenameAndYieldsToANewerVersion) {
    Options options;
    const auto first =
        upload::upload_new(session, file("g", content(10, 9)), root, nullptr, options);
    ASSERT_TRUE(first);
    const auto node = session->local(*first).value();

    // Renamed on the server after this computer read the node.
    auto renamed = node;
    {
        core::meta::Metadata m = node.metadata;
        m.name = "renamed";
        const auto mv = core::tree::new_id().value();
        const auto key = session->node_key(node.id).value();
        const auto sealed = core::meta::seal(key.key, node.id, mv, m).value();
        auto reply = client->send_json("PATCH", "/v1/nodes/" + core::prim::base64url(node.id),
                                       json{{"ifChange", node.change},
                                            {"metaVersion", core::prim::base64url(mv)},
                                            {"metadata", core::prim::base64url(sealed)}},
                                       3);
        ASSERT_TRUE(reply);
    }
    auto second =
        upload::upload_version(session, file("g2", content(20, 10)), node, nullptr, options);
    ASSERT_TRUE(second) << upload::explain(second.error());
    EXPECT_EQ(std::get<Uploaded>(*second).node, node.id);
    const auto now = session->local(node.id).value();
    EXPECT_EQ(now.metadata.name, "renamed");
    EXPECT_EQ(now.metadata.size, 20u);

    // Another computer puts a newer version up meanwhile: a conflict, after
    // one completion request.
    Computer elsewhere;
    auto theirs = open(second_computer(elsewhere));
    ASSERT_TRUE(theirs && theirs->sync());
    Options their_options;
    ASSERT_TRUE(
        upload::upload_version(theirs, file("g3", content(30, 11)), now, nullptr, their_options));
    auto third =
        upload::upload_version(session, file("g4", content(40, 12)), now, nullptr, options);
    ASSERT_TRUE(third) << upload::explain(third.error());
    EXPECT_EQ(std::get<upload::Conflict>(*third).parent, root);
}

TEST_F(Uploads, AFolderIsNotAFile) {
    const auto folder = session->local(root).value();
    Options options;
    auto r = upload::upload_version(session, file("h", content(1, 1)), folder, nullptr, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(*r.error().api(), api::ApiError::http(409, std::string("not_a_file")));
}

TEST_F(Uploads, AParentThisComputerDoesNotKnowIsALocalNotFound) {
    // A folder made with a plain request: on the server, not in the index.
    const auto request = core::changes::Pending::create_folder(session->node_key(root).value(),
                                                               "elsewhere", 1714557600000)
                             .value()
                             .request();
    auto reply = client->exchange(request.method, request.path, bytes_of(request.body), 3);
    ASSERT_TRUE(reply && reply->status == 201);
    const auto made = json::parse(reply->body.begin(), reply->body.end());
    const auto folder = b64::id(made.at("node").at("id").get<std::string>()).value();
    Options options;
    auto r = upload::upload_new(session, file("i", content(1, 1)), folder, nullptr, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), TransferError::text("api.not_found"));
    EXPECT_TRUE(report().empty());
}

// The upload runs in a child process that dies right after its journal took
// the second part; the next run resumes from the journal and sends only what
// the journal lacks.
TEST_F(Uploads, AProcessKilledBetweenPartsResumesWithTheMissingParts) {
    const auto bytes = content(5 * part + 100, 12);
    const auto path = file("big.bin", bytes);
    const auto saved = files.path / "journal.cbor";
    // A child forked during a background index write would find its lock held.
    session->index_settled();
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        transport = net::SystemTransport::create().value();
        auto own = open(restore(here));
        if (!own) _exit(2);
        MemoryJournal journal;
        auto keep = [&](const Resumable& state) {
            const auto b = state.to_bytes();
            std::ofstream out(saved, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(b.data()),
                      static_cast<std::streamsize>(b.size()));
            out.close();
            if (journal.records.size() == 2) raise(SIGKILL);
        };
        journal.on_save = keep;
        journal.on_progress = keep;
        Options options;
        options.journal = &journal;
        (void)upload::upload_new(own, path, root, nullptr, options);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    wait_until_puts_settle();

    std::ifstream in(saved, std::ios::binary);
    const core::Bytes b(std::istreambuf_iterator<char>(in), {});
    const auto state = Resumable::from_bytes(b).value();
    const auto progress =
        core::upload::Progress::from_bytes(
            core::upload::UploadPlan::from_bytes(state.content_key, state.plan).value(),
            state.progress.value())
            .value();
    std::set<std::uint32_t> missing;
    for (auto n : progress.missing(100)) missing.insert(n);
    ASSERT_EQ(missing.size(), 4u);

    const auto before = puts().size();
    MemoryJournal journal;
    journal.kept = state;
    Options options;
    options.journal = &journal;
    auto resumed = upload::resume_upload(session, path, state, options, nullptr);
    ASSERT_TRUE(resumed && *resumed) << (resumed ? "none" : upload::explain(resumed.error()));
    const auto after = puts();
    std::set<std::uint32_t> sent;
    for (std::size_t i = before; i < after.size(); ++i) sent.insert(after[i].second);
    // A part the child had on the wire may land late, but only one the
    // journal lacks: the held parts are never sent again.
    EXPECT_EQ(sent, missing);
    const auto plain = downloaded(std::get<Uploaded>(**resumed).node);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin(), bytes.end()));
}

}  // namespace
}  // namespace integration
