// What the download and open jobs ask of the desktop: which application opens
// a file and opening it (the opener of src/opening), showing a file in the
// file manager, and the user's downloads folder. The program uses the
// desktop's own; tests put recording ones in the `Shell`.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "opening/opening.hpp"
#include "shell/app.hpp"

namespace kovra_ridez::shell {

class Desktop : public ridez_desktop::opening::Opener {
  public:
    // Shows the file selected in the file manager; an error text when no file
    // manager took it. Blocks until the desktop answered.
    virtual std::expected<void, std::string> reveal(const std::filesystem::path& path) = 0;
    // The user's downloads folder; none unless it exists and is a folder.
    virtual std::optional<std::filesystem::path> downloads() = 0;
};

// GIO's default applications, the file manager's D-Bus service
// (org.freedesktop.FileManager1) with the folder opened when it is missing,
// and the XDG user folders. Paths go to other programs as one argument, never
// through a shell.
class SystemDesktop final : public Desktop {
  public:
    ridez_desktop::osicon::DefaultApp default_app(std::string_view name) override;
    std::expected<void, ridez_desktop::osicon::IoError> open(
        const std::filesystem::path& path) override;
    // "the file manager did not open" when neither the service nor the
    // folder's application answered with success.
    std::expected<void, std::string> reveal(const std::filesystem::path& path) override;
    std::optional<std::filesystem::path> downloads() override;

  private:
    ridez_desktop::opening::SystemOpener opener_;
};

// The shell's desktop; the system's when there is no shell or it has none.
std::shared_ptr<Desktop> desktop(AppHandle& app);

}  // namespace kovra_ridez::shell
