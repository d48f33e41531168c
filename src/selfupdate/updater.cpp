/*
 * Finds a newer release, fetches it and swaps it in for the program's file. Updater::make
 * validates the settings, check turns the server's manifest into a Record, download brings that
 * record's package into memory, and install verifies and places it. The bytes from download are
 * unproven: the signature is checked in install, before anything is written to disk. Replacement
 * goes through a temporary file beside the target and a rename, so until the rename succeeds the
 * old program stays as it was. placement tries out beforehand whether a file's folder allows this.
 */
#include "selfupdate/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "net/url.hpp"
#include "selfupdate/minisign.hpp"

namespace ridez_desktop::selfupdate {

namespace {

// Both limits are in bytes: 1 MiB for the manifest and 512 MiB for the package.
constexpr std::size_t manifest_limit = 1 << 20;
// The package is held in memory until it is put in place.
constexpr std::uint64_t package_limit = 512ull << 20;

// The pre-release identifiers are views into the parsed text, so a SemVer must not outlive it.
// Build metadata has no field because it plays no part in ordering.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string_view> pre;
};

bool ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool numeric(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Takes "0" but refuses "01", as semantic versioning does, and refuses a value too large for 64
// bits instead of wrapping it.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// parse_semver relies on this to refuse stray dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto cut = s.find(sep);
        out.push_back(s.substr(0, cut));
        if (cut == std::string_view::npos) return out;
        s.remove_prefix(cut + 1);
    }
}

