// The zip archives that packages travel in: stored entries, zip64 where sizes
// or counts need it, no data descriptors. The writer streams entry bytes and
// keeps only the central directory in memory; the reader reads the tail, the
// central directory and each local header, never the entries' contents, and
// checks every entry against the archive's bounds, against its local header's
// name and against the other entries' bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/io.hpp"

namespace ridez_desktop::package::zip {

inline constexpr std::uint32_t local_signature = 0x04034b50;
inline constexpr std::uint32_t central_signature = 0x02014b50;
inline constexpr std::uint32_t end_signature = 0x06054b50;
inline constexpr std::uint32_t zip64_end_signature = 0x06064b50;
inline constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
inline constexpr std::uint64_t zip64_threshold = 0xFFFFFFFF;
inline constexpr std::uint64_t zip64_count = 0xFFFF;
inline constexpr std::uint16_t utf8_flag = 0x0800;
inline constexpr std::size_t local_size = 30;
inline constexpr std::size_t central_size = 46;
inline constexpr std::size_t end_size = 22;
inline constexpr std::size_t max_comment = 65535;

// One central directory record as read, or the fields of an entry to write.
struct Entry {
    std::string name;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint16_t central_extra_len = 0;
    std::uint16_t local_extra_len = 0;
    std::uint64_t local_offset = 0;
    std::uint64_t data_offset = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t external_attributes = 0;
    std::uint16_t version_made_by = 0;
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;

    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Archive {
    std::vector<Entry> entries;  // in central directory order
    std::vector<std::uint8_t> comment;
};

// The zip checksum; `crc` is the value so far (0 to start).
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};
// The UTC date and time of a modification time, clamped to what the fields
// can hold (1980-01-01 00:00:00 to 2107-12-31 23:59:58).
DosTime dos_time(std::int64_t modified_ms);
// The other way: the fields read as UTC, a month or day of 0 counting as 1.
std::int64_t dos_ms(std::uint16_t time, std::uint16_t date);
// 0x0800 for a name with any byte of 0x80 or above, else 0.
std::uint16_t name_flags(std::string_view name);

// The invalid-data error with a fixed text.
IoError invalid(std::string text);
// Little-endian values at `at`; "cut short" when they do not fit.
IoResult<std::uint16_t> u16_at(std::span<const std::uint8_t> bytes, std::size_t at);
IoResult<std::uint32_t> u32_at(std::span<const std::uint8_t> bytes, std::size_t at);
IoResult<std::uint64_t> u64_at(std::span<const std::uint8_t> bytes, std::size_t at);
// Exactly `count` bytes at `offset` of the file; "cut short" when it ends first.
IoResult<std::vector<std::uint8_t>> read_at(const File& file, std::uint64_t offset,
                                            std::size_t count);

// The entries and comment of the archive in `file`, or the invalid-data
// error that names the first fault found (or the file's own error). Beyond
// the bounds of each entry: its local header carries the same name ("local
// name differs"), and no two entries share a byte of header or content
// ("entries overlap").
IoResult<Archive> read_zip(const File& file);

// Writes one archive into `file` from its current position on. A failed
// write leaves the archive unfinished; the caller discards it.
class ZipWriter {
  public:
    enum class Added { Done, Changed };

    explicit ZipWriter(File file);

    // Writes the entry's local header and gives its offset.
    IoResult<std::uint64_t> local(const Entry& entry);
    // Adds the entry's record to the central directory in memory.
    IoResult<void> central(const Entry& entry, std::uint64_t local_offset);
    // A stored entry with the bytes of `source`, whose sizes in `entry` are
    // the length the file is expected to have. Changed (nothing is wrong with
    // the archive, the source moved) when the file vanished or its length is
    // not the expected one.
    IoResult<Added> add_file(Entry entry, const std::filesystem::path& source);
    // Entry bytes after a `local` header.
    IoResult<void> write(std::span<const std::uint8_t> bytes);
    // The central directory, the zip64 end records when needed and the end
    // record with `comment` (at most 65,535 bytes); then flushes.
    IoResult<void> finish(std::span<const std::uint8_t> comment);
    // Flushes and closes the file.
    IoResult<void> close();

    std::uint64_t entries() const { return count_; }

  private:
    IoResult<void> flush();

    File file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t position_ = 0;  // where the next byte lands, buffer included
    std::vector<std::uint8_t> central_;
    std::uint64_t count_ = 0;
    std::vector<std::uint8_t> chunk_;  // the read buffer of `add_file`
};

}  // namespace ridez_desktop::package::zip
