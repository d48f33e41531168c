/*
 * Checks how folders that macOS shows as single files are recognised, listed, summed up in a stamp
 * and packed into one zip. The tests build real trees in a temporary folder with fixed sizes and
 * times, then read the zips back with read_zip and with the Info-ZIP tools, so the format is
 * judged by a second implementation. Bundles and iWork documents take different zip forms, and an
 * iWork document whose index cannot be used falls back to the bundle form. ScopedDataless replaces
 * the check for dataless paths while it lives; because the code asks it about paths as it walks,
 * it also serves as a hook for changing files in the middle of a run.
 */
#include "package/package.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "desktop/package/support.hpp"
#include "desktop/support/language.hpp"
#include "package/dataless.hpp"
#include "package/zip/zip.hpp"
#include "random.hpp"

namespace package_test_unit {

using namespace package_test;
namespace pk = ridez_desktop::package;
namespace zip = ridez_desktop::package::zip;
using pk::IoError;
using pk::Kind;

namespace {

// Sets a modification time in whole milliseconds.
void set_time(const fs::path& p, std::int64_t ms) {
    // Leaves the access time alone and expects a time from the epoch on, as a negative remainder
    // would not be a valid tv_nsec.
    const struct timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                      {.tv_sec = ms / 1000, .tv_nsec = ms % 1000 * 1000000}};
    // Acts on a link itself and not on its target, which the stamp test needs when it changes the
    // time of "link" alone.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Cuts off anything finer than a millisecond, and reads a link's own time.
std::int64_t time_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Keeps the order of the archive, which the tests compare as well. A zip that cannot be read fails
// the test and gives an empty list.
std::vector<std::string> names_in(const fs::path& zip_path) {
    auto read = zip::read_zip(open_file(zip_path));
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().text);
    std::vector<std::string> names;
    if (read)
        for (const auto& e : read->entries) names.push_back(e.name);
    return names;
}

// The marker for a failed read keeps it apart from a zip without a comment, which is what the
// iWork form is expected to have.
std::string comment_of(const fs::path& zip_path) {
    auto read = zip::read_zip(open_file(zip_path));
    return read ? std::string(read->comment.begin(), read->comment.end()) : "<unreadable>";
}

// A missing folder counts as empty, so a check for leftovers passes whether or not the run got as
// far as creating the folder.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
}

// A Unix socket at `path`, left behind when its descriptor closes.
void make_socket(const fs::path& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a short fixed array; the size has to be strictly smaller to leave room for the
    // terminating zero that strcpy writes.
    ASSERT_LT(path.native().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, path.c_str());
    // bind creates the entry in the file system, and close does not remove it.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
}

// Supplies the sample bundle whose counted sizes, 8, 18, 6 and 10 bytes, are summed in the stamp
// and pack tests.
class PackageTest : public Scratch {
  protected:
    // A small application bundle: folders, files, a link, a .DS_Store.
    fs::path make_app() {
        const fs::path app = dir_ / "Tool.app";
        spill(app / "Contents" / "Info.plist", "<plist/>");
        // 18 bytes: 10 for the first line and 8 for the second, line feeds included.
        spill(app / "Contents" / "MacOS" / "tool", "#!/bin/sh\necho hi\n");
        ::chmod((app / "Contents" / "MacOS" / "tool").c_str(), 0755);
        // The name is é in UTF-8, so the zip tests also cover names beyond ASCII.
        spill(app / "Contents" / "Resources" / "caf\xc3\xa9.txt", "accent");
        spill(app / "Contents" / ".DS_Store", "finder junk");
        // The target is relative to Contents, and its 10 characters are what the link adds to the
        // stamp's size.
        fs::create_symlink("MacOS/tool", app / "Contents" / "link");
        // Times come after all entries exist, since creating an entry updates its folder's time.
        // The link and .DS_Store are left at the current time, which is later than the fixed one,
        // so counting either would show in the stamp.
        for (const char* p :
             {"Contents/Info.plist", "Contents/MacOS/tool", "Contents/Resources/caf\xc3\xa9.txt",
              "Contents/MacOS", "Contents/Resources", "Contents", ""})
            set_time(app / p, 1709214331000);
        return app;
    }
    // Only the path is given here; pack creates the folder, as the fallback test shows by packing
    // right after dir_ was wiped.
    fs::path scratch() const { return dir_ / "scratch"; }
};

