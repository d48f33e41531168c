// A sync pair's answer to held deletions on the drive side, against the test
// server: items deleted in the drive come back out of the trash with one
// restore of their trashed folder, and a restore that meets a refusal of the
// session, a failing server or no network leaves the held batch as it was.
#include <set>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "integration/fixture.hpp"
#include "integration/sync_fixture.hpp"
#include "session/session.hpp"
#include "syncfolder/engine.hpp"

namespace integration::sync_answers_test_unit {
namespace {

using core::Id;
using sync_fixture::made;
namespace sf = ridez_desktop::syncfolder;

class SyncAnswers : public sync_fixture::SyncDrive {
  protected:
    // In the drive root: the pair's folder "Sync" holding "Trip" with the
    // folders a, b and c; "Trip" is then trashed. The pair's engine keeps a
    // record of a, b and c and holds their deletion here as one batch.
    void SetUp() override {
        SyncDrive::SetUp();
        if (HasFatalFailure()) return;
        pair_folder = made(session->create_folder(root, "Sync"));
        trip = made(session->create_folder(pair_folder, "Trip"));
        for (const char* name : {"a", "b", "c"})
            items.push_back(made(session->create_folder(trip, name)));
        ASSERT_TRUE(session->move_to_trash(trip));

        std::vector<sf::Record> records;
        std::vector<sf::guard::Deletion> gone;
        for (std::size_t i = 0; i < items.size(); ++i) {
            sf::Record r;
            r.node = items[i];
            r.key = "Trip/" + std::string(1, char('a' + i));
            r.folder = true;
            records.push_back(r);
            gone.push_back({items[i], r.key});
        }
        engine = pair_engine(files.path / "kovra Ridez", pair_folder,
                             std::make_shared<sf::trash::SystemTrash>(), sf::Options{},
                             std::move(records));
        auto held = engine->with_guard([&](sf::guard::Guard& g) {
            g.check(sf::guard::Side::local, gone, 20);
            return g.held();
        });
        ASSERT_TRUE(held);
        ASSERT_EQ(held->size(), 1u);
        batch = held->front().id;
        read_log();
    }

    std::string restore_path(const Id& id) { return "/v1/nodes/" + b64::encode(id) + "/restore"; }

    std::vector<Seen> restores() {
        std::vector<Seen> out;
        for (auto& s : read_log())
            if (s.path.ends_with("/restore")) out.push_back(std::move(s));
        return out;
    }

    std::optional<std::set<Id>> still_held() {
        return engine
            ->with_guard(
                [&](sf::guard::Guard& g) { return g.batch(sf::guard::Side::local, batch); })
            .value();
    }
    bool trashed(const Id& id) {
        return session
            ->with_index([&](ridez_desktop::index::Index& index) { return index.in_trash(id); })
            .value();
    }

    Id pair_folder{};
    Id trip{};
    std::vector<Id> items;
    std::shared_ptr<sf::SyncFolder> engine;
    std::string batch;
};

}  // namespace

TEST_F(SyncAnswers, ThreeItemsUnderOneTrashedFolderComeBackWithOneRestore) {
    ASSERT_TRUE(engine->decide(sf::guard::Side::local, batch, sf::guard::Answer::Restore));

    EXPECT_EQ(restores(), (std::vector<Seen>{{"POST", restore_path(trip), 200}}));
    EXPECT_FALSE(trashed(trip));
    for (const Id& id : items) {
        EXPECT_FALSE(trashed(id));
        EXPECT_TRUE(engine->syncs(id));  // back in place: nothing to upload again
    }
    EXPECT_EQ(engine->status().held,
              engine->with_guard([](sf::guard::Guard& g) { return g.held(); }).value());
}

TEST_F(SyncAnswers, ARefusedSessionOrNoNetworkLeavesTheHeldBatchAsItWas) {
    const auto before = engine->with_guard([](sf::guard::Guard& g) { return g.held(); }).value();
    const std::set<Id> ids(items.begin(), items.end());

    struct Row {
        const char* name;
        int status;  // 0: no network
    };
    // 401 last: it ends the session.
    for (const Row& row : {Row{"forbidden", 403}, Row{"no network", 0},
                           Row{"server unavailable", 503}, Row{"session refused", 401}}) {
        if (row.status)
            test_switch("/test/faults", json{{"path", restore_path(trip)},
                                             {"status", row.status},
                                             {"error", "refused"},
                                             {"count", 10}});
        else
            go_offline();
        const auto answered =
            engine->decide(sf::guard::Side::local, batch, sf::guard::Answer::Restore);
        if (!row.status) go_online();
        test_switch("/test/faults", json{{"clear", true}});

        EXPECT_FALSE(answered) << row.name;
        EXPECT_EQ(still_held(), ids) << row.name;
        EXPECT_EQ(engine->with_guard([](sf::guard::Guard& g) { return g.held(); }).value(), before)
            << row.name;
        for (const Id& id : items) EXPECT_TRUE(engine->syncs(id)) << row.name;
        const auto sent = restores();
        if (row.status) {
            ASSERT_FALSE(sent.empty()) << row.name;
            EXPECT_EQ(sent.front(), (Seen{"POST", restore_path(trip), row.status})) << row.name;
        } else {
            EXPECT_TRUE(sent.empty()) << row.name;
        }
        EXPECT_TRUE(trashed(trip)) << row.name;
    }
}

}  // namespace integration::sync_answers_test_unit
