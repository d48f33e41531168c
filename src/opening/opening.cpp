/*
 * Opens a drive file through an Opener, in place when the sync folder holds an unchanged current
 * version and from a private copy otherwise. The function open goes through the steps in order:
 * look up the node, refuse by name, try synced_copy, then fall back on copy. A copy is reused when
 * its note still matches the file on disk; kept_copy reads that note and note_copy writes it. Both
 * ways judge "unchanged" by the size and time that look reports, so all stamps must be made the
 * same way. Copies of one version are serialized by a mutex per version.
 */
#include "opening/opening.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "download/place.hpp"
#include "package/package.hpp"
#include "package/unpack.hpp"
#include "session/session.hpp"
#include "syncfolder/engine.hpp"
#include "versions/opened.hpp"

namespace ridez_desktop::opening {

namespace fs = std::filesystem;
using upload::TransferError;

namespace {

// Kinds that run code when opened (".py" among them: an interpreter may be
// the default application of a script).
constexpr std::array<std::string_view, 43> kCodeExtensions = {
    "app",      "pkg",        "mpkg", "command", "tool", "terminal",    "workflow", "action",
    "sh",       "bash",       "zsh",  "csh",     "ksh",  "fish",        "jar",      "exe",
    "com",      "scr",        "pif",  "bat",     "cmd",  "msi",         "msix",     "msixbundle",
    "appx",     "appxbundle", "ps1",  "psm1",    "vbs",  "vbe",         "jse",      "wsf",
    "wsh",      "hta",        "lnk",  "cpl",     "reg",  "application", "gadget",   "desktop",
    "appimage", "run",        "py"};

// Changes A to Z only, whatever the locale; the bytes of non-ASCII letters pass through as they
// are.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// What "unchanged" is judged by: a file or package counts as the same when both numbers are equal
// to the recorded ones.
struct Stamp {
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
};

// How the local scan sees `path`: a file's length and time, a package's
// stamp; none for anything missing, a plain folder or any other kind.
std::optional<Stamp> look(const fs::path& path) {
    // lstat does not follow links, so a symbolic link is neither a directory nor a regular file
    // here and gives none, even if its target would match.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) {
        if (package::detect(path) == package::Kind::NotPackage) return std::nullopt;
        auto stamp = package::stamp(path);
        if (!stamp) return std::nullopt;
        return Stamp{stamp->size, stamp->modified_ms};
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    // Nanoseconds are cut off, not rounded: 12 s and 345,678,901 ns become 12,345 ms. Recorded
    // times are compared for equality, so they need the same cut.
    return Stamp{static_cast<std::uint64_t>(st.st_size),
                 std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000};
}

// A decimal number with an optional leading "+" (and "-" for a signed type),
// nothing else.
template <class T>
std::optional<T> number(std::string_view text) {
    // from_chars takes no leading "+", so it is removed here. What follows must not be empty or a
    // minus, or "+-5" would pass for a signed type.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12x" stops at the "x" and is refused, as is a number too
    // large for T.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Takes write permission from a file or folder; links are left alone.
void take_write(const fs::path& path) {
    struct stat st {};
    // chmod follows links, so the type is checked with lstat first; otherwise a link inside a
    // package would change its target. The mask clears the three write bits and keeps the rest:
    // 0644 becomes 0444, 0755 becomes 0555.
    if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        ::chmod(path.c_str(), st.st_mode & 07555);
}

// Takes write permission from a copy (every file and folder inside a
// package), so an application cannot save into it unnoticed.
void read_only(const fs::path& path) {
    take_write(path);
    std::error_code ec;
    // A plain file is done after the first call. For a package the walk goes on inside, which
    // still works because the folders keep their read and search bits. The walk ends at the first
    // error.
    if (!fs::is_directory(fs::symlink_status(path, ec))) return;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        take_write(it->path());
}

}  // namespace

osicon::DefaultApp SystemOpener::default_app(std::string_view name) {
    const auto dot = name.rfind('.');
    // A name without a dot, or with its only dot in front such as ".profile", has no kind to ask
    // about. Undecided does not block opening: check refuses on a clear No.
    if (dot == std::string_view::npos || dot == 0) return osicon::DefaultApp::Undecided;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 32) return osicon::DefaultApp::Undecided;
    for (const char c : ext) {
        // Other characters in an extension, or more than 32 of them, give Undecided without asking
        // the system.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '_';
        if (!ok) return osicon::DefaultApp::Undecided;
    }
    return osicon::default_app(ascii_lower(ext));
}

std::expected<void, osicon::IoError> SystemOpener::open(const fs::path& path) {
    return osicon::open(path);
}

bool runs_code(std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    // Trailing dots and blanks are gone by now, so "setup.EXE. " is judged as "exe". The last
    // extension alone counts, and a dot in front counts too, unlike in default_app: ".sh" is code.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string ext = ascii_lower(name.substr(dot + 1));
    for (const auto code : kCodeExtensions)
        if (ext == code) return true;
    return false;
}

std::optional<OpenError> check(std::string_view name, Opener& opener) {
    // Code is refused before the opener is asked, so an application registered for such a kind
    // changes nothing.
    if (runs_code(name)) return OpenError(OpenError::CannotOpen{});
    if (opener.default_app(name) == osicon::DefaultApp::No)
        return OpenError(OpenError::CannotOpen{});
    return std::nullopt;
}

std::optional<fs::path> synced_copy(syncfolder::SyncFolder& folder, session::RidezSession& session,
                                    const Id& node) {
    const auto pair = folder.pair();
    if (!pair) return std::nullopt;
    auto record = folder.with_store([&](syncfolder::SyncStore& s) { return s.get(node); });
    // Two layers are tested: the result of the store call and, inside it, the record itself. In
    // this function every failure gives none, which sends open on to a private copy.
    if (!record || !*record) return std::nullopt;
    const syncfolder::Record& r = **record;
    auto local = session.local(node);
    if (!local) return std::nullopt;
    // Both versions must be known and equal. If the drive has moved on, the local file is old,
    // even when it is untouched.
    if (r.folder || !r.version || !local->current_version || *r.version != *local->current_version)
        return std::nullopt;
    fs::path path = pair->local;
    // The key is split at "/" and added part by part: "Trip/a.jpg" adds "Trip", then "a.jpg".
    // Adding a key that starts with "/" in one go would replace the local folder instead of
    // extending it.
    for (std::string_view rest = r.key; !rest.empty();) {
        const auto slash = rest.find('/');
        path /= std::string(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    const auto now = look(path);
    // The file may have been edited since it was recorded; a different size or time means it is no
    // longer the recorded version.
    if (!now || now->size != r.size || now->modified_ms != r.mtime_ms) return std::nullopt;
    return path;
}

std::optional<fs::path> kept_copy(const fs::path& folder) {
    std::ifstream in(folder / std::string(kNoteName), std::ios::binary);
    if (!in) return std::nullopt;
    std::string stamp, name;
    // The note has two lines, size and time parted by a blank, then the file name, for example
    // "1024 1700000000000" and "photo.jpg".
    if (!std::getline(in, stamp) || !std::getline(in, name)) return std::nullopt;
    for (auto* line : {&stamp, &name})
        if (!line->empty() && line->back() == '\r') line->pop_back();
    const auto space = stamp.find(' ');
    if (space == std::string::npos) return std::nullopt;
    // The name must be a single path component, so that the joined path stays in the folder. The
    // length 3 is needed because the set starts with a NUL, which would otherwise end it at once.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("\0/\\", 3)) != std::string::npos)
        return std::nullopt;
    const fs::path path = folder / name;
    const auto now = look(path);
    if (!now) return std::nullopt;
    const auto size = number<std::uint64_t>(std::string_view(stamp).substr(0, space));
    const auto ms = number<std::int64_t>(std::string_view(stamp).substr(space + 1));
    // An unreadable number counts like a changed file: there is no kept copy, and copy fetches the
    // version afresh.
    if (!size || !ms || *size != now->size || *ms != now->modified_ms) return std::nullopt;
    return path;
}

package::IoResult<void> note_copy(const fs::path& path) {
    const std::string name = path.filename().string();
    // Skipping the note is not an error. In a freshly filled folder it just means that kept_copy
    // finds nothing next time and the version is downloaded again.
    if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
        return {};
    const auto stamp = look(path);
    if (!stamp) return {};
    std::ostringstream note;
    note << stamp->size << ' ' << stamp->modified_ms << '\n' << name << '\n';
    std::ofstream out(path.parent_path() / std::string(kNoteName),
                      std::ios::binary | std::ios::trunc);
    out << note.str();
    // Flushing brings out buffered write errors while they can still be reported; a file that
    // could not be opened fails here too.
    if (!out.flush())
        return std::unexpected(package::IoError{package::IoError::Kind::Other, "note not written"});
    return {};
}

namespace {

// Copies of one version take turns: they share its folder, which each may
// empty and fill again.
std::shared_ptr<std::mutex> copy_turn(const Id& version) {
    // m guards the map for the lookup alone and is not held during a copy, so different versions
    // don't wait for each other.
    static std::mutex m;
    static std::map<Id, std::weak_ptr<std::mutex>> turns;
    std::lock_guard g(m);
    // The map holds weak pointers, so a mutex lives as long as some caller holds it. Expired
    // entries are cleared on each call, which keeps the map from growing with every version
    // opened.
    std::erase_if(turns, [](const auto& turn) { return turn.second.expired(); });
    auto& slot = turns[version];
    auto turn = slot.lock();
    if (!turn) {
        turn = std::make_shared<std::mutex>();
        slot = turn;
    }
    return turn;
}

}  // namespace

upload::TransferResult<fs::path> copy(session::RidezSession& session, const Id& version,
                                      const DownloadAction& download) {
    // Declared before the guard, so it is destroyed after it: the mutex must still exist when it
    // is unlocked. The turn covers the check for a kept copy as well, so a second caller waits and
    // then finds the copy of the first.
    const auto turn = copy_turn(version);
    std::lock_guard in_turn(*turn);
    const fs::path dir = versions::work_dir(session);
    (void)versions::prune_opened(dir);
    // The folder is named after the version, so a new version of a file gets a folder of its own.
    const fs::path folder = dir / kovra_ridez_core::to_hex(version);
    if (auto kept = kept_copy(folder)) {
        (void)note_copy(*kept);
        // The note could be rewritten in a folder without write permission because replacing the
        // content of an existing file needs the write bit of that file, not of its folder.
        take_write(folder);
        return *kept;
    }
    std::error_code ec;
    // Whatever is left under this name has no valid note, so it is removed whole. symlink_status
    // also sees a link whose target is gone.
    if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found) {
        // The folder was made read-only with its copy; removing gives it
        // our write bit back first.
        if (auto removed = package::remove_tree(folder); !removed)
            return std::unexpected(download::io(removed.error()));
    }
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(download::io(package::IoError::from(ec)));
    (void)versions::restrict(dir);
    auto placed = download(folder);
    // No note has been written by this function at this point, so what a failed download leaves
    // behind is cleared by the next call.
    if (!placed) return std::unexpected(std::move(placed.error()));
    // Taking the write bits does not touch a file's modification time, so the stamp noted next
    // still fits.
    read_only(*placed);
    (void)note_copy(*placed);
    // Last, so the note could still be written: an application that saves by
    // writing a new file and renaming it over the copy is refused too.
    take_write(folder);
    return *placed;
}

std::expected<Opened, OpenError> open(session::RidezSession& session, const Id& node,
                                      Opener& opener, syncfolder::SyncFolder* synced,
                                      const download::Progress& progress) {
    auto local = session.local(node);
    if (!local) return std::unexpected(OpenError(TransferError(std::move(local.error()))));
    // A node without a current version is reported as NotAFile before its name is checked.
    if (!local->current_version) return std::unexpected(OpenError(OpenError::NotAFile{}));
    // The name is checked before anything is downloaded, and for both ways of opening.
    if (auto refused = check(local->metadata.name, opener)) return std::unexpected(*refused);
    if (synced) {
        if (auto in_place = synced_copy(*synced, session, node)) {
            // The copy of a download never carries an execute bit; a file
            // in a sync folder may, and opening it could run it.
            struct stat st {};
            // Limited to regular files: a package is a directory, where execute bits mean that it
            // can be entered.
            if (::lstat(in_place->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
                return std::unexpected(OpenError(OpenError::CannotOpen{}));
            // A failure here is final; it does not fall back on a private copy, and the error
            // carries the path that was tried.
            if (!opener.open(*in_place))
                return std::unexpected(OpenError(OpenError::OpenFailed{*in_place}));
            return Opened{Opened::InPlace{*in_place}};
        }
    }
    // The version is read once and used for both the folder name and the download, so the two
    // agree even if the drive changes meanwhile.
    const Id version = *local->current_version;
    auto path = copy(session, version, [&](const fs::path& folder) {
        return download::download_version(session, node, version, folder, progress);
    });
    if (!path) return std::unexpected(OpenError(std::move(path.error())));
    // The copy and its note stay in place when the system does not open it, so another try can use
    // them without a download.
    if (!opener.open(*path)) return std::unexpected(OpenError(OpenError::OpenFailed{*path}));
    return Opened{Opened::Copy{*path}};
}

}  // namespace ridez_desktop::opening
