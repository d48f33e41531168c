/*
 * Builds the name of a conflict copy and decides whether a new version may replace the current
 * one. `conflict_name` cleans up to three parts, joins them into a suffix and shortens the stem to
 * make room for it. `version_conflict` yields either the guard and metadata to send or the parent
 * folder of the node in conflict.
 */
#include "changes/conflict.hpp"

#include <array>

#include "changes/names.hpp"
#include "changes/text.hpp"

namespace kovra_ridez_core::changes::conflict {

std::string clean(std::string_view part) {
    std::string out;
    for (std::size_t i = 0; i < part.size();) {
        auto d = text::decode(part, i);
        // Bytes that do not decode are copied as they are; only decoded characters are replaced.
        bool blank = d.ok && (text::is_control(d.cp) || d.cp == '/' || d.cp == '\\');
        auto mapped = blank ? std::string_view(" ") : part.substr(i, d.len);
        if (out.size() + mapped.size() > max_part_bytes) break;
        out.append(mapped);
        i += d.len;
    }
    // Trimmed last, since the replacement or the cut can leave a space at the end.
    return std::string(text::trim(out));
}

Result<std::string> conflict_name(std::string_view name, std::string_view first,
                                  std::string_view second, std::string_view third) {
    if (!text::safe_name(name)) return fail(Error::Format);
    std::array<std::string, 3> parts{clean(first), clean(second), clean(third)};
    if (parts[0].empty()) return fail(Error::Format);

    auto split = names::split_extension(name);
    std::string suffix = " (";
    bool any = false;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (any) suffix += ", ";
        suffix += p;
        any = true;
    }
    suffix += ")";
    suffix.append(split.extension);

    // Only the stem gives way. The suffix " (conflict, 2024-05-01).txt" takes 27 bytes, so the
    // stem may use `max_name_bytes` less 27.
    std::size_t room =
        suffix.size() < names::max_name_bytes ? names::max_name_bytes - suffix.size() : 0;
    auto stem = text::trim_end(text::cut_chars(split.stem, room));
    std::string result;
    result.reserve(stem.size() + suffix.size());
    result.append(stem).append(suffix);
    if (!text::safe_name(result)) return fail(Error::Format);
    return result;
}

Result<VersionCheck> version_conflict(const Id& base_version, const meta::Metadata& metadata,
                                      const feed::LocalNode& node) {
    if (!node.parent || node.folder) return fail(Error::Format);
    // A node without any current version counts as a conflict too.
    if (!node.current_version || *node.current_version != base_version)
        return VersionCheck{Conflict{*node.parent}};
    Proceed proceed{node.change, metadata.with_node_fields(node.metadata)};
    // A rename made since the base version survives the upload.
    proceed.metadata.name = node.metadata.name;
    return VersionCheck{std::move(proceed)};
}

}  // namespace kovra_ridez_core::changes::conflict
