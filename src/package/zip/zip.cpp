/*
 * Reads and writes zip archives, using 64-bit fields where the classic ones are too small. On the
 * way in, read_zip works from the back of the file: end record, then the zip64 records if a marker
 * calls for them, then the central directory, then the local header of each listed entry. On the
 * way out, ZipWriter appends headers and bytes through a small buffer while central_ collects the
 * directory in memory, and finish writes that directory behind the last entry. An entry exists for
 * a reader only once central has recorded it, so local, write and central must run in that order,
 * then finish, then close. The checksum, date and little-endian helpers serve both directions.
 */
#include "package/zip/zip.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "changes/text.hpp"

namespace ridez_desktop::package::zip {

namespace {

namespace text = kovra_ridez_core::changes::text;

// Writes of this size or more skip the buffer, so only headers and small pieces are gathered.
constexpr std::size_t buffer_size = 8 * 1024;
constexpr std::size_t chunk_size = 1024 * 1024;
// The fixed part of the record, as finish writes it: 4 bytes of signature, 8 of length and the 44
// bytes that length announces.
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t locator_size = 20;
constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::uint16_t zip64_version = 45;
// The longest a central record can be: its fixed part and three fields of
// at most 65,535 bytes each (name, extra, comment).
constexpr std::uint64_t longest_record = central_size + 3 * 65535ull;

// Eight tables, so the checksum takes eight bytes a step.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;
// t[0] is the usual byte table of the reflected polynomial; t[k][i] is the effect of byte i once k
// zero bytes have followed it. For i = 0x80 seven shifts bring c to 1 and the eighth step gives
// 0xEDB88320.
constexpr Tables make_tables() {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    // Table k is built from table k - 1, so k has to rise in the inner loop and t[0] must be
    // complete first.
    for (std::size_t i = 0; i < 256; ++i)
        for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}
// Built at compile time, so there is no start-up cost and no initialization order to mind.
constexpr Tables tables = make_tables();

// The put helpers append little-endian and silently drop higher bits, so callers must cap or check
// a value before it gets here.
void put16(std::vector<std::uint8_t>& out, std::uint64_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put(std::vector<std::uint8_t>& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

// Does no bounds check: the caller must know that at + width lies within bytes. Use the u16_at
// family where that is not yet proven.
std::uint64_t le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{bytes[at + i]} << (8 * i);
    return v;
}

IoError cut_short() {
    return invalid("cut short");
}

}  // namespace

// Inverting on entry and again on exit lets calls be chained: the result for one chunk, passed as
// crc with the next, equals one pass over both. Empty input gives crc back unchanged.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    std::uint32_t c = ~crc;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= 8) {
        // The first four bytes are assembled by shifts, so the result does not depend on the
        // host's byte order or on alignment.
        const std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                      std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
        // Each byte goes through the table for the number of bytes that follow it in this step:
        // the first has seven behind it and uses tables[7], the last uses tables[0].
        c = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^
            tables[4][lo >> 24] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^
            tables[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) c = tables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

DosTime dos_time(std::int64_t modified_ms) {
    std::int64_t secs = modified_ms / 1000;
    if (modified_ms % 1000 < 0) --secs;  // rounding down before 1970
    // Clamping comes before the date arithmetic: it keeps the day count positive, as the divisions
    // below need, and year - 1980 within 0 to 127, which fits the seven bits of the field.
    secs = std::clamp<std::int64_t>(secs, 315532800, 4354819198);
    const std::int64_t days = secs / 86400;
    const std::int64_t rest = secs % 86400;
    // Civil date of a day count (Howard Hinnant's algorithm, days >= 0 here).
    const std::int64_t z = days + 719468;
    // The calculation counts from 1 March of year 0, so a leap day falls at the end of a year. For
    // 1980-01-01, days is 3652, z 723120, era 4, doe 138732, yoe 379, doy 306 and mp 10, which
    // gives day 1, month 1 and year 1980.
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the previous March-based year, hence the added 1.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    DosTime t;
    t.date = static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
    // Seconds are kept in steps of two, so an odd second is lost: 13:45:31 is stored as 13, 45 and
    // 15, and dos_ms reads it back as 13:45:30.
    t.time =
        static_cast<std::uint16_t>((rest / 3600) << 11 | ((rest / 60) % 60) << 5 | (rest % 60) / 2);
    return t;
}

// Fields past their normal range are not refused but carry over: month 13 of 1980 comes out as
// January 1981. A date of 0 gives 1980-01-01, since month and day are raised to 1.
std::int64_t dos_ms(std::uint16_t time, std::uint16_t date) {
    const std::int64_t year = 1980 + (date >> 9);
    const std::int64_t month = std::max((date >> 5) & 15, 1);
    const std::int64_t day = std::max(date & 31, 1);
    // Day count of a civil date (Howard Hinnant's algorithm), March-based.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = y / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = era * 146097 + doe - 719468;
    const std::int64_t secs = (time >> 11) * 3600 + ((time >> 5) & 63) * 60 + 2 * (time & 31);
    return (days * 86400 + secs) * 1000;
}

std::uint16_t name_flags(std::string_view name) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return utf8_flag;
    return 0;
}

IoError invalid(std::string text) {
    return IoError::invalid(std::move(text));
}

// In this and the next two functions the test at > size comes first, because the unsigned
// subtraction after it would wrap for an offset beyond the end.
IoResult<std::uint16_t> u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 2) return std::unexpected(cut_short());
    return static_cast<std::uint16_t>(le(bytes, at, 2));
}
IoResult<std::uint32_t> u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 4) return std::unexpected(cut_short());
    return static_cast<std::uint32_t>(le(bytes, at, 4));
}
IoResult<std::uint64_t> u64_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 8) return std::unexpected(cut_short());
    return le(bytes, at, 8);
}

