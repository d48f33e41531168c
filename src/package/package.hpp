// Packages: folders that the user sees as one file (bundles such as
// applications and libraries, and iWork documents) and that travel through
// the drive as one zip file. Which folders are packages, whether one changed
// (its stamp), what is inside it (its walk) and packing it into a zip in a
// scratch folder. A package that changes while it is packed is caught by the
// stamps taken before and after, not by a lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "package/io.hpp"
#include "package/transfer_error.hpp"

namespace ridez_desktop::package {

enum class Kind : std::uint8_t { Iwork = 0, Bundle = 1, NotPackage = 2 };

// The comment that marks a bundle package, restored as a folder on download.
inline constexpr std::string_view package_comment = "kovra-drive-package/1";

struct Item {
    struct File {
        std::uint64_t length;
        friend bool operator==(const File&, const File&) = default;
    };
    struct Directory {
        friend bool operator==(const Directory&, const Directory&) = default;
    };
    struct Link {
        std::string target;  // as read, never followed
        friend bool operator==(const Link&, const Link&) = default;
    };

    std::string name;  // relative to the package, "/" between components
    std::filesystem::path path;
    std::variant<File, Directory, Link> kind;
    std::int64_t modified_ms = 0;
    std::uint32_t mode = 0;  // permission bits
    bool dataless = false;   // a regular file whose contents are not here
};

struct Stamp {
    std::uint64_t size = 0;  // files and link targets, saturating
    std::int64_t modified_ms = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// The zip of a packed package; dropping it removes the file (errors ignored).
class Packed {
  public:
    Packed(std::filesystem::path path, std::uint64_t size, std::int64_t modified_ms, Stamp stamp,
           Kind kind)
        : path_(std::move(path)),
          size_(size),
          modified_ms_(modified_ms),
          stamp_(stamp),
          kind_(kind) {}
    Packed(Packed&& other) noexcept;
    Packed& operator=(Packed&& other) noexcept;
    Packed(const Packed&) = delete;
    Packed& operator=(const Packed&) = delete;
    ~Packed();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    std::int64_t modified_ms() const { return modified_ms_; }
    // The package's stamp, the same before and after packing.
    Stamp stamp() const { return stamp_; }
    Kind kind() const { return kind_; }

  private:
    void remove();

    std::filesystem::path path_;
    std::uint64_t size_ = 0;
    std::int64_t modified_ms_ = 0;
    Stamp stamp_;
    Kind kind_ = Kind::Bundle;
};

// An I/O error, or changed: the package changed or vanished under the packer.
class PackError {
  public:
    struct Changed {
        friend bool operator==(const Changed&, const Changed&) = default;
    };

    // A not-found error is always changed.
    static PackError from(IoError error);
    static PackError changed() { return PackError(Changed{}); }

    bool is_changed() const { return std::holds_alternative<Changed>(kind_); }
    // None when changed.
    const IoError* io() const { return std::get_if<IoError>(&kind_); }

    friend bool operator==(const PackError&, const PackError&) = default;

  private:
    explicit PackError(std::variant<IoError, Changed> kind) : kind_(std::move(kind)) {}
    std::variant<IoError, Changed> kind_;
};

// The kind that a name's last extension stands for (ASCII case ignored).
Kind by_name(std::string_view name);
// The kind of the folder at `path`, looked at without following a link;
// anything that is not a folder, or cannot be looked at, is no package.
Kind detect(const std::filesystem::path& path);
// A package travels as one file.
bool kept_as_file(const std::filesystem::path& path);

// The package's contents, depth first, each folder's entries sorted by name
// bytewise; ".DS_Store" and anything but files, folders and links left out.
// Errors: a name that is not UTF-8, a dataless folder (would-block), a
// folder more than 255 levels down, or the file system's own.
IoResult<std::vector<Item>> walk(const std::filesystem::path& dir);

// The package's size and newest modification time; a dataless package is the
// would-block error.
IoResult<Stamp> stamp(const std::filesystem::path& path);

// (group, place): the order of the files that follow an iWork index.
std::pair<int, int> iwork_rank(std::string_view name);

// Packs the package at `package` into a new zip named "pack-" and 16 random
// hexadecimal digits inside `scratch` (created when missing). Blocks. On any
// failure no zip is left behind.
std::expected<Packed, PackError> pack(const std::filesystem::path& package,
                                      const std::filesystem::path& scratch);

// `pack` on a thread of its own, waited for. Errors as transfer errors: an
// I/O error as "upload.read" with its text, changed as `Changed`, a packing
// job that ended without a result as "upload.read_stopped".
upload::TransferResult<Packed> pack_for_upload(const std::filesystem::path& package,
                                               const std::filesystem::path& scratch);

// "<app data>/accounts/<account>/<name>"; creates nothing. The names in use:
// "packing-uploads", "packing-shared", "packing-icloud" and "packing/<pair>".
std::filesystem::path scratch(const std::filesystem::path& data_dir, std::string_view account,
                              std::string_view name);

}  // namespace ridez_desktop::package
