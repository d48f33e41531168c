/*
 * Maps a file name to a media type by scanning a constant table for the name's last extension.
 * media_type() cuts the extension out and same_ascii_case() folds it letter by letter during the
 * comparison, so a lookup neither allocates nor keeps state.
 */
#include "media/media_type.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace ridez_desktop::media {
namespace {

// Keys must be in lower case and without the dot, because only the file name's side of the
// comparison is folded. The scan stops at the first match, so the second of two equal keys would
// never be reached.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> table{{
    {"md", "text/plain"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"json", "application/json"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"avif", "image/avif"},
    {"svg", "image/svg+xml"},
    {"dng", "image/x-adobe-dng"},
    {"cr2", "image/x-canon-cr2"},
    {"cr3", "image/x-canon-cr3"},
    {"nef", "image/x-nikon-nef"},
    {"arw", "image/x-sony-arw"},
    {"raf", "image/x-fuji-raf"},
    {"orf", "image/x-olympus-orf"},
    {"rw2", "image/x-panasonic-rw2"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"m4v", "video/x-m4v"},
    {"3gp", "video/3gpp"},
    {"avi", "video/x-msvideo"},
    {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},
    {"mts", "video/mp2t"},
    {"m2ts", "video/mp2t"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"wav", "audio/wav"},
    {"key", "application/vnd.apple.keynote"},
    {"pages", "application/vnd.apple.pages"},
    {"numbers", "application/vnd.apple.numbers"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
}};

bool same_ascii_case(std::string_view ext, std::string_view lower) {
    if (ext.size() != lower.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        // Folds by hand instead of through std::tolower, so the result does not depend on the
        // locale and bytes above 0x7F pass unchanged.
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

std::string_view media_type(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return octet_stream;
    // "Photo.JPG" gives "JPG" and matches "jpg"; "a.b/c" gives "b/c", which matches no entry,
    // since directories are not split off.
    std::string_view ext = name.substr(dot + 1);
    if (ext.empty()) return octet_stream;
    for (const auto& [e, type] : table)
        if (same_ascii_case(ext, e)) return type;
    return octet_stream;
}

}  // namespace ridez_desktop::media
