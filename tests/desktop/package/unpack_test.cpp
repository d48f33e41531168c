#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "desktop/package/support.hpp"
#include "package/package.hpp"
#include "package/unpack.hpp"

namespace unpack_test_unit {

using namespace package_test;
namespace package = ridez_desktop::package;
using package::IoError;

namespace {

constexpr std::string_view comment = "kovra-drive-package/1";
constexpr std::uint32_t file_0644 = 0100644u << 16;
constexpr std::uint32_t dir_0755 = 040755u << 16;
constexpr std::uint32_t link_0777 = 0120777u << 16;

// A stored entry with the given content and external attributes.
void add(zip::ZipWriter& w, std::string name, std::string_view content,
         std::uint32_t attributes = file_0644) {
    add_bytes(w, entry(std::move(name), attributes), content);
}

std::uint32_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string text_of(const fs::path& p) {
    const auto bytes = slurp(p);
    return {bytes.begin(), bytes.end()};
}

class Unpack : public Scratch {
  protected:
    fs::path archive() const { return dir_ / "in.zip"; }
    fs::path target() const { return dir_ / "out"; }

    void write(const std::function<void(zip::ZipWriter&)>& fill,
               std::string_view with_comment = comment) {
        write_archive(archive(), fill, with_comment);
    }
    // The text of the invalid-data error that unpacking gives.
    std::string refusal() {
        auto done = package::unpack(archive(), target());
        EXPECT_FALSE(done.has_value());
        EXPECT_FALSE(fs::exists(fs::symlink_status(target()))) << "no target is left";
        return done ? std::string("unpacked") : done.error().text;
    }
};

TEST_F(Unpack, RebuildsFoldersFilesLinksModesAndTimes) {
    write([](zip::ZipWriter& w) {
        add(w, "Contents/", "", dir_0755);
        add(w, "Contents/Info.plist", "<plist/>");
        add(w, "Contents/MacOS/tool", "#!/bin/sh\n", 0100755u << 16);
        add(w, "Contents/Current", "MacOS", link_0777);
        add(w, "Resources/empty", "");
        // A non-Unix maker with no attributes: the slash makes it a folder.
        zip::Entry bare = entry("Plain/", 0);
        bare.version_made_by = 20;
        add_bytes(w, bare, "");
    });
    ASSERT_TRUE(::chmod(archive().c_str(), 0644) == 0);

    ASSERT_TRUE(package::unpack(archive(), target()).has_value());
    EXPECT_EQ(text_of(target() / "Contents/Info.plist"), "<plist/>");
    EXPECT_EQ(text_of(target() / "Contents/MacOS/tool"), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(target() / "Contents/MacOS/tool"), 0755u);
    EXPECT_EQ(mode_of(target() / "Contents/Info.plist"), 0644u);
    EXPECT_EQ(fs::read_symlink(target() / "Contents/Current"), "MacOS");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(target() / "Plain")));
    EXPECT_EQ(fs::file_size(target() / "Resources/empty"), 0u);
    EXPECT_EQ(mode_of(target()), 0755u) << "0644 archive gives a 0755 folder";

