// The account session over loopback: the first device's enrolment, two
// computers of one account sending changes and reading them from the feed,
// faults of the feed, and a change the server keeps refusing.
#include <future>
#include <map>
#include <stop_token>

#include "api/explain.hpp"
#include "desktop/lanes/eventually.hpp"
#include "i18n/i18n.hpp"
#include "integration/fixture.hpp"
#include "session/session.hpp"
#include "tree.hpp"

namespace integration::session_test_unit {
namespace {

using core::Id;
using core::changes::Pending;
using session::RidezSession;

constexpr std::int64_t made_ms = 1714557600000;

// What a tree looks like, by id: name, parent and whether it is trashed.
using Shape = std::map<Id, std::tuple<std::string, std::optional<Id>, bool>>;

class Session : public Enrolled {
  protected:
    std::shared_ptr<RidezSession> open(std::shared_ptr<setup::Connection> c) {
        return open_session(std::move(c));
    }

    static Shape shape(RidezSession& s) {
        Shape out;
        (void)s.with_index([&](index::Index& index) {
            for (const auto& [id, row] : index.nodes()) {
                const auto node = index.local(id).value();
                out[id] = {node.metadata.name, node.parent, node.trashed};
            }
        });
        return out;
    }

    static std::uint64_t cursor(RidezSession& s) {
        return s.with_index([](index::Index& index) { return index.cursor; }).value();
    }

    Pending folder(RidezSession& s, const Id& parent, std::string_view name) {
        return Pending::create_folder(s.node_key(parent).value(), name, made_ms).value();
    }

    Pending trash(RidezSession& s, const Id& id) {
        const auto node = s.local(id).value();
        Pending p;
        p.account = context.id;
        p.node = id;
        p.op = core::changes::op::Trash{node.current_version};
        p.if_change = node.change;
        return p;
    }

