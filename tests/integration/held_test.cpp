// Changes made while the server cannot be reached: held in the index, shown
// by the folder and trash views as they will be, and sent in the order they
// were made once the server is back, a refused one reported as dropped.
#include <algorithm>

#include "b64/b64.hpp"
#include "integration/fixture.hpp"
#include "session/session.hpp"

namespace integration::held_test_unit {
namespace {

using changes::Submitted;
using core::Id;
using core::changes::Pending;
using session::RidezSession;

class Held : public Enrolled {
  protected:
    // The first device's drive with the folders Docs and Archive, and in Docs
    // the items the test changes.
    void SetUp() override {
        Enrolled::SetUp();
        if (HasFatalFailure()) return;
        enrol_first_device();
        s = open_session(connection);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->sync());
        root = s->ridez_root().value();
        docs = made(s->create_folder(root, "Docs"));
        archive = made(s->create_folder(root, "Archive"));
        plan = made(s->create_folder(docs, "plan"));
        notes = made(s->create_folder(docs, "notes"));
        old = made(s->create_folder(docs, "old"));
        draft = made(s->create_folder(docs, "draft"));
    }

    static Id made(api::ApiResult<Id> id) {
        EXPECT_TRUE(id) << (id ? "" : api::explain(id.error()));
        return id.value_or(Id{});
    }

    const view::Entry* row(const std::vector<view::Entry>& rows, const Id& id) {
        const auto text = b64::encode(id);
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [&](const view::Entry& e) { return e.id == text; });
        return it == rows.end() ? nullptr : &*it;
    }
    std::vector<view::Entry> listed(const Id& folder) {
        auto view = s->folder_view(folder);
        EXPECT_TRUE(view) << (view ? "" : api::explain(view.error()));
        return view ? view->entries : std::vector<view::Entry>{};
    }

    Pending trash_of(const Id& id) {
        const auto node = s->local(id).value();
        return Pending{1,           context.id,  id, core::changes::op::Trash{node.current_version},
                       node.change, std::nullopt};
    }

    std::shared_ptr<RidezSession> s;
    Id root{}, docs{}, archive{}, plan{}, notes{}, old{}, draft{};
};

TEST_F(Held, OfflineChangesShowAsTheyWillBeAndGoOutInOrderOnceOnline) {
    go_offline();

    // A rename, one item moved, a trash and a rename the server will refuse.
    {
        auto permit = s->begin();
        ASSERT_TRUE(permit);
        EXPECT_EQ(s->rename_to(s->local(plan).value(), "plan 2025"),
                  changes::ChangeResult<Submitted>(Submitted::queued()));
        EXPECT_EQ(s->rename_to(s->local(draft).value(), "final"),
                  changes::ChangeResult<Submitted>(Submitted::queued()));
    }
    const auto moved = s->move_items(std::vector{notes}, archive);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved,
              (std::vector<changes::Moved>{{notes, "notes", std::nullopt, Submitted::queued()}}));
    {
        auto permit = s->begin();
        ASSERT_TRUE(permit);
        EXPECT_EQ(s->submit_held(std::nullopt, trash_of(old)),
                  changes::ChangeResult<Submitted>(Submitted::queued()));
    }
    EXPECT_EQ(s->pending_count(), 4u);

    // The views show the tree as it will be.
    const auto in_docs = listed(docs);
    ASSERT_TRUE(row(in_docs, plan));
    EXPECT_EQ(row(in_docs, plan)->name, "plan 2025");
    EXPECT_TRUE(row(in_docs, plan)->pending);
    EXPECT_FALSE(row(in_docs, notes)) << "moved away";
    EXPECT_FALSE(row(in_docs, old)) << "trashed";
    const auto in_archive = listed(archive);
    ASSERT_TRUE(row(in_archive, notes));
    EXPECT_TRUE(row(in_archive, notes)->pending);
    const auto trash = s->trash_view();
    ASSERT_TRUE(trash);
    ASSERT_FALSE(trash->empty());
    EXPECT_EQ(trash->front().id, b64::encode(old));
    EXPECT_TRUE(trash->front().pending);

    // Back online, the draft's rename is refused with a plain 400.
    go_online();
    test_switch("/test/faults", json{{"path", "/v1/nodes/" + b64::encode(draft)},
                                     {"status", 400},
                                     {"error", "bad_request"}});
    {
        auto permit = s->begin();
        ASSERT_TRUE(permit);
        EXPECT_EQ(s->pending_count(), 0u);
    }
    const auto dropped = s->take_dropped();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].to_json().dump(),
              R"({"kind":"rename","name":"draft","reason":"bad_request"})");

    // The server took them in the order they were made.
    ASSERT_TRUE(s->sync());
    const auto change = [&](const Id& id) { return s->local(id).value().change; };
    EXPECT_LT(change(plan), change(notes));
    EXPECT_LT(change(notes), change(old));
    EXPECT_EQ(s->local(plan).value().metadata.name, "plan 2025");
    EXPECT_EQ(s->local(notes).value().parent, archive);
    EXPECT_TRUE(s->local(old).value().trashed);
    EXPECT_EQ(s->local(draft).value().metadata.name, "draft");
    const auto after = listed(docs);
    ASSERT_TRUE(row(after, plan));
    EXPECT_FALSE(row(after, plan)->pending);

    // With nothing held, the next change goes straight out.
    auto permit = s->begin();
    ASSERT_TRUE(permit);
    EXPECT_EQ(s->rename_to(s->local(draft).value(), "final"),
              changes::ChangeResult<Submitted>(Submitted::done()));
}

}  // namespace
}  // namespace integration
