// The folder and trash listings, the checks of change targets and the album
// lookups over an index filled by hand: a drive with folders and files, a
// photo library, two Albums roots and a device list with a current and a
// removed device.
#include <gtest/gtest.h>

#include "b64/b64.hpp"
#include "core/test_values.hpp"
#include "desktop/support/session_world.hpp"
#include "devices.hpp"
#include "index/index.hpp"
#include "manifest.hpp"
#include "roots.hpp"
#include "session/session.hpp"

namespace ridez_desktop::session::views_test_unit {
namespace {

namespace core = kovra_ridez_core;
using changes::ChangeError;
using changes::ChangeKind;
using core::Id;
using core::feed::LocalNode;

// Ids differ only in their last byte, so a number below 256 names exactly one id. The same scheme
// serves for nodes, versions and devices.
Id nid(std::uint8_t n) {
    Id id{};
    id[0] = 0x4E;
    id[15] = n;
    return id;
}

// The views carry ids as text, so expected entries are compared in this form.
std::string text_id(std::uint8_t n) {
    return b64::encode(nid(n));
}

// The key depends on n alone. A node put with signer(2) therefore carries the same public key as
// the device entry made from signer(2), and that is how a row finds its device.
core::manifest::SigningIdentity signer(std::uint8_t n) {
    return core::manifest::SigningIdentity::from_seed(core::test_support::filled_key(n));
}

// The nodes of the tree, by number.
enum : std::uint8_t {
    // The enum is unscoped, so a name passes as a plain number to nid, put and hold. The number
    // also becomes the node's change number. 77 and 99 must stay unused here, because the tests
    // need ids that have no row.
    Drive = 1,
    Photos = 2,
    Albums = 3,
    Albums2 = 4,
    Docs = 10,      // folder in the drive
    Deep = 11,      // folder in Docs
    Report = 12,    // file in Docs, signed by the current device
    Old = 13,       // file in the drive, signed by the removed device
    Stranger = 14,  // file in the drive, signed by no device
    Mine = 15,      // file in the drive, signed by this computer
    Bin = 20,       // trashed folder in the drive
    InBin = 21,     // trashed file inside Bin
    Below = 22,     // folder inside Bin
    Gone = 23,      // trashed file in Docs
    Photo = 30,     // photo in the library
    Binned = 31,    // trashed photo in the library
    Trip = 40,      // album
    Dropped = 41,   // trashed album
    Loose = 42,     // a photo directly under the Albums root
    Later = 43,     // album of the second Albums root
    Orphan = 50,    // folder whose parent has no row
};

// A device's number picks both its id and its signing key, so the two constants must differ from
// each other and from 99, the signer that stands for no device.
constexpr std::uint8_t current_device = 2;
constexpr std::uint8_t removed_device = 3;

// The tests run on a session built here from a hand-filled index and a device list, so start() is
// not called. SetUp has an order to keep: owner and me first, since put and the device entries
// read them, then the nodes, then the device list, then the session that takes both over.
class Views : public testing::SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        if (HasFatalFailure()) return;
        owner = context.id;
        // put writes this key into nodes without a signer, so it has to be set before the first
        // such node is put.
        me = connection->device().signing.public_key();

