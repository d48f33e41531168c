#include "syncfolder/scan_parts.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "download/part.hpp"
#include "package/io.hpp"

namespace ridez_desktop::syncfolder::scan {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTokenLength = 32;

bool lower_hex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Whether the download that owns `token` has ended: its marker is missing,
// or its lock can be taken. A marker that cannot be opened for another
// reason may still be live, so it counts as live.
bool download_ended(const fs::path& data_dir, const std::string& token) {
    const fs::path marker = data_dir / "parts" / token;
    const int fd = ::open(marker.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT;
    package::File held(fd);  // closing it gives the lock back
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

std::optional<std::string> part_token(std::string_view name) {
    if (!name.starts_with('.')) return std::nullopt;
    const std::string_view token = name.substr(1, kTokenLength);
    if (token.size() != kTokenLength || !lower_hex(token)) return std::nullopt;
    const std::string_view rest = name.substr(1 + kTokenLength);
    if (rest != ".qel-part" && rest != ".pkg.qel-part") return std::nullopt;
    return std::string(token);
}

void remove_dead_parts(const fs::path& data_dir, const std::vector<fs::path>& parts) {
    for (const auto& path : parts) {
        const auto token = part_token(path.filename().native());
        if (!token || !download_ended(data_dir, *token)) continue;
        (void)download::part::gone(path);
    }
}

}  // namespace ridez_desktop::syncfolder::scan
