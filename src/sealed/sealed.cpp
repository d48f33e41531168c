/*
 * Seals small state files and swaps them into place on disk. A write builds magic, version, nonce,
 * ciphertext and tag in one buffer, creates the folder, fills and flushes a temporary file beside
 * the target, then renames it. A read goes back through `read_file` and `open`, and `load` decides
 * whether bytes that do not open are moved aside. The disk functions know nothing of keys;
 * `Sealer` joins them to the cipher through the label and account id it authenticates.
 */
#include "sealed/sealed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <array>

#include "b64/b64.hpp"
#include "crash.hpp"
#include "prim/aead.hpp"
#include "random.hpp"

namespace ridez_desktop::sealed {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;

// A label's text goes into the associated data, so files sealed under it stop opening once it
// changes. These lengths catch an edit that changes the size, not one that keeps it.
static_assert(label::uploads.size() == 22);
static_assert(label::thumbs.size() == 20);
static_assert(label::sync_pairs.size() == 25);
static_assert(label::sync.size() == 19);
static_assert(label::sync_journal.size() == 27);
static_assert(label::sharing.size() == 22);
static_assert(label::family.size() == 21);
static_assert(label::notify.size() == 21);
static_assert(label::backup_prefix.size() == 19);
static_assert(label::icloud_move.size() == 23);
static_assert(label::icloud_move_uploads.size() == 31);

namespace {

// Compared in the clear by `open`; neither these bytes nor the version are part of the associated
// data.
constexpr std::array<std::uint8_t, 4> magic = {'Q', 'E', 'L', 'L'};
// Copies of one file set aside before giving up rather than replacing one.
constexpr unsigned max_set_aside = 10'000;

class SealCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "sealed"; }
    std::string message(int) const override { return "seal"; }
};

// Call this straight after the failing call, before anything else can set errno. In a return
// statement the code is built before `Fd` closes its descriptor, so that close cannot change it.
std::error_code last_error() {
    return std::error_code(errno, std::generic_category());
}

// Closes the descriptor on every path.
struct Fd {
    // Negative means nothing to close; `replace_file` sets it back to -1 before closing by hand.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::error_code write_all(int fd, ByteView bytes) {
    // A non-zero result is taken as an errno value and reported as a failed write, before a byte
    // goes out.
    if (int e = core::crash::write_point("sealed write"))
        return std::error_code(e, std::generic_category());
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One call may take fewer bytes than asked: of 100 bytes, 60 may go first, and the next
        // round writes 40 from offset 60.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Makes a rename durable; a folder that cannot be opened for it is no error.
void sync_dir(const fs::path& dir) {
    // A bare file name has an empty parent path, which stands for the working directory.
    Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd < 0) return;
    core::crash::point("sealed fsync folder");
    ::fsync(d.fd);
}

// Swaps only the last extension: "ledger.qel" with "qel.new" gives "ledger.qel.new". Files in one
// folder must therefore differ before that extension, or they share a temporary.
fs::path beside(const fs::path& path, const char* extension) {
    fs::path out = path;
    out.replace_extension(extension);
    return out;
}

// The header and the tag around a body sealed in `file`'s middle.
void sealed_frame(std::span<std::uint8_t> file, const core::prim::XNonce& nonce, const core::prim::Tag& tag) {
    // For 10 bytes of plaintext the file is 55 bytes: header at 0 to 28, body at 29 to 38, tag at
    // 39 to 54. The caller must pass at least `overhead` bytes.
    std::copy(magic.begin(), magic.end(), file.begin());
    file[4] = format_version;
    std::copy(nonce.begin(), nonce.end(), file.begin() + 5);
    std::copy(tag.begin(), tag.end(), file.end() - static_cast<std::ptrdiff_t>(tag.size()));
}

}  // namespace

const std::error_category& seal_category() {
    // Error codes compare categories by address, so there has to be a single instance.
    static const SealCategory category;
    return category;
}

std::error_code seal_error() {
    // The value is 1 because an error code of 0 tests as success.
    return std::error_code(1, seal_category());
}

