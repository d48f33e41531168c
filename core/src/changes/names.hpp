// Node names as people type them and as the drive compares them: fitting free
// text into a name, the folded comparison form, and numbered variants that are
// free among a folder's children.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error.hpp"

namespace kovra_ridez_core::changes::names {

inline constexpr std::size_t max_name_bytes = 255;
// Fitted names leave room for a number or conflict suffix added later.
inline constexpr std::size_t fit_bytes = 246;
inline constexpr std::size_t max_extension_chars = 16;
inline constexpr std::size_t max_number_digits = 6;
inline constexpr std::uint64_t max_number = 1'000'000;

// A name a caller wants to place into a folder. A folder's name is numbered as
// a whole, a file's before its extension.
struct WantedName {
    std::string name;
    bool folder = false;
};

// Folded names already present among the siblings.
using TakenSet = std::unordered_set<std::string>;

struct Split {
    std::string_view stem;
    std::string_view extension;  // from the last '.', dot included; may be empty
};

// Only the last dot counts, and only when it is neither the first nor the last
// byte and is followed by at most 16 characters without an ASCII space.
Split split_extension(std::string_view name);

// The comparison form: NFD, per-character full upper then lower case mapping
// (dropping a combining dot above right after 'i'), then NFC.
std::string fold(std::string_view name);
bool same_name(std::string_view a, std::string_view b);
// fold(name) == folded, without a copy of a name of ASCII only: for a look
// over a folder's names for one that clashes.
bool folds_to(std::string_view name, std::string_view folded);

// The longest prefix of whole extended grapheme clusters within `limit` bytes.
std::string_view whole_graphemes(std::string_view text, std::size_t limit);

// Turns free text into a usable node name of at most 246 bytes, keeping the
// extension apart unless `whole`; none when nothing usable remains.
std::optional<std::string> fit_name(std::string_view text, bool whole);

// The first variant of `name` whose fold is not taken: the name itself, else
// "base (n)" plus the extension. Format for an unsafe name, Refused when every
// number tried is taken.
Result<std::string> free(std::string_view name, bool whole, const TakenSet& taken);

Result<std::string> numbered_name(std::string_view name, std::span<const std::string> siblings,
                                  bool whole);
// Whether `candidate` is one of the numbered variants of `name` that `free`
// gives: the same base and extension, folded, with " (n)" between them.
bool numbered_form(std::string_view candidate, std::string_view name, bool whole);
Result<std::string> numbered_name(std::string_view name, std::span<const std::string_view> siblings,
                                  bool whole);

// Names for several new children at once, each avoiding the siblings and the
// names handed out before it. All or nothing: the first error is the result.
Result<std::vector<std::string>> numbered_names(std::span<const std::string> siblings,
                                                std::span<const WantedName> wanted);

}  // namespace kovra_ridez_core::changes::names
