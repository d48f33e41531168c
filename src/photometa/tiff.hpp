// The Exif reader: capture time with its zone, GPS place, camera and the
// content identifier of an Apple still, from IFD0 of a TIFF structure and the
// Exif and GPS directories it points to. Every offset and count comes from the
// file and is checked against the bytes in hand before use; nothing recurses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "bytes.hpp"
#include "photometa/facts.hpp"

namespace ridez_desktop::photometa {

using kovra_ridez_core::ByteView;

// The TIFF bytes with their byte order ("II" little-endian, "MM" big-endian).
struct TiffView {
    ByteView bytes;
    bool little = false;
    std::optional<std::uint16_t> u16(std::size_t at) const;
    std::optional<std::uint32_t> u32(std::size_t at) const;
};

struct Ifd {
    struct Entry {
        std::uint32_t len = 0;  // count × size of the type
        std::uint16_t tag = 0;
        std::uint16_t kind = 0;
        std::size_t value_at = 0;
    };
    // The usable entries of the directory at `offset`: none unless
    // offset ≥ `lowest`, 1 to 1,000 entries and the whole table inside; entries
    // of length 0 or above 65,536 or whose value lies outside are left out.
    static std::vector<Entry> entries(const TiffView& view, std::uint64_t offset,
                                      std::uint64_t lowest);
    // Latin-1 text up to `len` bytes or the first zero, trimmed; none when the
    // value does not lie inside `bytes`.
    static std::optional<std::string> ascii(ByteView bytes, std::size_t at, std::size_t len);
    // Three unsigned rationals; a zero denominator gives NaN for that part.
    static std::optional<std::array<double, 3>> rationals(const TiffView& view, std::size_t at);
};

namespace tiff {

// Facts from the Exif bytes and the motion flag from the XMP text; every
// missing or broken piece just leaves its fact absent.
Facts facts(std::optional<ByteView> exif, std::optional<std::string_view> xmp,
            std::uint64_t file_size);

// Milliseconds since the epoch of "YYYY:MM:DD HH:MM:SS" (or with "-" and "T"),
// at the given UTC offset or else in the computer's time zone.
std::optional<std::int64_t> exif_time(std::optional<std::string_view> date,
                                      std::optional<std::string_view> offset);
// "+HH:MM" or "+HHMM" (or "-") of at most 18 hours, in minutes.
std::optional<std::int32_t> offset_minutes(std::string_view text);
// The instant of a civil time in `zone`; none inside a gap, the earlier one
// when the time occurs twice.
std::optional<std::int64_t> local_ms(const date::time_zone& zone, date::local_seconds civil);
// The value of the first `n` bytes when they are all ASCII digits.
std::optional<std::uint32_t> digits(std::string_view text, std::size_t n);
// Maker and model joined ("Canon" + "Canon EOS R5" gives the model alone), at
// most 255 bytes cut at a character boundary.
std::optional<std::string> camera_of(std::optional<std::string_view> make,
                                     std::optional<std::string_view> model);
// Without C0, DEL and C1 controls, trimmed; none when nothing is left.
std::optional<std::string> clean(std::optional<std::string_view> text);

// The computer's time zone: the zone named by TZ, else the system's, else UTC;
// null (read as UTC) when no zone data can be loaded at all.
const date::time_zone* computer_zone();

}  // namespace tiff
}  // namespace ridez_desktop::photometa