// The buffer is allocated before anything is read, so a count taken from an archive must be
// bounded by the caller first.
IoResult<std::vector<std::uint8_t>> read_at(const File& file, std::uint64_t offset,
                                            std::size_t count) {
    std::vector<std::uint8_t> out(count);
    auto full = file.read_exact_at(offset, out);
    if (!full) return std::unexpected(full.error());
    if (!*full) return std::unexpected(cut_short());
    return out;
}

IoResult<Archive> read_zip(const File& file) {
    auto size = file.size();
    if (!size) return std::unexpected(size.error());
    const std::uint64_t length = *size;
    // 21 bytes or fewer cannot hold the 22-byte end record; this also keeps tail_len - end_size
    // below from wrapping.
    if (length <= 21) return std::unexpected(invalid("not a zip"));

    // The end record can be followed by at most max_comment bytes, so the last 65,557 bytes are
    // enough to find it.
    const std::size_t tail_len =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, max_comment + end_size));
    const std::uint64_t tail_start = length - tail_len;
    auto tail = read_at(file, tail_start, tail_len);
    if (!tail) return std::unexpected(tail.error());
    const std::span<const std::uint8_t> t(*tail);

    // The end record is the one whose comment ends exactly at the end of the
    // file, so a signature inside a comment is passed over.
    std::optional<std::size_t> found;
    // Scans backwards from the last place a whole record fits; the decrement inside the condition
    // lets the unsigned index reach 0 and still stop. In a 100-byte file with a 10-byte comment
    // the record is accepted at 68, as 68 + 22 + 10 = 100.
    for (std::size_t at = tail_len - end_size + 1; at-- > 0;) {
        if (le(t, at, 4) != end_signature) continue;
        if (at + end_size + le(t, at + 20, 2) == tail_len) {
            found = at;
            break;
        }
    }
    if (!found) return std::unexpected(invalid("not a zip"));
    const std::size_t at = *found;
    Archive archive;
    archive.comment.assign(t.begin() + static_cast<std::ptrdiff_t>(at + end_size), t.end());

    std::uint64_t count = le(t, at + 10, 2);
    std::uint64_t cd_size = le(t, at + 12, 4);
    std::uint64_t cd_offset = le(t, at + 16, 4);
    std::uint64_t end = tail_start + at;

    // One field at its marker value is enough to require the zip64 records. finish uses them from
    // exactly these values on, so a real count of 65,535 is never written without them.
    if (count == zip64_count || cd_size == zip64_threshold || cd_offset == zip64_threshold) {
        if (end < locator_size) return std::unexpected(invalid("no zip64 locator"));
        auto locator = read_at(file, end - locator_size, locator_size);
        if (!locator) return std::unexpected(locator.error());
        if (le(*locator, 0, 4) != zip64_locator_signature)
            return std::unexpected(invalid("no zip64 locator"));
        // The check below first proves that 56 bytes fit before the locator, and only then
        // subtracts them to get the highest allowed z.
        const std::uint64_t z = le(*locator, 8, 8);
        // The record must end where its locator begins or before.
        if (end - locator_size < zip64_end_size || z > end - locator_size - zip64_end_size)
            return std::unexpected(invalid("bad zip64 record"));
        auto record = read_at(file, z, zip64_end_size);
        if (!record) return std::unexpected(record.error());
        if (le(*record, 0, 4) != zip64_end_signature)
            return std::unexpected(invalid("bad zip64 record"));
        // All three values are taken from the zip64 record, including those whose classic field
        // was not a marker. Moving end to z then makes the directory finish before this record.
        count = le(*record, 32, 8);
        cd_size = le(*record, 40, 8);
        cd_offset = le(*record, 48, 8);
        end = z;
    }

    // The directory lies before the end records, holds at least its count of
    // fixed parts and no more than its count of longest records, so what is
    // read next is bounded by what the archive claims.
    if (cd_offset > end || cd_size > end - cd_offset || cd_size / central_size < count ||
        cd_size > static_cast<unsigned __int128>(count) * longest_record)
        return std::unexpected(invalid("bad central directory"));

    // The check above keeps the directory inside the file, so neither this allocation nor the two
    // reserves can be driven past what the file's length allows. A count of 0 passes only with a
    // cd_size of 0.
    auto directory = read_at(file, cd_offset, static_cast<std::size_t>(cd_size));
    if (!directory) return std::unexpected(directory.error());
    const std::span<const std::uint8_t> d(*directory);

    archive.entries.reserve(static_cast<std::size_t>(count));
    // Where each entry's local header starts and its bytes end.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(static_cast<std::size_t>(count));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // pos may already lie beyond the directory, because the last record's comment length was
        // added unchecked; u32_at then answers "cut short".
        auto sig = u32_at(d, pos);
        if (!sig) return std::unexpected(sig.error());
        if (*sig != central_signature) return std::unexpected(invalid("bad central directory"));
        // From here on the fixed 46 bytes are known to be present, which the unchecked le calls
        // below rely on.
        if (d.size() - pos < central_size) return std::unexpected(cut_short());
        const auto r = d.subspan(pos);
        // Method, flags and attributes are only copied; whether an entry is acceptable for
        // unpacking is not decided here.
        Entry e;
        e.version_made_by = static_cast<std::uint16_t>(le(r, 4, 2));
        e.version_needed = static_cast<std::uint16_t>(le(r, 6, 2));
        e.flags = static_cast<std::uint16_t>(le(r, 8, 2));
        e.method = static_cast<std::uint16_t>(le(r, 10, 2));
        e.time = static_cast<std::uint16_t>(le(r, 12, 2));
        e.date = static_cast<std::uint16_t>(le(r, 14, 2));
        e.crc32 = static_cast<std::uint32_t>(le(r, 16, 4));
        e.compressed_size = le(r, 20, 4);
        e.uncompressed_size = le(r, 24, 4);
        const std::size_t name_len = le(r, 28, 2);
        e.central_extra_len = static_cast<std::uint16_t>(le(r, 30, 2));
        const std::size_t comment_len = le(r, 32, 2);
        e.external_attributes = static_cast<std::uint32_t>(le(r, 38, 4));
        e.local_offset = le(r, 42, 4);

        // The lengths are compared by subtraction from what remains, first the name and then the
        // extra field, so no sum can run past the end of r.
        if (r.size() - central_size < name_len) return std::unexpected(cut_short());
        const auto name = r.subspan(central_size, name_len);
        if (!text::valid_utf8(
                std::string_view(reinterpret_cast<const char*>(name.data()), name.size())))
            return std::unexpected(invalid("name is not UTF-8"));
        e.name.assign(name.begin(), name.end());
        if (r.size() - central_size - name_len < e.central_extra_len)
            return std::unexpected(cut_short());
        const auto extra = r.subspan(central_size + name_len, e.central_extra_len);

        // A 32-bit field full of ones means that the real value is in the zip64 block.
        const bool big_usize = e.uncompressed_size == zip64_threshold;
        const bool big_csize = e.compressed_size == zip64_threshold;
        const bool big_offset = e.local_offset == zip64_threshold;
        if (big_usize || big_csize || big_offset) {
            if (extra.size() < 4) return std::unexpected(invalid("no zip64 field"));
            std::optional<std::span<const std::uint8_t>> block;
            // The last zip64 block whose declared size fits counts.
            for (std::size_t x = 0; x + 4 <= extra.size(); x += 4 + le(extra, x + 2, 2)) {
                const std::size_t len = le(extra, x + 2, 2);
                if (le(extra, x, 2) == zip64_extra_id && extra.size() - x - 4 >= len)
                    block = extra.subspan(x + 4, len);
            }
            if (!block) return std::unexpected(invalid("no zip64 field"));
            // The block holds only the values whose field was a marker, in the order uncompressed
            // size, compressed size, offset. If the offset alone is marked, it is the first eight
            // bytes, so b moves on only for values actually taken.
            std::size_t b = 0;
            for (auto [big, field] : {std::pair{big_usize, &e.uncompressed_size},
                                      std::pair{big_csize, &e.compressed_size},
                                      std::pair{big_offset, &e.local_offset}}) {
                if (!big) continue;
                auto v = u64_at(*block, b);
                if (!v) return std::unexpected(v.error());
                *field = *v;
                b += 8;
            }
        }

        auto local = read_at(file, e.local_offset, local_size);
        if (!local) return std::unexpected(local.error());
        if (le(*local, 0, 4) != local_signature)
            return std::unexpected(invalid("bad local header"));
        // The local extra field has its own length, which may differ from the central one, so the
        // data position must come from the local header. With an offset of 100, a 5-byte name and
        // 20 bytes of extra, the data starts at 155.
        e.local_extra_len = static_cast<std::uint16_t>(le(*local, 28, 2));
        const std::uint64_t header = local_size + le(*local, 26, 2) + e.local_extra_len;
        if (e.local_offset > std::numeric_limits<std::uint64_t>::max() - header)
            return std::unexpected(invalid("entry outside the zip"));
        e.data_offset = e.local_offset + header;
        // Data must end at or before the start of the directory; testing data_offset first keeps
        // the subtraction from wrapping.
        if (e.data_offset > cd_offset || e.compressed_size > cd_offset - e.data_offset)
            return std::unexpected(invalid("entry outside the zip"));
        // The local header must describe the same entry, so that what is
        // written under a name is what the directory lists under it.
        if (le(*local, 26, 2) != name_len) return std::unexpected(invalid("local name differs"));
        // The lengths are already known to be equal, so std::equal below cannot read past the end
        // of name.
        auto local_name = read_at(file, e.local_offset + local_size, name_len);
        if (!local_name) return std::unexpected(local_name.error());
        if (!std::equal(local_name->begin(), local_name->end(), name.begin()))
            return std::unexpected(invalid("local name differs"));
        // The span runs from the local header to the end of the data, so a header placed inside
        // another entry's data counts as an overlap too.
        spans.push_back({e.local_offset, e.data_offset + e.compressed_size});

        archive.entries.push_back(std::move(e));
        pos += central_size + name_len + archive.entries.back().central_extra_len + comment_len;
    }

    // Each entry's header and bytes are its own: entries that share bytes
    // would let a small archive unpack to far more than its size.
    std::sort(spans.begin(), spans.end());
    // Once sorted by start, comparing neighbours is enough: if no neighbours overlap, no other
    // pair can. Touching spans such as 0 to 40 and 40 to 90 pass, and so do gaps, which add_file
    // can leave behind.
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            return std::unexpected(invalid("entries overlap"));
    return archive;
}

