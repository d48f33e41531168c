/*
 * Checks the views of a shared folder: the listing of a folder, the trash, the names in a folder
 * and the JSON answer built around a listing. ViewWorld fills a MemberTree with a small fixed set
 * of nodes and a contact book that knows Bob and Carol; membership and cards stay unloaded until a
 * test calls load_membership. The view functions then join index rows, membership, cards and book
 * into entries. Two helpers leave a lock broken by throwing while it is held, for the test of
 * failing locks.
 */
#include "share/view.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "desktop/share/book_world.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"

namespace share_view_test_unit {

namespace core = kovra_ridez_core;
namespace share = ridez_desktop::share;
namespace view = ridez_desktop::view;
using core::Id;
using core::Key;
using core::member_card::CardDevice;
using core::member_card::MemberCard;
using core::origin::AccountCard;
using core::share_chain::ShareState;
using ridez_desktop::api::ApiError;
using ridez_desktop::index::Index;
using ridez_desktop::index::NodeRow;
using ridez_desktop::share::MemberTree;
using ridez_desktop::testing::book_with;
using ridez_desktop::testing::BookWorld;
using ridez_desktop::testing::CardHolder;
using ridez_desktop::testing::id_of;

namespace {

// The same byte gives the same key each time, so a row's changed_by, a card's device and the
// viewer's device can match by value.
core::chain::PublicKey device_key(std::uint8_t b) {
    Key seed;
    for (std::size_t i = 0; i < 32; ++i) seed[i] = b;
    return core::manifest::SigningIdentity::from_seed(seed).public_key();
}

// Devices: mine, Bob's (named "bob" in my book), Carol's (her card says
// "carol", my book "Caroline"), and one no card lists.
constexpr std::uint8_t my_device = 0x41;
constexpr std::uint8_t bob_device = 0x42;
constexpr std::uint8_t carol_device = 0x43;
constexpr std::uint8_t stranger_device = 0x49;

const Id me = id_of(0x10);  // BookWorld's account
const Id bob = id_of(0x22);
const Id carol = id_of(0x33);
const Id share_id = id_of(0x51);

// Nodes get ids from 0x80 up, such as 0x83 for in_alpha and 0x94 for outside. The id 0x7F used in
// the tests therefore belongs to no node.
Id node_id(std::uint8_t n) {
    return id_of(static_cast<std::uint8_t>(0x80 + n));
}

// The tree: the root "Top" holds folder "Alpha" (with a file), the file
// "notes.txt", the trashed folder "Old" (with a file and a folder that are
// not marked) and the trashed file "gone.txt". Node 20 sits outside the share.
enum : std::uint8_t {
    // The enum is unscoped and based on a byte, so these names pass to node_id and put without a
    // cast.
    root = 1,
    alpha = 2,
    in_alpha = 3,
    old = 4,
    in_old = 5,
    under_old = 6,
    gone = 7,
    notes = 8,
    outside = 20
};

// The order of the fields matters: viewer is built from book.access, so book has to be declared
// before it. The constructor fills the index and the book only.
struct ViewWorld {
    BookWorld book;
    MemberTree tree{share_id, me, node_id(root), Key{}, Index::memory(share_id, Key{})};
    share::Viewer viewer{book.access, "ann", device_key(my_device)};

    ViewWorld() {
        const CardHolder bob_card(12, bob);
        const CardHolder carol_card(13, carol);
        auto known = book_with(bob_card.public_identity(), "bob");
        (void)known.observe(carol_card.public_identity(), "Caroline", 1000);
        book.keeper.kept.contacts.emplace(1, book.seal(known, 1));

        // The modified times rise in the order of these calls, so a list sorted newest first
        // cannot be mistaken for one in order of insertion.
        put(root, std::nullopt, true, "Top", 10, my_device);
        put(alpha, root, true, "Alpha", 20, bob_device);
        put(in_alpha, alpha, false, "deep.txt", 30, carol_device);
        put(old, root, true, "Old", 40, my_device, true);
        put(in_old, old, false, "inside.txt", 50, bob_device);
        put(under_old, old, true, "Sub", 60, bob_device);
        put(gone, root, false, "gone.txt", 70, stranger_device, true);
        put(notes, root, false, "notes.txt", 80, stranger_device);
        put(outside, std::nullopt, true, "Elsewhere", 90, my_device);
    }

