// Small per-account state files, sealed with the computer's index key and
// bound to their purpose and account, written so that a crash leaves either
// the old file or the new one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "bytes.hpp"
#include "secret.hpp"

namespace ridez_desktop::sealed {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
using kovra_ridez_core::SecretBytes;

inline constexpr std::size_t header_size = 29;  // "QELL", version, nonce
inline constexpr std::size_t overhead = 45;     // header and tag
inline constexpr std::uint8_t format_version = 1;

// One label per kind of file; the label and the account id are the
// associated data, so a file never opens as another kind or account.
namespace label {
inline constexpr std::string_view uploads = "kovra-ridez uploads v1";
inline constexpr std::string_view thumbs = "kovra-ridez thumb v1";
inline constexpr std::string_view sync_pairs = "kovra-ridez sync-pairs v1";
// A sync pair's snapshot and journal, sealed in a layout of their own.
inline constexpr std::string_view sync = "kovra-ridez sync v1";
inline constexpr std::string_view sync_journal = "kovra-ridez sync-journal v1";
inline constexpr std::string_view sharing = "kovra-ridez sharing v1";
inline constexpr std::string_view family = "kovra-ridez family v1";
inline constexpr std::string_view notify = "kovra-ridez notify v1";
// Followed by the file's name: "ledger.qel", "journal.qel", "settings.qel".
inline constexpr std::string_view backup_prefix = "kovra-ridez backup ";
inline constexpr std::string_view icloud_move = "kovra-ridez icloud-move";
inline constexpr std::string_view icloud_move_uploads = "kovra-ridez icloud-move-uploads";
}  // namespace label

// Size limits of the readers.
namespace limit {
inline constexpr std::uint64_t uploads = 64ull << 20;
inline constexpr std::uint64_t thumbs = 16ull << 20;
inline constexpr std::uint64_t sync_pairs = 1ull << 20;
inline constexpr std::uint64_t sync = 1ull << 30;  // snapshot and journal alike
inline constexpr std::uint64_t sharing = 64ull << 20;
inline constexpr std::uint64_t family = 4ull << 20;
inline constexpr std::uint64_t notify = 4ull << 20;
inline constexpr std::uint64_t backup = 512ull << 20;
inline constexpr std::uint64_t icloud_move = 256ull << 20;
inline constexpr std::uint64_t icloud_move_uploads = 64ull << 20;
}  // namespace limit

// The error of a refused sealing; its message is "seal".
const std::error_category& seal_category();
std::error_code seal_error();

// The account's own folder under the app data folder: "accounts/<uuid>", the
// id in canonical lower-case UUID text.
std::filesystem::path account_dir(const std::filesystem::path& app_data, const Id& account);

// Creates `dir` and its missing parents, each new one private (0700).
std::error_code make_private_dirs(const std::filesystem::path& dir);

// Moves a file that cannot be read out of the way of the next write, to
// "<name>.qel.unreadable", or "<name>.qel.unreadable.2", ".3"... when earlier
// copies are there: an earlier copy is never replaced. Gives the new path, or
// nothing when the file could not be moved (it then stays where it is).
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& path);

// What reading a whole file found.
struct FileBytes {
    enum class Found : std::uint8_t {
        bytes,      // all of it, in `bytes`
        missing,    // nothing at the path
        too_large,  // over the limit; nothing read
    };
    Found found = Found::missing;
    Bytes bytes;
};

// Reads the whole file at `path` when it holds at most `limit` bytes. Only a
// path where nothing is reads as missing: a failure to look the file up or to
// read it, or something there that is not a file, is the system's error, as
// it says nothing about the file's bytes.
std::expected<FileBytes, std::error_code> read_file(const std::filesystem::path& path,
                                                    std::uint64_t limit);

// What a replace does with the file's previous bytes.
enum class Previous : std::uint8_t {
    Removed,  // the new file is renamed over it
    // Swapped into "<name>.qel.new", which the next write fills again: for a
    // file rewritten many times a second (a journal). A new file each time is
    // slow to create where freed inodes are held back for a while (ext4 looks
    // past every one of them).
    Spare,
};

// Writes `bytes` to "<name>.qel.new" (0600), flushes it to disk and renames
// it over `path`, or swaps the two (`Previous::Spare`); the folder must exist.
// On failure the old file is whole and the temporary may stay behind.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, ByteView bytes,
                                                  Previous previous = Previous::Removed);

class Sealer {
  public:
    Sealer(const Key& key, const Id& id) : key_(key), id_(id) {}

    // Nothing when the random source or the cipher fails.
    std::optional<Bytes> seal(std::string_view label, ByteView plain) const;
    // Nothing for any input that is not this kind of file of this account
    // under this key; never says why.
    std::optional<SecretBytes> open(std::string_view label, ByteView sealed) const;

    // Seals, then writes "<name>.qel.new" (0600), flushes it to disk and
    // renames it over `path` (`replace_file`). The old file stays whole until
    // the rename.
    std::expected<void, std::error_code> write(const std::filesystem::path& path,
                                               std::string_view label, ByteView plain,
                                               Previous previous = Previous::Removed) const;

    // As `write`, for a long plaintext sealed where it stands: `file` holds
    // `header_size` bytes, the plaintext, then `overhead - header_size`
    // bytes, the outer ones of any value. Afterwards `file` holds the
    // file's sealed bytes, or zeros when the sealing failed: never the
    // plaintext.
    std::expected<void, std::error_code> write_in_place(const std::filesystem::path& path,
                                                        std::string_view label,
                                                        std::span<std::uint8_t> file,
                                                        Previous previous = Previous::Removed) const;

    // Nothing for a missing file, one over `limit` bytes, or one that does not
    // open. A file that is there but does not open (or is too large) is moved
    // aside first (`set_aside`), so the next write does not destroy it.
    std::optional<SecretBytes> read(const std::filesystem::path& path, std::string_view label,
                                    std::uint64_t limit) const;
    // As `read`, but tells a file that cannot be read from a missing one: a
    // failure to look the file up or to read it (not bad bytes) is that
    // error, and the file stays where it is. Nothing still means missing, or
    // unreadable bytes moved aside.
    std::expected<std::optional<SecretBytes>, std::error_code> read_checked(
        const std::filesystem::path& path, std::string_view label, std::uint64_t limit) const;
    // As `read`, but a file that is there and does not open stays in place:
    // for caches, whose next write replaces it anyway.
    std::optional<SecretBytes> read_in_place(const std::filesystem::path& path,
                                             std::string_view label, std::uint64_t limit) const;

    const Id& id() const { return id_; }

  private:
    Bytes aad(std::string_view label) const;
    std::expected<std::optional<SecretBytes>, std::error_code> load(
        const std::filesystem::path& path, std::string_view label, std::uint64_t limit,
        bool move_aside) const;

    Key key_;
    Id id_;
};

}  // namespace ridez_desktop::sealed