TEST(PackageNames, ByName) {
    // The last extension decides, whatever its case. A name that is nothing but a dot and an
    // extension, like ".app", is no package, and neither is "Tool.app.bak".
    const std::pair<const char*, Kind> cases[] = {
        {"Report.PAGES", Kind::Iwork},       {"talk.key", Kind::Iwork},
        {"Sheet.Numbers", Kind::Iwork},      {"Photos.photoslibrary", Kind::Bundle},
        {"Tool.APP", Kind::Bundle},          {"Plugin.vst3", Kind::Bundle},
        {"Model.storyboardc", Kind::Bundle}, {"a.b.xcodeproj", Kind::Bundle},
        {".app", Kind::NotPackage},          {"app", Kind::NotPackage},
        {"Notes.txt", Kind::NotPackage},     {"Tool.app.bak", Kind::NotPackage},
        {"Tool.", Kind::NotPackage},         {"Caf\xc3\xa9.APP", Kind::Bundle},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(pk::by_name(name), kind) << name;
}

TEST_F(PackageTest, Detect) {
    fs::create_directories(dir_ / "Report.PAGES");
    fs::create_directories(dir_ / "Photos.photoslibrary");
    spill(dir_ / "X" / "Contents" / "Info.plist", "<plist/>");
    spill(dir_ / "Y" / "Contents" / "real.plist", "<plist/>");
    // The link leads to a real file, so a check that followed links would wrongly take Y for a
    // bundle.
    fs::create_symlink("real.plist", dir_ / "Y" / "Contents" / "Info.plist");
    fs::create_directories(dir_ / "Z" / "Contents" / "Info.plist");
    spill(dir_ / "file.app", "not a folder");
    fs::create_directories(dir_ / ".app");
    fs::create_directories(dir_ / "Plain");
    fs::create_directory_symlink("X", dir_ / "Link.app");
    // The byte 0xff never occurs in UTF-8; such a name is not judged by its extension even though
    // it ends in ".app".
    fs::create_directories(dir_ / "bad\xff.app");
    const std::pair<const char*, Kind> cases[] = {
        {"Report.PAGES", Kind::Iwork},
        {"Photos.photoslibrary", Kind::Bundle},
        {"X", Kind::Bundle},      // Contents/Info.plist inside
        {"Y", Kind::NotPackage},  // Info.plist is a link
        {"Z", Kind::NotPackage},  // Info.plist is a folder
        {"file.app", Kind::NotPackage},
        {".app", Kind::NotPackage},
        {"Plain", Kind::NotPackage},
        {"Link.app", Kind::NotPackage},  // a link is never followed
        {"bad\xff.app", Kind::NotPackage},
        {"missing.app", Kind::NotPackage},
    };
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(pk::detect(dir_ / name), kind) << name;
        // kept_as_file has to agree with detect in every case: true for both kinds of package,
        // false otherwise.
        EXPECT_EQ(pk::kept_as_file(dir_ / name), kind != Kind::NotPackage) << name;
    }
}

TEST_F(PackageTest, DatalessFoldersAreJudgedByNameAlone) {
    // Contents that would make a bundle, never looked at while dataless.
    spill(dir_ / "Song.band" / "x", "");
    spill(dir_ / "Notes.txt" / "Contents" / "Info.plist", "<plist/>");
    spill(dir_ / "W" / "Contents" / "Info.plist", "<plist/>");
    std::vector<fs::path> asked;
    // Answers for the real check as long as `cloud` lives and notes each path asked about, so the
    // test can tell afterwards where detect looked.
    pk::ScopedDataless cloud([&](const fs::path& p) {
        asked.push_back(p);
        return p == dir_ / "Song.band" || p == dir_ / "Notes.txt" || p == dir_ / "W" / "Contents";
    });
    // The name settles it, so the missing contents do not matter.
    EXPECT_EQ(pk::detect(dir_ / "Song.band"), Kind::Bundle);
    // Its Info.plist would make it a bundle, but finding that out would mean looking into a
    // dataless folder.
    EXPECT_EQ(pk::detect(dir_ / "Notes.txt"), Kind::NotPackage);
    EXPECT_EQ(pk::detect(dir_ / "W"), Kind::NotPackage);  // its Contents is dataless
    // A question about anything below Notes.txt would mean that detect went inside. The added
    // slash leaves out the folder itself.
    for (const auto& p : asked)
        EXPECT_FALSE(p.native().starts_with((dir_ / "Notes.txt").native() + "/")) << p;
}

