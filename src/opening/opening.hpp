// Opening a drive file with the application the computer chooses for it. A
// kind that runs code is never opened, nor one no application takes. A file
// that lies unchanged in a sync folder is opened where it is; any other file
// is opened from a private copy in the account's opened-copies folder, used
// again while it stays as it was placed. Copies and the
// folders they lie in carry no write permission, so an application cannot
// quietly save edits into a copy that the next open would replace, neither
// by writing into it nor by renaming a new file over it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "download/fetch.hpp"
#include "osicon/osicon.hpp"
#include "package/transfer_error.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::syncfolder {
class SyncFolder;
}

namespace ridez_desktop::opening {

using kovra_ridez_core::Id;

// The note kept beside a copy: its size, time and name as placed.
inline constexpr std::string_view kNoteName = ".qel-opened";

// The system's way of opening files; tests put a recording one in its place.
class Opener {
  public:
    virtual ~Opener() = default;
    // Whether an application is registered for the name's kind.
    virtual osicon::DefaultApp default_app(std::string_view name) = 0;
    virtual std::expected<void, osicon::IoError> open(const std::filesystem::path& path) = 0;
};

// Through GIO's default applications; the path is one argument to the
// launcher, never a command line.
class SystemOpener final : public Opener {
  public:
    osicon::DefaultApp default_app(std::string_view name) override;
    std::expected<void, osicon::IoError> open(const std::filesystem::path& path) override;
};

struct Opened {
    // The file inside a sync folder, opened where it lies.
    struct InPlace {
        std::filesystem::path path;
        friend bool operator==(const InPlace&, const InPlace&) = default;
    };
    // Where the opened copy lies.
    struct Copy {
        std::filesystem::path path;
        friend bool operator==(const Copy&, const Copy&) = default;
    };
    std::variant<InPlace, Copy> form;
    const std::filesystem::path& path() const {
        return std::visit([](const auto& f) -> const std::filesystem::path& { return f.path; },
                          form);
    }
};

class OpenError {
  public:
    struct Transfer {
        upload::TransferError error;
    };
    // Refused by `check`: the page offers other ways ("open-fallback").
    struct CannotOpen {};
    // The system did not open the copy at `path`.
    struct OpenFailed {
        std::filesystem::path path;
    };
    // A folder has no version to open.
    struct NotAFile {};
    using Kind = std::variant<Transfer, CannotOpen, OpenFailed, NotAFile>;

    OpenError(Kind kind) : kind_(std::move(kind)) {}                               // NOLINT
    OpenError(upload::TransferError error) : kind_(Transfer{std::move(error)}) {}  // NOLINT
    const Kind& kind() const { return kind_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&kind_);
    }

  private:
    Kind kind_;
};

// True when the name's extension (trailing dots and blanks dropped, ASCII
// case ignored) is a kind that runs code.
bool runs_code(std::string_view name);

// Nothing when the file may be opened; CannotOpen for code, and for a kind
// the opener definitely has no application for.
std::optional<OpenError> check(std::string_view name, Opener& opener);

// The node's file inside the sync folder's pair while the pair's record says
// it holds the node's current version and its size and time are still the
// recorded ones; none otherwise.
std::optional<std::filesystem::path> synced_copy(syncfolder::SyncFolder& folder,
                                                 session::RidezSession& session, const Id& node);

// The copy recorded by the note in `folder` while it still has the noted
// size and time; none otherwise.
std::optional<std::filesystem::path> kept_copy(const std::filesystem::path& folder);

// Notes the copy at `path` in its folder; a copy that is missing or a plain
// folder gets no note.
package::IoResult<void> note_copy(const std::filesystem::path& path);

// Brings a version into a folder and gives the placed path.
using DownloadAction =
    std::function<upload::TransferResult<std::filesystem::path>(const std::filesystem::path&)>;

// A usable copy of the version in the opened-copies folder: the kept one while
// it is unchanged, else a fresh download into an emptied folder. Copies of one
// version take turns, so none empties a folder another fills. Errors of
// the download pass through; "download.write" when the folder cannot be made
// ready.
upload::TransferResult<std::filesystem::path> copy(session::RidezSession& session,
                                                   const Id& version,
                                                   const DownloadAction& download);

// Opens a file of the account's own drive: in place when it lies unchanged in
// `synced` (a file there with an execute bit is never opened), else from a
// copy of its current version. `progress` hears the copy's download, when
// one is needed.
std::expected<Opened, OpenError> open(session::RidezSession& session, const Id& node,
                                      Opener& opener, syncfolder::SyncFolder* synced = nullptr,
                                      const download::Progress& progress = nullptr);

}  // namespace ridez_desktop::opening