    // Adds one row to the index. The trashed flag marks this row alone; the children of Old are
    // put without it, so the views have to look at the parents to find out that they are in the
    // trash.
    void put(std::uint8_t n, std::optional<std::uint8_t> parent, bool folder, std::string name,
             std::int64_t modified, std::uint8_t device, bool trashed = false) {
        NodeRow row;
        row.id = node_id(n);
        if (parent) row.parent = node_id(*parent);
        row.folder = folder;
        row.wrapped_key.assign(72, 0);
        row.metadata.name = std::move(name);
        row.metadata.media_type = folder ? "inode/directory" : "text/plain";
        row.metadata.modified_ms = modified;
        // Only files get a current version. Its id is 0xA0 + n, such as 0xA3 for in_alpha, which
        // equals no node id used here.
        if (!folder) row.current_version = id_of(static_cast<std::uint8_t>(0xA0 + n));
        row.trashed = trashed;
        row.changed_by = device_key(device);
        (void)tree.with_index([&](Index& index) { index.put(std::move(row)); });
    }

    // The verified membership: I own the share, Bob and Carol edit it.
    void load_membership() {
        // The state and the cards are written straight into the tree's guarded fields below, so no
        // chain or card step has to run.
        ShareState s;
        s.share = share_id;
        s.owner = me;
        s.owner_key = device_key(0x11);
        s.account_keys[me] = device_key(0x11);
        // Editors are entered in members, account_keys and editor_keys, the owner above only as
        // owner and in account_keys. Account keys use the seeds 0x11 to 0x13, apart from the
        // device seeds, so an account key taken for a device key would match nothing.
        for (const auto& [account, key] : {std::pair{bob, 0x12}, std::pair{carol, 0x13}}) {
            s.members.push_back({core::share_chain::Role::Editor, account, device_key(key)});
            s.account_keys[account] = device_key(key);
            s.editor_keys.insert({account, device_key(key)});
        }
        **tree.membership().lock() = s;
        **tree.member_cards().lock() = std::vector<AccountCard>{
            card(me, "my card name", my_device, "laptop"), card(bob, "bob", bob_device, "phone"),
            card(carol, "carol", carol_device, "")};
    }