TEST_F(PackageTest, WalkOrderAndWhatItLeavesOut) {
    const fs::path app = make_app();
    // A socket is neither file, folder nor link, so the walk has to pass over it, as it does over
    // .DS_Store.
    make_socket(app / "Contents" / "sock");
    auto items = pk::walk(app);
    ASSERT_TRUE(items.has_value()) << items.error().text;
    std::vector<std::string> names;
    for (const auto& i : *items) names.push_back(i.name);
    // Names are relative to the package, which is not listed itself. They come sorted, each folder
    // right before its contents; the zip entries follow the same order.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Contents", "Contents/Info.plist", "Contents/MacOS",
                                        "Contents/MacOS/tool", "Contents/Resources",
                                        "Contents/Resources/caf\xc3\xa9.txt", "Contents/link"}));
    // Index 3 is "Contents/MacOS/tool" in the list just checked, and index 6 further down is the
    // link.
    const auto& tool = (*items)[3];
    EXPECT_EQ(std::get<pk::Item::File>(tool.kind).length, 18u);
    // The permission bits alone, without the file type that st_mode also carries.
    EXPECT_EQ(tool.mode, 0755u);
    EXPECT_EQ(tool.modified_ms, 1709214331000);
    EXPECT_EQ(tool.path, app / "Contents" / "MacOS" / "tool");
    EXPECT_EQ(std::get<pk::Item::Link>((*items)[6].kind).target, "MacOS/tool");
    EXPECT_TRUE(std::holds_alternative<pk::Item::Directory>((*items)[0].kind));
}

TEST_F(PackageTest, WalkErrors) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        IoError error;
    };
    const IoError dataless{IoError::Kind::WouldBlock, "dataless"};
    const Case cases[] = {
        {"a name that is not UTF-8", [](const fs::path& p) { spill(p / "sub" / "b\xfe", ""); },
         IoError::invalid("name is not UTF-8")},
        {"a folder 256 levels down",
         [](const fs::path& p) {
             fs::path d = p;
             // Puts 256 folders below the root, one more than the limit tested at the end.
             for (int i = 0; i < 256; ++i) d /= "d";
             fs::create_directories(d);
         },
         {IoError::Kind::Other, "too deep"}},
        {"a dataless folder", [](const fs::path& p) { fs::create_directories(p / "cloud"); },
         dataless},
    };
    for (const auto& c : cases) {
        const fs::path root = dir_ / "Case.bundle";
        // All cases use the same folder, so what the last one made has to go first.
        fs::remove_all(root);
        fs::create_directories(root);
        c.make(root);
        // Only a path named "cloud" is dataless, so the other cases get their errors from the tree
        // itself.
        pk::ScopedDataless cloud([&](const fs::path& p) { return p.filename() == "cloud"; });
        auto items = pk::walk(root);
        ASSERT_FALSE(items.has_value()) << c.what;
        EXPECT_EQ(items.error(), c.error) << c.what;
    }
    // 255 levels are still fine.
    fs::path d = dir_ / "Deep.bundle";
    for (int i = 0; i < 255; ++i) d /= "d";
    fs::create_directories(d);
    auto items = pk::walk(dir_ / "Deep.bundle");
    ASSERT_TRUE(items.has_value()) << items.error().text;
    // One item for each nested folder; the root is not counted.
    EXPECT_EQ(items->size(), 255u);
}

