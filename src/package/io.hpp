// File work of packing and unpacking: an I/O error that keeps the kind its
// callers branch on (a vanished file means "changed", not failure), and an
// owned file descriptor with exact positional reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "fsguard/fsguard.hpp"

namespace ridez_desktop::package {

// How much of a file packing and unpacking copy at a time.
inline constexpr std::size_t copy_chunk = 1 << 20;

struct IoError {
    enum class Kind {
        Other,
        NotFound,       // the file or a folder on its way is not there
        InvalidData,    // the bytes break the format
        WouldBlock,     // the contents are not on this computer yet
        AlreadyExists,  // the name is taken
        Unsupported,    // the file system cannot do what was asked
    };
    Kind kind = Kind::Other;
    std::string text;

    // The system's error, with its own text.
    static IoError from(std::error_code code);
    // From errno as it stands now.
    static IoError last();
    // A failure of the guarded file operations, in the kinds used here.
    static IoError from(const fsguard::Error& error);
    static IoError invalid(std::string text) { return {Kind::InvalidData, std::move(text)}; }

    friend bool operator==(const IoError&, const IoError&) = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// The guarded descriptor with exact positional reads and writes.
class File : public fsguard::File {
  public:
    using fsguard::File::File;
    explicit File(fsguard::File&& file) noexcept : fsguard::File(std::move(file)) {}

    // Read-only.
    static IoResult<File> open(const std::filesystem::path& path);
    // A new file for writing: fails when the name is taken.
    static IoResult<File> create_new(const std::filesystem::path& path, unsigned mode);

    IoResult<std::uint64_t> size() const;
    // Up to `out.size()` bytes from the current position; 0 at the end.
    IoResult<std::size_t> read(std::span<std::uint8_t> out);
    // Exactly `out.size()` bytes at `offset`; a file that ends first gives
    // false and leaves `out` partly filled.
    IoResult<bool> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // All of `bytes` at the current position, or at `offset`.
    IoResult<void> write_all(std::span<const std::uint8_t> bytes);
    IoResult<void> write_all_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    IoResult<std::uint64_t> position() const;
    // Closes now and reports what the close says (a late write error).
    IoResult<void> close();
};

}  // namespace ridez_desktop::package
