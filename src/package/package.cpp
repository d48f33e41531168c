/*
 * Packs a folder that counts as one document into a single zip in a scratch folder, provided the
 * folder stays the same meanwhile. Its name or contents decide the kind, and a stamp of total size
 * and newest change time is compared before and after the run. In between, a sorted walk lists the
 * items, and one of two writers lays them out: one copies the entries of an inner Index.zip and
 * adds the remaining files, the other writes each item itself. A guard deletes the zip on failure;
 * on success the returned Packed owns it.
 */
#include "package/package.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <future>
#include <limits>
#include <set>

#include "changes/text.hpp"
#include "package/dataless.hpp"
#include "package/io.hpp"
#include "package/zip/zip.hpp"
#include "random.hpp"
#include "store/account_folder.hpp"

namespace ridez_desktop::package {

namespace fs = std::filesystem;
namespace text = kovra_ridez_core::changes::text;

namespace {

constexpr std::uint16_t made_by_unix = 0x0314;
constexpr std::uint16_t made_by_iwork = 62;
constexpr std::uint16_t needed = 20;
constexpr std::uint32_t directory_attributes = 0x40000010;
constexpr std::uint32_t file_attributes = 0x80000000;
constexpr std::uint32_t link_attributes = 0xA1FF0000;
constexpr std::uint16_t link_date = 0x0021;
// The folders directly inside the package are level 1, so level 255 is still walked and level 256
// fails. This also bounds the recursion.
constexpr std::size_t deepest = 255;

// Compared with an extension already in lower case, so entries here must be lower case too.
constexpr std::array<std::string_view, 3> iwork_extensions = {"key", "pages", "numbers"};
constexpr std::array<std::string_view, 37> bundle_extensions = {
    "app",          "appex",
    "bundle",       "framework",
    "plugin",       "kext",
    "xpc",          "qlgenerator",
    "mdimporter",   "prefpane",
    "saver",        "component",
    "vst",          "vst3",
    "wdgt",         "scptd",
    "pkg",          "mpkg",
    "rtfd",         "photoslibrary",
    "photolibrary", "migratedphotolibrary",
    "aplibrary",    "musiclibrary",
    "tvlibrary",    "imovielibrary",
    "fcpbundle",    "logicx",
    "band",         "xcodeproj",
    "xcworkspace",  "xcarchive",
    "playground",   "dsym",
    "sparsebundle", "nib",
    "storyboardc"};

IoError dataless_error() {
    return {IoError::Kind::WouldBlock, "dataless"};
}

std::int64_t modified_ms(const struct stat& st) {
    // Fractions of a millisecond are dropped: 1 s and 999999999 ns give 1999.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// lstat describes a link itself, not what it points to; the walk relies on this to tell links from
// files and folders.
IoResult<struct stat> look(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::last());
    return st;
}

bool is_dir(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

IoResult<std::vector<std::string>> list(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return std::unexpected(IoError::last());
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) break;
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    // Saved before closedir can overwrite it.
    const int error = errno;
    ::closedir(d);
    if (error != 0)
        return std::unexpected(IoError::from(std::error_code(error, std::generic_category())));
    return names;
}

IoResult<std::string> link_target(const fs::path& path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(IoError::last());
        // readlink cuts a long target without saying so, so a result that fills the buffer may be
        // incomplete. A target of 256 bytes fills the first buffer and is read again with 512.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Appends each folder before its contents, with names relative to the root and joined by "/", such
// as "Contents/Info.plist". On an error `out` keeps what was added so far, and the caller discards
// it.
IoResult<void> walk_into(const fs::path& dir, const std::string& prefix, std::size_t depth,
                         std::vector<Item>& out) {
    auto names = list(dir);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names)
        if (!text::valid_utf8(name)) return std::unexpected(IoError::invalid("name is not UTF-8"));
    // Left out here, so these files affect neither the stamp nor the zip.
    std::erase(*names, ".DS_Store");
    // readdir promises no order; sorting by bytes makes the entry order repeatable.
    std::sort(names->begin(), names->end());
    for (const auto& name : *names) {
        const fs::path path = dir / name;
        auto st = look(path);
        if (!st) return std::unexpected(st.error());
        Item item;
        item.name = prefix.empty() ? name : prefix + "/" + name;
        item.path = path;
        item.modified_ms = modified_ms(*st);
        item.mode = st->st_mode & 0777;
        // Sockets, pipes and devices match none of the branches below and are left out.
        if (S_ISDIR(st->st_mode)) {
            // A folder without its contents stops the walk, whereas a file without them is only
            // marked, so a stamp can still count its length.
            if (dataless(path)) return std::unexpected(dataless_error());
            if (depth + 1 > deepest)
                return std::unexpected(IoError{IoError::Kind::Other, "too deep"});
            item.kind = Item::Directory{};
            // Copied before the item is moved into the list, because the recursion needs it as
            // prefix.
            const std::string below = item.name;
            out.push_back(std::move(item));
            if (auto r = walk_into(path, below, depth + 1, out); !r) return r;
        } else if (S_ISREG(st->st_mode)) {
            item.kind = Item::File{static_cast<std::uint64_t>(st->st_size)};
            item.dataless = dataless(path);
            out.push_back(std::move(item));
        } else if (S_ISLNK(st->st_mode)) {
            auto target = link_target(path);
            if (!target) return std::unexpected(target.error());
            item.kind = Item::Link{std::move(*target)};
            out.push_back(std::move(item));
        }
    }
    return {};
}

// Deletes the zip of a run unless the run hands it over.
struct ZipGuard {
    fs::path path;
    bool keep = false;
    ~ZipGuard() {
        if (!keep) ::unlink(path.c_str());
    }
};

// Fills what all entries have in common; sizes, checksum and compression method are left to the
// caller.
zip::Entry entry_for(const std::string& name, std::uint16_t made_by, std::uint32_t attributes,
                     std::int64_t modified) {
    zip::Entry e;
    e.name = name;
    e.version_made_by = made_by;
    e.version_needed = needed;
    e.flags = zip::name_flags(name);
    e.external_attributes = attributes;
    const zip::DosTime t = zip::dos_time(modified);
    e.time = t.time;
    e.date = t.date;
    return e;
}

using Step = std::expected<void, PackError>;

// Folds two outcomes into one error: an I/O failure, and a file the writer reports as changed.
Step added(const IoResult<zip::ZipWriter::Added>& r) {
    if (!r) return std::unexpected(PackError::from(r.error()));
    if (*r == zip::ZipWriter::Added::Changed) return std::unexpected(PackError::changed());
    return {};
}

Step io(const IoResult<void>& r) {
    if (!r) return std::unexpected(PackError::from(r.error()));
    return {};
}

Step write_bundle(zip::ZipWriter& w, const std::vector<Item>& items) {
    for (const auto& item : items) {
        if (std::holds_alternative<Item::Directory>(item.kind)) {
            // The trailing slash is how zip marks a folder. The permissions go into the upper half
            // of the attributes: mode 0755 becomes 0x01ED0000, and with the folder constant
            // 0x41ED0010.
            const zip::Entry e =
                entry_for(item.name + "/", made_by_unix, item.mode << 16 | directory_attributes,
                          item.modified_ms);
            auto at = w.local(e);
            if (!at) return std::unexpected(PackError::from(at.error()));
            if (auto s = io(w.central(e, *at)); !s) return s;
        } else if (const auto* f = std::get_if<Item::File>(&item.kind)) {
            zip::Entry e = entry_for(item.name, made_by_unix, item.mode << 16 | file_attributes,
                                     item.modified_ms);
            // The length comes from the walk, so the file may differ by now; add_file can answer
            // Changed, which ends the run.
            e.compressed_size = e.uncompressed_size = f->length;
            if (auto s = added(w.add_file(std::move(e), item.path)); !s) return s;
        } else {
            // A link's entry has the target path as its contents, so nothing is read through the
            // link.
            const auto& target = std::get<Item::Link>(item.kind).target;
            const std::span<const std::uint8_t> bytes(
                reinterpret_cast<const std::uint8_t*>(target.data()), target.size());
            zip::Entry e = entry_for(item.name, made_by_unix, link_attributes, 0);
            // Fixed values replace the converted time, so a link's own change time never reaches
            // the zip. The stamp ignores it as well.
            e.time = 0;
            e.date = link_date;
            e.compressed_size = e.uncompressed_size = bytes.size();
            e.crc32 = zip::crc32(bytes);
            auto at = w.local(e);
            if (!at) return std::unexpected(PackError::from(at.error()));
            if (auto s = io(w.write(bytes)); !s) return s;
            if (auto s = io(w.central(e, *at)); !s) return s;
        }
    }
    return {};
}

// The open file stays with the parsed entries because their data offsets point into it.
struct Index {
    File file;
    zip::Archive archive;
};

// The document's "Index.zip" when its entries can be copied as they are.
std::optional<Index> index_zip(const fs::path& package, const std::vector<Item>& items) {
    // write_iwork adds only regular files, so a document with a link goes to write_bundle, which
    // can store it.
    for (const auto& item : items)
        if (std::holds_alternative<Item::Link>(item.kind)) return std::nullopt;
    auto file = File::open(package / "Index.zip");
    // Not an error: without a usable Index.zip the document is packed like any other bundle.
    if (!file) return std::nullopt;
    auto archive = zip::read_zip(*file);
    if (!archive) return std::nullopt;
    bool has_index = false;
    for (const auto& e : archive->entries) {
        // One entry with another method, or an encrypted one, rules out the whole archive.
        if (e.method != 0 && e.method != 8) return std::nullopt;
        if (e.flags & 1) return std::nullopt;  // encrypted
        has_index = has_index || e.name.starts_with("Index/");
    }
    if (!has_index) return std::nullopt;
    return Index{std::move(*file), std::move(*archive)};
}

Step write_iwork(zip::ZipWriter& w, Index& index, const std::vector<Item>& items) {
    // Serves twice: the first of two equal names in the index wins, and a file on disk with a
    // copied name is not added again.
    std::set<std::string> copied;
    std::vector<std::uint8_t> chunk;
    for (const auto& from : index.archive.entries) {
        if (from.name.ends_with("/") || copied.contains(from.name)) continue;
        zip::Entry e;
        e.name = from.name;
        e.version_made_by = made_by_iwork;
        // Raises a lower version and keeps a higher one: 10 becomes 20, 45 stays 45.
        e.version_needed = std::max(from.version_needed, needed);
        // Only the UTF-8 name bit is kept. A bit announcing a data descriptor after the contents
        // would not fit, as none is copied.
        e.flags = from.flags & zip::utf8_flag;
        e.method = from.method;
        // The compressed bytes are copied without unpacking, so the checksum and both sizes remain
        // valid.
        e.crc32 = from.crc32;
        e.compressed_size = from.compressed_size;
        e.uncompressed_size = from.uncompressed_size;
        e.time = from.time;
        e.date = from.date;
        auto at = w.local(e);
        if (!at) return std::unexpected(PackError::from(at.error()));
        // An entry of 2.5 MiB takes three rounds of 1, 1 and 0.5 MiB; an empty one takes none.
        for (std::uint64_t done = 0; done < from.compressed_size;) {
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(copy_chunk, from.compressed_size - done));
            chunk.resize(n);
            auto full = index.file.read_exact_at(from.data_offset + done, chunk);
            if (!full) return std::unexpected(PackError::from(full.error()));
            if (!*full)
                return std::unexpected(PackError::from(IoError::invalid("entry cut short")));
            if (auto s = io(w.write(chunk)); !s) return s;
            done += n;
        }
        if (auto s = io(w.central(e, *at)); !s) return s;
        copied.insert(from.name);
    }

