// The native dialogs that commands wait on: a folder picker and a picker of
// several files. The window registers the real ones at start-up; tests
// register scripted ones.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovra_ridez::shell {

// One entry chosen in the file picker: its URI, and its local path when it
// has one (an entry of a remote location has none).
struct Picked {
    std::string uri;
    std::optional<std::filesystem::path> path;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Both block the calling worker until the user chooses or cancels; none
    // when cancelled. Never called on the thread that runs the window.
    virtual std::optional<std::filesystem::path> pick_folder(
        std::string_view title, const std::optional<std::filesystem::path>& start) = 0;
    virtual std::optional<std::vector<Picked>> pick_files(std::string_view title) = 0;
};

}  // namespace kovra_ridez::shell