TEST_F(PackageTest, Stamp) {
    fs::create_directories(dir_ / "Empty.app");
    set_time(dir_ / "Empty.app", 1000);
    // With nothing inside, the size is 0 and the time is that of the package folder itself, so the
    // root takes part in the newest time.
    EXPECT_EQ(pk::stamp(dir_ / "Empty.app").value(), (pk::Stamp{0, 1000}));

    const fs::path app = make_app();
    // Files and the link's target count; .DS_Store does not, nor the link's time.
    const pk::Stamp expected{8 + 18 + 6 + 10, 1709214331000};
    EXPECT_EQ(pk::stamp(app).value(), expected);
    // Both times lie far after the others and would win if they counted.
    set_time(app / "Contents" / ".DS_Store", 1809214331000);
    set_time(app / "Contents" / "link", 1809214331000);
    EXPECT_EQ(pk::stamp(app).value(), expected);
    // One second later on a single inner folder moves the whole stamp: the time is the newest of
    // the counted entries, and folders count.
    set_time(app / "Contents" / "Resources", 1709214332000);
    EXPECT_EQ(pk::stamp(app).value(), (pk::Stamp{expected.size, 1709214332000}));

    // A dataless package gives an error and not a stamp of what happens to be on disk.
    pk::ScopedDataless cloud([&](const fs::path& p) { return p == app; });
    EXPECT_EQ(pk::stamp(app).error(), (IoError{IoError::Kind::WouldBlock, "dataless"}));
    EXPECT_EQ(pk::stamp(dir_ / "none").error().kind, IoError::Kind::NotFound);
}

TEST_F(PackageTest, PacksABundleThatUnzipReads) {
    const fs::path app = make_app();
    make_socket(app / "Contents" / "sock");
    // Creating the socket updated the time of Contents, which would otherwise become the newest
    // time in the stamp.
    set_time(app / "Contents", 1709214331000);
    auto packed = pk::pack(app, scratch());
    ASSERT_TRUE(packed.has_value());
    const fs::path zip_path = packed->path();
    EXPECT_EQ(zip_path.parent_path(), scratch());
    const std::string name = zip_path.filename();
    // The name is "pack-" and 16 lowercase hex digits, 21 characters in all.
    ASSERT_EQ(name.size(), 5u + 16);
    EXPECT_TRUE(name.starts_with("pack-"));
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 5), std::string::npos) << name;
    EXPECT_EQ(packed->kind(), Kind::Bundle);
    EXPECT_EQ(packed->stamp(), (pk::Stamp{42, 1709214331000}));
    EXPECT_EQ(packed->modified_ms(), 1709214331000);
    // The zip file itself is given the package's time, not the time of packing.
    EXPECT_EQ(time_of(zip_path), 1709214331000);
    EXPECT_EQ(packed->size(), fs::file_size(zip_path));

    const Ran tested = unzip_test(zip_path);
    EXPECT_EQ(tested.status, 0) << tested.output;
    const auto lines = zipinfo_lines(zip_path);
    ASSERT_GE(lines.size(), 10u);
    // Entries are stored uncompressed with their Unix modes. The time 1709214331000 ms appears as
    // 13:45 on 29 February 2024, which is UTC. The link shows 1 January 1980, the earliest date a
    // zip's DOS time can hold, because its own time is not written.
    const char* expected[] = {
        "drwxr-xr-x  2.0 unx        0 b- stor 24-Feb-29 13:45 Contents/",
        "-rw-r--r--  2.0 unx        8 b- stor 24-Feb-29 13:45 Contents/Info.plist",
        "drwxr-xr-x  2.0 unx        0 b- stor 24-Feb-29 13:45 Contents/MacOS/",
        "-rwxr-xr-x  2.0 unx       18 b- stor 24-Feb-29 13:45 Contents/MacOS/tool",
        "drwxr-xr-x  2.0 unx        0 b- stor 24-Feb-29 13:45 Contents/Resources/",
        "-rw-r--r--  2.0 unx        6 b- stor 24-Feb-29 13:45 Contents/Resources/caf\xc3\xa9.txt",
        "lrwxrwxrwx  2.0 unx       10 b- stor 80-Jan-01 00:00 Contents/link",
    };
    ASSERT_EQ(lines.size(), 2u + 7 + 1) << run("zipinfo " + quoted(zip_path)).output;
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(lines[2 + i], expected[i]);
    // This comment marks the bundle form; the iWork form has none.
    EXPECT_EQ(comment_of(zip_path), "kovra-drive-package/1");

    // Unpacked by Info-ZIP, the bundle is back with its bytes and its link.
    const fs::path out = dir_ / "out";
    const Ran unpacked = run("unzip -q " + quoted(zip_path) + " -d " + quoted(out));
    EXPECT_EQ(unpacked.status, 0) << unpacked.output;
    EXPECT_EQ(slurp(out / "Contents" / "MacOS" / "tool"),
              slurp(app / "Contents" / "MacOS" / "tool"));
    // The link has to come back as a link, not as a copy of the file it names.
    EXPECT_EQ(fs::read_symlink(out / "Contents" / "link"), "MacOS/tool");

    // Dropping the `Packed` removes the zip.
    { const pk::Packed gone = std::move(*packed); }
    EXPECT_FALSE(fs::exists(zip_path));
}

