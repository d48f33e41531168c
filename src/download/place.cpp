/*
 * Fetches a version into a partial file and moves the result to a free name in the target folder.
 * download_version and download_shared look up the node's name first, run the fetch, then hand the
 * part to place, which prepares it once and tries candidate names until a move succeeds. The part
 * stays owned by the download function, so its destructor clears the leftovers and the marker
 * after place returns, on success and failure alike.
 */
#include "download/place.hpp"

#include "i18n/i18n.hpp"
#include "package/unpack.hpp"
#include "session/session.hpp"

namespace ridez_desktop::download {

namespace fs = std::filesystem;
using upload::TransferError;

inline constexpr unsigned kLastNumber = 9999;
// The longest file name, in bytes, that the file systems take.
inline constexpr std::size_t kNameMax = 255;

namespace {

// The longest start of `text` of at most `bytes` bytes that ends between
// two UTF-8 characters.
std::string_view cut(std::string_view text, std::size_t bytes) {
    // Past this return `text[bytes]` is a valid index. It is the first byte left out; while it is
    // a UTF-8 continuation byte the cut moves back. "aé" is 3 bytes, so a limit of 2 falls inside
    // "é" and gives "a".
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

// The numbered form of a name split into `stem` and `suffix`. A stem too
// long for the number is shortened so the name still fits; when the suffix
// leaves no room for any of it, the whole name is shortened instead.
std::string numbered(std::string_view name, std::string_view stem, std::string_view suffix,
                     unsigned n) {
    const std::string number = " (" + std::to_string(n) + ")";
    // A 252-byte stem with ".txt" and " (2)" makes 260 bytes, so the stem is cut to 255 - 4 - 4 =
    // 247.
    if (stem.size() + number.size() + suffix.size() <= kNameMax)
        return std::string(stem) + number + std::string(suffix);
    std::string_view kept;
    // The strict comparison leaves room for at least one byte of the stem and keeps the unsigned
    // subtraction from wrapping.
    if (number.size() + suffix.size() < kNameMax)
        kept = cut(stem, kNameMax - number.size() - suffix.size());
    // Also reached when the stem's first character is wider than the room left. The number is at
    // most 7 bytes, as in " (9999)", so this subtraction cannot wrap.
    if (kept.empty()) return std::string(cut(name, kNameMax - number.size())) + number;
    return std::string(kept) + number + std::string(suffix);
}

}  // namespace

upload::TransferResult<fs::path> place(const part::Part& part, const fs::path& folder,
                                       std::string_view name) {
    const bool unpacks = package::unpacks(part.path(), name);
    auto source = package::prepare(part.path(), unpacks);
    if (!source) return std::unexpected(io(source.error()));

    const auto dot = name.rfind('.');
    // A leading dot does not start a suffix: ".profile" becomes ".profile (2)", while "a.tar.gz"
    // splits at the last dot into "a.tar (2).gz".
    const bool split = dot != std::string_view::npos && dot != 0;
    const std::string stem(split ? name.substr(0, dot) : name);
    const std::string suffix(split ? name.substr(dot) : std::string_view());
    for (unsigned n = 1; n <= kLastNumber; ++n) {
        const std::string candidate = n == 1 ? std::string(name) : numbered(name, stem, suffix, n);
        const fs::path dest = folder / candidate;
        auto moved = package::place(*source, dest);
        if (moved) return dest;
        // A taken name is learned from the failed move, not from a check beforehand, so a name
        // that gets taken meanwhile just leads to the next number. Other errors end the search.
        if (moved.error().kind != package::IoError::Kind::AlreadyExists)
            return std::unexpected(io(moved.error()));
    }
    return std::unexpected(
        TransferError::message(i18n::tf("download.no_free_name", {{"name", std::string(name)}})));
}

upload::TransferResult<fs::path> download_version(session::RidezSession& session, const Id& node,
                                                  const Id& version, const fs::path& folder,
                                                  const Progress& progress, std::stop_token stop) {
    auto local = session.local(node);
    if (!local) return std::unexpected(std::move(local.error()));
    auto fetched = fetch(session, nullptr, node, version, folder, progress, stop);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    return place(fetched->part, folder, disk_name(local->metadata.name));
}

upload::TransferResult<fs::path> download_shared(session::RidezSession& session,
                                                 share::MemberTree& tree, const Id& node,
                                                 const std::optional<Id>& version,
                                                 const fs::path& folder, const Progress& progress,
                                                 std::stop_token stop) {
    auto local = shared_local(tree, node);
    if (!local) return std::unexpected(std::move(local.error()));
    const std::optional<Id> wanted = version ? version : local->current_version;
    if (!wanted) return std::unexpected(api::ApiError::http(404, "not_a_file"));
    auto fetched = fetch(session, &tree, node, *wanted, folder, progress, stop);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    return place(fetched->part, folder, disk_name(local->metadata.name));
}

}  // namespace ridez_desktop::download