        auto index = index::Index::memory(owner, account_key);
        // The root's kind lives in its metadata. The four roots are put without a parent, and the
        // two Albums roots have equal metadata and differ only by id.
        const auto root_meta = [](core::roots::Root r) { return r.metadata(1'000); };
        put(index, Drive, std::nullopt, true, root_meta(core::roots::Root::Ridez));
        put(index, Photos, std::nullopt, true, root_meta(core::roots::Root::Photos));
        put(index, Albums, std::nullopt, true, root_meta(core::roots::Root::Albums));
        put(index, Albums2, std::nullopt, true, root_meta(core::roots::Root::Albums));
        put(index, Docs, Drive, true, named("Docs"));
        put(index, Deep, Docs, true, named("deep"));
        put(index, Report, Docs, false, named("report.pdf", 300), signer(current_device));
        put(index, Old, Drive, false, named("old.txt", 100), signer(removed_device));
        put(index, Stranger, Drive, false, named("Stranger.txt", 200), signer(99));
        // An explicit nullopt replaces the default signer and makes this computer the author.
        put(index, Mine, Drive, false, named("mine.txt", 150), std::nullopt);
        // The empty braces are there to reach the trashed argument. They give an empty optional
        // and not the default signer(99), so these nodes count as changed by this computer.
        put(index, Bin, Drive, true, named("Bin", 500), {}, true);
        put(index, InBin, Bin, false, named("inbin.txt", 900), {}, true);
        // Below is not marked as trashed itself; only its parent is. It shows whether a check
        // walks up the parents or looks at the node's own flag alone.
        put(index, Below, Bin, true, named("below"));
        put(index, Gone, Docs, false, named("gone.txt", 700), {}, true);
        put(index, Photo, Photos, false, named("IMG_1.jpg", 400));
        put(index, Binned, Photos, false, named("IMG_2.jpg", 600), {}, true);
        put(index, Trip, Albums, true, named("Trip"));
        put(index, Dropped, Albums, true, named("Dropped"), {}, true);
        put(index, Loose, Albums, false, named("IMG_3.jpg"));
        put(index, Later, Albums2, true, named("Later"));
        // No row is ever put for 77, so walking up from this folder ends before it reaches a root.
        put(index, Orphan, 77, true, named("orphan"));

        // Device 2 is current and named, device 3 was removed.
        const auto entry = [&](std::uint8_t n) {
            // The label is sealed for one owner and one device id, so each entry needs a seal of
            // its own even though the label text is the same for both devices.
            const auto label = device::DeviceName{"mac", "Work Mac"}.encoded();
            return core::devices::DeviceEntry{
                nid(n), signer(n).public_key(),
                core::devices::seal_label(account_key, owner, nid(n), label).value()};
        };
        // The device list is a chain of signed links. The first link names device 2; the loop then
        // adds device 3 and removes it again, which leaves three links.
        std::vector<core::Bytes> links = {
            core::devices::start(owner, signer(50), entry(current_device)).value()};
        // The order matters: device 3 has to be added before it can be removed. Its entry in the
        // history is what lets a row say that its author is a removed device.
        for (const core::devices::DeviceEvent& e :
             std::vector<core::devices::DeviceEvent>{core::devices::Add{entry(removed_device)},
                                                     core::devices::Remove{nid(removed_device)}}) {
            // append needs the verified state of the chain so far, so the links are verified again
            // before each event and not just once before the loop.
            auto list = core::devices::verify(owner, links, std::nullopt).value();
            links.push_back(core::devices::append(list, owner, e, signer(current_device)).value());
        }
        auto devices = core::devices::verify(owner, links, std::nullopt).value();
        // The index and the device list are moved into the session. From here on the tests reach
        // the index through with_index.
        s = RidezSession::create(connection, context, account_key, std::move(index),
                                 std::move(devices));
    }
    // The time defaults to 0, so nodes whose order by time plays no part in a test can leave it
    // out. The type is that of a plain file; put replaces it for folders.
    static core::meta::Metadata named(std::string name, std::int64_t modified = 0) {
        core::meta::Metadata m;
        m.name = std::move(name);
        m.media_type = "application/octet-stream";
        m.size = 42;
        m.modified_ms = modified;
        return m;
    }

    // Without a signer the node is signed by this computer.
    void put(index::Index& index, std::uint8_t n, std::optional<std::uint8_t> parent, bool folder,
             core::meta::Metadata m, std::optional<core::manifest::SigningIdentity> by = signer(99),
             bool trashed = false) {
        // The ids of the two versions come from n as well: node 12 gets metadata version 112 and
        // content version 212. The argument is one byte wide, so a file's number must stay at 55
        // or below, or n + 200 wraps round.
        LocalNode node;
        node.id = nid(n);
        if (parent) node.parent = nid(*parent);
        node.folder = folder;
        node.wrapped_key.fill(n);
        node.meta_version = nid(n + 100);
        // This has to happen before the metadata is moved into the node.
        if (folder) m.media_type = "inode/directory";
        node.metadata = std::move(m);
        // A folder has no content, so its current version stays empty.
        if (!folder) node.current_version = nid(n + 200);
        node.trashed = trashed;
        node.change = n;
        node.changed_by = by ? by->public_key() : me;
        index.put(index::NodeRow::from_local(std::move(node)));
    }

    // Adds a held change at the end of the queue, with the next sequence number, just as if the
    // change were waiting to be sent. Calls made one after another therefore keep their order, on
    // which the trash view depends. A failed assertion leaves only this helper, not the test that
    // called it.
    void hold(ChangeKind kind, std::uint8_t n) {
        ASSERT_TRUE(s->with_index([&](index::Index& index) {
            changes::PendingRow row;
            row.seq = index.next_seq++;
            row.node = nid(n);
            row.kind = kind;
            index.pending.push_back(std::move(row));
        }));
    }

    // The order of the rows is kept, so comparing names also checks the sorting.
    static std::vector<std::string> names(const std::vector<view::Entry>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.name);
        return out;
    }