TEST_F(PackageTest, PackFailuresLeaveNoZip) {
    struct Case {
        const char* what;
        std::function<fs::path()> make;
        // Runs at each dataless look of the packing walk (the second walk
        // of the package, after the first stamp): a hook into "during".
        std::function<void(const fs::path&)> during;
        std::optional<IoError> error;  // none: changed
    };
    // The changes cover time, size and presence. In the second, Info.plist grows from 8 to 21
    // bytes, so the stamp from before no longer fits the package.
    const Case cases[] = {
        {"not a package",
         [&] {
             fs::create_directories(dir_ / "Plain");
             return dir_ / "Plain";
         },
         {},
         std::nullopt},
        {"a file touched during packing", [&] { return make_app(); },
         [&](const fs::path& p) {
             if (p.filename() == "tool") set_time(p, 1709214339000);
         },
         std::nullopt},
        {"a file that grew during packing", [&] { return make_app(); },
         [&](const fs::path& p) {
             if (p.filename() == "Info.plist") spill(p, "<plist>longer</plist>");
         },
         std::nullopt},
        {"a file removed during packing", [&] { return make_app(); },
         [&](const fs::path& p) {
             if (p.filename() == "Info.plist") fs::remove(p);
         },
         std::nullopt},
        {"a dataless file inside",
         [&] { return make_app(); },
         {},
         IoError{IoError::Kind::WouldBlock, "dataless"}},
    };
    for (const auto& c : cases) {
        // Clears the previous package and any zip along with it, so the check for leftovers
        // concerns this case alone.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path package = c.make();
        int walks = 0;
        pk::ScopedDataless cloud([&](const fs::path& p) {
            // Contents is looked at once per walk, so this counts walks. During the first, walks
            // is 1 and nothing is touched; from the second look on it is 2 and the hook sees each
            // path. A later walk makes it 3 and the hook rests.
            if (p.filename() == "Contents") ++walks;
            if (walks == 2 && c.during) c.during(p);
            // Only the case that expects an error has a dataless file; in the others the predicate
            // is a mere hook.
            return c.error.has_value() && p.filename() == "tool";
        });
        auto packed = pk::pack(package, scratch());
        ASSERT_FALSE(packed.has_value()) << c.what;
        if (c.error) {
            // An error is either an I/O error or "changed"; io() gives null for the latter, so it
            // is checked before use.
            ASSERT_NE(packed.error().io(), nullptr) << c.what;
            EXPECT_EQ(*packed.error().io(), *c.error) << c.what;
        } else {
            EXPECT_TRUE(packed.error().is_changed()) << c.what;
        }
        EXPECT_TRUE(files_in(scratch()).empty()) << c.what;
    }
}

