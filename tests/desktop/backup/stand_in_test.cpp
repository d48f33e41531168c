/*
 * Checks the photo library that a plain folder stands in for: which files become one asset, what
 * ids, albums and keys they get, and how they are exported and rendered. The builders at the top
 * make just enough of a JPEG or a movie for its metadata to be read; real media come from the
 * fixtures. The fixture points the process-wide folder switch at a fresh directory, after which
 * `library::system` hands out the library to be listed. Listing comes first in these tests, since
 * album names, exports and renders are asked for with what it found.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backup/library.hpp"
#include "backup/stand_in.hpp"
#include "desktop/photometa/builders.hpp"
#include "photometa/photometa.hpp"

namespace stand_in_test_unit {

using namespace ridez_desktop::backup;
namespace fs = std::filesystem;
using namespace photometa_test;

// The macro must be a string literal, as it is joined with "/media" at compile time.
const fs::path media = KOVRA_FIXTURES_DIR "/media";

// The whole file as bytes. One that cannot be opened gives an empty string, not an error.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A JPEG whose Exif holds its capture time and, from a phone, the content
// identifier that ties it to its video.
Bytes still_jpeg(std::string_view taken, std::string_view content_id) {
    std::vector<Field> exif{ascii(36867, taken)};
    // An empty identifier leaves the whole maker note out, which makes a still that no video can
    // be tied to by content.
    if (!content_id.empty()) {
        // The length is given because the header holds zero bytes: without it the text would end
        // after the 9 characters of "Apple iOS" instead of all 14 bytes.
        Bytes note = bytes(std::string_view("Apple iOS\0\0\x01MM", 14));
        directory(note, {ascii(17, content_id)});
        exif.push_back({37500, 7, static_cast<std::uint32_t>(note.size()), note});
    }
    const Bytes tiff = make_tiff({ascii(271, "Apple")}, exif);
    // Start marker, metadata segment and end marker, with no image between them: enough for
    // reading facts, but nothing that could be rendered.
    Bytes out{0xff, 0xd8};
    const Bytes app1 = jpeg_segment(0xe1, exif_payload(tiff));
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), {0xff, 0xd9});
    return out;
}

// A phone's movie as far as its metadata goes: the QuickTime keys with the
// content identifier of its still.
Bytes phone_movie(std::string_view content_id) {
    const std::string key = "com.apple.quicktime.content.identifier";
    Bytes keys;
    be(keys, 1, 4);
    // The entry's size counts itself and the "mdta" that follows, 4 bytes each, so the 38
    // characters of the key give 46.
    be(keys, key.size() + 8, 4);
    put(keys, "mdta");
    put(keys, key);
    Bytes data;
    be(data, 1, 4);
    be(data, 0, 4);
    put(data, content_id);
    Bytes item;
    be(item, 1, 4);
    // The item's box has no letters for a type but the number of its key, counted from 1, as four
    // big-endian bytes. They include zeros, so the length is passed explicitly.
    const Bytes ilst = box(std::string_view(reinterpret_cast<const char*>(item.data()), 4), box("data", data));
    // The handler type belongs after the first 8 bytes; the rest is filled with zeros up to 24.
    Bytes hdlr(8, 0);
    put(hdlr, "mdta");
    hdlr.resize(24, 0);
    const Bytes meta = box("meta", cat({box("hdlr", hdlr), full_box("keys", 0, keys), box("ilst", ilst)}));
    return cat({box("ftyp", bytes(std::string_view("qt  \0\0\0\0", 8))), box("moov", meta)});
}

// Makes the parent folders as needed. The stream closes at the end of its statement, so the file
// is complete when this returns.
void write(const fs::path& p, const Bytes& b) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                             static_cast<std::streamsize>(b.size()));
}

// The library's folder lies inside `dir`, so a test can put exports and renders beside it without
// having them listed as assets.
class StandInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Exif times carry no zone here, and the expected milliseconds hold for UTC.
        setenv("TZ", "UTC", 1);
        dir = fs::temp_directory_path() / ("stand_in_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        root = dir / "library";
        fs::create_directories(root);
        stand_in::set_folder(root);
    }
    void TearDown() override {
        // The switch outlives the test, so it is cleared before the folder it names is removed.
        stand_in::set_folder(std::nullopt);
        fs::remove_all(dir);
    }

    fs::path dir;
    fs::path root;
};

// The id depends on the relative path alone, so it is the same wherever the library's folder lies;
// the asset of IMG_1.JPG below has this very id. Library keys are built from these ids, so another
// way of making them would change the keys too.
TEST(StandInIds, AnIdIsTheUpperCaseUuidOfTheRelativePathsDigest) {
    EXPECT_EQ(stand_in::id_of("IMG_1.JPG"), "5CE2A9E8-4952-EE26-C34C-65055F3A6F6C");
    EXPECT_EQ(stand_in::id_of("Trips/2023"), "055549F5-5D84-F629-F35A-0E3C2677B575");
}

TEST_F(StandInTest, NoFolderNoLibrary) {
    stand_in::set_folder(std::nullopt);
    const char* env = std::getenv("KOVRA_PHOTO_LIBRARY");
    // Copied, because the pointer from `getenv` may no longer hold once the environment is
    // changed.
    const std::string saved = env ? env : "";
    ::unsetenv("KOVRA_PHOTO_LIBRARY");
    EXPECT_EQ(library::system(), nullptr);
    ::setenv("KOVRA_PHOTO_LIBRARY", root.c_str(), 1);
    EXPECT_NE(library::system(), nullptr);
    EXPECT_EQ(stand_in::folder(), root);
    // The switch wins over the environment.
    stand_in::set_folder(dir);
    EXPECT_EQ(stand_in::folder(), dir);
    // Whether the variable existed is asked of `env`, since an empty `saved` could also mean that
    // it was set to nothing. The checks above do not end the test on failure, so this is reached
    // in any case.
    if (env) ::setenv("KOVRA_PHOTO_LIBRARY", saved.c_str(), 1);
    else ::unsetenv("KOVRA_PHOTO_LIBRARY");
}

TEST_F(StandInTest, AFolderThatCannotBeListedIsDenied) {
    stand_in::set_folder(dir / "nowhere");
    auto lib = library::system();
    // A folder that was named but is not there still gives a library, one that denies access and
    // lists nothing without an error.
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->access(), library::Access::Denied);
    EXPECT_EQ(lib->request_access(), library::Access::Denied);
    auto list = lib->assets(true, true, true);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

TEST_F(StandInTest, FilesOfOneShotMakeOneAssetWithTheLibrarysNames) {
    write(root / "IMG_1.JPG", still_jpeg("2021:07:04 10:15:30", "CID-1"));
    write(root / "IMG_E1.JPG", still_jpeg("2021:07:04 10:15:31", ""));
    write(root / "IMG_1.DNG", bytes("raw bytes"));
    write(root / "IMG_1.MOV", phone_movie("CID-1"));
    // Makes sure that the built files carry their identifier, so that a failed pairing below is
    // not the builders' doing.
    ASSERT_EQ(ridez_desktop::photometa::read(root / "IMG_1.JPG").content_id, "CID-1");
    ASSERT_EQ(ridez_desktop::photometa::read(root / "IMG_1.MOV").content_id, "CID-1");
    fs::copy_file(media / "video.mp4", root / "clip.mp4");
    write(root / "Trips" / "2023" / "x.jpg", still_jpeg("2023:01:01 00:00:00", ""));
    write(root / "notes.txt", bytes("not media"));

    auto lib = library::system();
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->access(), library::Access::Full);
    EXPECT_EQ(lib->request_access(), library::Access::Full);
    // No album is known before the first listing; the same call gives one after it.
    EXPECT_TRUE(lib->album_names().empty());
    auto list = lib->assets(true, false, false);
    ASSERT_TRUE(list);
    // Kept for the failure message, to show how the files were grouped when the count is wrong.
    std::string listed;
    for (const auto& a : *list) {
        listed += a.id + ":";
        for (const auto& r : a.resources) listed += " " + r.name;
        listed += "\n";
    }
    ASSERT_EQ(list->size(), 3u) << listed;

    // Newest first: x.jpg (2023), then IMG_1 and the clip, of the same second,
    // in the folder's order.
    const auto& trip = (*list)[0];
    EXPECT_EQ(trip.id, stand_in::id_of("Trips/2023/x.jpg"));
    // The id is made from the folder's whole relative path, but the name shown is its last part.
    // "Trips" itself holds no file directly and gives no album.
    EXPECT_EQ(trip.albums, (std::vector<std::string>{"apple:" + stand_in::id_of("Trips/2023")}));
    EXPECT_EQ(lib->album_names(), (library::AlbumNames{{"apple:" + stand_in::id_of("Trips/2023"), "2023"}}));

    const auto& shot = (*list)[1];
    EXPECT_EQ(shot.id, "5CE2A9E8-4952-EE26-C34C-65055F3A6F6C");
    // This is 10:15:30, the original's time, and not the 10:15:31 of the edited file.
    EXPECT_EQ(shot.created_ms, 1'625'393'730'000);
    EXPECT_FALSE(shot.video || shot.hidden || shot.shared || shot.favorite);
    std::vector<std::string> keys, names;
    for (const auto& s : library::seen({shot})) {
        // The part after the last colon names the slot, the id before it being the same for the
        // whole shot.
        keys.push_back(s.key.substr(s.key.rfind(':') + 1));
        names.push_back(s.name);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"photo", "pairedVideo", "alternatePhoto", "editedPhoto"}));
    EXPECT_EQ(names, (std::vector<std::string>{"IMG_1.JPG", "IMG_1.MOV", "IMG_1.DNG", "IMG_E1.JPG"}));
    EXPECT_EQ(shot.resources[0].size, fs::file_size(root / "IMG_1.JPG"));

    const auto& clip = (*list)[2];
    EXPECT_TRUE(clip.video);
    EXPECT_EQ(clip.id, stand_in::id_of("clip.mp4"));
    EXPECT_EQ(clip.duration_ms, 2'000u);
    EXPECT_EQ(library::seen({clip})[0].key, "apple:" + clip.id + ":video");

    // Photos only: the clip stays out, the pair's video stays with its still.
    auto photos = lib->assets(false, false, false);
    ASSERT_TRUE(photos);
    // Three assets less the clip. The .MOV is a resource of its still's asset and adds none of its
    // own.
    EXPECT_EQ(photos->size(), 2u);

    const auto out = dir / "staged.bin";
    ASSERT_TRUE(lib->export_(shot.id, library::Slot::EditedPhoto, out, true, 0, {}));
    EXPECT_EQ(read(out), read(root / "IMG_E1.JPG"));
    // The staged copy can be read and written by its owner and nobody else, whatever the source's
    // mode.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The same path is used again, so an export has to replace what is already there.
    ASSERT_TRUE(lib->export_(shot.id, library::Slot::PairedVideo, out, true, 0, {}));
    EXPECT_EQ(read(out), read(root / "IMG_1.MOV"));
    // Removed so that the check for the file below tells whether the failing export wrote
    // anything.
    fs::remove(out);
    auto missing = lib->export_(shot.id, library::Slot::EditedVideo, out, true, 0, {});
    ASSERT_FALSE(missing);
    // `Missing` means that the asset has nothing in that slot. A file that was listed but has gone
    // from the disk since gives `Other`, as below.
    EXPECT_TRUE(std::holds_alternative<library::ExportError::Missing>(missing.error().kind));
    EXPECT_FALSE(fs::exists(out));

    // A file gone since the scan fails its export and leaves nothing.
    fs::remove(root / "IMG_1.DNG");
    auto gone = lib->export_(shot.id, library::Slot::AlternatePhoto, out, true, 0, {});
    ASSERT_FALSE(gone);
    EXPECT_TRUE(std::holds_alternative<library::ExportError::Other>(gone.error().kind));
    EXPECT_FALSE(fs::exists(out));

    // Rendering needs pictures that decode, so the clip and the photo from the fixtures are used
    // and not the built files.
    EXPECT_TRUE(lib->render(clip.id, dir / "clip.jpg"));
    EXPECT_FALSE(lib->render("NO-SUCH-ID", dir / "none.jpg"));
    EXPECT_TRUE(lib->render_file(media / "photo.heic", dir / "heic.jpg"));
}

// A backslash is an ordinary letter of a folder's name here: "Trips\2023"
// is an album of its own beside "Trips/2023", and "Old\" is named so.
TEST_F(StandInTest, ABackslashInAFoldersNameIsPartOfItsAlbumsName) {
    for (const char* folder : {"Trips/2023", "Trips\\2023", "Old\\"})
        write(root / folder / "x.jpg", still_jpeg("2023:01:01 00:00:00", ""));
    auto lib = library::system();
    ASSERT_NE(lib, nullptr);
    auto list = lib->assets(true, false, false);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    std::set<std::vector<std::string>> albums;
    for (const auto& a : *list) albums.insert(a.albums);
    // Three different album lists for three assets: no two folders were taken for the same one.
    EXPECT_EQ(albums.size(), 3u);
    library::AlbumNames names;
    for (const char* folder : {"Trips/2023", "Trips\\2023", "Old\\"}) {
        // Here only "/" separates, so the last part of "Trips\2023" is the whole name, while
        // "Trips/2023" gives "2023".
        const std::string name = fs::path(folder).filename().string();
        names.emplace_back("apple:" + stand_in::id_of(folder), name);
    }
    auto got = lib->album_names();
    // Both sides are sorted, as the order of the names is not what is checked.
    std::sort(got.begin(), got.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(got, names);
}

TEST_F(StandInTest, FilesPastTheirSlotMakeAssetsOfTheirOwn) {
    // Five files whose names come down to the same "a", with letter case ignored and two spellings
    // of the edited mark: more than one asset has slots for.
    write(root / "a.jpg", still_jpeg("2020:01:01 00:00:00", ""));
    write(root / "A.png", still_jpeg("2020:01:01 00:00:00", ""));
    write(root / "a.jpeg", still_jpeg("2020:01:01 00:00:00", ""));
    write(root / "a-edited.jpg", still_jpeg("2020:01:01 00:00:00", ""));
    write(root / "a_edited.jpg", still_jpeg("2020:01:01 00:00:00", ""));
    auto list = library::system()->assets(true, false, false);
    ASSERT_TRUE(list);
    // Every file keeps a key of its own.
    std::set<std::string> keys;
    std::size_t items = 0;
    for (const auto& s : library::seen(*list)) {
        keys.insert(s.key);
        ++items;
    }
    // Five items show that no file was dropped and five keys that none hides another, while two
    // assets show that the files were still grouped.
    EXPECT_EQ(items, 5u);
    EXPECT_EQ(keys.size(), 5u);
    EXPECT_EQ(list->size(), 2u);
}

}  // namespace stand_in_test_unit
