// The pull of the change feed against an answering stand-in for the Ridez
// server: when the index file is written during a long pull, and how a feed
// that keeps answering 410 ends the pull.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "api/explain.hpp"
#include "b64/b64.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "desktop/support/session_world.hpp"
#include "identity.hpp"
#include "index/index.hpp"
#include "keys.hpp"
#include "lanes/clock.hpp"
#include "manifest.hpp"
#include "session/session.hpp"
#include "share.hpp"

namespace ridez_desktop::session::feed_test_unit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Answer;
using testing::respond;

constexpr std::string_view account = testing::test_account;

// Every write seals with a fresh nonce, so the nonce tells the writes apart.
std::optional<std::string> nonce(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string head(29, '\0');
    if (!in.read(head.data(), 29)) return std::nullopt;
    return head.substr(5);
}

// The base class supplies the session, the transport and the path of the index file that the tests
// use. A fatal assertion in the base SetUp only returns from that function, so the check for it
// must come before start(), which would otherwise run on a half-built world.
class Feed : public testing::SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        if (HasFatalFailure()) return;
        start();
    }
    // A reference, not a copy: it reads the key the world holds at the time of use, so
    // identity_body wraps its seeds under that same key.
    const kovra_ridez_core::Key& account_key = world.account_key;
};

// The feed answers 45 empty pages, and the handler notes what is on disk at each request. Writes
// are expected after page 20, after page 40 and after the last page, which makes three different
// nonces.
TEST_F(Feed, ALongPullWritesTheIndexEveryTwentyPagesAndAtTheEnd) {
    struct Seen {
        std::string path;
        std::optional<std::string> file;
    };
    std::vector<Seen> seen;
    // The entry is added before its size is compared, so the 45th request sees size 45 and gets
    // "more": false. Because the file is read before the answer goes out, seen[n] shows the disk
    // after n answered pages.
    transport->on_ridez([&](const net::HttpRequest& r) {
        seen.push_back({r.url.substr(r.url.find("/v1/")), nonce(file)});
        const bool more = seen.size() < 45;
        return Answer::of(200, json{{"nodes", json::array()}, {"last", 0}, {"more", more}}.dump());
    });
    // This compares with a successful result that holds false; an error would not be equal to it.
    // None of the 45 pages carries a node.
    EXPECT_EQ(s->sync(), ApiResult<bool>(false));
    ASSERT_EQ(seen.size(), 45u);
    EXPECT_EQ(seen[0].path, "/v1/changes?after=0&limit=500");
    // Request n + 1 sees what page n left on disk.
    for (std::size_t page = 1; page < 20; ++page) EXPECT_FALSE(seen[page].file) << page;
    // Index 20 is the 21st request, the first one sent after 20 full pages. The loop after it
    // shows that pages 21 to 39 cause no further write.
    ASSERT_TRUE(seen[20].file);
    for (std::size_t page = 21; page < 40; ++page) EXPECT_EQ(seen[page].file, seen[20].file);
    ASSERT_TRUE(seen[40].file);
    EXPECT_NE(seen[40].file, seen[20].file);
    for (std::size_t page = 41; page < 45; ++page) EXPECT_EQ(seen[page].file, seen[40].file);
    // No request follows page 45, so the last write is not in the list and has to be read from
    // disk after sync() has returned.
    ASSERT_TRUE(nonce(file));
    EXPECT_NE(nonce(file), seen[40].file);
}

TEST_F(Feed, APullThatBringsNothingNewLeavesTheIndexFileAlone) {
    // The handler captures nodes and last by reference, so assigning to them later changes the
    // next answer without a new handler.
    json nodes = json::array();
    std::uint64_t last = 0;
    transport->on_ridez([&](const net::HttpRequest&) {
        return Answer::of(200, json{{"nodes", nodes}, {"last", last}, {"more", false}}.dump());
    });
    // The first pull writes the file it does not find.
    ASSERT_TRUE(s->sync());
    const auto first = nonce(file);
    ASSERT_TRUE(first);

    // Nothing new, the cursor where it was: no write.
    ASSERT_TRUE(s->sync());
    EXPECT_EQ(nonce(file), first);

    // A page with one change moves the cursor, which must be kept.
    nodes = json::array({{{"id", "AAAAAAAAAAAAAAAAAAAAAQ"}, {"deleted", true}, {"change", 9}}});
    last = 9;
    ASSERT_TRUE(s->sync());
    EXPECT_NE(nonce(file), first);
    // The index is opened again through the connection, so the cursor of 9 is read from what was
    // written and not from the session's memory.
    const auto reread = connection->open_index(context);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->cursor, 9u);
}

