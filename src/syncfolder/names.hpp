// The name rules of sync pairs, shared by the pass, the watcher and the
// scan: names that are never synced, the comparison key of a name, relative
// paths ("a/b/c", the pair's folder itself being ""), and the names of
// conflict copies and of free variants.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ridez_desktop::syncfolder::names {

// Whether a candidate name is in use.
using Taken = std::function<bool(const std::string&)>;

// System files, editor and download leftovers and our own temporary names.
bool ignored(std::string_view name);

// NFC; the text itself when it cannot be composed (not UTF-8, too large).
std::string nfc(std::string_view text);

// The comparison key: NFC, with full Unicode lower-casing when `fold_case`.
std::string fold(std::string_view name, bool fold_case);

std::string join(std::string_view parent, std::string_view name);
std::string_view leaf(std::string_view rel);
std::string_view parent(std::string_view rel);
// The path is `folder` or lies inside it.
bool under(std::string_view rel, std::string_view folder);

// `name` when free, else the first free "stem (n).ext" for n = 2 ... 99,999.
// None when every candidate is taken: a taken name is never given.
std::optional<std::string> free_name(const std::string& name, const Taken& taken);

// The name of a set-aside copy, "report (conflicted copy, Mac, 31.01.2025).txt"
// (label in the UI language, UTC date), or the label and date alone when that
// form is no usable name; made free by `free_name`, none as it gives none.
std::optional<std::string> conflict_name(std::string_view name, std::string_view device,
                                         std::int64_t time_ms, const Taken& taken);

}  // namespace ridez_desktop::syncfolder::names