    Id owner{};
    core::chain::PublicKey me{};
    const core::Key& account_key = world.account_key;
};

// The names are chosen to show the sorting: by bytes, "Stranger.txt" would come before "mine.txt"
// because 'S' is 83 and 'm' is 109, but without case it comes last.
TEST_F(Views, TheDriveRootListsItsItemsSortedWithOneNamelessCrumb) {
    auto root = s->folder(std::nullopt);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->id, text_id(Drive));
    EXPECT_EQ(root->path, (std::vector<view::Crumb>{{text_id(Drive), std::nullopt}}));
    // The trashed Bin is left out; folders first, then names without case.
    EXPECT_EQ(names(root->entries),
              (std::vector<std::string>{"Docs", "mine.txt", "old.txt", "Stranger.txt"}));
    EXPECT_EQ(root->entries[0].items, 2u);  // Deep and Report; the trashed Gone not counted
    // A file has no item count at all, which is different from the 0 of an empty folder.
    EXPECT_EQ(root->entries[1].items, std::nullopt);
    // Asking for the root by its id gives the same listing as asking without an id.
    EXPECT_EQ(s->folder(nid(Drive)), root);
}

TEST_F(Views, AFolderTwoLevelsDownHasThreeCrumbsAndAnEmptyOneListsNothing) {
    auto deep = s->folder(nid(Deep));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->path, (std::vector<view::Crumb>{{text_id(Drive), std::nullopt},
                                                    {text_id(Docs), "Docs"},
                                                    {text_id(Deep), "deep"}}));
    // An empty folder is a success with no rows, not an error.
    EXPECT_TRUE(deep->entries.empty());
    auto docs = s->folder(nid(Docs));
    ASSERT_TRUE(docs);
    ASSERT_EQ(docs->entries.size(), 2u);
    EXPECT_EQ(docs->entries[0].name, "deep");
    EXPECT_EQ(docs->entries[0].items, 0u);
    EXPECT_EQ(docs->entries[1].items, std::nullopt);
}

TEST_F(Views, FoldersThatCannotBeListedAreNotFound) {
    // Every case gets the same 404, so the answer does not tell a trashed folder from an unknown
    // one. Below and Orphan are live folders by their own flags, so only a walk up to the drive
    // root can turn them down.
    const std::pair<const char*, Id> cases[] = {
        {"a folder inside a trashed folder", nid(Below)},
        {"a trashed folder", nid(Bin)},
        {"a file", nid(Report)},
        {"a folder of another tree", nid(Albums)},
        {"an unknown id", nid(99)},
        {"a folder whose parent has no row", nid(Orphan)},
    };
    for (const auto& [name, id] : cases)
        EXPECT_EQ(s->folder(id), std::unexpected(api::ApiError::http(404, "not_found"))) << name;
}