// An answer of 410 may restart the pull from 0 only when the pull did not begin there. Without
// that limit, a feed that gives nothing but 410 would be asked for ever; here it gets one request
// from cursor 0 and two from cursor 7.
TEST_F(Feed, AFeedThatKeepsAnswering410EndsThePull) {
    std::vector<std::string> asked;
    transport->on_ridez([&](const net::HttpRequest& r) {
        asked.push_back(r.url.substr(r.url.find("/v1/")));
        return Answer::of(410, R"({"error":"resync"})");
    });
    // At the start of the feed: no second try.
    EXPECT_EQ(s->sync().error(), api::ApiError::http(410, "resync"));
    EXPECT_EQ(asked, std::vector<std::string>{"/v1/changes?after=0&limit=500"});

    // Later in the feed: one start from the beginning, then the error.
    asked.clear();
    // The cursor is set directly in the session's index, so the next pull begins at after=7
    // although no page was ever received.
    ASSERT_TRUE(s->with_index([](index::Index& index) { index.cursor = 7; }));
    EXPECT_EQ(s->sync().error(), api::ApiError::http(410, "resync"));
    EXPECT_EQ(asked, (std::vector<std::string>{"/v1/changes?after=7&limit=500",
                                               "/v1/changes?after=0&limit=500"}));
    // The resync begun by the first 410 is still recorded after the second one has ended the pull
    // with an error.
    EXPECT_TRUE(
        s->with_index([](index::Index& index) { return index.resync().has_value(); }).value());
}

// The body is valid JSON under status 200, so the error comes from reading the record and not from
// the transport or the status.
TEST_F(Feed, AQuotaAnswerThatIsNoQuotaRecordIsUnexpected) {
    transport->on_ridez([](const net::HttpRequest&) { return Answer::of(200, R"({"used":1})"); });
    EXPECT_EQ(s->quota().error(), api::ApiError::unexpected());
}

// The identity record the first device put on the server.
json identity_body(const kovra_ridez_core::Key& account_key) {
    namespace core = kovra_ridez_core;
    // The account id goes into both wrapped seeds along with the seed kind. The two seeds are
    // random, so two calls give different identities; a test must build the body once and serve
    // that same body for every request.
    const auto id = b64::account_id(account).value();
    const auto signing = core::keys::random_key().value();
    const auto receiving = core::keys::random_key().value();
    return json{
        {"signingKey",
         b64::encode(core::manifest::SigningIdentity::from_seed(signing).public_key())},
        {"receivingKey", b64::encode(core::share::ReceivingKey::from_seed(receiving).public_key())},
        {"wrappedSigningSeed",
         b64::encode(
             core::identity::wrap_seed(account_key, signing, id, core::identity::SeedKind::Signing)
                 .value())},
        {"wrappedReceivingSeed",
         b64::encode(core::identity::wrap_seed(account_key, receiving, id,
                                               core::identity::SeedKind::Receiving)
                         .value())}};
}

TEST_F(Feed, TheIdentityIsFetchedOnceForConcurrentCallers) {
    const json body = identity_body(account_key);
    // Atomic because two threads ask for the identity, and the handler may run on either of them.
    std::atomic<int> asked{0};
    transport->on_ridez([&](const net::HttpRequest&) {
        ++asked;
        return Answer::of(200, body.dump());
    });
    // It starts as an error, so the assertion on it below fails unless the other thread has stored
    // a real result.
    ApiResult<std::shared_ptr<const Identity>> first = std::unexpected(api::ApiError::network());
    {
        std::jthread other([&] { first = s->identity(); });
        auto second = s->identity();
        // The join must come before first is read, because the other thread writes it without a
        // lock.
        other.join();
        ASSERT_TRUE(second) << api::explain(second.error());
        ASSERT_TRUE(first) << api::explain(first.error());
        // Both results hold shared pointers, so this compares addresses: the two callers got the
        // same object, not two equal ones.
        EXPECT_EQ(*first, *second);
    }
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(b64::encode((*first)->signing_public), body.at("signingKey").get<std::string>());
}

TEST_F(Feed, AnIdentityThatDoesNotMatchItsPublishedKeyIsRefusedAndFetchedAgain) {
    json body = identity_body(account_key);
    std::string key = body.at("signingKey");
    // The first character is swapped for another valid one, so the key still decodes to the same
    // length but to other bytes: 'A' is 0 and 'B' is 1 in base64, which moves the first byte by 4.
    // The refusal therefore comes from the comparison with the unwrapped seed.
    key[0] = key[0] == 'A' ? 'B' : 'A';
    body["signingKey"] = key;
    int asked = 0;
    transport->on_ridez([&](const net::HttpRequest&) {
        ++asked;
        return Answer::of(200, body.dump());
    });
    EXPECT_TRUE(s->identity().error().is<api::ApiError::Core>());
    EXPECT_TRUE(s->identity().error().is<api::ApiError::Core>());
    // Two calls make two requests, so a refused identity is not kept.
    EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace ridez_desktop::session