    // Holds pointers into `items`, which must not change while they are in use. Folders get no
    // entry in this layout.
    std::vector<const Item*> files;
    for (const auto& item : items)
        if (std::holds_alternative<Item::File>(item.kind) && item.name != "Index.zip" &&
            !copied.contains(item.name))
            files.push_back(&item);
    // Rank decides first and the name breaks ties, so "Data/a.jpg" precedes "Data/b.jpg" and both
    // precede "Metadata/Properties.plist".
    std::sort(files.begin(), files.end(), [](const Item* a, const Item* b) {
        return std::pair(iwork_rank(a->name), std::string_view(a->name)) <
               std::pair(iwork_rank(b->name), std::string_view(b->name));
    });
    for (const Item* item : files) {
        zip::Entry e = entry_for(item->name, made_by_iwork, 0, item->modified_ms);
        e.compressed_size = e.uncompressed_size = std::get<Item::File>(item->kind).length;
        if (auto s = added(w.add_file(std::move(e), item->path)); !s) return s;
    }
    return {};
}

}  // namespace

// The exchange leaves the source with an empty path, so its destructor deletes nothing; a plain
// move would not promise that.
Packed::Packed(Packed&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      size_(other.size_),
      modified_ms_(other.modified_ms_),
      stamp_(other.stamp_),
      kind_(other.kind_) {}

Packed& Packed::operator=(Packed&& other) noexcept {
    // Without this test, assigning an object to itself would delete its own zip.
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        size_ = other.size_;
        modified_ms_ = other.modified_ms_;
        stamp_ = other.stamp_;
        kind_ = other.kind_;
    }
    return *this;
}

