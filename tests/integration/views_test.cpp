// The page's folder and trash listings over loopback: changes sent by two
// computers of one account come down the feed, and each row tells which
// computer made it, also after that computer was removed.
#include "integration/fixture.hpp"
#include "session/session.hpp"

namespace integration {
namespace {

using core::Id;
using core::changes::Pending;
using session::RidezSession;

// Each change that `folder` builds carries this one creation time, so none depends on the clock.
constexpr std::int64_t made_ms = 1714557600000;

// Puts a second computer on the account's device list by hand, with links signed by the first
// computer, instead of running a pairing. The account must be enrolled before that: the list is
// fetched over `connection` and the label sealed with `account_key`. Additions and removals both
// go through `append`, which builds on the verified list it is given.
class Listings : public Enrolled {
  protected:
    // The second computer joins under the name "Work Mac".
    std::shared_ptr<setup::Connection> named_computer(const Computer& computer) {
        auto other = another_device(computer);
        auto links = connection->device_links();
        EXPECT_TRUE(links);
        if (!links) return nullptr;
        // The new link continues the chain as it stands on the server, so the links are fetched
        // and verified right before.
        auto list = core::devices::verify(context.id, *links, std::nullopt);
        EXPECT_TRUE(list);
        if (!list) return nullptr;
        core::devices::DeviceEntry entry;
        entry.id = other->device().id;
        std::copy_n(other->device().signing.public_key().begin(), 32, entry.key.begin());
        // The label is sealed for this account and this device id, so `entry.id` has to be set
        // first.
        auto label = core::devices::seal_label(account_key, context.id, entry.id,
                                               device::DeviceName{"mac", "Work Mac"}.encoded());
        EXPECT_TRUE(label);
        if (!label) return nullptr;
        entry.label = std::move(*label);
        append(*list, core::devices::Add{entry});
        return other;
    }

    // Returns nothing because ASSERT_TRUE may only be used in a function that returns void.
    void append(const core::devices::DeviceList& list, const core::devices::DeviceEvent& event) {
        const auto link =
            core::devices::append(list, context.id, event, connection->device().signing).value();
        ASSERT_TRUE(client->send_json("POST", "/v1/devices",
                                      json{{"link", core::prim::base64url(link)}}, 3));
    }

    // Takes the parent's key from `s`, so the parent must already be in that session's tree. The
    // node gets its id here, but the server hears nothing until `send_change`.
    Pending folder(RidezSession& s, const Id& parent, std::string_view name) {
        return Pending::create_folder(s.node_key(parent).value(), name, made_ms).value();
    }

    // Keeps a missing body apart from an empty one, which gives an empty string.
    static std::string text(const std::optional<core::Bytes>& body) {
        return body ? std::string(body->begin(), body->end()) : "<none>";
    }
};

TEST_F(Listings, ListingsShowTheTreeAndWhoChangedIt) {
    enrol_first_device();
    const Computer there;
    auto b_connection = named_computer(there);
    ASSERT_TRUE(b_connection);
    const Id b_device = b_connection->device().id;
    auto a = open_session(connection);
    auto b = open_session(b_connection);
    ASSERT_TRUE(a && b);
    // Both need the root before they can create under it; its id is read from A's tree below.
    ASSERT_TRUE(a->sync());
    ASSERT_TRUE(b->sync());
    const Id root = a->ridez_root().value();

    const Pending docs = folder(*a, root, "docs");
    ASSERT_TRUE(a->send_change(docs));
    // Needs the key of `docs` in A's tree. There is no sync in between, so sending the change must
    // have put it there.
    const Pending inner = folder(*a, docs.node, "Inner");
    ASSERT_TRUE(a->send_change(inner));
    ASSERT_TRUE(b->sync());
    const Pending work = folder(*b, root, "Çalışma");
    const Pending archive = folder(*b, root, "Archive");
    ASSERT_TRUE(b->send_change(work));
    ASSERT_TRUE(b->send_change(archive));
    ASSERT_TRUE(a->sync());

    auto top = a->folder(std::nullopt);
    ASSERT_TRUE(top) << api::explain(top.error());
    ASSERT_EQ(top->entries.size(), 3u);
    // Sorted by name with regard to the alphabet, not by bytes or creation: `docs` was made first,
    // and a byte order would put the Ç after it.
    EXPECT_EQ(top->entries[0].name, "Archive");
    EXPECT_EQ(top->entries[1].name, "Çalışma");
    EXPECT_EQ(top->entries[2].name, "docs");
    EXPECT_EQ(top->entries[0].device, "Work Mac");
    EXPECT_EQ(top->entries[0].device_kind, "mac");
    EXPECT_FALSE(top->entries[0].this_device);
    EXPECT_TRUE(top->entries[2].this_device);
    // `docs` counts its one child, Inner, and the path at the top holds the root alone.
    EXPECT_EQ(top->entries[2].items, 1u);
    EXPECT_EQ(top->path.size(), 1u);

    auto listed = a->folder(inner.node);
    ASSERT_TRUE(listed);
    const std::string r = b64::encode(root);
    const std::string d = b64::encode(docs.node);
    const std::string i = b64::encode(inner.node);
    // Compared as text, so the order of the fields counts as well. The path runs from the root,
    // whose name is null, down to the folder itself.
    EXPECT_EQ(text(listed->body()),
              R"({"id":")" + i + R"(","path":[{"id":")" + r + R"(","name":null},{"id":")" + d +
                  R"(","name":"docs"},{"id":")" + i + R"(","name":"Inner"}],"entries":[]})");

    // B trashes its archive; A sees it in the trash, and no longer in the folder.
    {
        // `if_change` carries the last change B knows for the node, so the row is read just before
        // the trashing is built.
        const auto node = b->local(archive.node).value();
        Pending p;
        p.account = context.id;
        p.node = archive.node;
        p.op = core::changes::op::Trash{};
        p.if_change = node.change;
        ASSERT_TRUE(b->send_change(p));
    }
    ASSERT_TRUE(a->sync());
    auto trash = a->trash_view();
    ASSERT_TRUE(trash);
    ASSERT_EQ(trash->size(), 1u);
    EXPECT_EQ((*trash)[0].name, "Archive");
    EXPECT_EQ((*trash)[0].device, "Work Mac");
    // A trashed folder cannot be opened any more, although the trash view still lists it.
    EXPECT_EQ(a->folder(archive.node).error(), api::ApiError::http(404, "not_found"));
    EXPECT_EQ(a->folder(std::nullopt)->entries.size(), 2u);

    // Once B is removed, its rows name no device and say so.
    append(
        core::devices::verify(context.id, connection->device_links().value(), std::nullopt).value(),
        core::devices::Remove{b_device});
    // Refreshing the devices is enough: rows A already holds are shown differently without a new
    // sync.
    ASSERT_TRUE(a->refresh_devices());
    top = a->folder(std::nullopt);
    ASSERT_TRUE(top);
    // With Archive in the trash, row 0 is B's folder and row 1 is A's `docs`, which must not get
    // the mark.
    EXPECT_EQ(top->entries[0].name, "Çalışma");
    EXPECT_EQ(top->entries[0].device, std::nullopt);
    EXPECT_TRUE(top->entries[0].removed_device);
    EXPECT_FALSE(top->entries[1].removed_device);
}

namespace views_test_unit {

}  // namespace
}  // namespace integration

}  // namespace views_test_unit
