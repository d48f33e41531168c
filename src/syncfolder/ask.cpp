// Files changed on both sides: the question put to the user, the answer
// applied, and the set-aside copy that keeps both versions.
#include "syncfolder/apply.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "bytes.hpp"
#include "crash.hpp"
#include "i18n/i18n.hpp"
#include "prim/hash.hpp"
#include "session/session.hpp"
#include "setup/connection.hpp"
#include "syncfolder/names.hpp"

namespace ridez_desktop::syncfolder::apply {

namespace {

template <class T>
std::array<std::uint8_t, 8> conflict_le8(T value) {
    auto bits = static_cast<std::uint64_t>(value);
    std::array<std::uint8_t, 8> out{};
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(bits & 0xff);
        bits >>= 8;
    }
    return out;
}

// Something is at the path itself, a final link not followed.
bool lies_at(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Conflict Pass::conflict_of(const scan::LocalItem& local, const remote::RemoteItem& ridez) {
    // The same two versions always give the same id; a new save on either
    // side gives a new one, so an answer only ever applies to what was shown.
    kovra_ridez_core::prim::Sha256 h;
    h.update(kovra_ridez_core::view(local.rel));
    const std::uint8_t zero = 0;
    h.update(kovra_ridez_core::ByteView(&zero, 1));
    h.update(ridez.node);
    const Id no_version{};
    h.update(ridez.version ? *ridez.version : no_version);
    h.update(conflict_le8(local.size));
    h.update(conflict_le8(local.mtime_ms));
    const auto digest = h.finish();

    Conflict c;
    c.id = kovra_ridez_core::to_hex(kovra_ridez_core::ByteView(digest.data(), 8));
    c.path = local.rel;
    c.here_size = local.size;
    c.here_ms = local.mtime_ms;
    c.ridez_size = ridez.size;
    c.ridez_ms = ridez.mtime_ms;
    return c;
}

std::optional<Answer> Pass::conflict(const scan::LocalItem& local,
                                     const remote::RemoteItem& ridez) {
    if (!pair.ask) return Answer::Both;
    Conflict c = conflict_of(local, ridez);
    if (const auto given = run_state.answers.find(c.id); given != run_state.answers.end()) {
        const Answer answer = given->second;
        run_state.answers.erase(given);
        return answer;
    }
    const bool listed = std::any_of(run_state.conflicts.begin(), run_state.conflicts.end(),
                                    [&](const Conflict& open) { return open.id == c.id; });
    if (!listed) run_state.conflicts.push_back(std::move(c));
    return std::nullopt;
}

Step Pass::keep(Answer answer, const std::optional<Record>& record, const scan::LocalItem& local,
                const remote::RemoteItem& ridez) {
    const auto forget = [&]() -> Step {
        if (!record) return {};
        auto removed = folder->with_store([&](SyncStore& s) { s.remove(record->node); });
        if (!removed) return std::unexpected(std::move(removed.error()));
        return {};
    };

    switch (answer) {
        case Answer::Here: {
            // The drive's current version as the base and a time no file
            // has: the drive side reads as unchanged, this side as changed,
            // so the local file goes up as a new version of the same node.
            Record r;
            r.inode = local.inode;
            r.born = local.born;
            r.key = local.rel;
            r.node = ridez.node;
            r.size = local.size;
            r.mtime_ms = std::numeric_limits<std::int64_t>::min();
            r.folder = false;
            r.version = ridez.version;
            r.sha256 = ridez.sha256;
            if (auto put_done = put(std::move(r)); !put_done) return put_done;
            changes.added.erase(local.rel);
            touch(local.rel);
            return {};
        }
        case Answer::Ridez: {
            kovra_ridez_core::crash::point("conflict trash");
            auto trashed = folder->trash()->trash(local.path);
            if (!trashed) {
                // The conflict comes back in the next pass.
                issues[local.rel] = i18n::tf("sync.trash_failed", {{"error", trashed.error()}});
                return {};
            }
            if (auto forgotten = forget(); !forgotten) return forgotten;
            touch(local.rel);
            return {};
        }
        case Answer::Both: {
            // The record goes, saved, before the rename: a stop after the
            // rename must not find the record's inode on the copy and take
            // it for a move of the drive file to the set-aside name.
            if (record) {
                auto saved = folder->with_store([&](SyncStore& s) {
                    s.remove(record->node);
                    return s.save();
                });
                if (!saved) return std::unexpected(std::move(saved.error()));
                if (!*saved) return std::unexpected(SyncError::message(std::move(saved->error())));
            }
            return set_aside(local);
        }
    }
    return {};
}

Step Pass::set_aside(const scan::LocalItem& local) {
    const std::filesystem::path parent = std::filesystem::path(local.path).parent_path();
    if (parent.empty())
        return std::unexpected(SyncError::message(std::string(i18n::t("sync.no_folder"))));
    const std::string rel_parent(names::parent(local.rel));
    const std::string leaf(names::leaf(local.rel));

    const auto taken = [&](const std::string& candidate) {
        const std::string rel = names::join(rel_parent, names::nfc(candidate));
        return occupant(rel).has_value() || remote_at(rel).has_value() ||
               lies_at(parent / candidate);
    };
    const std::string& device = folder->session().connection().env().device_name.n;
    const auto name =
        names::conflict_name(leaf, device, static_cast<std::int64_t>(started_ms), taken);

    std::expected<void, std::string> renamed =
        std::unexpected(std::string(i18n::t("sync.target_taken")));
    if (name) {
        kovra_ridez_core::crash::point("set aside rename");
        renamed = rename(local.path, parent / *name, case_insensitive);
    }
    if (!renamed) {
        issues[local.rel] = i18n::tf("sync.copy_failed", {{"error", renamed.error()}});
        return {};
    }
    touch(local.rel);
    return {};
}

}  // namespace ridez_desktop::syncfolder::apply
