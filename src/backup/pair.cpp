#include "backup/pair.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace ridez_desktop::backup::pair {

namespace {

bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
    });
}

bool ends_with_nocase(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    const auto end = text.substr(text.size() - tail.size());
    return std::equal(end.begin(), end.end(), tail.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// The name before its last dot; a leading dot starts no extension.
std::string_view stem_of(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string_view extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot + 1);
}

// "PXL_" + 8 digits + "_" + 9 digits, then only ".MP", ".COVER", ".ORIGINAL"
// or ".RAW-" and two digits.
bool long_camera_name(std::string_view stem) {
    constexpr std::size_t stamp = 22;
    if (stem.size() < stamp || !stem.starts_with("PXL_") || stem[12] != '_' ||
        !digits(stem.substr(4, 8)) || !digits(stem.substr(13, 9)))
        return false;
    std::string_view rest = stem.substr(stamp);
    while (!rest.empty()) {
        if (rest[0] != '.') return false;
        rest.remove_prefix(1);
        const auto end = std::min(rest.find('.'), rest.size());
        const std::string_view tag = rest.substr(0, end);
        const bool raw = tag.size() == 6 && tag.starts_with("RAW-") && digits(tag.substr(4));
        if (tag != "MP" && tag != "COVER" && tag != "ORIGINAL" && !raw) return false;
        rest.remove_prefix(end);
    }
    return true;
}

// The stem without an edit mark; `edited` says whether one was there.
std::string_view without_edit(std::string_view stem, bool& edited) {
    edited = true;
    if (ends_with_nocase(stem, "-edited") || ends_with_nocase(stem, "_edited"))
        return stem.substr(0, stem.size() - 7);
    if (stem.ends_with("_E")) return stem.substr(0, stem.size() - 2);
    // "IMG_E1234": the E between the underscore and the number goes.
    const auto last = stem.find_last_not_of("0123456789");
    if (last != std::string_view::npos && last + 1 < stem.size() && last >= 1 &&
        stem[last] == 'E' && stem[last - 1] == '_')
        return stem;  // the caller drops the one letter
    edited = false;
    return stem;
}

// Copies made by file managers: "name~2".
std::string_view without_copy(std::string_view stem) {
    const auto tilde = stem.rfind('~');
    if (tilde == std::string_view::npos || tilde == 0) return stem;
    const auto number = stem.substr(tilde + 1);
    return digits(number) && number.size() <= 3 ? stem.substr(0, tilde) : stem;
}

bool edit_letter(std::string_view stem) {
    const auto last = stem.find_last_not_of("0123456789");
    return last != std::string_view::npos && last + 1 < stem.size() && last >= 1 &&
           stem[last] == 'E' && stem[last - 1] == '_';
}

bool edited(std::string_view name) {
    bool marked = false;
    (void)without_edit(without_copy(stem_of(name)), marked);
    return marked;
}

bool raw(std::string_view name) {
    static constexpr std::array<std::string_view, 8> kinds{"dng", "cr2", "cr3", "nef",
                                                           "arw", "raf", "orf", "rw2"};
    const auto ext = extension_of(name);
    return std::any_of(kinds.begin(), kinds.end(), [&](std::string_view k) {
        return ext.size() == k.size() && ends_with_nocase(ext, k);
    });
}

}  // namespace

std::string base(std::string_view name) {
    const std::string_view stem = stem_of(name);
    if (long_camera_name(stem)) return std::string(stem.substr(0, 22));
    const std::string_view copy_free = without_copy(stem);
    bool marked = false;
    const std::string_view cut = without_edit(copy_free, marked);
    if (marked && cut.size() == copy_free.size() && edit_letter(cut)) {
        const auto letter = cut.find_last_not_of("0123456789");
        std::string out(cut.substr(0, letter));
        out.append(cut.substr(letter + 1));
        return out;
    }
    return std::string(cut);
}

int rank(std::string_view name, bool video) {
    const bool marked = edited(name);
    if (video) return marked ? 3 : 4;
    if (marked) return 0;
    return raw(name) ? 2 : 1;
}

}  // namespace ridez_desktop::backup::pair
