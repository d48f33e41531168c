/*
 * Tests what a person can do with a share offered to them: open its root, set their view of it,
 * block its owner and report it. Each call runs in a live session whose requests are recorded as
 * method, path and body and answered from a queue in order. A test fills answers before the call
 * and reads sent after it, so the order of the answers must follow the order of the requests.
 * Failures are checked for their exact kind where the caller has to tell a broken share from a
 * failed request.
 */
#include "share/inbox.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "desktop/support/session_world.hpp"
#include "desktop/support/tree_world.hpp"
#include "meta.hpp"

namespace share_inbox_test_unit {

namespace core = kovra_ridez_core;
namespace b64 = ridez_desktop::b64;
namespace net = ridez_desktop::net;
namespace share = ridez_desktop::share;
using core::Id;
using ridez_desktop::api::ApiError;
using ridez_desktop::share::ShareError;
using ridez_desktop::testing::Answer;
using ridez_desktop::testing::SessionWorld;
using ridez_desktop::testing::TreeWorld;

namespace {

constexpr std::string_view owner_text = "7a1b2c3d-0000-4000-8000-00000000000a";

Id id_of(std::uint8_t b) {
    Id id{};
    id.fill(b);
    return id;
}

core::Key key_of(std::uint8_t b) {
    core::Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = b;
    return k;
}

// Drops the host, so the expected lines begin at the version. A URL without that part makes find
// return npos, and substr then throws out_of_range.
std::string path_of(const net::HttpRequest& r) {
    return r.url.substr(r.url.find("/v1/"));
}

struct Sent {
    std::string line;  // method and path
    std::string body;
};

class ShareInbox : public SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        start();
        // Set after start(), so requests made while the session starts are not recorded here and
        // take no queued answer.
        transport->on_ridez([this](const net::HttpRequest& r) {
            // One lock covers both sent and answers, so a request and the answer it takes stay
            // paired if requests come from several threads.
            std::lock_guard g(mutex);
            sent.push_back(
                {r.method + " " + path_of(r), std::string(r.body.begin(), r.body.end())});
            // A request the test did not plan for gets a 404 and still shows up in sent.
            if (answers.empty()) return Answer::of(404);
            // Copied before the erase, which would leave a reference to the first element
            // dangling.
            auto answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
        state.share = share_id;
        state.owner = b64::account_id(owner_text).value();
        // The root id that a fetched node is held against; a node with another id is refused even
        // if its seal opens.
        state.root = root;
    }

    // The share's root as the server sends it, its name sealed under `key`.
    nlohmann::json root_json(const Id& id, const core::Key& key) const {
        const Id meta_version = id_of(0x31);
        // The seal is made over the node id and the meta version, so the JSON below has to carry
        // the same two values for the metadata to open.
        auto sealed = core::meta::seal(key, id, meta_version, TreeWorld::metadata(1, true));
        return {{"id", b64::encode(id)},
                {"kind", "folder"},
                {"metaVersion", b64::encode(meta_version)},
                {"metadata", b64::encode(*sealed)},
                {"trashed", false},
                {"change", 4},
                {"changedBy", b64::encode(core::Bytes(32, 7))}};
    }

    std::mutex mutex;
    std::vector<Answer> answers;
    std::vector<Sent> sent;
    Id share_id = id_of(1);
    Id root = id_of(0x41);
    core::Key share_key = key_of(0x5E);
    core::share_chain::ShareState state;
};

TEST_F(ShareInbox, OpenRootGivesTheRootOpenedWithTheShareKey) {
    answers = {Answer::of(200, nlohmann::json{{"node", root_json(root, share_key)}}.dump())};
    auto node = run([&] { return share::open_root(s->api(), share_id, state, share_key); });
    ASSERT_TRUE(node) << share::explain(node.error());
    EXPECT_EQ(node->id, root);
    EXPECT_TRUE(node->folder);
    // The expected name comes from the same generator that filled the sealed metadata, so a match
    // shows that the share key really opened it.
    EXPECT_EQ(node->metadata.name, TreeWorld::metadata(1, true).name);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].line, "GET /v1/shares/" + b64::encode(share_id) + "/root");
}