    // Folders made with plain requests, so that no index is touched.
    void many_folders(RidezSession& s, const Id& parent, int n) {
        const auto key = s.node_key(parent).value();
        for (int i = 0; i < n; ++i) {
            const auto request =
                Pending::create_folder(key, std::string("f").append(std::to_string(i)), made_ms)
                    .value()
                    .request();
            auto reply = client->exchange(request.method, request.path, bytes_of(request.body), 3);
            ASSERT_TRUE(reply && reply->status == 201);
        }
    }
};

TEST_F(Session, TheFirstDeviceEnrolsAndFindsItsRoots) {
    enrol_first_device();
    auto s = open(connection);
    ASSERT_TRUE(s);
    EXPECT_TRUE(std::filesystem::exists(index::Index::path_for(here.data->path, context.account)));

    // The roots come down the feed; the identity opens with the account key.
    ASSERT_EQ(s->sync(), api::ApiResult<bool>(true));
    EXPECT_TRUE(s->ridez_root());
    EXPECT_EQ(s->file_count(), 0u);
    const auto id = s->identity();
    ASSERT_TRUE(id) << api::explain(id.error());
    EXPECT_EQ(s->identity().value(), *id);
    EXPECT_EQ((*id)->public_identity(context.id).account, context.id);
    auto listed = s->refresh_devices();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(*listed);

    // A second run finds identity and roots in place and creates nothing.
    ASSERT_TRUE(connection->ensure_identity_and_roots(context, account_key, false));
    EXPECT_EQ(s->sync(), api::ApiResult<bool>(false));
    // Another account key does not open the identity.
    EXPECT_EQ(
        connection->ensure_identity_and_roots(context, core::keys::random_key().value(), false)
            .error(),
        setup::SetupError{setup::SetupError::KeyMismatch{}});
}

// The first fetch of the identity held by the server: a caller waiting for
// it and the caller whose fetch is held both give up on a stop request, and
// the next call fetches again.
TEST_F(Session, AStopEndsTheWaitForAnIdentityTheServerHolds) {
    enrol_first_device();
    auto s = open(connection);
    ASSERT_TRUE(s);
    // Held for ten minutes, far past any time-out of the client.
    test_switch("/test/faults",
                json{{"path", "/v1/identity"}, {"status", 0}, {"stallMs", 600000}});
    std::stop_source fetching;
    std::stop_source waiting;
    auto first = std::async(std::launch::async, [&] { return s->identity(fetching.get_token()); });
    ASSERT_TRUE(ridez_desktop::testing::eventually(
        [&] { return post("/test/stalled", json::object()).value("stalled", 0) == 1; }));
    auto second = std::async(std::launch::async, [&] { return s->identity(waiting.get_token()); });
    waiting.request_stop();
    const auto waited = second.get();
    fetching.request_stop();
    const auto fetched = first.get();
    test_switch("/test/faults", json{{"release", true}, {"clear", true}});
    for (const auto* got : {&waited, &fetched}) {
        ASSERT_FALSE(*got);
        EXPECT_TRUE(got->error().is<api::ApiError::Network>());
    }
    const auto id = s->identity();
    EXPECT_TRUE(id) << api::explain(id.error());
}

TEST_F(Session, TwoComputersSeeTheSameTreeAndKeepItAcrossARestart) {
    enrol_first_device();
    const Computer there;
    auto b_connection = second_computer(there);
    ASSERT_TRUE(b_connection);
    {
        auto a = open(connection);
        auto b = open(b_connection);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(a->sync());
        const Id root = a->ridez_root().value();

        const Pending docs = folder(*a, root, "Docs");
        const Pending photos = folder(*a, root, "Photos 2024");
        const Pending old = folder(*a, root, "Old");
        for (const auto& p : {docs, photos, old}) ASSERT_TRUE(a->send_change(p));
        const auto renamed =
            Pending::rename(a->node_key(root).value(), a->local(docs.node).value(), "Documents")
                .value();
        ASSERT_TRUE(a->send_change(renamed));
        const auto moved =
            Pending::move_to(a->node_key(root).value(), a->local(photos.node).value(),
                             a->node_key(docs.node).value())
                .value();
        ASSERT_TRUE(a->send_change(moved));
        ASSERT_TRUE(a->send_change(trash(*a, old.node)));

        EXPECT_EQ(a->local(docs.node).value().metadata.name, "Documents");
        EXPECT_EQ(a->local(photos.node).value().parent, std::optional<Id>(docs.node));
        EXPECT_TRUE(a->local(old.node).value().trashed);

        ASSERT_EQ(b->sync(), api::ApiResult<bool>(true));
        EXPECT_EQ(shape(*b), shape(*a));
        EXPECT_EQ(shape(*b).size(), 5u);  // two roots, three folders
        EXPECT_EQ(b->local(photos.node).value().metadata.name, "Photos 2024");
    }

    // Both computers start again from what their index files hold.
    auto a = open(restore(here));
    auto b = open(restore(there));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(shape(*a).size(), 5u);
    EXPECT_EQ(shape(*b), shape(*a));
    EXPECT_EQ(cursor(*b), 8u);
    EXPECT_EQ(b->sync(), api::ApiResult<bool>(false));
}

// A change the server accepted is the account's, whether or not the index
// file takes it at once: the call answers with it, and a start from a file
// that never got it (the program ended before its write) pulls it again.
TEST_F(Session, AnAcceptedFolderStandsWhenTheIndexFileCannotTakeItYet) {
    enrol_first_device();
    std::filesystem::path file;
    std::filesystem::path kept;
    Id made{};
    {
        auto a = open(connection);
        ASSERT_TRUE(a && a->sync());
        ASSERT_TRUE(a->write_index());
        file = a->with_index([](index::Index& index) { return *index.file(); }).value();
        kept = file;
        kept += ".kept";
        std::filesystem::copy_file(file, kept);
        // A folder in the index file's place: no write of it can land.
        std::filesystem::remove(file);
        std::filesystem::create_directories(file / "in the way");

        auto folder = a->create_folder(a->ridez_root().value(), "Made");
        ASSERT_TRUE(folder) << api::explain(folder.error());
        made = *folder;
        EXPECT_EQ(a->local(made).value().metadata.name, "Made");
    }
    std::filesystem::remove_all(file);
    std::filesystem::rename(kept, file);

    auto a = open(restore(here));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->local(made)) << "the file never held it";
    ASSERT_EQ(a->sync(), api::ApiResult<bool>(true));
    EXPECT_EQ(a->local(made).value().metadata.name, "Made");
}

TEST_F(Session, FeedFaults) {
    enrol_first_device();
    const Computer there;
    auto b_connection = second_computer(there);
    auto a = open(connection);
    ASSERT_TRUE(a);
    {
        // A 410 to the start of the feed, or a second one in one pull, ends
        // the pull instead of starting it again.
        test_switch("/test/faults",
                    json{{"path", "/v1/changes"}, {"status", 410}, {"error", "resync"}});
        EXPECT_EQ(a->sync().error(), api::ApiError::http(410, "resync"));
    }
    ASSERT_TRUE(a->sync());
    const Id root = a->ridez_root().value();
    const Pending lost = folder(*a, root, "Lost");
    ASSERT_TRUE(a->send_change(lost));
    auto b = open(b_connection);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->sync());
    ASSERT_TRUE(b->local(lost.node));
    test_switch("/test/faults",
                json{{"path", "/v1/changes"}, {"count", 2}, {"status", 410}, {"error", "resync"}});
    EXPECT_EQ(b->sync().error(), api::ApiError::http(410, "resync"));