Packed::~Packed() {
    remove();
}

// Clearing the path makes a second call harmless. A failed deletion goes unreported.
void Packed::remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

PackError PackError::from(IoError error) {
    // A file deleted between the walk and its reading thus ends the run just as a differing stamp
    // does.
    if (error.kind == IoError::Kind::NotFound) return changed();
    return PackError(std::move(error));
}

Kind by_name(std::string_view name) {
    const auto dot = name.rfind('.');
    // Only the last dot counts: "a.tar.key" has the extension "key", while ".pages" starts with
    // its only dot and is no package.
    if (dot == std::string_view::npos || dot == 0) return Kind::NotPackage;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (std::find(iwork_extensions.begin(), iwork_extensions.end(), ext) != iwork_extensions.end())
        return Kind::Iwork;
    if (std::find(bundle_extensions.begin(), bundle_extensions.end(), ext) !=
        bundle_extensions.end())
        return Kind::Bundle;
    return Kind::NotPackage;
}

// A link to a package is not one, because is_dir does not follow links.
Kind detect(const fs::path& path) {
    if (!is_dir(path)) return Kind::NotPackage;
    const std::string name = path.filename().native();
    if (!text::valid_utf8(name)) return Kind::NotPackage;
    // Judged by name alone, since looking inside needs contents that are not there.
    if (dataless(path)) return by_name(name);
    if (const Kind k = by_name(name); k != Kind::NotPackage) return k;
    // A folder with an unlisted extension, or none, still counts as a bundle when it holds
    // Contents/Info.plist.
    const fs::path contents = path / "Contents";
    if (is_dir(contents) && !dataless(contents) && is_regular(contents / "Info.plist"))
        return Kind::Bundle;
    return Kind::NotPackage;
}

