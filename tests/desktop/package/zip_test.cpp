/*
 * Tests for the zip writer, the zip reader and their small helpers, run against real files in a
 * scratch directory. Writer tests call local, then central with the offset that local returned, or
 * let add_file handle a source file, then check the result with Info-ZIP's tools, with read_zip,
 * or byte by byte. Reader tests go the other way: Raw builds a tiny archive with known offsets, a
 * case damages one field, and read_zip must give the exact error or the intact entry. Many offsets
 * are plain sums of the fixed zip record sizes: 30 for a local header, 46 for a central record, 22
 * for the end record, 56 and 20 for the zip64 record and its locator.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>

#include "desktop/package/support.hpp"
#include "package/zip/zip.hpp"
#include "sanitized.hpp"

namespace zip_test_unit {

using namespace package_test;
namespace zip = ridez_desktop::package::zip;
using ridez_desktop::package::File;
using ridez_desktop::package::IoError;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads `width` bytes, lowest first, so the bytes 34 12 give 0x1234. The caller must keep at +
// width within the buffer and width at 8 or less, as neither is checked here.
std::uint64_t le(const Bytes& b, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    // The byte is widened before the shift; as a plain int, shifts for the upper half of an 8-byte
    // field would overflow.
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
    return v;
}
// Overwrites a field in place and never changes the length, so every other offset in the archive
// stays valid. Bits of `v` above the width are dropped.
void set_le(Bytes& b, std::size_t at, std::size_t width, std::uint64_t v) {
    for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Sends hand-made bytes through a file on disk, since read_zip works on an opened file and not on
// a buffer.
std::expected<zip::Archive, IoError> read_bytes(const fs::path& path, const Bytes& bytes) {
    spill(path, bytes);
    return zip::read_zip(open_file(path));
}

TEST(ZipChecksum, KnownAnswers) {
    EXPECT_EQ(zip::crc32(bytes_of("")), 0u);
    EXPECT_EQ(zip::crc32(bytes_of("123456789")), 0xCBF43926u);
    EXPECT_EQ(zip::crc32(bytes_of("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
    // Fed in uneven pieces, the running value ends the same.
    const std::string text(1000, 'x');
    // Zero is the starting value, and each result is passed back in as the next start. The pieces
    // are 7 bytes long except the last: 1000 is 142 * 7 + 6, and substr cuts that one to 6.
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < text.size(); at += 7)
        crc = zip::crc32(bytes_of(std::string_view(text).substr(at, 7)), crc);
    EXPECT_EQ(crc, zip::crc32(bytes_of(text)));
}

// A DOS date packs year - 1980, month and day as 7, 4 and 5 bits; a DOS time packs hour, minute
// and half seconds as 5, 6 and 5 bits. Years outside 1980 to 2107 do not fit, which is why both
// ends clamp.
TEST(ZipFields, DosTimeAndNameFlags) {
    struct Case {
        const char* what;
        std::int64_t ms;
        std::uint16_t date, time;
    };
    // The leap day row is 2024-02-29 13:45:31.999 UTC: the year field is 2024 - 1980 = 44, and 31
    // seconds halve to 15, losing the odd second and the milliseconds. The date 0x0021 is 1 << 5 |
    // 1, January 1st of year 0.
    const Case cases[] = {
        {"1970 clamps to 1980-01-01 00:00:00", 0, 0x0021, 0},
        {"before 1970 clamps too", -1, 0x0021, 0},
        {"2200 clamps to 2107-12-31 23:59:58", 7258118400000, 127 << 9 | 12 << 5 | 31,
         23 << 11 | 59 << 5 | 29},
        {"a leap day, seconds halved", 1709214331999, 44 << 9 | 2 << 5 | 29,
         13 << 11 | 45 << 5 | 15},
        {"the last second of 1999", 946684799000, 19 << 9 | 12 << 5 | 31, 23 << 11 | 59 << 5 | 29},
    };
    for (const auto& c : cases) {
        const auto t = zip::dos_time(c.ms);
        EXPECT_EQ(t.date, c.date) << c.what;
        EXPECT_EQ(t.time, c.time) << c.what;
    }
    // Bit 11 (0x0800) marks a name as UTF-8. It is expected only for the name with bytes beyond
    // ASCII; the plain name keeps flags of 0.
    EXPECT_EQ(zip::name_flags("caf\xc3\xa9.txt"), 0x0800);
    EXPECT_EQ(zip::name_flags("plain/name.txt"), 0);
}

class ZipTest : public Scratch {};

TEST_F(ZipTest, WrittenArchivePassesUnzipAndZipinfo) {
    const fs::path source = dir_ / "a.txt";
    spill(source, "hello zip\n");
    const fs::path archive = dir_ / "out.zip";
    // An ASSERT_ macro inside the callback returns from the lambda only, so the test body goes on
    // after write_archive and the later checks run even then.
    write_archive(
        archive,
        [&](zip::ZipWriter& w) {
            // The upper 16 bits hold the Unix mode: 0x4000 is the directory type, or-ed with
            // permissions 0755. The low 0x10 is the DOS directory attribute.
            const zip::Entry d = entry("d/", 0755u << 16 | 0x40000010);
            // A directory has no data, so its central record can follow at once. The offset from
            // local must be handed to central, because that is how a reader finds the local header
            // again.
            auto at = w.local(d);
            ASSERT_TRUE(at.has_value());
            ASSERT_TRUE(w.central(d, *at).has_value());
            zip::Entry f = entry("d/a.txt", 0644u << 16 | 0x80000000);
            // The sizes must be set before add_file and match the source: "hello zip\n" is 10
            // bytes.
            f.compressed_size = f.uncompressed_size = 10;
            ASSERT_EQ(w.add_file(f, source), zip::ZipWriter::Added::Done);
            // 0xA1FF is the symlink type 0xA000 with permissions 0777. The entry's data is the
            // link target, hence the 5 bytes of "a.txt" in the listing below.
            zip::Entry l = entry("d/l", 0xA1FF0000);
            l.time = 0;
            l.date = 0x0021;
            add_bytes(w, l, "a.txt");
            add_bytes(w, entry("d/caf\xc3\xa9.txt"), "accent");
            add_bytes(w, entry("d/empty"), "");
        },
        "kovra-drive-package/1");

    const Ran tested = unzip_test(archive);
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;
    EXPECT_EQ(run("unzip -p " + quoted(archive) + " d/a.txt").output, "hello zip\n");

    // The first two lines describe the archive, so the entry lines start at index 2, and five
    // entries need at least seven lines.
    const auto lines = zipinfo_lines(archive);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_NE(lines[1].find("number of entries: 5"), std::string::npos) << lines[1];
    const char* expected[] = {
        "drwxr-xr-x  2.0 unx        0 b- stor 24-Feb-29 13:45 d/",
        "-rw-r--r--  2.0 unx       10 b- stor 24-Feb-29 13:45 d/a.txt",
        "lrwxrwxrwx  2.0 unx        5 b- stor 80-Jan-01 00:00 d/l",
        "-rw-r--r--  2.0 unx        6 b- stor 24-Feb-29 13:45 d/caf\xc3\xa9.txt",
        "-rw-r--r--  2.0 unx        0 b- stor 24-Feb-29 13:45 d/empty",
    };
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[2 + i], expected[i]);
    const Ran comment = run("zipinfo -z " + quoted(archive));
    EXPECT_NE(comment.output.find("kovra-drive-package/1"), std::string::npos) << comment.output;

    // Our reader gives back what was written, each data offset at the bytes.
    auto read = zip::read_zip(open_file(archive));
    ASSERT_TRUE(read.has_value()) << read.error().text;
    ASSERT_EQ(read->entries.size(), 5u);
    EXPECT_EQ(std::string(read->comment.begin(), read->comment.end()), "kovra-drive-package/1");
    const auto bytes = slurp(archive);
    const auto& a = read->entries[1];
    EXPECT_EQ(a.name, "d/a.txt");
    EXPECT_EQ(a.crc32, zip::crc32(bytes_of("hello zip\n")));
    // Slicing the raw file at data_offset shows that the offset points past the local header and
    // name to the first data byte, which works here because the entry is stored, not deflated.
    EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(a.data_offset),
                          bytes.begin() + static_cast<std::ptrdiff_t>(a.data_offset + 10)),
              "hello zip\n");
    EXPECT_EQ(read->entries[3].flags, 0x0800);
    // The CRC-32 of no bytes is 0, so an empty entry carries 0.
    EXPECT_EQ(read->entries[4].crc32, 0u);
}

TEST_F(ZipTest, ReadsInfoZipArchivesStoredAndDeflated) {
    const fs::path tree = dir_ / "tree";
    spill(tree / "one.txt", std::string(5000, 'a') + "end");
    // The explicit length keeps the leading zero byte; without it the string would end there and
    // the file would be empty.
    spill(tree / "sub" / "two.bin", std::string("\x00\x01\x02\xff", 4));
    spill(tree / "sub" / "n\xc3\xa9.txt", "accent");
    // Level -0 stores everything, while -9 deflates where that makes an entry smaller. Very short
    // files may therefore stay stored at -9, so the loop below looks at each entry's own method.
    for (const char* level : {"-0", "-9"}) {
        const fs::path archive = dir_ / (std::string("info") + level + ".zip");
        // The cd makes the entry names relative to `tree`, so that tree / e.name leads back to the
        // original file.
        const Ran made = run("cd " + quoted(tree) + " && zip -q -r " + level + " " +
                             quoted(archive) + " one.txt sub");
        ASSERT_EQ(made.status, 0) << made.output;
        auto read = zip::read_zip(open_file(archive));
        ASSERT_TRUE(read.has_value()) << read.error().text;
        // Three files plus the directory entry "sub/", which zip -r adds by itself. The loop skips
        // that one, as there is no file content to compare.
        ASSERT_EQ(read->entries.size(), 4u) << level;
        const auto bytes = slurp(archive);
        for (const auto& e : read->entries) {
            if (e.name.ends_with("/")) continue;
            const auto original = slurp(tree / e.name);
            // Info-ZIP's CRC-32 of the original matches ours.
            EXPECT_EQ(e.crc32, zip::crc32(original)) << e.name;
            EXPECT_EQ(e.uncompressed_size, original.size()) << e.name;
            // Only stored bytes can be compared directly with the original. For deflated entries
            // the test relies on the checksum and the uncompressed size.
            if (e.method == 0) {
                EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(e.data_offset),
                                bytes.begin() +
                                    static_cast<std::ptrdiff_t>(e.data_offset + e.compressed_size)),
                          original)
                    << e.name;
            }
        }
        // "one.txt" is named first on the command line and so comes first. Its long run of one
        // letter shrinks well, so -9 gives method 8, deflate.
        EXPECT_EQ(read->entries[0].method, std::string(level) == "-0" ? 0 : 8);
    }
}

// A source that no longer matches its entry is an ordinary outcome, not an IoError: add_file
// returns a value, Changed, and the entry is not counted.
TEST_F(ZipTest, AddFileGivesChangedWhenTheSourceMoved) {
    struct Case {
        const char* what;
        std::uint64_t expected;
        bool remove;
    };
    // The source holds 5 bytes each time, so only the expected size varies: expecting 4 looks like
    // growth, expecting 6 like shrinkage. In the last case the size is right but the file is gone.
    const Case cases[] = {
        {"the file grew by one byte", 4, false},
        {"the file shrank", 6, false},
        {"the file vanished", 5, true},
    };
    for (const auto& c : cases) {
        const fs::path source = dir_ / "src.txt";
        spill(source, "12345");
        if (c.remove) fs::remove(source);
        const fs::path archive = dir_ / "changed.zip";
        // The cases share one archive path, so the previous archive is removed before create_new
        // makes the next.
        fs::remove(archive);
        auto file = File::create_new(archive, 0644);
        ASSERT_TRUE(file.has_value());
        zip::ZipWriter w(std::move(*file));
        zip::Entry e = entry("src.txt");
        e.compressed_size = e.uncompressed_size = c.expected;
        auto added = w.add_file(e, source);
        ASSERT_TRUE(added.has_value()) << c.what;
        EXPECT_EQ(*added, zip::ZipWriter::Added::Changed) << c.what;
        EXPECT_EQ(w.entries(), 0u) << c.what;
    }
}

// The name length is a 16-bit field in both headers, so 65535 is the longest name that can be
// written. One byte more would wrap to 0, and local and central must each refuse it on their own.
TEST_F(ZipTest, NamesOfSixtyFourKiBAreRefused) {
    auto file = File::create_new(dir_ / "names.zip", 0644);
    ASSERT_TRUE(file.has_value());
    zip::ZipWriter w(std::move(*file));
    const zip::Entry longest = entry(std::string(65535, 'n'));
    auto at = w.local(longest);
    ASSERT_TRUE(at.has_value());
    EXPECT_TRUE(w.central(longest, *at).has_value());
    const zip::Entry over = entry(std::string(65536, 'n'));
    EXPECT_EQ(w.local(over).error(), IoError::invalid("name too long"));
    EXPECT_EQ(w.central(over, 0).error(), IoError::invalid("name too long"));
}

// 65,535 entries need the zip64 end records; 65,534 do not. Both read back
// in Info-ZIP's tools and ours.
TEST_F(ZipTest, EntryCountAtTheZip64Limit) {
    for (const std::uint64_t count : {65534u, 65535u}) {
        const fs::path archive = dir_ / ("count-" + std::to_string(count) + ".zip");
        write_archive(archive, [&](zip::ZipWriter& w) {
            for (std::uint64_t i = 0; i < count; ++i) {
                const zip::Entry e = entry(std::string("e").append(std::to_string(i)));
                auto at = w.local(e);
                ASSERT_TRUE(at.has_value());
                ASSERT_TRUE(w.central(e, *at).has_value());
            }
        });
        const auto bytes = slurp(archive);
        // The end record is 22 bytes when the archive comment is empty, so it starts 22 bytes
        // before the end of the file.
        const std::size_t end = bytes.size() - 22;
        const bool big = count == 65535;
        // At 65535 the real count and the marker 0xFFFF are the same number, so this field alone
        // cannot tell the two forms apart. The directory size and the locator signature below do.
        EXPECT_EQ(le(bytes, end + 10, 2), big ? 0xFFFFu : count);
        EXPECT_EQ(le(bytes, end + 12, 4) == 0xFFFFFFFF, big);
        EXPECT_EQ(le(bytes, end - 20, 4) == zip::zip64_locator_signature, big);
        if (big) {
            // The locator sits directly before the end record, and its bytes 8 to 15 hold the
            // offset of the zip64 record. That record is 56 bytes and ends where the locator
            // starts, so it must lie at end - 20 - 56.
            const std::uint64_t z = le(bytes, end - 20 + 8, 8);
            EXPECT_EQ(z, end - 20 - 56);
            EXPECT_EQ(le(bytes, z, 4), zip::zip64_end_signature);
            // Offset 32 in the zip64 record is the total entry count, here at its full 64-bit
            // width.
            EXPECT_EQ(le(bytes, z + 32, 8), count);
        }
        const Ran tested = unzip_test(archive);
        EXPECT_EQ(tested.status, 0) << tested.output.substr(0, 2000);
        const Ran header = run("zipinfo -h " + quoted(archive));
        EXPECT_NE(header.output.find("number of entries: " + std::to_string(count)),
                  std::string::npos)
            << header.output;
        auto read = zip::read_zip(open_file(archive));
        ASSERT_TRUE(read.has_value()) << read.error().text;
        EXPECT_EQ(read->entries.size(), count);
        EXPECT_EQ(read->entries.back().name, "e" + std::to_string(count - 1));
    }
}

// Byte-level archives for the reader's faults: one entry "a.txt" holding
// "abc", its central record with an optional extra field, and either the
// plain end record or the zip64 end records.
struct Raw {
    // These three reach only the central record. The local header always says 3 and 3 and always
    // sits at 0, so setting one of them makes the two headers disagree on purpose.
    std::uint32_t csize = 3, usize = 3, offset = 0;
    Bytes extra = {};
    bool zip64 = false;

    // Offsets of the parts in what `bytes` gives.
    static constexpr std::size_t local_at = 0, central_at = 38;
    Bytes bytes() const {
        Bytes b;
        // The wider writers are built on this one, so all fields come out lowest byte first. Bits
        // above the width are masked off.
        auto p16 = [&](std::uint64_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8 & 0xFF); };
        auto p32 = [&](std::uint64_t v) { p16(v & 0xFFFF), p16(v >> 16 & 0xFFFF); };
        auto p64 = [&](std::uint64_t v) { p32(v & 0xFFFFFFFF), p32(v >> 32); };
        auto text = [&](std::string_view s) { b.insert(b.end(), s.begin(), s.end()); };
        // Version 20, no flags, method 0 (stored), time 0 and the date 1980-01-01.
        p32(zip::local_signature), p16(20), p16(0), p16(0), p16(0), p16(0x21);
        p32(zip::crc32(bytes_of("abc"))), p32(3), p32(3), p16(5), p16(0);
        text("a.txt"), text("abc");
        // 0x0314 is "made by": 3 for Unix and 20 for version 2.0 of the format.
        p32(zip::central_signature), p16(0x0314), p16(20), p16(0), p16(0), p16(0), p16(0x21);
        p32(zip::crc32(bytes_of("abc"))), p32(csize), p32(usize), p16(5), p16(extra.size());
        p16(0), p16(0), p16(0), p32(0), p32(offset);
        text("a.txt");
        b.insert(b.end(), extra.begin(), extra.end());
        // 46 + 5 = 51 bytes without an extra field, plus the length of `extra`. It has to be taken
        // here, before any end record is appended.
        const std::size_t cd_size = b.size() - central_at;
        if (zip64) {
            const std::size_t z = b.size();
            // 44 is the 56-byte record without its signature and the size field itself, 12 bytes
            // together.
            p32(zip::zip64_end_signature), p64(44), p16(0x0314), p16(45), p32(0), p32(0);
            p64(1), p64(1), p64(cd_size), p64(central_at);
            p32(zip::zip64_locator_signature), p32(0), p64(z), p32(1);
        }
        p32(zip::end_signature), p16(0), p16(0);
        // In the zip64 form the counts, size and offset all hold their markers, so a reader can
        // get the real values only from the zip64 record.
        p16(zip64 ? 0xFFFF : 1), p16(zip64 ? 0xFFFF : 1);
        p32(zip64 ? 0xFFFFFFFF : cd_size), p32(zip64 ? 0xFFFFFFFF : central_at), p16(0);
        return b;
    }
};

// Builds one extra-field block: 2-byte id, 2-byte length, then each value as 8 bytes. With {3}
// that is 12 bytes, with a length of 8. `declared` replaces the length without touching the data,
// which gives a block that lies about its size.
Bytes zip64_extra(std::initializer_list<std::uint64_t> values, std::uint16_t id = 1,
                  std::optional<std::uint16_t> declared = {}) {
    Bytes x{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), 0, 0};
    for (auto v : values)
        for (int i = 0; i < 8; ++i) x.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    // The length covers the data only, hence minus the 4 header bytes. It is filled in last, once
    // the values are in place.
    const std::uint16_t size = declared.value_or(static_cast<std::uint16_t>(x.size() - 4));
    x[2] = static_cast<std::uint8_t>(size), x[3] = static_cast<std::uint8_t>(size >> 8);
    return x;
}

TEST_F(ZipTest, ReaderFaults) {
    // 38 for the local part plus a 51-byte central record. It holds only without an extra field or
    // zip64 records; cases that use those count back from the end of the file instead.
    const std::size_t end = 89;  // the end record of the plain layout
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        const char* error;  // none: reads as one entry "a.txt"
    };
    const Case cases[] = {
        {"the plain layout reads", [] { return Raw{}.bytes(); }, nullptr},
        {"the zip64 end records read", [] { return Raw{.zip64 = true}.bytes(); }, nullptr},
        {"21 bytes are not a zip", [] { return Bytes(21, 0); }, "not a zip"},
        {"a byte after the end record",
         [] {
             Bytes b = Raw{}.bytes();
             b.push_back(0);
             return b;
         },
         "not a zip"},
        {"a flipped central signature",
         [] {
             Bytes b = Raw{}.bytes();
             b[Raw::central_at] ^= 0x01;
             return b;
         },
         "bad central directory"},
        {"a count the directory cannot hold",
         [&] {
             Bytes b = Raw{}.bytes();
             // Both count fields, for this disk and in total, are set to 2. Two records need at
             // least 2 * 46 = 92 bytes, but the directory has 51.
             set_le(b, end + 8, 2, 2), set_le(b, end + 10, 2, 2);
             return b;
         },
         "bad central directory"},
        {"a directory that runs into the end record",
         [&] {
             Bytes b = Raw{}.bytes();
             // An offset of 39 plus the size of 51 gives 90, one byte past the start of the end
             // record at 89.
             set_le(b, end + 16, 4, Raw::central_at + 1);
             return b;
         },
         "bad central directory"},
        {"a directory larger than its count of longest records",
         [&] {
             Bytes b = Raw{}.bytes();
             // The longest record is 46 bytes plus a name, extra field and comment of 65535 each:
             // 196651 bytes. The padding brings the directory to 196652, one too many for a count
             // of 1.
             const std::size_t pad = 46 + 3 * 65535 - 51 + 1;
             b.insert(b.begin() + static_cast<std::ptrdiff_t>(end), pad, 0);
             // The padding went in before the end record, so the record and its size field have
             // moved by `pad`.
             set_le(b, end + pad + 12, 4, 51 + pad);
             return b;
         },
         "bad central directory"},
        {"a directory of exactly its count of longest records",
         [&] {
             Bytes b = Raw{}.bytes();
             // One byte less of padding gives exactly 196651, which is accepted. The zeros after
             // the single real record are not an error.
             const std::size_t pad = 46 + 3 * 65535 - 51;
             b.insert(b.begin() + static_cast<std::ptrdiff_t>(end), pad, 0);
             set_le(b, end + pad + 12, 4, 51 + pad);
             return b;
         },
         nullptr},
        {"a name that is not UTF-8",
         [] {
             Bytes b = Raw{}.bytes();
             b[Raw::central_at + 46] ^= 0x9E;  // 'a' becomes 0xFF
             return b;
         },
         "name is not UTF-8"},
        {"a name past the directory",
         [] {
             Bytes b = Raw{}.bytes();
             // The name would end at 38 + 46 + 6 = 90, past the directory's end at 89.
             set_le(b, Raw::central_at + 28, 2, 6);
             return b;
         },
         "cut short"},
        {"an extra field past the directory",
         [] {
             Bytes b = Raw{}.bytes();
             set_le(b, Raw::central_at + 30, 2, 1);
             return b;
         },
         "cut short"},
        {"a zip64 size without an extra field", [] { return Raw{.csize = 0xFFFFFFFF}.bytes(); },
         "no zip64 field"},
        {"an extra field of three bytes",
         [] {
             // A block header alone takes 4 bytes, so three bytes cannot hold any block.
             return Raw{.csize = 0xFFFFFFFF, .extra = {1, 0, 0}}.bytes();
         },
         "no zip64 field"},
        {"only a block of another id",
         [] { return Raw{.csize = 0xFFFFFFFF, .extra = zip64_extra({3}, 0x5455)}.bytes(); },
         "no zip64 field"},
        {"a zip64 block declared longer than the field",
         [] { return Raw{.csize = 0xFFFFFFFF, .extra = zip64_extra({3}, 1, 9)}.bytes(); },
         "no zip64 field"},
        {"a zip64 block too short for its fields",
         [] {
             // Two markers need 16 bytes of values, but the block has 8. The block itself is
             // found, so the error differs from the cases above.
             return Raw{.csize = 0xFFFFFFFF, .usize = 0xFFFFFFFF, .extra = zip64_extra({3})}
                 .bytes();
         },
         "cut short"},
        {"zip64 sizes, the last zip64 block counting",
         [] {
             // Three blocks in a row: zip64 with 99s, one of another id, zip64 with 3s. The checks
             // below want a size of 3, so the first block must lose to the last and the middle one
             // must be stepped over.
             Bytes x = zip64_extra({99, 99});
             const Bytes other = zip64_extra({7}, 0x5455);
             const Bytes last = zip64_extra({3, 3});
             x.insert(x.end(), other.begin(), other.end());
             x.insert(x.end(), last.begin(), last.end());
             return Raw{.csize = 0xFFFFFFFF, .usize = 0xFFFFFFFF, .extra = x}.bytes();
         },
         nullptr},
        {"a zip64 local header offset",
         [] { return Raw{.offset = 0xFFFFFFFF, .extra = zip64_extra({0})}.bytes(); }, nullptr},
        {"a flipped local signature",
         [] {
             Bytes b = Raw{}.bytes();
             b[Raw::local_at + 3] ^= 0x01;
             return b;
         },
         "bad local header"},
        {"a local header past the end", [] { return Raw{.offset = 0xFFFFFFF0}.bytes(); },
         "cut short"},
        {"entry bytes that run into the directory", [] { return Raw{.csize = 4}.bytes(); },
         "entry outside the zip"},
        {"a local header whose name runs into the directory",
         [] {
             Bytes b = Raw{}.bytes();
             // The local header's own name length decides where the data starts: 30 + 6 = 36, and
             // 3 bytes from there end at 39, again past 38.
             set_le(b, Raw::local_at + 26, 2, 6);
             return b;
         },
         "entry outside the zip"},
        {"zip64 counts without a locator",
         [&] {
             Bytes b = Raw{}.bytes();
             // One marker in the total count is enough to call for zip64 data. The 20 bytes before
             // the end record belong to the central record here, so no locator is found.
             set_le(b, end + 10, 2, 0xFFFF);
             return b;
         },
         "no zip64 locator"},
        {"zip64 counts with fewer than 20 bytes before the end record",
         [] {
             // The file is 32 bytes in all, so looking 20 bytes before the end record would go
             // below offset 0.
             Bytes b(10, 0);
             const Bytes e{0x50, 0x4b, 5, 6, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                           0xFF, 0,    0, 0, 0, 0, 0, 0, 0,    0,    0};
             b.insert(b.end(), e.begin(), e.end());
             return b;
         },
         "no zip64 locator"},
        {"a zip64 record that runs into its locator",
         [] {
             Bytes b = Raw{.zip64 = true}.bytes();
             const std::size_t locator = b.size() - 22 - 20;
             // Moves the recorded offset up by one, so the 56 bytes of the zip64 record would end
             // one byte inside the locator.
             set_le(b, locator + 8, 8, le(b, locator + 8, 8) + 1);
             return b;
         },
         "bad zip64 record"},
        {"a locator pointing far past the file",
         [] {
             Bytes b = Raw{.zip64 = true}.bytes();
             // Adding 56 to this offset wraps around 64 bits to 40, which would look like a
             // position inside the file. The bounds check must not depend on that sum.
             set_le(b, b.size() - 22 - 20 + 8, 8, 0xFFFFFFFFFFFFFFF0ull);
             return b;
         },
         "bad zip64 record"},
        {"a flipped zip64 record signature",
         [] {
             Bytes b = Raw{.zip64 = true}.bytes();
             b[b.size() - 22 - 20 - 56] ^= 0x01;
             return b;
         },
         "bad zip64 record"},
    };
    for (const auto& c : cases) {
        auto read = read_bytes(dir_ / "case.zip", c.make());
        // Every row that reads is the same entry at the core. A size of 3 and a data offset of 30
        // + 5 = 35 also show that zip64 values have replaced the markers.
        if (c.error == nullptr) {
            ASSERT_TRUE(read.has_value()) << c.what << ": " << read.error().text;
            ASSERT_EQ(read->entries.size(), 1u) << c.what;
            EXPECT_EQ(read->entries[0].name, "a.txt") << c.what;
            EXPECT_EQ(read->entries[0].compressed_size, 3u) << c.what;
            EXPECT_EQ(read->entries[0].data_offset, 35u) << c.what;
        } else {
            ASSERT_FALSE(read.has_value()) << c.what;
            EXPECT_EQ(read.error(), IoError::invalid(c.error)) << c.what;
        }
    }
}

TEST_F(ZipTest, EndRecordIsTheOneThatEndsTheFile) {
    // Only an end record reads as an empty archive.
    Bytes empty(22, 0);
    empty[0] = 0x50, empty[1] = 0x4b, empty[2] = 5, empty[3] = 6;
    auto read = read_bytes(dir_ / "empty.zip", empty);
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_TRUE(read->entries.empty());

    // A signature inside the comment does not hide the real end record.
    std::string comment("PK\x05\x06", 4);
    // The signature and 18 zeros form a whole, empty end record inside the comment. Its comment
    // length of 0 would end it 4 bytes before the end of the file, because of "tail", so it is not
    // the last record. A reader that took it would report no entries.
    comment += std::string(18, '\0') + "tail";
    const fs::path archive = dir_ / "comment.zip";
    write_archive(
        archive, [](zip::ZipWriter& w) { add_bytes(w, entry("x"), "1"); }, comment);
    read = zip::read_zip(open_file(archive));
    ASSERT_TRUE(read.has_value()) << read.error().text;
    ASSERT_EQ(read->entries.size(), 1u);
    EXPECT_EQ(std::string(read->comment.begin(), read->comment.end()), comment);
}

// The headers of an entry of exactly 0xFFFFFFFF bytes carry zip64 sizes (the
// threshold itself included); one byte less does not.
TEST_F(ZipTest, SizesAtTheThresholdGoToZip64Fields) {
    // Only headers are written: the sizes are claims with no data behind them, so the threshold
    // can be tested without a 4 GiB file. The result is checked as raw bytes and is not a readable
    // archive.
    const fs::path archive = dir_ / "headers.zip";
    auto file = File::create_new(archive, 0644);
    ASSERT_TRUE(file.has_value());
    zip::ZipWriter w(std::move(*file));
    zip::Entry at = entry("at");
    at.compressed_size = at.uncompressed_size = 0xFFFFFFFF;
    zip::Entry below = entry("below");
    below.compressed_size = below.uncompressed_size = 0xFFFFFFFE;
    ASSERT_EQ(w.local(at).value(), 0u);
    // The second header starts where the first ends: 30 bytes, the 2-byte name "at" and a 20-byte
    // extra field, 52 in all.
    ASSERT_EQ(w.local(below).value(), 30u + 2 + 20);
    ASSERT_TRUE(w.central(at, 0).has_value());
    // The offset passed here is made up, as the header really lies at 52. It puts the offset at
    // the threshold while both sizes stay below it.
    ASSERT_TRUE(w.central(below, 0xFFFFFFFF).has_value());
    ASSERT_TRUE(w.finish({}).has_value());
    ASSERT_TRUE(w.close().has_value());

    const Bytes b = slurp(archive);
    // Local headers: both sizes 0xFFFFFFFF with a 20-byte extra holding both.
    EXPECT_EQ(le(b, 4, 2), 45u);
    EXPECT_EQ(le(b, 18, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le(b, 22, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le(b, 28, 2), 20u);
    EXPECT_EQ(le(b, 32, 2), 0x0001u);
    EXPECT_EQ(le(b, 34, 2), 16u);
    EXPECT_EQ(le(b, 36, 8), 0xFFFFFFFFu);
    EXPECT_EQ(le(b, 44, 8), 0xFFFFFFFFu);
    const std::size_t second = 52;
    EXPECT_EQ(le(b, second + 4, 2), 20u);
    EXPECT_EQ(le(b, second + 18, 4), 0xFFFFFFFEu);
    EXPECT_EQ(le(b, second + 28, 2), 0u);
    // Central records: the values at the threshold, in order, and nothing else.
    const std::size_t c1 = second + 30 + 5;
    EXPECT_EQ(le(b, c1, 4), zip::central_signature);
    EXPECT_EQ(le(b, c1 + 6, 2), 45u);
    EXPECT_EQ(le(b, c1 + 20, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le(b, c1 + 24, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le(b, c1 + 30, 2), 20u);
    // An offset of 0 fits its own field, so the extra field holds just the two sizes: 4 + 8 + 8 =
    // 20 bytes.
    EXPECT_EQ(le(b, c1 + 42, 4), 0u);
    EXPECT_EQ(le(b, c1 + 46 + 2, 2), 0x0001u);
    EXPECT_EQ(le(b, c1 + 46 + 2 + 2, 2), 16u);
    const std::size_t c2 = c1 + 46 + 2 + 20;
    EXPECT_EQ(le(b, c2 + 6, 2), 45u);
    EXPECT_EQ(le(b, c2 + 20, 4), 0xFFFFFFFEu);
    // Only the offset is moved out: a 4-byte block header and one 8-byte value. The size
    // 0xFFFFFFFE stays in the plain field.
    EXPECT_EQ(le(b, c2 + 30, 2), 12u);
    EXPECT_EQ(le(b, c2 + 42, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le(b, c2 + 46 + 5 + 4, 8), 0xFFFFFFFFu);
}

// An entry past 4 GiB from a sparse file, then one that starts past 4 GiB:
// zip64 sizes in both headers, a zip64 offset and zip64 end records. The
// archive itself takes 4 GiB of disk for the length of the test. (Info-ZIP's
// unzip misreads an entry that follows one of exactly 0xFFFFFFFF bytes, so
// the big entry is one byte longer; the threshold case is checked above.)
TEST_F(ZipTest, Zip64PastFourGiBFromASparseSource) {
    SKIP_WHEN_SANITIZED();
    constexpr std::uint64_t big = 0x100000000;
    struct statvfs vfs {};
    // The count of free blocks is widened before the multiplication, so the product is not cut
    // short on a narrow type. The extra 1 GiB is room to spare beyond the archive itself.
    if (::statvfs(dir_.c_str(), &vfs) != 0 ||
        std::uint64_t{vfs.f_bavail} * vfs.f_frsize < big + (1ull << 30))
        GTEST_SKIP() << "less than 5 GiB free in " << dir_;

    const fs::path sparse = dir_ / "sparse";
    {
        auto f = File::create_new(sparse, 0644);
        ASSERT_TRUE(f.has_value());
        // Setting the length first leaves a hole between the two small writes, so on a file system
        // with sparse files the source takes hardly any space. The archive stores those zeros in
        // full.
        ASSERT_EQ(::ftruncate(f->fd(), static_cast<off_t>(big)), 0);
        ASSERT_TRUE(f->write_all_at(0, bytes_of("head")).has_value());
        ASSERT_TRUE(f->write_all_at(big - 4, bytes_of("tail")).has_value());
    }
    spill(dir_ / "after", "after the big one");
    const fs::path archive = dir_ / "big.zip";
    write_archive(archive, [&](zip::ZipWriter& w) {
        zip::Entry e = entry("big");
        e.compressed_size = e.uncompressed_size = big;
        ASSERT_EQ(w.add_file(e, sparse), zip::ZipWriter::Added::Done);
        zip::Entry a = entry("after");
        a.compressed_size = a.uncompressed_size = 17;
        ASSERT_EQ(w.add_file(a, dir_ / "after"), zip::ZipWriter::Added::Done);
    });
    fs::remove(sparse);

    const Ran tested = unzip_test(archive);
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;
    EXPECT_EQ(run("unzip -p " + quoted(archive) + " after").output, "after the big one");
    const auto lines = zipinfo_lines(archive);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines[2].find(" 4294967296 "), std::string::npos) << lines[2];

    auto read = zip::read_zip(open_file(archive));
    ASSERT_TRUE(read.has_value()) << read.error().text;
    ASSERT_EQ(read->entries.size(), 2u);
    EXPECT_EQ(read->entries[0].uncompressed_size, big);
    EXPECT_EQ(read->entries[0].version_needed, 45);
    // The second entry starts after the first one's 30-byte header, the 3-byte name "big", the
    // 20-byte zip64 extra field and the data, at 4294967349.
    EXPECT_EQ(read->entries[1].local_offset, 30u + 3 + 20 + big);
    // The entry has only 17 bytes, but its offset does not fit in 32 bits, and that alone raises
    // the version to 45.
    EXPECT_EQ(read->entries[1].version_needed, 45);
    EXPECT_EQ(read->entries[1].compressed_size, 17u);
}

}  // namespace

}  // namespace zip_test_unit