    // Two pages of news for both computers.
    many_folders(*a, root, 510);
    test_switch("/test/forget",
                json{{"username", "alice"}, {"node", core::prim::base64url(lost.node)}});

    // 503 with Retry-After: the pull waits and goes on.
    const auto skipped = clock->skipped();
    test_switch("/test/faults", json{{"path", "/v1/changes"}, {"status", 503}, {"retryAfter", 3}});
    // The second page comes cut short, a request that failed: the first
    // stays committed, and the next pull goes on from there.
    test_switch("/test/faults", json{{"path", "/v1/changes"}, {"pass", 1}, {"cut", true}});
    const std::size_t known = shape(*a).size();
    EXPECT_EQ(a->sync().error(), api::ApiError::network());
    EXPECT_GE(clock->skipped() - skipped, 3000u);
    EXPECT_EQ(shape(*a).size(), known + 500);
    ASSERT_TRUE(a->sync());
    EXPECT_EQ(shape(*a).size(), known + 510);

    // A 410 in the middle of a pull reads the feed again from its start and
    // drops what no page named.
    test_switch("/test/faults",
                json{{"path", "/v1/changes"}, {"pass", 1}, {"status", 410}, {"error", "resync"}});
    ASSERT_EQ(b->sync(), api::ApiResult<bool>(true));
    EXPECT_FALSE(b->local(lost.node));
    Shape expected = shape(*a);
    expected.erase(lost.node);
    EXPECT_EQ(shape(*b), expected);
}