bool kept_as_file(const fs::path& path) {
    return detect(path) != Kind::NotPackage;
}

IoResult<std::vector<Item>> walk(const fs::path& dir) {
    std::vector<Item> items;
    if (auto r = walk_into(dir, "", 0, items); !r) return std::unexpected(r.error());
    return items;
}

IoResult<Stamp> stamp(const fs::path& path) {
    auto st = look(path);
    if (!st) return std::unexpected(st.error());
    if (dataless(path)) return std::unexpected(dataless_error());
    // Starts from the folder's own time, so adding or removing something directly inside it shows
    // even when no file is newer.
    Stamp s{0, modified_ms(*st)};
    auto items = walk(path);
    if (!items) return std::unexpected(items.error());
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // Stops at the largest value instead of wrapping; comparing with the remaining room avoids an
    // overflow in the test itself.
    auto add = [&](std::uint64_t n) { s.size = n > most - s.size ? most : s.size + n; };
    for (const auto& item : *items) {
        if (const auto* f = std::get_if<Item::File>(&item.kind)) {
            add(f->length);
            s.modified_ms = std::max(s.modified_ms, item.modified_ms);
        } else if (const auto* l = std::get_if<Item::Link>(&item.kind)) {
            add(l->target.size());
        } else {
            s.modified_ms = std::max(s.modified_ms, item.modified_ms);
        }
    }
    return s;
}

// Lower pairs are written first, and unlisted names share the last rank. Entries copied from
// Index.zip are not ranked, as they precede all of these.
std::pair<int, int> iwork_rank(std::string_view name) {
    if (name.starts_with("Data/")) return {0, 0};
    if (name == "Metadata/Properties.plist") return {1, 0};
    if (name == "Metadata/DocumentIdentifier") return {1, 1};
    if (name == "Metadata/BuildVersionHistory.plist") return {1, 2};
    if (name.starts_with("Metadata/")) return {1, 3};
    if (name == "preview.jpg") return {2, 0};
    if (name == "preview-micro.jpg") return {2, 1};
    if (name == "preview-web.jpg") return {2, 2};
    return {3, 0};
}