// A failing random source ends this one run with an error; nothing stops.
TEST_F(PackageTest, FailedRandomSourceIsAnErrorOfTheRun) {
    struct Failing : kovra_ridez_core::random::Source {
        bool fill(std::span<std::uint8_t>) override { return false; }
    } failing;
    const fs::path app = make_app();
    {
        // The failing source applies inside this block only.
        kovra_ridez_core::random::ScopedSource scoped(failing);
        auto packed = pk::pack(app, scratch());
        ASSERT_FALSE(packed.has_value());
        ASSERT_NE(packed.error().io(), nullptr);
        EXPECT_EQ(packed.error().io()->text, "the operating system's random source failed");
        EXPECT_TRUE(files_in(scratch()).empty());
    }
    // With the usual source back, the same package packs, so the failure left nothing behind that
    // stands in the way.
    EXPECT_TRUE(pk::pack(app, scratch()).has_value());
}

// Adds a document in the iWork layout: an Index.zip beside loose files of each rank that pack has
// to put in order.
class IworkTest : public PackageTest {
  protected:
    // A document whose "Index.zip" Info-ZIP made (deflated, with a folder
    // entry), beside data, metadata and previews.
    fs::path make_doc(const std::vector<std::string>& index_files = {"Index/Document.iwa",
                                                                     "Index/Metadata.iwa"}) {
        const fs::path doc = dir_ / "Talk.key";
        const fs::path src = dir_ / "index-src";
        fs::create_directories(doc);
        // The long run of one letter makes sure that zip deflates the entry and does not store it;
        // the name at the end makes each file's content different.
        for (const auto& f : index_files) spill(src / f, std::string(3000, 'i') + f);
        // Naming the folder first gives the archive an entry of its own for "Index/", which pack
        // has to drop.
        std::string listed = " Index/";
        for (const auto& f : index_files) listed += " " + f;
        // Runs inside the source folder, so that the names in the archive begin with "Index/".
        const Ran made =
            run("cd " + quoted(src) + " && zip -q -9 " + quoted(doc / "Index.zip") + listed);
        EXPECT_EQ(made.status, 0) << made.output;
        // "Index/Document.iwa" also exists inside Index.zip with other content, so pack has to
        // choose one of the two.
        for (const char* f :
             {"preview-web.jpg", "other.txt", "Metadata/Other.plist", "preview.jpg",
              "Metadata/BuildVersionHistory.plist", "Data/image.png", "Metadata/DocumentIdentifier",
              "preview-micro.jpg", "Metadata/Properties.plist", "Index/Document.iwa"})
            spill(doc / f, std::string("content of ") + f);
        return doc;
    }
};

TEST_F(IworkTest, IndexFirstThenRankedFilesWithoutComment) {
    const fs::path doc = make_doc();
    auto packed = pk::pack(doc, scratch());
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(packed->kind(), Kind::Iwork);
    const auto names = names_in(packed->path());
    // The folder entry and the file already copied from the index are left out.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Index/Document.iwa", "Index/Metadata.iwa", "Data/image.png",
                         "Metadata/Properties.plist", "Metadata/DocumentIdentifier",
                         "Metadata/BuildVersionHistory.plist", "Metadata/Other.plist",
                         "preview.jpg", "preview-micro.jpg", "preview-web.jpg", "other.txt"}));
    EXPECT_EQ(comment_of(packed->path()), "");
    // The deflated index entries were copied as they were: Info-ZIP inflates
    // them and finds their CRC-32 right.
    const Ran tested = unzip_test(packed->path());
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_TRUE(run("unzip -p " + quoted(packed->path()) + " Index/Metadata.iwa").output ==
                std::string(3000, 'i') + "Index/Metadata.iwa");
    auto read = zip::read_zip(open_file(packed->path()));
    ASSERT_TRUE(read.has_value());
    // Method 8 is deflate and 0 is stored: entry 0 comes from Index.zip, while entry 2,
    // "Data/image.png", is the first loose file.
    EXPECT_EQ(read->entries[0].method, 8);
    // Copied and new entries carry the same value, although Info-ZIP made the former.
    EXPECT_EQ(read->entries[0].version_made_by, 62);
    EXPECT_EQ(read->entries[2].method, 0);
    EXPECT_EQ(read->entries[2].version_made_by, 62);
    // No Unix mode is written in this form, unlike the bundle form, whose modes zipinfo shows.
    EXPECT_EQ(read->entries[2].external_attributes, 0u);
}