TEST_F(ShareInbox, OpenRootRefusesWhatIsNotTheShareRoot) {
    // Starts from a valid root and adds one field, so that the parent is the only reason for the
    // refusal; no_kind removes one field in the same way.
    auto with_parent = root_json(root, share_key);
    with_parent["parent"] = b64::encode(id_of(0x42));
    auto no_kind = root_json(root, share_key);
    no_kind.erase("kind");
    struct Case {
        const char* name;
        std::string body;
        ShareError expected;
    };
    // Readable JSON that does not hold the share's root is a broken share. A right shape under a
    // wrong key gives the core's Verify error. A body that was never JSON is unexpected, while one
    // that breaks off in the middle counts as a network failure.
    const std::vector<Case> cases = {
        {"another node", nlohmann::json{{"node", root_json(id_of(0x42), share_key)}}.dump(),
         ShareError::Broken{}},
        {"no node", "{\"node\":null}", ShareError::Broken{}},
        {"a node with a parent but no key", nlohmann::json{{"node", with_parent}}.dump(),
         ShareError::Broken{}},
        {"a malformed node", nlohmann::json{{"node", no_kind}}.dump(), ShareError::Broken{}},
        {"sealed under another key", nlohmann::json{{"node", root_json(root, key_of(1))}}.dump(),
         ApiError::core(core::Error::Verify)},
        {"not the answer", "{\"nodes\":[]}", ShareError::Broken{}},
        {"not JSON", "<html>", ApiError::unexpected()},
        {"cut short", R"({"node":{"id":")", ApiError::network()},
    };
    for (const auto& c : cases) {
        answers = {Answer::of(200, c.body)};
        auto node = run([&] { return share::open_root(s->api(), share_id, state, share_key); });
        ASSERT_FALSE(node) << c.name;
        // The expected values mix sharing cases and server errors; both are held as ShareError, so
        // one comparison does for the whole table.
        EXPECT_EQ(node.error(), c.expected) << c.name << ": " << share::explain(node.error());
    }
}

TEST_F(ShareInbox, SetViewRecordsTheServersAnswer) {
    const nlohmann::json answer = {{"share",
                                    {{"id", b64::encode(share_id)},
                                     {"owner", std::string(owner_text)},
                                     {"root", b64::encode(root)},
                                     {"role", "editor"},
                                     {"view", "accepted"},
                                     {"state", "active"},
                                     {"available", true},
                                     {"keyVersion", 1},
                                     {"chainSeq", 2},
                                     {"last", 0},
                                     {"memberCount", 2},
                                     {"updatedAt", "2026-12-01T10:00:00Z"}}}};
    // The refusal comes first, while nothing is stored yet, so the check below can show that a
    // failed call records no share.
    answers = {Answer::of(403)};
    auto refused =
        run([&] { return share::set_view(s->api(), s->shares(), share_id, "accepted"); });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().api()->is<ApiError::Http>());
    EXPECT_FALSE(s->shares().share(share_id));

    answers = {Answer::of(200, answer.dump())};
    auto done = run([&] { return share::set_view(s->api(), s->shares(), share_id, "accepted"); });
    ASSERT_TRUE(done);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].line, "PATCH /v1/shares/" + b64::encode(share_id) + "/view");
    EXPECT_EQ(nlohmann::json::parse(sent[1].body), (nlohmann::json{{"view", "accepted"}}));
    auto kept = s->shares().share(share_id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->view, "accepted");
    // The call was never given the root, so this value can only have come from the server's
    // answer.
    EXPECT_EQ(kept->root, root);
}