std::expected<Packed, PackError> pack(const fs::path& package, const fs::path& scratch) {
    const Kind kind = detect(package);
    // A path that is no package by now is reported as changed, not as an I/O error.
    if (kind == Kind::NotPackage) return std::unexpected(PackError::changed());
    auto before = stamp(package);
    if (!before) return std::unexpected(PackError::from(before.error()));

    std::error_code ec;
    fs::create_directories(scratch, ec);
    if (ec) return std::unexpected(PackError::from(IoError::from(ec)));

    // A random source that fails ends this run only.
    std::array<std::uint8_t, 8> r{};
    if (!kovra_ridez_core::random::fill(r))
        return std::unexpected(PackError::from(
            IoError{IoError::Kind::Other, "the operating system's random source failed"}));
    // "pack-" and 16 hex digits take 22 bytes with the terminator, so the name fits.
    char name[32];
    std::snprintf(name, sizeof name, "pack-%02x%02x%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2],
                  r[3], r[4], r[5], r[6], r[7]);
    const fs::path zip_path = scratch / name;
    auto file = File::create_new(zip_path, 0666);
    if (!file) return std::unexpected(PackError::from(file.error()));
    // Set up only after the creation succeeded, so a file that already had this name is not
    // deleted.
    ZipGuard guard{zip_path};

    zip::ZipWriter writer(std::move(*file));
    auto items = walk(package);
    if (!items) return std::unexpected(PackError::from(items.error()));
    // Stamping tolerates files without contents, but packing has to read them, so one such file
    // ends the run before any entry is written.
    for (const auto& item : *items)
        if (item.dataless) return std::unexpected(PackError::from(dataless_error()));

    std::optional<Index> index;
    if (kind == Kind::Iwork) index = index_zip(package, *items);
    Step written = index ? write_iwork(writer, *index, *items) : write_bundle(writer, *items);
    if (!written) return std::unexpected(written.error());
    // Only the write_bundle layout carries the comment; a zip built from Index.zip gets an empty
    // one.
    const std::string_view comment = index ? std::string_view() : package_comment;
    if (auto s = io(writer.finish(
            std::span(reinterpret_cast<const std::uint8_t*>(comment.data()), comment.size())));
        !s)
        return std::unexpected(s.error());
    // Closing comes before the time is set, since a later write would move it again, and it can
    // still report a write error.
    if (auto s = io(writer.close()); !s) return std::unexpected(s.error());

    // Taken once all reading is done, so a change of size or newest time during the run is
    // noticed.
    auto after = stamp(package);
    if (!after) return std::unexpected(PackError::from(after.error()));
    if (*after != *before) return std::unexpected(PackError::changed());

    // The zip takes the package's change time, and its access time is left alone: 1700000000123 ms
    // becomes 1700000000 s and 123000000 ns. Times before 1970 are skipped, as their remainder
    // could be negative, which utimensat refuses.
    if (before->modified_ms >= 0) {
        const struct timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                          {.tv_sec = before->modified_ms / 1000,
                                           .tv_nsec = before->modified_ms % 1000 * 1000000}};
        if (::utimensat(AT_FDCWD, zip_path.c_str(), times, 0) != 0)
            return std::unexpected(PackError::from(IoError::last()));
    }
    // Read back because the file system may store the time more coarsely than it was given.
    auto st = look(zip_path);
    if (!st) return std::unexpected(PackError::from(st.error()));
    guard.keep = true;
    return Packed(zip_path, static_cast<std::uint64_t>(st->st_size), modified_ms(*st), *before,
                  kind);
}

// Runs pack on a thread of its own and waits for it. get() rethrows what the run threw, and a
// thread that cannot start throws too; both become a transfer error here. A ScopedDataless of the
// calling thread has no effect on the run, because its answer is kept per thread.
upload::TransferResult<Packed> pack_for_upload(const fs::path& package, const fs::path& scratch) {
    try {
        auto packed = std::async(std::launch::async, [package, scratch] {
                          return pack(package, scratch);
                      }).get();
        if (!packed) return std::unexpected(upload::TransferError::from(packed.error()));
        return std::move(*packed);
    } catch (...) {
        return std::unexpected(upload::TransferError::text("upload.read_stopped"));
    }
}

fs::path scratch(const fs::path& data_dir, std::string_view account, std::string_view name) {
    return store::account_dir(data_dir, account) / std::string(name);
}

}  // namespace ridez_desktop::package