TEST_F(Session, AChangeRefusedEveryTimeIsSentFourTimesThenTheFeedIsPulled) {
    enrol_first_device();
    auto a = open(connection);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->sync());
    const Id root = a->ridez_root().value();
    const Pending kept = folder(*a, root, "Kept");
    ASSERT_TRUE(a->send_change(kept));

    // News the pull at the end brings in.
    const Pending news = folder(*a, root, "News");
    const auto request = news.request();
    ASSERT_EQ(client->exchange(request.method, request.path, bytes_of(request.body), 3)->status,
              201);

    test_switch("/test/faults",
                json{{"path", "/v1/nodes/" + core::prim::base64url(kept.node) + "/trash"},
                     {"count", 4},
                     {"status", 409},
                     {"error", "changed"}});
    int rewrites = 0;
    auto sent = a->send_tracked(trash(*a, kept.node), [&](const Pending&) { ++rewrites; });
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, std::optional<session::Refusal>(session::Refusal{"changed", 409}));
    EXPECT_EQ(rewrites, 4);
    // No fifth send got past the refusals, and the feed was read.
    EXPECT_FALSE(a->local(kept.node).value().trashed);
    EXPECT_TRUE(a->local(news.node));
    EXPECT_EQ(a->send_change(trash(*a, kept.node)), api::ApiResult<void>());
    EXPECT_TRUE(a->local(kept.node).value().trashed);
}

TEST_F(Session, AnAnswerWithoutANodeToPlacePullsTheFeedOnlyWhenItSaysSo) {
    enrol_first_device();
    auto a = open(connection);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->sync());
    const Id root = a->ridez_root().value();
    struct Case {
        std::string name;
        int status;
        std::function<json(const Pending&)> body;  // none: an empty body
        bool pulls;
    };
    const std::vector<Case> cases = {
        {"202 without a node", 202, [](const Pending&) { return json::object(); }, true},
        {"a node marked deleted", 200,
         [](const Pending& p) {
             return json{
                 {"node",
                  {{"id", core::prim::base64url(p.node)}, {"deleted", true}, {"change", 99}}}};
         },
         true},
        {"204 with nothing", 204, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // News from elsewhere, which only a pull brings in.
        const Pending news = folder(*a, root, c.name + " news");
        const auto request = news.request();
        ASSERT_EQ(client->exchange(request.method, request.path, bytes_of(request.body), 3)->status,
                  201);
        const auto before = cursor(*a);

        const Pending change = folder(*a, root, c.name);
        json fault{{"path", "/v1/nodes"}, {"status", c.status}};
        if (c.body) fault["body"] = c.body(change);
        test_switch("/test/faults", fault);
        int rewrites = 0;
        auto sent = a->send_tracked(change, [&](const Pending&) { ++rewrites; });
        ASSERT_TRUE(sent) << api::explain(sent.error());
        EXPECT_FALSE(sent->has_value());
        EXPECT_EQ(rewrites, 0);
        EXPECT_FALSE(a->local(change.node)) << "nothing placed";
        EXPECT_EQ(static_cast<bool>(a->local(news.node)), c.pulls);
        if (!c.pulls) {
            EXPECT_EQ(cursor(*a), before);
        }
        ASSERT_TRUE(a->sync());
    }
}

TEST_F(Session, OverQuotaWithAScopeIsRefusedWithTheBareCode) {
    enrol_first_device();
    auto a = open(connection);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->sync());
    const Id root = a->ridez_root().value();
    const Pending news = folder(*a, root, "News");
    const auto request = news.request();
    ASSERT_EQ(client->exchange(request.method, request.path, bytes_of(request.body), 3)->status,
              201);

    const json full{{"path", "/v1/nodes"},
                    {"count", 2},
                    {"status", 409},
                    {"body", {{"error", "over_quota"}, {"scope", "member"}}}};
    test_switch("/test/faults", full);
    const Pending change = folder(*a, root, "Big");
    auto sent = a->send_tracked(change, [](const Pending&) {});
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, std::optional<session::Refusal>(session::Refusal{"over_quota", 409}));
    // Given up through the conflict path, which pulls the feed.
    EXPECT_TRUE(a->local(news.node));
    EXPECT_FALSE(a->local(change.node));

    const auto failed = a->send_change(change);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), api::ApiError::http(409, "over_quota"));
    EXPECT_EQ(api::explain(failed.error()), i18n::t("api.over_quota"));
}