TEST_F(ShareInbox, BlockAndUnblockUseOnePathThenRefresh) {
    const Id account = b64::account_id(owner_text).value();
    const std::string empty_list = "{\"shares\":[],\"seq\":0,\"more\":false}";
    for (bool on : {true, false}) {
        sent.clear();
        // The first answer is for the block or unblock and the second for the refresh; in the
        // other order the refresh would get a 204 without a list.
        answers = {Answer::of(204), Answer::of(200, empty_list)};
        ASSERT_TRUE(run([&] { return share::block(s->api(), s->shares(), account, on); }));
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].line, std::string(on ? "PUT" : "DELETE") + " /v1/shares/blocks/" +
                                    std::string(owner_text));
        // The empty list reports seq 0, so the second round asks from 0 again, just as the first
        // did.
        EXPECT_EQ(sent[1].line, "GET /v1/shares?after=0&limit=500");
    }
    // A refused block is not followed by a refresh; a failed refresh is the answer.
    sent.clear();
    answers = {Answer::of(403)};
    EXPECT_FALSE(run([&] { return share::block(s->api(), s->shares(), account, true); }));
    EXPECT_EQ(sent.size(), 1u);
    // The block itself succeeds, but an object without the list cannot be read as a refresh. The
    // caller therefore gets an error although the server has already stored the block.
    answers = {Answer::of(204), Answer::of(200, "{}")};
    auto refresh_failed = run([&] { return share::block(s->api(), s->shares(), account, true); });
    ASSERT_FALSE(refresh_failed);
    EXPECT_TRUE(refresh_failed.error().api()->is<ApiError::Unexpected>());
}

TEST_F(ShareInbox, ReportSendsAnAcceptedReasonAndTheTrimmedNote) {
    const std::string long_note = std::string(1500, 'x');
    std::string accented;
    // Each of these letters takes two bytes in UTF-8, so 1200 of them make 2400 bytes.
    for (int i = 0; i < 1200; ++i) accented += "é";
    struct Case {
        const char* name;
        std::string reason;
        std::optional<std::string> note;
        nlohmann::json sent_note;
    };
    // A missing note and one of only white space, the wide space U+3000 included, are both sent as
    // JSON null and not left out. Trimming comes before cutting: the other order would count the
    // two leading spaces and leave 998 letters instead of 1000. The limit counts characters, so
    // 1000 accented letters keep 2000 bytes.
    const std::vector<Case> cases = {
        {"no note", "phishing", std::nullopt, nullptr},
        {"white space only", "child_safety", " \n\t\u3000\n ", nullptr},
        {"trimmed", "other", "\n  it is mine \t", "it is mine"},
        {"cut to 1000 characters", "copyright", "  " + long_note, std::string(1000, 'x')},
        {"cut on whole characters", "malware", accented, accented.substr(0, 2000)},
    };
    for (const auto& c : cases) {
        sent.clear();
        answers = {Answer::of(204)};
        std::optional<std::string_view> note;
        // A view into the case's own string, which outlives the call.
        if (c.note) note = *c.note;
        ASSERT_TRUE(run([&] { return share::report(s->api(), share_id, c.reason, note); }))
            << c.name;
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].line, "POST /v1/shares/" + b64::encode(share_id) + "/report");
        EXPECT_EQ(nlohmann::json::parse(sent[0].body),
                  (nlohmann::json{{"reason", c.reason}, {"note", c.sent_note}}))
            << c.name;
    }
}

TEST_F(ShareInbox, ReportWithAReasonNotAcceptedSendsNothing) {
    // Reasons are compared exactly: a capital letter or a trailing space is enough to be refused.
    for (std::string_view reason : {"Phishing", "spam", "", "other "}) {
        auto refused = run([&] { return share::report(s->api(), share_id, reason, "note"); });
        ASSERT_FALSE(refused) << reason;
        EXPECT_TRUE(refused.error().is<ShareError::Unknown>()) << reason;
    }
    // Checked after the loop, so it holds for all four reasons together.
    EXPECT_TRUE(sent.empty());
    // An accepted reason does reach the server, and its refusal arrives as a server error, unlike
    // the Unknown given for a reason stopped on the device.
    answers = {Answer::of(403)};
    auto failed = run([&] { return share::report(s->api(), share_id, "illegal", std::nullopt); });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().api()->is<ApiError::Http>());
}

}  // namespace

}  // namespace share_inbox_test_unit