TEST_F(Views, RowsTellWhoMadeTheLastChange) {
    struct Row {
        const char* name;
        std::uint8_t node;
        std::optional<std::string> device;
        std::optional<std::string> kind;
        bool this_device;
        bool removed;
    };
    // The last two rows both have no device name. What separates them is this_device, which is set
    // because the node's key equals the computer's own, although that key is not on the device
    // list.
    const Row rows[] = {
        {"a current device with a name", Report, "Work Mac", "mac", false, false},
        {"a removed device", Old, std::nullopt, std::nullopt, false, true},
        {"a key of no device", Stranger, std::nullopt, std::nullopt, false, false},
        {"this computer (not on the list)", Mine, std::nullopt, std::nullopt, true, false},
    };
    for (int round = 0; round < 2; ++round) {  // the second round reads the cache
        for (const auto& row : rows) {
            // The row is built inside with_index, because entry needs the index as well as the
            // node.
            auto e = s->with_index(
                [&](index::Index& index) { return s->entry(*index.local(nid(row.node)), index); });
            ASSERT_TRUE(e);
            EXPECT_EQ(e->device, row.device) << row.name;
            EXPECT_EQ(e->device_kind, row.kind) << row.name;
            EXPECT_EQ(e->this_device, row.this_device) << row.name;
            EXPECT_EQ(e->removed_device, row.removed) << row.name;
        }
    }
    auto cached = s->device_names().lock();
    ASSERT_TRUE(cached);
    // The rows carry four different keys: device 2, device 3, signer 99 and this computer. Keys
    // without a device name are kept too, and the second round adds nothing.
    EXPECT_EQ((*cached)->size(), 4u);
}

// The order follows the modification times 700, 600 and 500. By change number the photo (31) would
// come before gone.txt (23). The trashed album Dropped is not listed, since only the drive and the
// photo library count here.
TEST_F(Views, TheTrashListsTopmostTrashedItemsAndTrashedPhotosNewestFirst) {
    auto trash = s->trash();
    ASSERT_TRUE(trash);
    // InBin lies inside the trashed Bin, so only Bin is listed.
    EXPECT_EQ(names(*trash), (std::vector<std::string>{"gone.txt", "IMG_2.jpg", "Bin"}));
}

TEST_F(Views, WithoutHeldChangesTheViewIsThePlainListingAndTheOverlayIsNotAsked) {
    // The overlay sets this when it is called, so the test can tell an unused overlay from one
    // that was asked and returned nothing.
    bool asked = false;
    auto view = s->folder_view(nid(Docs), [&](const index::Index&, const Id&) {
        asked = true;
        return std::vector<changes::Shown>{};
    });
    EXPECT_EQ(view, s->folder(nid(Docs)));
    EXPECT_FALSE(asked);
}