    static AccountCard card(const Id& account, std::string name, std::uint8_t device,
                            std::string label) {
        MemberCard c{std::move(name), {}};
        // One byte gives both the device's id and its key, so a row changed by that device finds
        // this card through the key.
        c.devices.push_back(CardDevice{id_of(device), device_key(device), std::move(label)});
        return AccountCard{account, std::move(c)};
    }
};

std::string text(std::uint8_t n) {
    return ridez_desktop::b64::encode(node_id(n));
}

std::vector<std::string> names(const std::vector<view::Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// Breaks the lock by letting an exception unwind while held is alive. The throw has to come after
// lock() and in the same scope; with a normal release later calls would still succeed. The
// exception is caught here so that the test goes on and can look at what the lock left behind.
template <class T>
void break_guard(ridez_desktop::lanes::Guarded<T>& guarded) {
    try {
        auto held = guarded.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

// Does the same for the lock inside with_index, by throwing from the callback. The callback states
// its return type because a body that only throws would give void.
void break_index(MemberTree& tree) {
    try {
        (void)tree.with_index([](Index&) -> int { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
}

bool is_poisoned(const ApiError& e) {
    return e == share::poisoned();
}

}  // namespace

// No id asks for the top of the share. Old and gone.txt are left out because they are trashed.
// Alpha's count of 1 is deep.txt, while a file has no count at all, which is not the same as 0.
TEST(SharedFolderView, TopOfTheShareWithoutTrashedItems) {
    ViewWorld w;
    auto listed = share::folder(w.tree, w.viewer, std::nullopt);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->id, text(root));
    ASSERT_EQ(listed->path.size(), 1u);
    EXPECT_EQ(listed->path[0], (view::Crumb{text(root), "Top"}));
    EXPECT_EQ(names(listed->entries), (std::vector<std::string>{"Alpha", "notes.txt"}));
    EXPECT_EQ(listed->entries[0].items, 1u);
    EXPECT_EQ(listed->entries[1].items, std::nullopt);
}

// The path runs down to the file itself, although the file is also the one entry.
TEST(SharedFolderView, AFilesIdListsThatFileAlone) {
    ViewWorld w;
    auto listed = share::folder(w.tree, w.viewer, node_id(in_alpha));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->path,
              (std::vector<view::Crumb>{
                  {text(root), "Top"}, {text(alpha), "Alpha"}, {text(in_alpha), "deep.txt"}}));
    EXPECT_EQ(names(listed->entries), (std::vector<std::string>{"deep.txt"}));
}

// Sub and inside.txt are not marked as trashed themselves; they are refused because Old above them
// is. The cases share one 404, so a caller cannot tell a trashed node from an unknown one.
TEST(SharedFolderView, FoldersOutsideTheShareOrInItsTrashAreNotFound) {
    ViewWorld w;
    const struct {
        const char* what;
        Id id;
    } cases[] = {
        {"unknown", id_of(0x7F)},
        {"another top", node_id(outside)},
        {"trashed folder", node_id(old)},
        {"parent trashed", node_id(under_old)},
        {"file in a trashed folder", node_id(in_old)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto listed = share::folder(w.tree, w.viewer, c.id);
        ASSERT_FALSE(listed.has_value());
        EXPECT_EQ(listed.error(), ApiError::http(404, "not_found"));
    }
}

TEST(SharedFolderView, AuthorsFromTheCardsCheckedByTheBook) {
    ViewWorld w;
    w.load_membership();
    auto top = share::folder(w.tree, w.viewer, std::nullopt);
    auto inner = share::folder(w.tree, w.viewer, node_id(alpha));
    auto trash = share::trash_view(w.tree, w.viewer);
    ASSERT_TRUE(top && inner && trash);
    // These references point into top, inner and trash, which have to stay alive until the loop
    // has ended. The order of the trash is checked before its index 1 is used.
    const view::Entry& by_bob = top->entries[0];     // Alpha
    const view::Entry& by_nobody = top->entries[1];  // notes.txt
    const view::Entry& by_carol = inner->entries[0];
    ASSERT_EQ(names(*trash), (std::vector<std::string>{"gone.txt", "Old"}));
    const view::Entry& by_me = (*trash)[1];

    struct Case {
        const char* what;
        const view::Entry& entry;
        std::optional<std::string> person;
        bool checked;
        std::optional<std::string> kind;
        bool this_device;
    };
    // My own device takes the viewer's name "ann" and not "my card name", while its kind "laptop"
    // still comes from the card. An empty label gives no kind rather than an empty text.
    const Case cases[] = {
        {"this device: my own name", by_me, "ann", true, "laptop", true},
        {"named as the book names him", by_bob, "bob", true, "phone", false},
        {"the book names her otherwise; empty label", by_carol, "carol", false, std::nullopt,
         false},
        {"no card lists the key", by_nobody, std::nullopt, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.entry.person, c.person);
        EXPECT_EQ(c.entry.person_checked, c.checked);
        EXPECT_EQ(c.entry.device_kind, c.kind);
        EXPECT_EQ(c.entry.this_device, c.this_device);
        EXPECT_EQ(c.entry.device, std::nullopt);
        EXPECT_FALSE(c.entry.removed_device || c.entry.pending || c.entry.local_only);
    }
}

// this_device needs only the viewer's key and the row's changed_by, so it is known at once. Person
// and kind come from the cards and stay empty until then, even for my own device.
TEST(SharedFolderView, NoPersonsBeforeTheMembershipIsLoaded) {
    ViewWorld w;
    auto trash = share::trash_view(w.tree, w.viewer);
    ASSERT_TRUE(trash.has_value());
    const view::Entry& mine = (*trash)[1];
    EXPECT_EQ(mine.name, "Old");
    EXPECT_TRUE(mine.this_device);
    EXPECT_EQ(mine.person, std::nullopt);
    EXPECT_EQ(mine.device_kind, std::nullopt);
}

// gone.txt with time 70 comes before Old with time 40, although Old was put in first. Old's count
// of 2 is inside.txt and Sub.
TEST(SharedTrashView, TopmostTrashedItemsNewestFirst) {
    ViewWorld w;
    auto trash = share::trash_view(w.tree, w.viewer);
    ASSERT_TRUE(trash.has_value());
    // The trashed folder's contents are not listed on their own.
    EXPECT_EQ(names(*trash), (std::vector<std::string>{"gone.txt", "Old"}));
    EXPECT_EQ((*trash)[1].items, 2u);
}

// The names are sorted before the comparison, so the test does not depend on the order names_in
// returns. An unknown folder gives an empty list here, where share::folder answers 404.
TEST(SharedFolderNames, LeavesTrashedChildrenOut) {
    ViewWorld w;
    auto top = share::names_in(w.tree, node_id(root));
    ASSERT_TRUE(top.has_value());
    std::sort(top->begin(), top->end());
    EXPECT_EQ(*top, (std::vector<std::string>{"Alpha", "notes.txt"}));
    EXPECT_EQ(share::names_in(w.tree, id_of(0x7F)), std::vector<std::string>{});
}

// A broken lock stays broken, so each block takes a world of its own. Breaking the membership
// stops both folder and trash_view although the index still works, and breaking the index stops
// names_in and folder.
TEST(SharedViews, BrokenLocks) {
    {
        ViewWorld w;
        break_guard(w.tree.membership());
        auto listed = share::folder(w.tree, w.viewer, std::nullopt);
        auto trash = share::trash_view(w.tree, w.viewer);
        ASSERT_FALSE(listed.has_value());
        ASSERT_FALSE(trash.has_value());
        EXPECT_TRUE(is_poisoned(listed.error()));
        EXPECT_TRUE(is_poisoned(trash.error()));
    }
    {
        ViewWorld w;
        break_index(w.tree);
        auto names = share::names_in(w.tree, node_id(root));
        auto listed = share::folder(w.tree, w.viewer, std::nullopt);
        ASSERT_FALSE(names.has_value());
        ASSERT_FALSE(listed.has_value());
        EXPECT_TRUE(is_poisoned(names.error()));
        EXPECT_TRUE(is_poisoned(listed.error()));
    }
    {
        // Without cards the rows go on, without persons.
        ViewWorld w;
        // Loaded first, because the person would also be empty if no cards had been loaded at all.
        // It has to run before break_guard, since it locks the cards itself.
        w.load_membership();
        break_guard(w.tree.member_cards());
        auto trash = share::trash_view(w.tree, w.viewer);
        ASSERT_TRUE(trash.has_value());
        EXPECT_EQ((*trash)[1].person, std::nullopt);
    }
}

// The expected keys are not in alphabetical order, so a plain nlohmann::json, which sorts its
// keys, would fail here. The listing's id, path and entries sit beside the outer fields and not in
// an object of their own. An absent owner name is written as null instead of being left out.
TEST(SharedFolderAnswer, FieldsInOrderAroundTheView) {
    ViewWorld w;
    auto listed = share::folder(w.tree, w.viewer, node_id(alpha));
    ASSERT_TRUE(listed.has_value());
    share::SharedFolder answer{"c2hhcmU", "editor", std::nullopt, true, *listed};
    auto json = answer.to_json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"share", "role", "ownerName", "available", "id",
                                              "path", "entries"}));
    EXPECT_TRUE(json["ownerName"].is_null());
    EXPECT_EQ(json["entries"][0]["name"], "deep.txt");
    EXPECT_TRUE(answer.body().has_value());
}

}  // namespace share_view_test_unit