// Not one of these cases is an error: the document is still packed, only in the other form.
TEST_F(IworkTest, UnusableIndexFallsBackToTheBundleForm) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
    };
    const Case cases[] = {
        {"a symbolic link inside",
         [](const fs::path& d) { fs::create_symlink("preview.jpg", d / "alias.jpg"); }},
        {"no Index.zip", [](const fs::path& d) { fs::remove(d / "Index.zip"); }},
        {"an index without Index/ entries",
         [&](const fs::path& d) {
             // zip adds to an archive that already exists, so the old one has to go first or its
             // Index/ entries would remain.
             fs::remove(d / "Index.zip");
             spill(dir_ / "other-src" / "Other.iwa", "x");
             run("cd " + quoted(dir_ / "other-src") + " && zip -q " + quoted(d / "Index.zip") +
                 " Other.iwa");
         }},
        {"an index that is not a zip", [](const fs::path& d) { spill(d / "Index.zip", "junk"); }},
    };
    for (const auto& c : cases) {
        // The previous case left its spoiled document and its index sources here, and make_doc
        // would write over them without removing extras.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path doc = make_doc();
        c.spoil(doc);
        auto packed = pk::pack(doc, scratch());
        ASSERT_TRUE(packed.has_value()) << c.what;
        EXPECT_EQ(comment_of(packed->path()), "kovra-drive-package/1") << c.what;
        // The bundle form has entries for folders and sorts by byte value, so "Data/" comes first,
        // even before "alias.jpg", as capitals sort ahead of small letters. The iWork form would
        // begin with "Index/Document.iwa".
        EXPECT_EQ(names_in(packed->path()).front(), "Data/") << c.what;
    }
}

TEST_F(PackageTest, PackForUploadGivesTransferErrors) {
    const fs::path app = make_app();
    auto packed = pk::pack_for_upload(app, scratch());
    ASSERT_TRUE(packed.has_value());
    EXPECT_TRUE(fs::exists(packed->path()));
    EXPECT_EQ(comment_of(packed->path()), "kovra-drive-package/1");

    using ridez_desktop::upload::TransferError;
    fs::create_directories(dir_ / "Plain");
    // A folder that is no package gives the same error as one that changed during packing.
    EXPECT_EQ(pk::pack_for_upload(dir_ / "Plain", scratch()).error(), TransferError::changed());
    // The byte 0xfe cannot occur in UTF-8, so the walk fails and the error carries its text.
    spill(app / "Contents" / "bad\xfe", "");
    // The explanation depends on the language, so English has to stay in force until the text is
    // compared.
    ridez_desktop::testing::ScopedLanguage english(ridez_desktop::i18n::Lang::English);
    const auto refused = pk::pack_for_upload(app, scratch());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(ridez_desktop::upload::explain(refused.error()),
              "Could not read the file: name is not UTF-8");
}

TEST(PackageNames, IworkRank) {
    // Ranks compare as pairs, the group first and then the place within it: "preview-micro.jpg" at
    // {2, 1} goes before "preview-web.jpg" at {2, 2}, and both before the last group, {3, 0}.
    // Whole paths count, so "Data" without a slash and a preview in a subfolder fall into that
    // last group.
    const std::pair<const char*, std::pair<int, int>> cases[] = {
        {"Data/x.png", {0, 0}},
        {"Metadata/Properties.plist", {1, 0}},
        {"Metadata/DocumentIdentifier", {1, 1}},
        {"Metadata/BuildVersionHistory.plist", {1, 2}},
        {"Metadata/Other", {1, 3}},
        {"preview.jpg", {2, 0}},
        {"preview-micro.jpg", {2, 1}},
        {"preview-web.jpg", {2, 2}},
        {"Data", {3, 0}},
        {"x/preview.jpg", {3, 0}},
    };
    for (const auto& [name, rank] : cases) EXPECT_EQ(pk::iwork_rank(name), rank) << name;
}

// The account is part of the path, so accounts with different ids do not share a scratch folder.
TEST(PackageNames, Scratch) {
    EXPECT_EQ(pk::scratch("/data", "acct", "packing-uploads"),
              fs::path("/data/accounts/acct/packing-uploads"));
}

}  // namespace

}  // namespace package_test_unit
