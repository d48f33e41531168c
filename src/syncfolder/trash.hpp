// Moving local items to the user's trash, where a deleted item can still be
// brought back. Passes reach it through this interface so that tests can put
// a trash of their own in its place; one system trash is shared by all pairs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace ridez_desktop::syncfolder::trash {

class Trash {
  public:
    virtual ~Trash() = default;
    // Moves the file or folder at the absolute `path` (a link itself, never
    // what it points to) to the trash; on failure nothing moved and the text
    // says why.
    virtual std::expected<void, std::string> trash(const std::filesystem::path& path) = 0;
};

// The desktop's trash (the freedesktop trash, through GIO). A path that is not
// UTF-8 is refused with "sync.trash_utf8"; other failures give the system's
// own text, untranslated.
class SystemTrash final : public Trash {
  public:
    std::expected<void, std::string> trash(const std::filesystem::path& path) override;
};

}  // namespace ridez_desktop::syncfolder::trash
