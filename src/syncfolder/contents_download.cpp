#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "crash.hpp"
#include "download/fetch.hpp"
#include "fsguard/fsguard.hpp"
#include "i18n/i18n.hpp"
#include "package/unpack.hpp"
#include "session/session.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/names.hpp"

namespace ridez_desktop::syncfolder::apply {

namespace fs = std::filesystem;
using upload::TransferError;

namespace {

// The leaf name as text; empty when it is not valid UTF-8.
std::string landing_name(const fs::path& destination) {
    const std::string bytes = destination.filename().string();
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = c < 0x80           ? 1
                              : (c >> 5) == 0x6  ? 2
                              : (c >> 4) == 0xE  ? 3
                              : (c >> 3) == 0x1E ? 4
                                                 : 0;
        if (n == 0 || i + n > bytes.size()) return {};
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return {};
        i += n;
    }
    return bytes;
}

// The destination is, or lies inside, a name that the scan found written in
// two Unicode forms: the scan never looked there, so nothing may land there.
bool lands_on_twin(const fs::path& destination, const fs::path& root,
                   const std::vector<std::string>& twins, bool case_insensitive) {
    if (twins.empty()) return false;
    const fs::path inside = destination.lexically_relative(root);
    if (inside.empty() || *inside.begin() == "..") return false;
    const std::string rel = inside.generic_string();
    for (const std::string& twin : twins) {
        const std::string folded_twin = names::fold(twin, case_insensitive);
        for (std::string_view at = rel; !at.empty(); at = names::parent(at))
            if (names::fold(at, case_insensitive) == folded_twin) return true;
    }
    return false;
}

// What stands at the path, looked at without following a link.
std::optional<struct stat> landing_entry(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

TransferError landing_failed(std::string text) {
    return TransferError::message(i18n::tf("download.write", {{"error", std::move(text)}}));
}

bool same_entry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Swaps the two names in one step; 0 or the system's error.
int exchange(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
    return errno;
}

bool exchange_unsupported(int code) {
    return code == EINVAL || code == ENOTSUP || code == ENOSYS || code == EOPNOTSUPP;
}

// How a replace ended: in place, or not, with the destination left as the
// user has it.
enum class Replaced { Done, Changed };

// Over the plain file the caller's test approved (`checked`): the two are
// swapped in one step, and what came out must still be that file and pass
// `test` where it now lies, or it was saved there after the test and goes
// back. `keep` takes what must not go with the partial file and cannot go
// back; false when it could not. Where the file system cannot swap, one
// plain rename once the destination is still the checked entry.
std::expected<Replaced, TransferError> landing_replace(
    const fs::path& from, const fs::path& to, const struct stat& checked,
    const std::function<bool(const fs::path&)>& test,
    const std::function<bool(const fs::path&)>& keep) {
    struct stat prepared {};
    if (::lstat(from.c_str(), &prepared) != 0)
        return std::unexpected(
            landing_failed(std::error_code(errno, std::system_category()).message()));
    kovra_ridez_core::crash::point("sync download rename");
    const int swapped = exchange(from, to);
    if (swapped != 0) {
        if (swapped == ENOENT) return Replaced::Changed;  // gone since the test
        if (!exchange_unsupported(swapped))
            return std::unexpected(
                landing_failed(std::error_code(swapped, std::system_category()).message()));
        const auto now = landing_entry(to);
        if (!now || !same_entry(*now, checked)) return Replaced::Changed;
        if (::rename(from.c_str(), to.c_str()) != 0)
            return std::unexpected(
                landing_failed(std::error_code(errno, std::system_category()).message()));
        return Replaced::Done;
    }
    // `from` now holds what stood at the destination; it goes with the
    // partial file once it is the file the test approved, unchanged.
    const auto out = landing_entry(from);
    if (out && same_entry(*out, checked) && test(from)) return Replaced::Done;

    kovra_ridez_core::crash::point("sync download put back");
    const auto now = landing_entry(to);
    if (now && same_entry(*now, prepared) && exchange(from, to) == 0) {
        // Back where it was, unless yet another save took the download's
        // place right then: that one is kept too.
        const auto back = landing_entry(from);
        if (back && !same_entry(*back, prepared) && !keep(from))
            return std::unexpected(TransferError::text("sync.target_taken"));
        return Replaced::Changed;
    }
    // A newer save holds the name by now, or nothing does.
    if (fsguard::rename_new(from, to) || keep(from)) return Replaced::Changed;
    return std::unexpected(TransferError::text("sync.target_taken"));
}

// Something that is neither a plain file nor a folder: the pair syncs
// neither links nor pipes, sockets or devices.
bool not_synced_kind(const struct stat& st) {
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Where nothing stood at the test: whatever came there since stays, and the
// download does not land.
std::expected<void, TransferError> landing_new(const fs::path& from, const fs::path& to) {
    auto moved = fsguard::rename_new(from, to);
    if (moved) return {};
    switch (moved.error().kind) {
        case fsguard::Error::Kind::AlreadyExists:
            return std::unexpected(TransferError::text("sync.target_taken"));
        case fsguard::Error::Kind::Unsupported:
            // A file system without the exclusive rename: a link, or a
            // folder made first, refuses a taken name all the same.
            if (auto placed = package::place(from, to); !placed) {
                if (placed.error().kind == package::IoError::Kind::AlreadyExists)
                    return std::unexpected(TransferError::text("sync.target_taken"));
                return std::unexpected(landing_failed(placed.error().text));
            }
            return {};
        default:
            return std::unexpected(landing_failed(moved.error().text));
    }
}

}  // namespace

upload::TransferResult<Pass::Placed> Pass::download_into(const Id& node, const fs::path& destination,
                                               const std::function<bool(const fs::path&)>& test,
                                               std::stop_token stop) {
    if (!destination.has_relative_path() || destination.parent_path().empty())
        return std::unexpected(TransferError::text("download.no_dir"));
    const fs::path parent = destination.parent_path();
    if (lands_on_twin(destination, pair.local, scan.two_forms, case_insensitive))
        return std::unexpected(TransferError::text("sync.two_forms"));

    // The scan never takes up such an entry, so a download there would only
    // be refused once it came down, in every pass.
    if (const auto there = landing_entry(destination); there && not_synced_kind(*there))
        return std::unexpected(TransferError::text("sync.not_synced_kind"));

    session::RidezSession& session = folder->session();
    auto node_here = session.local(node);
    if (!node_here) return std::unexpected(std::move(node_here.error()));
    if (node_here->folder || !node_here->current_version)
        return std::unexpected(api::ApiError::http(404, std::string("not_a_file")));
    const Id version = *node_here->current_version;

    // The partial file lives beside the destination until the swap; its
    // guard removes whatever of it is left when this call ends.
    auto fetched_file = download::fetch(session, nullptr, node, version, parent, nullptr, stop);
    if (!fetched_file) return std::unexpected(std::move(fetched_file.error()));
    const download::part::Part& part = fetched_file->part;

    const bool unpacks =
        folder->options().packages && package::unpacks(part.path(), landing_name(destination));
    auto prepared = package::prepare(part.path(), unpacks);
    if (!prepared) return std::unexpected(download::io(prepared.error()));

    // What was put in place, as the rename keeps it.
    Placed placed{version, unpacks ? std::nullopt : stat(*prepared, {})};

    // Only the entry the test looked at may be replaced or trashed: one that
    // came after it (the test found nothing, say) is left alone.
    const auto before = landing_entry(destination);
    if (!test(destination)) {
        package::remove(*prepared);
        return std::unexpected(TransferError::changed());
    }
    const auto after = landing_entry(destination);
    bool occupied = before && after && same_entry(*before, *after);
    if (occupied && (unpacks || S_ISDIR(after->st_mode))) {
        // A folder is never replaced by a rename: it goes where it can be
        // brought back from.
        if (auto trashed = folder->trash()->trash(destination); !trashed) {
            package::remove(*prepared);
            return std::unexpected(TransferError::message(
                i18n::tf("sync.trash_failed", {{"error", trashed.error()}})));
        }
        occupied = false;
    }
    if (!occupied) {
        if (auto placed_new = landing_new(*prepared, destination); !placed_new) {
            package::remove(*prepared);
            return std::unexpected(std::move(placed_new.error()));
        }
        return placed;
    }

    // A save that came between the test and the swap, and cannot go back
    // to its name, stays beside it as a conflicted copy.
    const auto keep = [&](const fs::path& held) {
        const std::string leaf = destination.filename().string();
        const std::string& device = session.connection().env().device_name.n;
        const auto taken = [&](const std::string& candidate) {
            return landing_entry(parent / candidate).has_value();
        };
        const auto name =
            names::conflict_name(leaf, device, static_cast<std::int64_t>(started_ms), taken);
        return name && fsguard::rename_new(held, parent / *name).has_value();
    };
    auto replaced = landing_replace(*prepared, destination, *after, test, keep);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    if (*replaced == Replaced::Changed) return std::unexpected(TransferError::changed());
    return placed;
}

}  // namespace ridez_desktop::syncfolder::apply