TEST_F(Session, AFailedRestoreOfTheParentEndsTheChangeWithItsError) {
    enrol_first_device();
    auto a = open(connection);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->sync());
    const Id root = a->ridez_root().value();
    const Pending bin = folder(*a, root, "Bin");
    ASSERT_TRUE(a->send_change(bin));
    ASSERT_TRUE(a->send_change(trash(*a, bin.node)));

    test_switch("/test/faults",
                json{{"path", "/v1/nodes/" + core::prim::base64url(bin.node) + "/restore"},
                     {"status", 400},
                     {"error", "bad_request"}});
    const Pending inside = folder(*a, bin.node, "Inside");
    int rewrites = 0;
    auto sent = a->send_tracked(inside, [&](const Pending&) { ++rewrites; });
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), api::ApiError::http(400, "bad_request"));
    EXPECT_EQ(rewrites, 0);
    // The folder stays in the trash and the new one was not sent again.
    ASSERT_TRUE(a->sync());
    EXPECT_TRUE(a->local(bin.node).value().trashed);
    EXPECT_FALSE(a->local(inside.node));
}

TEST_F(Session, ARemovedComputerLearnsItFromTheDeviceList) {
    enrol_first_device();
    const Computer there;
    auto b = open(second_computer(there));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->with_list([](auto& list) { return list.current().size(); }).value(), 2u);

    const auto links = connection->device_links().value();
    const auto list = core::devices::verify(context.id, links, std::nullopt).value();
    const auto removal =
        core::devices::append(list, context.id, core::devices::Remove{b->connection().device().id},
                              connection->device().signing)
            .value();
    ASSERT_TRUE(client->send_json("POST", "/v1/devices",
                                  json{{"link", core::prim::base64url(removal)}}, 3));

    EXPECT_EQ(b->refresh_devices(), setup::SetupResult<bool>(false));
    EXPECT_EQ(b->with_list([](auto& list) { return list.current().size(); }).value(), 1u);
    EXPECT_EQ(b->with_index([](index::Index& index) { return index.checkpoint->first; }).value(),
              2u);
}

TEST_F(Session, RefusalsTakeTheirRoads) {
    enrol_first_device();
    auto a = open(connection);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->sync());
    const Id root = a->ridez_root().value();
    const Pending bin = folder(*a, root, "Bin");
    ASSERT_TRUE(a->send_change(bin));
    ASSERT_TRUE(a->send_change(trash(*a, bin.node)));

    // A folder made in a trashed folder brings that folder back first.
    const Pending inside = folder(*a, bin.node, "Inside");
    ASSERT_EQ(a->send_change(inside), api::ApiResult<void>());
    EXPECT_FALSE(a->local(bin.node).value().trashed);
    EXPECT_EQ(a->local(inside.node).value().parent, std::optional<Id>(bin.node));

    // A node the server no longer has: the refusal as the status kind.
    test_switch("/test/forget",
                json{{"username", "alice"}, {"node", core::prim::base64url(inside.node)}});
    const auto rename =
        Pending::rename(a->node_key(bin.node).value(), a->local(inside.node).value(), "Renamed")
            .value();
    EXPECT_EQ(a->send_change(rename).error(), api::ApiError::http(404, "not_found"));

    // A 409 without a code is not reconciled.
    test_switch(
        "/test/faults",
        json{{"path", "/v1/nodes/" + core::prim::base64url(bin.node) + "/trash"}, {"status", 409}});
    EXPECT_EQ(a->send_change(trash(*a, bin.node)).error(), api::ApiError::http(409, std::nullopt));

    // A delete for good without a step-up token sends nothing.
    Pending purge = trash(*a, bin.node);
    purge.op = core::changes::op::Delete{};
    EXPECT_EQ(a->send_change(purge).error(), api::ApiError::http(403, "step_up_required"));

    // A node that was never on the server cannot be restored.
    EXPECT_EQ(a->restore(core::tree::new_id().value()).error(),
              api::ApiError::http(404, "not_found"));
}

}  // namespace
}  // namespace integration