TEST_F(Views, HeldChangesShowThroughTheOverlay) {
    // The held row is what makes folder_view ask the overlay at all. What is then shown comes from
    // the rows the overlay returns, not from this change.
    hold(ChangeKind::Rename, Report);
    Id asked_for{};
    auto view = s->folder_view(nid(Docs), [&](const index::Index& index, const Id& folder) {
        asked_for = folder;
        std::vector<changes::Shown> shown;
        // The rows are given out of order on purpose: Zeta.pdf first, though folders must come
        // first in the view. The last value of each marks the row as pending.
        shown.push_back({index.local(nid(Report)), "Zeta.pdf", nid(Report), 0, true});
        shown.push_back({index.local(nid(Deep)), "deep", nid(Deep), 0, false});
        // Without a node from the index, the row stands for a folder that exists only on this
        // computer; its name, id and time come from the overlay.
        shown.push_back({std::nullopt, "New", nid(60), 1'234, true});
        return shown;
    });
    ASSERT_TRUE(view);
    EXPECT_EQ(asked_for, nid(Docs));
    EXPECT_EQ(view->id, text_id(Docs));
    EXPECT_EQ(view->path.size(), 2u);
    ASSERT_EQ(names(view->entries), (std::vector<std::string>{"deep", "New", "Zeta.pdf"}));
    // The whole entry is compared, so fields not set here must keep their defaults in the view
    // too. The count is 0 and not empty, because the new item is a folder with nothing in it.
    view::Entry made;
    made.id = b64::encode(nid(60));
    made.name = "New";
    made.folder = true;
    made.modified_ms = 1'234;
    made.media_type = "inode/directory";
    made.this_device = true;
    made.items = 0;
    made.pending = true;
    made.local_only = true;
    EXPECT_EQ(view->entries[1], made);
    EXPECT_TRUE(view->entries[2].pending);
    // The pending rename changes the name but not the author: the device still comes from the
    // signer of the node in the index.
    EXPECT_EQ(view->entries[2].device, "Work Mac");
    EXPECT_FALSE(view->entries[0].pending);
}

TEST_F(Views, HeldTrashAndRestoreShowInTheTrash) {
    // The first of several held changes, whose order decides the result: the file trashed last is
    // shown first.
    hold(ChangeKind::Trash, Report);
    hold(ChangeKind::Trash, Gone);       // already listed: no second row
    hold(ChangeKind::Trash, 99);         // not in the index: skipped
    hold(ChangeKind::Rename, Stranger);  // other kinds change nothing
    hold(ChangeKind::Trash, Old);
    hold(ChangeKind::Restore, Binned);
    auto trash = s->trash_view();
    ASSERT_TRUE(trash);
    // Rows put in by held changes stand above the listed ones whatever their time: old.txt (100)
    // and report.pdf (300) come before gone.txt (700). The held restore has taken IMG_2.jpg out.
    EXPECT_EQ(names(*trash),
              (std::vector<std::string>{"old.txt", "report.pdf", "gone.txt", "Bin"}));
    EXPECT_TRUE((*trash)[0].pending);
    EXPECT_TRUE((*trash)[1].pending);
    // The server's own row for gone.txt stays as it was; the held trash of the same file neither
    // doubles it nor marks it as pending.
    EXPECT_FALSE((*trash)[2].pending);

    // A restore takes out a row that a held trash put in.
    hold(ChangeKind::Restore, Report);
    // The queue now holds a trash and a later restore of Report, so the file drops out again while
    // old.txt stays.
    trash = s->trash_view();
    ASSERT_TRUE(trash);
    EXPECT_EQ(names(*trash), (std::vector<std::string>{"old.txt", "gone.txt", "Bin"}));
}

TEST_F(Views, ChangeTargets) {
    using Check = changes::ChangeResult<LocalNode> (RidezSession::*)(const Id&);
    const ChangeError not_found = ChangeError::not_found();
    struct Row {
        const char* name;
        // A pointer to a member function, so one table can drive the four checks, which share a
        // signature.
        Check check;
        std::uint8_t node;
        std::optional<ChangeError> refused;  // none: the node itself
    };
    // The checks differ in what they accept. An item or an album may be trashed, but a folder used
    // as a target may not, nor may anything above it be. The drive root is a valid folder, yet as
    // an item it is refused with an error of its own and not as unknown.
    const Row rows[] = {
        {"item: the drive root", &RidezSession::ridez_item, Drive, ChangeError::root()},
        {"item: a file", &RidezSession::ridez_item, Report, std::nullopt},
        {"item: a trashed file", &RidezSession::ridez_item, Gone, std::nullopt},
        {"item: inside a trashed folder", &RidezSession::ridez_item, InBin, std::nullopt},
        {"item: a photo", &RidezSession::ridez_item, Photo, not_found},
        {"item: an unknown id", &RidezSession::ridez_item, 99, not_found},
        {"item: parent without a row", &RidezSession::ridez_item, Orphan, not_found},
        {"trashable: a photo", &RidezSession::trashable_item, Photo, std::nullopt},
        {"trashable: a file", &RidezSession::trashable_item, Report, std::nullopt},
        {"trashable: the drive root", &RidezSession::trashable_item, Drive, ChangeError::root()},
        {"trashable: the photo root", &RidezSession::trashable_item, Photos, not_found},
        {"trashable: a photo of an album root", &RidezSession::trashable_item, Loose, not_found},
        {"folder: the drive root", &RidezSession::ridez_folder, Drive, std::nullopt},
        {"folder: a folder", &RidezSession::ridez_folder, Deep, std::nullopt},
        {"folder: a file", &RidezSession::ridez_folder, Report, not_found},
        {"folder: a trashed folder", &RidezSession::ridez_folder, Bin, not_found},
        {"folder: inside a trashed folder", &RidezSession::ridez_folder, Below, not_found},
        {"folder: parent without a row", &RidezSession::ridez_folder, Orphan, not_found},
        {"folder: another tree", &RidezSession::ridez_folder, Albums, not_found},
        {"album: an album", &RidezSession::album_folder, Trip, std::nullopt},
        {"album: a trashed album", &RidezSession::album_folder, Dropped, std::nullopt},
        {"album: under the second root", &RidezSession::album_folder, Later, std::nullopt},
        {"album: a photo under the root", &RidezSession::album_folder, Loose, not_found},
        {"album: the root itself", &RidezSession::album_folder, Albums, not_found},
        {"album: a drive folder", &RidezSession::album_folder, Docs, not_found},
    };
    for (const auto& row : rows) {
        // The pointer is applied to the dereferenced session, because smart pointers have no ->*
        // operator.
        auto got = ((*s).*row.check)(nid(row.node));
        if (row.refused) {
            EXPECT_EQ(got, std::unexpected(*row.refused)) << row.name;
        } else {
            ASSERT_TRUE(got) << row.name;
            EXPECT_EQ(got->id, nid(row.node)) << row.name;
        }
    }
}

TEST_F(Views, AlbumNamesListTheChosenRootFirstWithoutTrashedAlbumsOrPhotos) {
    // Trip lies under the first Albums root and Later under the second, so the names of both roots
    // are joined in root order and not sorted. Dropped is left out as trashed and Loose as a file.
    EXPECT_EQ(s->album_names(), (std::vector<std::string>{"Trip", "Later"}));
}

TEST_F(Views, WithoutADriveRootListingsAndDriveTargetsAreUnexpected) {
    // Only the root's own row goes; Docs, Report and the others stay in the index. Their ids are
    // still known, so a 404 here would mean that the missing root went unnoticed.
    ASSERT_TRUE(s->with_index([](index::Index& index) { index.remove(nid(Drive)); }));
    const api::ApiError unexpected = api::ApiError::unexpected();
    EXPECT_EQ(s->folder(std::nullopt), std::unexpected(unexpected));
    // The overlay is an empty function and must not be called. No change is held, and the missing
    // root ends the listing with an error.
    EXPECT_EQ(s->folder_view(nid(Docs), {}), std::unexpected(unexpected));
    EXPECT_EQ(s->trash(), std::unexpected(unexpected));
    // The target checks have their own error type, so the same API error is expected wrapped in a
    // ChangeError.
    EXPECT_EQ(s->ridez_item(nid(Docs)), std::unexpected(ChangeError(unexpected)));
    EXPECT_EQ(s->ridez_folder(nid(Docs)), std::unexpected(ChangeError(unexpected)));
    EXPECT_EQ(s->trashable_item(nid(Report)), std::unexpected(ChangeError(unexpected)));
    // A photo of the library may still go to the trash.
    auto photo = s->trashable_item(nid(Photo));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->id, nid(Photo));
}

}  // namespace
}  // namespace ridez_desktop::session