// Offsets written to the archive are absolute file positions, so counting starts where the
// descriptor stands; if lseek fails it starts at 0.
ZipWriter::ZipWriter(File file) : file_(std::move(file)) {
    buffer_.reserve(buffer_size);
    const off_t at = ::lseek(file_.fd(), 0, SEEK_CUR);
    position_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

IoResult<void> ZipWriter::flush() {
    if (buffer_.empty()) return {};
    auto r = file_.write_all(buffer_);
    // The buffer is emptied even when the write failed, so the lost bytes are not tried again and
    // the archive cannot be continued.
    buffer_.clear();
    return r;
}

IoResult<void> ZipWriter::write(std::span<const std::uint8_t> bytes) {
    // Flushing first keeps the bytes in order. A large write never overtakes buffered ones: 8,192
    // bytes skip this flush only when the buffer is empty.
    if (buffer_.size() + bytes.size() > buffer_size) {
        if (auto r = flush(); !r) return r;
    }
    if (bytes.size() >= buffer_size) {
        if (auto r = file_.write_all(bytes); !r) return r;
    } else {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    position_ += bytes.size();
    return {};
}

IoResult<std::uint64_t> ZipWriter::local(const Entry& entry) {
    if (auto r = flush(); !r) return std::unexpected(r.error());
    const std::uint64_t offset = position_;
    if (entry.name.size() > 65535) return std::unexpected(invalid("name too long"));
    // The marker value itself counts as big, because a reader would take a plain 0xFFFFFFFF for a
    // marker.
    const bool big =
        entry.compressed_size >= zip64_threshold || entry.uncompressed_size >= zip64_threshold;
    std::vector<std::uint8_t> h;
    h.reserve(local_size + entry.name.size() + 20);
    put32(h, local_signature);
    put16(h, big && entry.version_needed <= zip64_version ? zip64_version : entry.version_needed);
    put16(h, entry.flags);
    put16(h, entry.method);
    put16(h, entry.time);
    put16(h, entry.date);
    put32(h, entry.crc32);
    put32(h, big ? zip64_threshold : entry.compressed_size);
    put32(h, big ? zip64_threshold : entry.uncompressed_size);
    put16(h, entry.name.size());
    put16(h, big ? 20 : 0);
    put(h, entry.name);
    // The local block carries both sizes even if only one is big, and both 32-bit fields are then
    // markers.
    if (big) {
        put16(h, zip64_extra_id);
        put16(h, 16);
        put64(h, entry.uncompressed_size);
        put64(h, entry.compressed_size);
    }
    if (auto r = write(h); !r) return std::unexpected(r.error());
    return offset;
}

// Touches memory only. The name is checked before anything is appended, so a refusal leaves
// central_ whole and count_ in step with it.
IoResult<void> ZipWriter::central(const Entry& entry, std::uint64_t local_offset) {
    if (entry.name.size() > 65535) return std::unexpected(invalid("name too long"));
    std::vector<std::uint8_t> extra;
    // Same order and same choice of values as read_zip expects. A 10-byte entry at offset 5 GiB
    // gets 8 bytes of extra holding the offset alone, while its sizes stay in their 32-bit fields.
    for (const std::uint64_t v : {entry.uncompressed_size, entry.compressed_size, local_offset})
        if (v >= zip64_threshold) put64(extra, v);
    auto& c = central_;
    put32(c, central_signature);
    put16(c, entry.version_made_by);
    put16(c, !extra.empty() && entry.version_needed < 46 ? zip64_version : entry.version_needed);
    put16(c, entry.flags);
    put16(c, entry.method);
    put16(c, entry.time);
    put16(c, entry.date);
    put32(c, entry.crc32);
    put32(c, std::min(entry.compressed_size, zip64_threshold));
    put32(c, std::min(entry.uncompressed_size, zip64_threshold));
    put16(c, entry.name.size());
    put16(c, extra.empty() ? 0 : 4 + extra.size());
    put16(c, 0);  // comment
    put16(c, 0);  // disk
    put16(c, 0);  // internal attributes
    put32(c, entry.external_attributes);
    put32(c, std::min(local_offset, zip64_threshold));
    put(c, entry.name);
    if (!extra.empty()) {
        put16(c, zip64_extra_id);
        put16(c, extra.size());
        c.insert(c.end(), extra.begin(), extra.end());
    }
    ++count_;
    return {};
}

// Only uncompressed_size is compared with the source; compressed_size is written as given, so the
// caller must set both to the same length. An empty source with an expected size of 0 is Done with
// a checksum of 0.
IoResult<ZipWriter::Added> ZipWriter::add_file(Entry entry, const std::filesystem::path& source) {
    // A vanished source is a change under the packer, not a failure.
    auto outcome = [](const IoError& e) -> IoResult<Added> {
        if (e.kind == IoError::Kind::NotFound) return Added::Changed;
        return std::unexpected(e);
    };
    const std::uint64_t expected = entry.uncompressed_size;
    entry.crc32 = 0;
    // The header goes out with a checksum of 0 before the source is opened. Any Changed result
    // after that leaves its bytes in the file as a gap that the directory does not list, and the
    // next entry follows behind it.
    auto offset = local(entry);
    if (!offset) return outcome(offset.error());
    auto in = File::open(source);
    if (!in) return outcome(in.error());
    chunk_.resize(chunk_size);
    std::uint32_t crc = 0;
    std::uint64_t total = 0;
    for (;;) {
        auto n = in->read(chunk_);
        if (!n) return outcome(n.error());
        if (*n == 0) break;
        const std::span<const std::uint8_t> got(chunk_.data(), *n);
        total += *n;
        // Stops as soon as the source exceeds its expected size, before the excess chunk is
        // written, so a file that keeps growing cannot keep the loop running.
        if (total > expected) return Added::Changed;
        crc = crc32(got, crc);
        if (auto w = write(got); !w) return outcome(w.error());
    }
    if (total != expected) return Added::Changed;
    // The header of a small file may still be in the buffer. Patching before this flush would be
    // undone when the buffered header, with its zero checksum, landed on top.
    if (auto f = flush(); !f) return outcome(f.error());
    std::vector<std::uint8_t> field;
    put32(field, crc);
    // 14 is where the checksum sits in the local header: 4 bytes of signature and five 2-byte
    // fields come before it. The patch replaces existing bytes, so position_ stays as it is.
    if (auto w = file_.write_all_at(*offset + 14, field); !w) return outcome(w.error());
    entry.crc32 = crc;
    // The entry is listed only now, when its data and checksum are both in place.
    if (auto c = central(entry, *offset); !c) return std::unexpected(c.error());
    return Added::Done;
}

// Call it once, after the last entry: central_ and count_ are not reset. The comment's length is
// checked before any output because its field has only 16 bits.
IoResult<void> ZipWriter::finish(std::span<const std::uint8_t> comment) {
    if (comment.size() > max_comment) return std::unexpected(invalid("comment too long"));
    // Taken before the directory is written, since this is the offset at which readers look for
    // it.
    const std::uint64_t start = position_;
    if (auto r = write(central_); !r) return r;
    const std::uint64_t size = central_.size();
    const bool big = count_ >= zip64_count || start >= zip64_threshold || size >= zip64_threshold;
    std::vector<std::uint8_t> tail;
    if (big) {
        const std::uint64_t record = position_;
        put32(tail, zip64_end_signature);
        // The length leaves out the signature and this field itself: 56 - 12 = 44.
        put64(tail, 44);
        put16(tail, 0x0314);
        put16(tail, zip64_version);
        put32(tail, 0);
        put32(tail, 0);
        put64(tail, count_);
        put64(tail, count_);
        put64(tail, size);
        put64(tail, start);
        put32(tail, zip64_locator_signature);
        put32(tail, 0);
        // read_zip takes this offset from byte 8 of the locator, which must directly precede the
        // end record.
        put64(tail, record);
        put32(tail, 1);
    }
    put32(tail, end_signature);
    put16(tail, 0);
    put16(tail, 0);
    // When one value needs zip64, all of these fields become markers, which sends the reader to
    // the record above for each of them.
    put16(tail, big ? zip64_count : count_);
    put16(tail, big ? zip64_count : count_);
    put32(tail, big ? zip64_threshold : size);
    put32(tail, big ? zip64_threshold : start);
    put16(tail, comment.size());
    tail.insert(tail.end(), comment.begin(), comment.end());
    if (auto r = write(tail); !r) return r;
    return flush();
}

IoResult<void> ZipWriter::close() {
    // If the flush fails, its error is returned and the file is not closed here.
    if (auto r = flush(); !r) return r;
    return file_.close();
}

}  // namespace ridez_desktop::package::zip