std::optional<fs::path> set_aside(const fs::path& path) {
    const fs::path first = beside(path, "qel.unreadable");
    for (unsigned n = 1; n <= max_set_aside; ++n) {
        fs::path target = first;
        // The first copy has no number, so the second try ends in ".2".
        if (n > 1) target += std::string(".").append(std::to_string(n));
        // Refuses to replace an existing name, also when another reader sets
        // a copy aside at the same moment.
        core::crash::point("sealed set aside rename");
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            sync_dir(path.parent_path());
            return target;
        }
        // The name is taken, so the next number is tried; other errors, such as a missing source,
        // end the search below.
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
        // A file system without that rename: a hard link also refuses an
        // existing name.
        core::crash::point("sealed set aside link");
        // Linking before unlinking means a crash in between leaves the file under both names,
        // never under none.
        if (::link(path.c_str(), target.c_str()) == 0) {
            core::crash::point("sealed set aside unlink");
            ::unlink(path.c_str());
            sync_dir(path.parent_path());
            return target;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

fs::path account_dir(const fs::path& app_data, const Id& account) {
    return app_data / "accounts" / b64::uuid(account);
}

// Works from the outermost missing folder inwards. Folders that already exist keep their mode.
std::error_code make_private_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    // The root is its own parent; without the second test the recursion would not end there.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto parent = make_private_dirs(dir.parent_path())) return parent;
    }
    core::crash::point("sealed mkdir");
    // EEXIST may mean another process made the folder first, or that a plain file has the name;
    // the check below tells them apart.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    if (!fs::is_directory(dir, ec)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

std::expected<FileBytes, std::error_code> read_file(const fs::path& path, std::uint64_t limit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return FileBytes{};
        return std::unexpected(last_error());
    }
    if (S_ISDIR(st.st_mode))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    // Opening a pipe or a device could block or never end.
    if (!S_ISREG(st.st_mode))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // A cheap refusal by the looked-up size; the loop below counts again, since the file can grow
    // after this.
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return FileBytes{FileBytes::Found::too_large, {}};

    // The path may have become a pipe since the lookup, and without O_NONBLOCK opening one for
    // reading would wait for a writer.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) {
        if (errno == ENOENT) return FileBytes{};  // gone since it was looked up
        return std::unexpected(last_error());
    }
    FileBytes out{FileBytes::Found::bytes, {}};
    out.bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::array<std::uint8_t, 64 * 1024> chunk{};
    while (true) {
        const ssize_t n = ::read(f.fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        // With a limit of 100,000, a first chunk of 65,536 passes and a further 40,000 makes
        // 105,536, so what was read is dropped.
        if (out.bytes.size() + static_cast<std::size_t>(n) > limit)
            return FileBytes{FileBytes::Found::too_large, {}};
        out.bytes.insert(out.bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    return out;
}

std::expected<void, std::error_code> replace_file(const fs::path& path, ByteView bytes,
                                                  Previous previous) {
    // In the same folder, hence normally on the same file system, which a rename needs.
    const fs::path temp = beside(path, "qel.new");
    {
        // A spare is written over and then cut to length: emptied first, its
        // blocks were freed and taken again for every write, which made the
        // flush slow.
        const bool over = previous == Previous::Spare;
        Fd f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (over ? 0 : O_TRUNC), 0600)};
        if (f.fd < 0) return std::unexpected(last_error());
        // The old length has to be taken before writing. A 500-byte spare given 300 new bytes is
        // cut to 300, or 200 stale bytes would trail the tag; a 200-byte spare simply grows.
        struct stat before {};
        if (over && ::fstat(f.fd, &before) != 0) return std::unexpected(last_error());
        if (auto ec = write_all(f.fd, bytes)) return std::unexpected(ec);
        // Cut only when shorter: a cut waits for the file system's journal.
        if (over && before.st_size > static_cast<off_t>(bytes.size()) &&
            ::ftruncate(f.fd, static_cast<off_t>(bytes.size())) != 0)
            return std::unexpected(last_error());
        core::crash::point("sealed fsync");
        // Must come before the rename: otherwise a crash could leave the final name on bytes that
        // never reached the disk.
        if (::fsync(f.fd) != 0) return std::unexpected(last_error());
        // Taken out of `Fd` so that the result of the close can be checked and the descriptor is
        // not closed twice.
        const int fd = f.fd;
        f.fd = -1;
        if (::close(fd) != 0) return std::unexpected(last_error());
    }
    core::crash::point("sealed rename");
    // The first write has nothing to swap with, and some file systems cannot
    // swap: both rename.
    const bool swapped = previous == Previous::Spare &&
                         ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0;
    // After a swap the temporary name holds the previous file, ready as the next spare. If the
    // swap failed for whatever reason, the plain rename decides the outcome.
    if (!swapped && ::rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(last_error());
    sync_dir(path.parent_path());
    return {};
}

// Label first, then the raw id, with no separator. Changing this order or adding a byte would stop
// existing files from opening.
Bytes Sealer::aad(std::string_view label) const {
    Bytes out(label.size() + id_.size());
    std::copy(label.begin(), label.end(), out.begin());
    std::copy(id_.begin(), id_.end(), out.begin() + static_cast<std::ptrdiff_t>(label.size()));
    return out;
}

std::optional<Bytes> Sealer::seal(std::string_view label, ByteView plain) const {
    core::prim::XNonce nonce{};
    // Each sealing needs a fresh nonce, because repeating one under the same key breaks the
    // cipher's protection; without random bytes nothing is sealed.
    if (!core::random::fill(nonce)) return std::nullopt;
    Bytes out(overhead + plain.size());
    auto body = std::span<std::uint8_t>(out).subspan(header_size, plain.size());
    const Bytes ad = aad(label);
    const auto tag = core::prim::xchacha_seal_to(key_, nonce, ad, plain, body);
    if (!tag) return std::nullopt;
    sealed_frame(out, nonce, *tag);
    return out;
}

std::optional<SecretBytes> Sealer::open(std::string_view label, ByteView sealed) const {
    // The least is 29 + 16 = 45 bytes, which is a sealed empty plaintext. This also keeps the
    // reads and subspans below in range.
    if (sealed.size() < header_size + core::prim::tag_size) return std::nullopt;
    if (!std::equal(magic.begin(), magic.end(), sealed.begin()) || sealed[4] != format_version)
        return std::nullopt;
    const ByteView nonce = sealed.subspan(5, core::prim::xnonce_size);
    // Runs to the end of the file, tag included: a 55-byte file gives 26 bytes here, 10 of
    // ciphertext and 16 of tag.
    const ByteView body = sealed.subspan(header_size);
    SecretBytes plain;
    if (!core::prim::xchacha_open(key_, nonce, aad(label), body, plain)) return std::nullopt;
    return plain;
}

namespace {

std::expected<void, std::error_code> put_sealed(const fs::path& path, ByteView sealed, Previous previous) {
    if (path.has_parent_path()) {
        if (auto ec = make_private_dirs(path.parent_path())) return std::unexpected(ec);
    }
    return replace_file(path, sealed, previous);
}

}  // namespace

std::expected<void, std::error_code> Sealer::write(const fs::path& path, std::string_view label,
                                                   ByteView plain, Previous previous) const {
    auto sealed = seal(label, plain);
    // A failed sealing returns before the disk is touched, so the old file and any spare stay as
    // they were.
    if (!sealed) return std::unexpected(seal_error());
    return put_sealed(path, *sealed, previous);
}

std::expected<void, std::error_code> Sealer::write_in_place(const fs::path& path,
                                                            std::string_view label,
                                                            std::span<std::uint8_t> file,
                                                            Previous previous) const {
    // Checked first because the subtraction below is unsigned and would wrap to a huge size.
    if (file.size() < overhead) {
        core::wipe(file.data(), file.size());
        return std::unexpected(seal_error());
    }
    const std::size_t plain_size = file.size() - overhead;
    core::prim::XNonce nonce{};
    const auto body = file.subspan(header_size, plain_size);
    std::optional<core::prim::Tag> tag;
    // The tag stays empty when either the random source or the cipher fails, so one branch handles
    // both.
    if (core::random::fill(nonce)) tag = core::prim::xchacha_seal_in_place(key_, nonce, aad(label), body);
    if (!tag) {
        // Covers the whole buffer, as the plaintext may still stand in it when sealing fails.
        core::wipe(file.data(), file.size());
        return std::unexpected(seal_error());
    }
    sealed_frame(file, nonce, *tag);
    return put_sealed(path, file, previous);
}

std::optional<SecretBytes> Sealer::read(const fs::path& path, std::string_view label,
                                        std::uint64_t limit) const {
    auto plain = load(path, label, limit, true);
    if (!plain) return std::nullopt;  // an I/O failure may pass; the file stays
    return std::move(*plain);
}

std::expected<std::optional<SecretBytes>, std::error_code> Sealer::read_checked(
    const fs::path& path, std::string_view label, std::uint64_t limit) const {
    return load(path, label, limit, true);
}

std::optional<SecretBytes> Sealer::read_in_place(const fs::path& path, std::string_view label,
                                                 std::uint64_t limit) const {
    auto plain = load(path, label, limit, false);
    if (!plain) return std::nullopt;
    return std::move(*plain);
}

// The outcomes are an error for a failed lookup or read, an empty optional for missing or
// unreadable bytes, and the plaintext. An error returns before `set_aside` can run, so a passing
// disk fault does not move a good file.
std::expected<std::optional<SecretBytes>, std::error_code> Sealer::load(const fs::path& path,
                                                                        std::string_view label,
                                                                        std::uint64_t limit,
                                                                        bool move_aside) const {
    auto file = read_file(path, limit);
    if (!file) return std::unexpected(file.error());
    auto unreadable = [&]() -> std::optional<SecretBytes> {
        // The result is ignored: if the move fails, the file stays and the caller still gets
        // nothing.
        if (move_aside) set_aside(path);
        return std::nullopt;
    };
    switch (file->found) {
        case FileBytes::Found::missing:
            return std::optional<SecretBytes>();
        case FileBytes::Found::too_large:
            return unreadable();
        case FileBytes::Found::bytes:
            break;
    }
    auto plain = open(label, file->bytes);
    // A wrong key, label or account looks the same as damage here, so with `move_aside` a mistaken
    // label moves an intact file away.
    if (!plain) return unreadable();
    return plain;
}

}  // namespace ridez_desktop::sealed
