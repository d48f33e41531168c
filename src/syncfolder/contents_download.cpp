#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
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

// Over the plain file the caller's test just approved, in one step.
std::expected<void, TransferError> landing_replace(const fs::path& from, const fs::path& to) {
    kovra_ridez_core::crash::point("sync download rename");
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(
            landing_failed(std::error_code(errno, std::system_category()).message()));
    return {};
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

upload::TransferResult<Id> Pass::download_into(const Id& node, const fs::path& destination,
                                               const std::function<bool(const fs::path&)>& test,
                                               std::stop_token stop) {
    if (!destination.has_relative_path() || destination.parent_path().empty())
        return std::unexpected(TransferError::text("download.no_dir"));
    const fs::path parent = destination.parent_path();
    if (lands_on_twin(destination, pair.local, scan.two_forms, case_insensitive))
        return std::unexpected(TransferError::text("sync.two_forms"));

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

    // Only the entry the test looked at may be replaced or trashed: one that
    // came after it (the test found nothing, say) is left alone.
    const auto before = landing_entry(destination);
    if (!test(destination)) {
        package::remove(*prepared);
        return std::unexpected(TransferError::changed());
    }
    const auto after = landing_entry(destination);
    bool occupied =
        before && after && before->st_dev == after->st_dev && before->st_ino == after->st_ino;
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
    auto placed =
        occupied ? landing_replace(*prepared, destination) : landing_new(*prepared, destination);
    if (!placed) {
        package::remove(*prepared);
        return std::unexpected(std::move(placed.error()));
    }
    return version;
}

}  // namespace ridez_desktop::syncfolder::apply