std::optional<SemVer> parse_semver(std::string_view text) {
    // Build metadata is cut off first because it may itself contain a dash: in "1.2.3+a-b" the
    // dash must not start a pre-release. It is checked and then dropped, so versions that differ
    // only there compare as equal.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.')) {
            if (id.empty()) return std::nullopt;
            for (char c : id)
                if (!ident_char(c)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    SemVer v;
    // Only the first dash separates, so "1.0.0-rc-1" has the single identifier "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = split(text.substr(dash + 1), '.');
        for (auto id : v.pre) {
            if (id.empty()) return std::nullopt;
            for (char c : id)
                if (!ident_char(c)) return std::nullopt;
            // Refuses "rc.01" and oversized numbers here, which is what lets compare_versions
            // dereference number() without a test.
            if (numeric(id) && !number(id)) return std::nullopt;
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    // Exactly three numbers are needed: "1.2" fails here, and "v1.2.3" fails below because "v1" is
    // not a number.
    if (core.size() != 3) return std::nullopt;
    auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

// Compares rather than subtracts, since an unsigned difference would wrap when a is the smaller.
int order(std::uint64_t a, std::uint64_t b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

Error fail(ErrorKind kind, std::string text) {
    return Error{kind, std::move(text)};
}

bool https(std::string_view url) {
    auto origin = net::origin_of(url);
    return origin && origin->scheme == "https";
}

// A member of another type reads as absent. Where that must be an error, as with "notes", check
// tests the type itself.
std::optional<std::string> text_at(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The error number is passed in because errno may change before the text is built. Refused access
// gets its own kind, so a caller can tell it from other failures.
Error file_error(std::string_view what, int err) {
    const auto kind = (err == EACCES || err == EPERM) ? ErrorKind::Permission : ErrorKind::Other;
    return fail(kind, std::string(what) + ": " + std::strerror(err));
}

// An ELF executable or a script with its interpreter line.
bool program(ByteView package) {
    const auto starts = [&](std::string_view magic) {
        return package.size() >= magic.size() &&
               std::equal(magic.begin(), magic.end(), package.begin(),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    // The literal is split because a hex escape takes every hex digit that follows, and the E of
    // "ELF" would be read as part of it.
    return starts(
               "\x7f"
               "ELF") ||
           starts("#!");
}

}  // namespace

// Gives -1, 0 or 1, or nothing when either text does not read. For "1.2.0-rc.2" and "1.2.0-rc.10"
// the cores and "rc" are equal, then 2 < 10 as numbers gives -1, where a text comparison would say
// the opposite.
std::optional<int> compare_versions(std::string_view a_text, std::string_view b_text) {
    auto a = parse_semver(a_text), b = parse_semver(b_text);
    if (!a || !b) return std::nullopt;
    if (int c = order(a->major, b->major)) return c;
    if (int c = order(a->minor, b->minor)) return c;
    if (int c = order(a->patch, b->patch)) return c;
    // A pre-release sorts before its release.
    if (a->pre.empty() || b->pre.empty()) return order(a->pre.empty(), b->pre.empty());
    for (std::size_t i = 0; i < a->pre.size() && i < b->pre.size(); ++i) {
        const auto x = a->pre[i], y = b->pre[i];
        const bool xn = numeric(x), yn = numeric(y);
        if (xn && yn) {
            if (int c = order(*number(x), *number(y))) return c;
        } else if (xn != yn) {
            // A numeric identifier sorts before one with letters, so "1.0.0-1" comes before
            // "1.0.0-rc".
            return xn ? -1 : 1;
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // All shared identifiers are equal here, so the longer list is the later version: "1.0.0-rc"
    // comes before "1.0.0-rc.1".
    return order(a->pre.size(), b->pre.size());
}

// These checks let check and download use the transport without a null test. The key and the
// executable path are not looked at until install, so a bad one does not stop a check for updates.
std::expected<Updater, Error> Updater::make(Config config, std::uint32_t timeout_ms) {
    if (config.endpoint.empty())
        return std::unexpected(fail(ErrorKind::Other, "no update endpoint is configured"));
    if (!https(config.endpoint))
        return std::unexpected(fail(ErrorKind::Insecure, "the update endpoint is not https"));
    if (!config.transport) return std::unexpected(fail(ErrorKind::Other, "no HTTP client"));
    return Updater(std::move(config), timeout_ms);
}

// An empty optional means that there is nothing newer; an error means that this could not be
// determined.
std::expected<std::optional<Record>, Error> Updater::check(std::stop_token stop) const {
    net::HttpRequest req("GET", config_.endpoint);
    req.header("Accept", "application/json");
    req.timeout_ms = timeout_ms_;
    auto res = config_.transport->send(std::move(req), stop);
    if (!res)
        return std::unexpected(fail(ErrorKind::Network, "the update server cannot be reached"));
    if (res->status < 200 || res->status > 299)
        return std::unexpected(
            fail(ErrorKind::Manifest, "the update server answered " + std::to_string(res->status)));
    auto body = std::move(*res).bytes(manifest_limit);
    if (!body) {
        if (body.error() == net::NetError::TooLarge)
            return std::unexpected(fail(ErrorKind::Manifest, "the manifest is too large"));
        return std::unexpected(fail(ErrorKind::Network, "the manifest's transfer broke"));
    }
    // The last argument turns exceptions off: malformed JSON comes back as a discarded value,
    // tested next.
    auto manifest = nlohmann::json::parse(body->begin(), body->end(), nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return std::unexpected(fail(ErrorKind::Manifest, "the manifest is not a JSON object"));
    // "name" is used when "version" is missing or is not a text.
    auto version = text_at(manifest, "version");
    if (!version) version = text_at(manifest, "name");
    if (!version)
        return std::unexpected(fail(ErrorKind::Manifest, "the manifest names no version"));
    auto newer = compare_versions(*version, config_.current_version);
    if (!newer)
        return std::unexpected(
            fail(ErrorKind::Manifest, "the version " + *version + " does not read"));
    // Null counts as no notes. This runs before the version decides, so notes of a wrong type are
    // an error even when no update is due.
    if (auto notes = manifest.find("notes");
        notes != manifest.end() && !notes->is_null() && !notes->is_string())
        return std::unexpected(fail(ErrorKind::Manifest, "the notes are not a text"));
    // Covers the same and older versions: with 1.2.0 installed, 1.2.0-rc.1 compares as -1. Leaving
    // before the platform lookup means a missing package matters only when there is something to
    // install.
    if (*newer <= 0) return std::optional<Record>{};

    // Points into the manifest, which must stay unchanged while it is used. Two shapes are read: a
    // "platforms" object keyed by target, or one package described at the top level. If
    // "platforms" exists, a top-level "url" is not consulted.
    const nlohmann::json* entry = nullptr;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        if (!platforms->is_object())
            return std::unexpected(fail(ErrorKind::Manifest, "the platforms are not an object"));
        if (auto it = platforms->find(config_.target); it != platforms->end()) entry = &*it;
    } else if (manifest.contains("url")) {
        entry = &manifest;
    }
    if (!entry)
        return std::unexpected(fail(ErrorKind::NoPackage, "no package for " + config_.target));
    if (!entry->is_object())
        return std::unexpected(fail(ErrorKind::Manifest, "the platform entry is not an object"));
    auto url = text_at(*entry, "url");
    auto signature = text_at(*entry, "signature");
    // An address that does not parse is a manifest error; one that parses with another scheme is
    // reported below as insecure.
    if (!url || !signature || !net::origin_of(*url))
        return std::unexpected(
            fail(ErrorKind::Manifest, "the package address or signature is missing"));
    if (!https(*url))
        return std::unexpected(fail(ErrorKind::Insecure, "the package address is not https"));

    // The version is kept exactly as the manifest wrote it, because install compares it as text
    // with the signed one.
    Record record;
    record.version = std::move(*version);
    record.notes = text_at(manifest, "notes");
    record.url = std::move(*url);
    record.signature = std::move(*signature);
    record.notes_en = text_at(manifest, "notes_en");
    return std::optional<Record>(std::move(record));
}

// Tests the scheme again because the record is handed in by the caller and need not come straight
// from check.
std::expected<Bytes, Error> Updater::download(const Record& record, const Progress& progress,
                                              std::stop_token stop) const {
    if (!https(record.url))
        return std::unexpected(fail(ErrorKind::Insecure, "the package address is not https"));
    net::HttpRequest req("GET", record.url, net::kFileTransfer);
    req.header("Accept", "application/octet-stream");
    // Clamps instead of letting the cast wrap: 5,000,000,000 ms becomes 4,294,967,295 rather than
    // 705,032,704.
    if (record.download_timeout_ms)
        req.timeout_ms = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(*record.download_timeout_ms, UINT32_MAX));
    auto res = config_.transport->send(std::move(req), stop);
    if (!res) return std::unexpected(fail(ErrorKind::Network, "the package cannot be fetched"));
    if (res->status < 200 || res->status > 299)
        return std::unexpected(
            fail(ErrorKind::Network, "the package server answered " + std::to_string(res->status)));
    // Stays empty when the length is missing or is not wholly a number; then only the running
    // limit below applies. An announced size over the limit is refused before any piece is read.
    std::optional<std::uint64_t> total;
    if (auto length = res->header("content-length")) {
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(length->data(), length->data() + length->size(), v);
        if (ec == std::errc() && p == length->data() + length->size()) total = v;
    }
    if (total && *total > package_limit)
        return std::unexpected(fail(ErrorKind::Other, "the package is too large"));
    Bytes package;
    for (;;) {
        // Three outcomes: an error, an empty optional at the end of the body, or a piece of data.
        auto piece = res->chunk();
        if (!piece)
            return std::unexpected(fail(ErrorKind::Network, "the package's transfer broke"));
        if (!*piece) break;
        // Tested before the insert, so the buffer never grows past the limit, whatever length was
        // announced.
        if (package.size() + (*piece)->size() > package_limit)
            return std::unexpected(fail(ErrorKind::Other, "the package is too large"));
        package.insert(package.end(), (*piece)->begin(), (*piece)->end());
        // Reports the size of this piece, not the sum so far; the receiver has to add them up.
        if (progress) progress((*piece)->size(), total);
    }
    // A body that ends early without a transfer error is caught here.
    if (total && package.size() != *total)
        return std::unexpected(fail(ErrorKind::Network, "the package's transfer broke"));
    return package;
}

// The order matters: key, signature, signed version and file type are all settled before the first
// file is created.
std::expected<void, Error> Updater::install(const Record& record, ByteView package) const {
    auto key_file = minisign::unwrap(config_.public_key);
    auto key = key_file ? minisign::read_public_key(*key_file) : std::nullopt;
    if (!key)
        return std::unexpected(fail(ErrorKind::Other, "the built-in update key does not read"));
    auto sig_file = minisign::unwrap(record.signature);
    auto sig = sig_file ? minisign::read_signature(*sig_file) : std::nullopt;
    if (!sig) return std::unexpected(fail(ErrorKind::Signature, "the signature does not read"));
    if (!minisign::verify(*key, *sig, package))
        return std::unexpected(fail(ErrorKind::Signature, "the signature does not verify"));
    const auto named = minisign::signed_version(sig->trusted_comment);
    // Stops a correctly signed package of one version from being installed under a record that
    // names another. The texts must be identical: "1.2.0+a" does not match "1.2.0", though
    // compare_versions calls them equal.
    if (!named || *named != record.version)
        return std::unexpected(fail(ErrorKind::Signature, "the signature names another version"));

    // A valid signature does not say what kind of file was signed; an archive, for example, would
    // leave a program that cannot start.
    if (!program(package))
        return std::unexpected(fail(ErrorKind::Other, "the package is not a program"));

    const auto& target = config_.executable;
    if (target.empty() || !target.has_parent_path())
        return std::unexpected(fail(ErrorKind::Other, "the running program's file is not known"));
    struct stat old {};
    mode_t mode = 0755;
    // Keeps the old file's permission bits, including the set-id and sticky bits; 0755 stands when
    // the old file cannot be examined.
    if (::stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;
    // The temporary file sits in the target's own folder because rename cannot cross filesystems.
    // With process id 4321, "/opt/app" gives "/opt/app.update-4321".
    auto temp = target;
    temp += ".update-" + std::to_string(::getpid());
    // A name that already exists, a planted link above all, is never opened:
    // the new program goes into a file made here, readable by this user alone
    // until it is in place.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return std::unexpected(file_error("the new program cannot be written", errno));
    // Only for failures before the rename has succeeded, while the temporary name still exists.
    // errno is saved first because close and unlink may overwrite it.
    auto abandon = [&](std::string_view what) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(file_error(what, err));
    };
    // One write may take only part of the data, so the offset advances by what was accepted; an
    // interrupted call is simply repeated.
    for (std::size_t off = 0; off < package.size();) {
        const ssize_t n = ::write(fd, package.data() + off, package.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("the new program cannot be written");
        }
        off += static_cast<std::size_t>(n);
    }
    // The contents must reach the disk before the rename does, or a crash could leave the
    // program's name on an incomplete file.
    if (::fsync(fd) != 0) return abandon("the new program cannot be synced");
    // The name switches in one step, and a running process keeps the old file open. Writing into
    // the target directly would fail while it is being executed.
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return abandon("the new program cannot be put in place");
    // In place, and so done: the old program's mode now, set through the file
    // itself rather than its name. Should it fail, the new program stays
    // runnable by its owner, who runs it.
    (void)::fchmod(fd, mode);
    (void)::fsync(fd);
    ::close(fd);
    // The rename itself reaches the disk with its folder.
    if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // Success even if setting the mode or syncing the folder failed, since the new program is
    // already in place.
    return {};
}

Placement placement(const std::filesystem::path& path) {
    if (path.empty()) return Placement::NotAnApp;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is not a regular file here and gives
    // NotAnApp, as does a file owned by another user.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return Placement::NotAnApp;
    if (!path.has_parent_path()) return Placement::NotWritable;
    // Creating a real file also reveals what permission bits do not show, such as a read-only
    // mount. It uses the folder where install would put its temporary file.
    const auto probe = path.parent_path() / (".kovra-drive-update-" + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return Placement::NotWritable;
    struct stat made {};
    const bool seen = ::fstat(fd, &made) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
    // A file mounted on its own can lie on another device than its folder, and a rename onto it
    // would then fail.
    return seen && made.st_dev == st.st_dev ? Placement::Writable : Placement::NotWritable;
}

// The path is read once and kept, and a failed read is kept as an empty path, which placement and
// install both refuse. The first call belongs before install: once the running file has been
// replaced, Linux adds " (deleted)" to this link's text.
const std::filesystem::path& running_executable() {
    static const std::filesystem::path path = [] {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : p;
    }();
    return path;
}

}  // namespace ridez_desktop::selfupdate