    // Times come back from the entries' DOS fields (two-second steps).
    struct stat st {};
    ASSERT_EQ(::stat((target() / "Contents/Info.plist").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1709214330);
    ASSERT_EQ(::stat((target() / "Contents").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1709214330);
}

TEST_F(Unpack, ArchiveModeGivesFolderMode) {
    write([](zip::ZipWriter& w) { add(w, "a", "x"); });
    ASSERT_EQ(::chmod(archive().c_str(), 0600), 0);
    ASSERT_TRUE(package::unpack(archive(), target()).has_value());
    EXPECT_EQ(mode_of(target()), 0700u);
}

TEST_F(Unpack, RefusesWhatCouldLeaveOrBreakTheFolder) {
    struct Case {
        const char* what;
        std::function<void(zip::ZipWriter&)> fill;
        std::string comment;
        std::string refusal;
    };
    const std::string long_link(4097, 'l');
    const Case cases[] = {
        {"a name climbing out with ../", [](auto& w) { add(w, "../evil", "x"); },
         "kovra-drive-package/1", "unsafe name"},
        {"an absolute name", [](auto& w) { add(w, "/etc/evil", "x"); }, "kovra-drive-package/1",
         "unsafe name"},
        {"a dot between slashes", [](auto& w) { add(w, "a/./b", "x"); }, "kovra-drive-package/1",
         "unsafe name"},
        {"two slashes in a row", [](auto& w) { add(w, "a//b", "x"); }, "kovra-drive-package/1",
         "unsafe name"},
        {"a NUL byte in a name", [](auto& w) { add(w, std::string("a\0b", 3), "x"); },
         "kovra-drive-package/1", "unsafe name"},
        {"no package comment", [](auto& w) { add(w, "a", "x"); }, "", "not a package zip"},
        {"a compressed entry",
         [](auto& w) {
             zip::Entry e = entry("a");
             e.method = 8;
             add_bytes(w, e, "x");
         },
         "kovra-drive-package/1", "not stored"},
        {"an encrypted entry",
         [](auto& w) {
             zip::Entry e = entry("a");
             e.flags |= 1;
             add_bytes(w, e, "x");
         },
         "kovra-drive-package/1", "not stored"},
        {"a link of 4,097 bytes", [&](auto& w) { add(w, "l", long_link, link_0777); },
         "kovra-drive-package/1", "link too long"},
        {"a file whose CRC-32 differs",
         [](auto& w) {
             zip::Entry e = entry("a/b");
             e.compressed_size = e.uncompressed_size = 1;
             e.crc32 = zip::crc32(bytes_of("x")) ^ 1;
             auto at = w.local(e);
             ASSERT_TRUE(at && w.write(bytes_of("x")) && w.central(e, *at));
         },
         "kovra-drive-package/1", "CRC does not match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(archive());
        write(c.fill, c.comment);
        EXPECT_EQ(refusal(), c.refusal);
    }
}

// 4,096 bytes pass the archive's limit; Linux itself takes link targets of
// at most 4,095 bytes, so the longest one made here is that.
TEST_F(Unpack, LinkAtTheLimitPassesTheArchiveCheck) {
    const std::string longest(4095, 'l');
    write([&](zip::ZipWriter& w) { add(w, "l", longest, link_0777); });
    ASSERT_TRUE(package::unpack(archive(), target()).has_value());
    EXPECT_EQ(fs::read_symlink(target() / "l").native(), longest);

    fs::remove_all(target());
    fs::remove(archive());
    write([](zip::ZipWriter& w) { add(w, "l", std::string(4096, 'l'), link_0777); });
    const auto done = package::unpack(archive(), target());
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().kind, IoError::Kind::InvalidData) << done.error().text;
}

TEST_F(Unpack, DuplicatesAndFileOverFolderFail) {
    const std::function<void(zip::ZipWriter&)> fills[] = {
        [](auto& w) { add(w, "a", "1"), add(w, "a", "2"); },
        [](auto& w) { add(w, "a/", "", dir_0755), add(w, "a", "2"); },
        // The file makes folder x; the link x then cannot be made.
        [](auto& w) { add(w, "x", "elsewhere", link_0777), add(w, "x/y", "2"); },
    };
    for (const auto& fill : fills) {
        fs::remove(archive());
        write(fill);
        auto done = package::unpack(archive(), target());
        EXPECT_EQ(done.error().kind, IoError::Kind::AlreadyExists);
        EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
    }
}

// Links pointing out of the folder are made as they are, but nothing is
// ever created through one, not even through a link below a link.
TEST_F(Unpack, NothingIsWrittenThroughLinks) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    const std::function<void(zip::ZipWriter&)> fills[] = {
        // Link a to the outside folder, then link a/b below it.
        [&](auto& w) {
            add(w, "a", outside.native(), link_0777);
            add(w, "a/b", "/tmp", link_0777);
        },
        // The same with a file below a: the file comes first and makes a.
        [&](auto& w) {
            add(w, "a", outside.native(), link_0777);
            add(w, "a/file", "escaped");
        },
        // A folder entry below the link.
        [&](auto& w) {
            add(w, "a", outside.native(), link_0777);
            add(w, "a/sub/", "", dir_0755);
        },
    };
    for (const auto& fill : fills) {
        fs::remove(archive());
        write(fill);
        EXPECT_FALSE(package::unpack(archive(), target()).has_value());
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
    }

    // Alone, the link is made as stored, after every file.
    fs::remove(archive());
    write([&](auto& w) {
        add(w, "a", outside.native(), link_0777);
        add(w, "z", "last");
    });
    ASSERT_TRUE(package::unpack(archive(), target()).has_value());
    EXPECT_EQ(fs::read_symlink(target() / "a"), outside);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Unpack, TargetThatExistsIsLeftAlone) {
    write([](zip::ZipWriter& w) { add(w, "a", "x"); });
    fs::create_directories(target());
    spill(target() / "mine", "keep");
    EXPECT_EQ(package::unpack(archive(), target()).error().kind, IoError::Kind::AlreadyExists);
    EXPECT_EQ(text_of(target() / "mine"), "keep");
}

TEST_F(Unpack, WhichDownloadsUnpack) {
    struct Case {
        const char* what;
        const char* name;
        bool info_plist;
        std::string comment;
        bool unpacks;
    };
    const Case cases[] = {
        {"a package name with the comment", "Report.pages", false, std::string(comment), true},
        {"a plain name without Info.plist", "Report", false, std::string(comment), false},
        {"a plain name with Info.plist", "Tool", true, std::string(comment), true},
        {"an iWork single file has no comment", "Report.pages", true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(archive());
        write(
            [&](zip::ZipWriter& w) {
                add(w, c.info_plist ? "Contents/Info.plist" : "Index/Document.iwa", "x");
            },
            c.comment);
        EXPECT_EQ(package::unpacks(archive(), c.name), c.unpacks);
    }
    spill(dir_ / "not-a-zip", "hello");
    EXPECT_FALSE(package::unpacks(dir_ / "not-a-zip", "Report.pages"));
    EXPECT_FALSE(package::unpacks(dir_ / "missing", "Report.pages"));
}

TEST_F(Unpack, PrepareUnpacksBesideThePartAndDropsTheArchive) {
    const fs::path part = dir_ / ".Report.pages.qel-part";
    write([](zip::ZipWriter& w) { add(w, "Index/Document.iwa", "doc"); });
    fs::rename(archive(), part);

    EXPECT_EQ(package::prepare(part, false).value(), part);
    EXPECT_TRUE(fs::exists(part));

    auto folder = package::prepare(part, true);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, dir_ / ".Report.pages.pkg.qel-part");
    EXPECT_EQ(text_of(*folder / "Index/Document.iwa"), "doc");
    EXPECT_FALSE(fs::exists(part));

    // A failed unpack drops the archive too.
    spill(part, "not a zip");
    EXPECT_FALSE(package::prepare(part, true).has_value());
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(Unpack, PlaceNeverReplaces) {
    spill(dir_ / "src", "new");
    spill(dir_ / "dest", "old");
    auto placed = package::place(dir_ / "src", dir_ / "dest");
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error().kind, IoError::Kind::AlreadyExists);
    EXPECT_EQ(text_of(dir_ / "src"), "new");
    EXPECT_EQ(text_of(dir_ / "dest"), "old");

    // A folder onto a taken name, then onto a free one.
    fs::create_directories(dir_ / "folder/inner");
    EXPECT_EQ(package::place(dir_ / "folder", dir_ / "dest").error().kind,
              IoError::Kind::AlreadyExists);
    ASSERT_TRUE(package::place(dir_ / "folder", dir_ / "placed").has_value());
    EXPECT_TRUE(fs::is_directory(dir_ / "placed/inner"));
    EXPECT_FALSE(fs::exists(dir_ / "folder"));

    ASSERT_TRUE(package::place(dir_ / "src", dir_ / "free").has_value());
    EXPECT_EQ(text_of(dir_ / "free"), "new");
    EXPECT_FALSE(fs::exists(dir_ / "src"));

    EXPECT_EQ(package::place(dir_ / "gone", dir_ / "other").error().kind, IoError::Kind::NotFound);
}

// An archive whose entries share one kernel of bytes, the way a zip bomb
// without compression is built: entry i holds the local headers of the
// entries after it and the kernel, each with its true CRC-32, so every entry
// would unpack if the reader let entries overlap.
std::vector<std::uint8_t> sharing_kernel(std::size_t files, std::size_t kernel) {
    auto name = [](std::size_t i) { return "f" + std::to_string(i); };
    std::vector<std::size_t> at(files);
    std::size_t end = 0;
    for (std::size_t i = 0; i < files; ++i) {
        at[i] = end;
        end += zip::local_size + name(i).size();
    }
    end += kernel;
    std::vector<std::uint8_t> b(end, 'k');
    auto put = [&](std::size_t& o, std::uint64_t v, int width) {
        for (int k = 0; k < width; ++k) b[o++] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    std::vector<std::uint32_t> crc(files);
    std::vector<std::size_t> size(files);
    for (std::size_t i = files; i-- > 0;) {
        const std::size_t data = at[i] + zip::local_size + name(i).size();
        size[i] = end - data;
        crc[i] = zip::crc32({b.data() + data, size[i]});
        std::size_t o = at[i];
        put(o, zip::local_signature, 4), put(o, 20, 2), put(o, 0, 2), put(o, 0, 2);
        put(o, 0, 2), put(o, 0x21, 2), put(o, crc[i], 4), put(o, size[i], 4);
        put(o, size[i], 4), put(o, name(i).size(), 2), put(o, 0, 2);
        for (const char c : name(i)) b[o++] = static_cast<std::uint8_t>(c);
    }
    const std::size_t cd_at = b.size();
    for (std::size_t i = 0; i < files; ++i) {
        std::size_t o = b.size();
        b.resize(o + zip::central_size + name(i).size());
        put(o, zip::central_signature, 4), put(o, 0x0314, 2), put(o, 20, 2), put(o, 0, 2);
        put(o, 0, 2), put(o, 0, 2), put(o, 0x21, 2), put(o, crc[i], 4), put(o, size[i], 4);
        put(o, size[i], 4), put(o, name(i).size(), 2), put(o, 0, 2), put(o, 0, 2);
        put(o, 0, 2), put(o, 0, 2), put(o, file_0644, 4), put(o, at[i], 4);
        for (const char c : name(i)) b[o++] = static_cast<std::uint8_t>(c);
    }
    std::size_t o = b.size();
    b.resize(o + zip::end_size + comment.size());
    put(o, zip::end_signature, 4), put(o, 0, 4), put(o, files, 2), put(o, files, 2);
    put(o, b.size() - zip::end_size - comment.size() - cd_at, 4), put(o, cd_at, 4);
    put(o, comment.size(), 2);
    for (const char c : comment) b[o++] = static_cast<std::uint8_t>(c);
    return b;
}

TEST_F(Unpack, EntriesSharingBytesOrNamedApartFromTheirHeadersAreRefused) {
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* refusal;
    };
    const Case cases[] = {
        // 200 files of about 12 KiB from an archive of 12 KiB: the output
        // grows with the square of the archive's size.
        {"200 files sharing one kernel",
         [&] { spill(archive(), sharing_kernel(200, 4096)); }, "entries overlap"},
        {"one header listed twice under its own name",
         [&] {
             write([](zip::ZipWriter& w) {
                 zip::Entry e = entry("a");
                 add_bytes(w, e, "x");
                 e.compressed_size = e.uncompressed_size = 1;
                 e.crc32 = zip::crc32(bytes_of("x"));
                 ASSERT_TRUE(w.central(e, 0).has_value());
             });
         },
         "entries overlap"},
        {"one header listed under another name",
         [&] {
             write([](zip::ZipWriter& w) {
                 add(w, "a", "x");
                 zip::Entry e = entry("b");
                 e.compressed_size = e.uncompressed_size = 1;
                 e.crc32 = zip::crc32(bytes_of("x"));
                 ASSERT_TRUE(w.central(e, 0).has_value());
             });
         },
         "local name differs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(archive());
        c.make();
        auto read = zip::read_zip(open_file(archive()));
        ASSERT_FALSE(read.has_value()) << read->entries.size() << " entries read";
        EXPECT_EQ(read.error(), IoError::invalid(c.refusal));
        EXPECT_EQ(refusal(), c.refusal);
    }
}

TEST_F(Unpack, ModesLoseTheCreationMask) {
    const mode_t before = ::umask(027);
    write([](zip::ZipWriter& w) {
        add(w, "open/", "", 040777u << 16);
        add(w, "open/all", "x", 0100777u << 16);
        add(w, "shared", "x", 0100666u << 16);
    });
    ASSERT_EQ(::chmod(archive().c_str(), 0666), 0);
    const auto done = package::unpack(archive(), target());
    ::umask(before);
    ASSERT_TRUE(done.has_value()) << done.error().text;
    EXPECT_EQ(mode_of(target() / "open"), 0750u);
    EXPECT_EQ(mode_of(target() / "open/all"), 0750u);
    EXPECT_EQ(mode_of(target() / "shared"), 0640u);
    EXPECT_EQ(mode_of(target()), 0750u);
}

// A name of exactly `length` bytes in components short enough for any file
// system.
std::string name_of_length(std::size_t length) {
    std::string name;
    while (length - name.size() > 200) name += std::string(199, 'x') + "/";
    return name + std::string(length - name.size(), 'y');
}

TEST_F(Unpack, AnEntryPastThePathLimitIsRefusedBeforeAnythingIsMade) {
    // Folders 16,000 deep in a name of 32 KB, after an entry that would be
    // made first.
    std::string deep;
    for (int i = 0; i < 16000; ++i) deep += "d/";
    write([&](zip::ZipWriter& w) {
        add(w, "first", "x");
        add(w, deep + "f", "x");
    });
    EXPECT_EQ(refusal(), "path too long");

    // The longest path that fits is made; one byte more is refused.
    const std::size_t room = PATH_MAX - 1 - target().native().size() - 1;
    fs::remove(archive());
    write([&](zip::ZipWriter& w) { add(w, name_of_length(room), "x"); });
    ASSERT_TRUE(package::unpack(archive(), target()).has_value());
    EXPECT_EQ(text_of(target() / name_of_length(room)), "x");
    fs::remove_all(target());
    fs::remove(archive());
    write([&](zip::ZipWriter& w) { add(w, name_of_length(room + 1), "x"); });
    EXPECT_EQ(refusal(), "path too long");
}

TEST_F(Unpack, AFailedUnpackLeavesNothingWithFewDescriptorsLeft) {
    // 100 folders deep, inside the path limit, with a wrong CRC-32 at the
    // bottom: removing the tree must not take a descriptor per level.
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "d/";
    write([&](zip::ZipWriter& w) {
        add(w, "top", "x");
        add(w, deep + "ok", "x");
        zip::Entry e = entry(deep + "bad");
        e.compressed_size = e.uncompressed_size = 1;
        e.crc32 = zip::crc32(bytes_of("x")) ^ 1;
        auto at = w.local(e);
        ASSERT_TRUE(at && w.write(bytes_of("x")) && w.central(e, *at));
    });
    FewDescriptors few;
    EXPECT_EQ(refusal(), "CRC does not match");
}

TEST_F(Unpack, RemovalTakesTreesDeeperThanAnyPathAndLeavesLinksAlone) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    spill(outside / "keep", "keep");
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree / "a");
    fs::create_symlink(outside, tree / "a" / "link");
    spill(tree / "a" / "file", "x");
    nest(tree / "a", 80);
    ASSERT_EQ(::chmod((tree / "a").c_str(), 0555), 0);
    {
        FewDescriptors few;
        ASSERT_TRUE(package::remove_tree(tree).has_value());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(text_of(outside / "keep"), "keep");
    EXPECT_EQ(package::remove_tree(tree).error().kind, IoError::Kind::NotFound);
}

TEST(PackageTimes, DosFieldsReadAsUtc) {
    struct Case {
        const char* what;
        std::uint16_t date, time;
        std::int64_t ms;
    };
    const Case cases[] = {
        {"the first instant", 0x0021, 0, 315532800000},
        {"month and day 0 count as 1", 0, 0, 315532800000},
        {"a leap day", 44 << 9 | 2 << 5 | 29, 13 << 11 | 45 << 5 | 15, 1709214330000},
        {"the last second of 1999", 19 << 9 | 12 << 5 | 31, 23 << 11 | 59 << 5 | 29, 946684798000},
    };
    for (const auto& c : cases) EXPECT_EQ(zip::dos_ms(c.time, c.date), c.ms) << c.what;
}

}  // namespace

}  // namespace unpack_test_unit
