/*
 * Turns photo library assets into ledger items, one for each resource of an asset. `seen` drives
 * this: it builds the source key with `key_of`, the file name with `name`, and the capture facts
 * from the asset's own fields. `parse_key` is the way back from a key to an id and slot.
 * `fold_shared` works on the asset list itself, using `shared_owners` to match shared copies to
 * owned assets by second and kind, and hands their albums over before dropping them. Nothing is
 * kept between calls.
 */
#include "backup/library.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "backup/pair.hpp"
#include "changes/names.hpp"

namespace ridez_desktop::backup::library {

namespace {

// Indexed by the number of the `Slot`, so the order must follow the enum. The words are also the
// last part of source keys: changing one makes `parse_key` reject keys written with the old word.
constexpr std::array<std::string_view, 7> slot_words{"photo",          "video",       "pairedVideo",
                                                     "alternatePhoto", "editedPhoto", "editedVideo",
                                                     "editedPairedVideo"};
constexpr std::string_view apple = "apple:";

// False for empty text and for malformed UTF-8, which `U8_NEXT` reports as a negative code point,
// so `test` is called with decoded characters alone.
template <typename Test>
bool all_chars(std::string_view s, Test test) {
    if (s.empty()) return false;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        if (c < 0 || !test(c)) return false;
    }
    return true;
}

bool has_slot(const Asset& a, Slot s) {
    return std::any_of(a.resources.begin(), a.resources.end(),
                       [&](const photokit::Resource& r) { return slot_of(r.part) == s; });
}

// The resource that lends its stem to the others: the first photo, else the first video, else
// whatever comes first. The asset must have at least one resource, as `front` has no meaning on an
// empty list.
const photokit::Resource& main_of(const Asset& a) {
    for (Slot want : {Slot::Photo, Slot::Video})
        for (const auto& r : a.resources)
            if (slot_of(r.part) == want) return r;
    return a.resources.front();
}

// Asks for the absence of a-z, so "MP4" passes, and so does empty text; `name` therefore checks
// for an empty extension first.
bool upper_form(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Whole seconds rounded toward minus infinity, with the video flag.
std::pair<bool, std::int64_t> second_key(const Asset& a) {
    const std::int64_t ms = *a.created_ms;
    // Division truncates toward zero, so a negative remainder needs one more step down: -1500
    // gives -1 and remainder -500, hence -2, while -2000 stays -2. The caller must have checked
    // that `created_ms` is set.
    return {a.video, ms / 1000 - (ms % 1000 < 0 ? 1 : 0)};
}

struct SecondHash {
    std::size_t operator()(const std::pair<bool, std::int64_t>& k) const {
        // Sets a photo and a video of the same second apart in the hash; equality of the pair
        // still decides a match.
        return std::hash<std::int64_t>()(k.second) ^ (k.first ? 0x9e3779b97f4a7c15ull : 0);
    }
};

}  // namespace

std::string_view word(Slot slot) { return slot_words[static_cast<std::size_t>(slot)]; }

std::optional<Slot> from_word(std::string_view w) {
    for (std::size_t i = 0; i < slot_words.size(); ++i)
        if (slot_words[i] == w) return static_cast<Slot>(i);
    return std::nullopt;
}

bool is_video(Slot s) {
    return s == Slot::Video || s == Slot::PairedVideo || s == Slot::EditedVideo ||
           s == Slot::EditedPairedVideo;
}

bool is_edited(Slot s) {
    return s == Slot::EditedPhoto || s == Slot::EditedVideo || s == Slot::EditedPairedVideo;
}

std::string_view access_text(Access a) {
    switch (a) {
        case Access::NotDetermined: return "notDetermined";
        case Access::Denied: return "denied";
        case Access::Restricted: return "restricted";
        case Access::Limited: return "limited";
        case Access::Full: return "full";
    }
    // Reached by a number outside the enum, which reads as no access.
    return "denied";
}

std::optional<std::pair<std::string, Slot>> parse_key(std::string_view key) {
    if (!key.starts_with(apple)) return std::nullopt;
    const auto rest = key.substr(apple.size());
    // Slot words hold no colon, so the last one is always the separator: "apple:A:B:photo" gives
    // id "A:B" and `Photo`. With "apple:photo" no colon is left after the prefix, and the key is
    // rejected.
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto slot = from_word(rest.substr(colon + 1));
    if (!slot) return std::nullopt;
    return std::pair{std::string(rest.substr(0, colon)), *slot};
}

std::string key_of(std::string_view id, Slot slot) {
    return std::string(apple) + std::string(id) + ":" + std::string(word(slot));
}

// Marks a stem as edited in a form that `pair::without_edit` can undo. Letters, the first
// underscore and then digits take the E inside: "IMG_1234" becomes "IMG_E1234". Other stems get it
// at the end: "IMG_1234_2" has a second underscore in its tail and becomes "IMG_1234_2_E".
std::string edited(std::string_view stem) {
    const auto u = stem.find('_');
    if (u != std::string_view::npos) {
        const auto head = stem.substr(0, u);
        const auto tail = stem.substr(u + 1);
        if (all_chars(head, [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0; }) &&
            all_chars(tail, [](UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }))
            return std::string(head) + "_E" + std::string(tail);
    }
    return std::string(stem) + "_E";
}

// Builds the file name from the resource's own name and that of the asset's main resource. With
// main "IMG_0001.HEIC", an edited photo named "render.jpg" becomes "IMG_E0001.JPG": the stem comes
// from the main name, the extension from its own, raised to capitals to match.
std::string name(const photokit::Resource& r, const Asset& a) {
    const auto& m = main_of(a);
    const auto own = pair::split(r.name);
    const auto main = pair::split(m.name);
    const Slot slot = slot_of(r.part);
    std::string ext(own.ext.empty() ? main.ext : own.ext);
    if (is_edited(slot) && !main.ext.empty() && upper_form(main.ext)) ext = ascii_upper(ext);
    std::string stem;
    switch (slot) {
        case Slot::Photo:
        case Slot::Video: stem = own.stem; break;
        // A paired video takes the main stem, so both halves of a pair differ by extension alone
        // and fall under one base name.
        case Slot::PairedVideo:
        case Slot::AlternatePhoto: stem = main.stem; break;
        default: stem = edited(main.stem); break;
    }
    const std::string whole = ext.empty() ? stem : stem + "." + ext;
    // When no fitted name comes back, one is made from the kind and the first 12 ASCII letters and
    // digits of the id: "AB-12/L0/001" as a photo gives "IMG_AB12L0001".
    if (auto fitted = kovra_ridez_core::changes::names::fit_name(whole, false)) return *fitted;
    std::string out = is_video(slot) ? "VID_" : "IMG_";
    std::size_t taken = 0;
    for (char c : a.id) {
        if (taken == 12) break;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            out += c;
            ++taken;
        }
    }
    return out;
}

std::vector<ledger::Seen> seen(const std::vector<Asset>& assets) {
    std::vector<ledger::Seen> out;
    for (const auto& a : assets) {
        const bool has_paired = has_slot(a, Slot::PairedVideo);
        const bool has_edited_paired = has_slot(a, Slot::EditedPairedVideo);
        for (const auto& r : a.resources) {
            const Slot slot = slot_of(r.part);
            ledger::Seen s;
            s.key = key_of(a.id, slot);
            s.name = name(r, a);
            s.size = r.size.value_or(0);
            // Edited renditions follow the modification time, so their stamp moves when the
            // asset's does, while originals keep the creation time. An unknown time ends as 0.
            s.stamp = is_edited(slot) ? a.modified_ms.value_or(a.created_ms.value_or(0))
                                      : a.created_ms.value_or(0);
            s.taken_ms = a.created_ms.value_or(0);
            s.video = is_video(slot);
            upload::photo::PhotoFacts f;
            f.captured_ms = a.created_ms;
            if (a.location) f.location = kovra_ridez_core::meta::Location{a.location->latitude, a.location->longitude};
            if (s.video) f.duration_ms = a.duration_ms;
            f.modified_ms = a.modified_ms ? a.modified_ms : a.created_ms;
            if (a.width) f.width = a.width;
            if (a.height) f.height = a.height;
            // Marks the two halves of a moving photo, 1 for the still and 2 for the video, the
            // same numbers `pair::pair` uses. Original and edited pairs are judged apart: an
            // edited photo without an edited paired video gets no mark, even if the original has
            // one.
            if ((slot == Slot::Photo && has_paired) || (slot == Slot::EditedPhoto && has_edited_paired))
                f.motion = 1;
            else if (slot == Slot::PairedVideo || slot == Slot::EditedPairedVideo)
                f.motion = 2;
            s.facts = std::move(f);
            s.albums = a.albums;
            if (a.hidden) s.albums.emplace_back(hidden_album);
            out.push_back(std::move(s));
        }
    }
    return out;
}

std::map<std::string, std::string> shared_owners(const std::vector<Asset>& assets) {
    std::unordered_map<std::pair<bool, std::int64_t>, const std::string*, SecondHash> owners;
    // The first owned asset of a second and kind wins, since `try_emplace` leaves an existing
    // entry alone. The map points at ids inside `assets`, which must stay unchanged until the
    // copies are made below.
    for (const auto& a : assets)
        if (!a.shared && a.created_ms) owners.try_emplace(second_key(a), &a.id);
    std::map<std::string, std::string> out;
    for (const auto& a : assets) {
        if (!a.shared || !a.created_ms) continue;
        // A shared photo at 5900 ms matches an owned one at 5200 ms, both being second 5; one at
        // 6000 ms doesn't.
        if (auto it = owners.find(second_key(a)); it != owners.end()) out[a.id] = *it->second;
    }
    return out;
}

// Without `keep_shared` all shared assets go and their albums with them. With it, those that have
// an owner are folded into it, and those without an owner or a creation time stay as they are.
std::vector<Asset> fold_shared(std::vector<Asset> assets, bool keep_shared) {
    const auto owners = keep_shared ? shared_owners(assets) : std::map<std::string, std::string>{};
    std::unordered_map<std::string, std::vector<std::string>> extra;
    // Albums are gathered in a pass of their own, because a shared copy may stand after its owner
    // in the list and the next loop moves assets out.
    for (const auto& a : assets) {
        if (!a.shared) continue;
        if (auto it = owners.find(a.id); it != owners.end()) {
            auto& list = extra[it->second];
            list.insert(list.end(), a.albums.begin(), a.albums.end());
        }
    }
    std::vector<Asset> out;
    out.reserve(assets.size());
    for (auto& a : assets) {
        if (a.shared && (!keep_shared || owners.contains(a.id))) continue;
        if (auto it = extra.find(a.id); it != extra.end())
            for (const auto& k : it->second)
                if (std::find(a.albums.begin(), a.albums.end(), k) == a.albums.end()) a.albums.push_back(k);
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace ridez_desktop::backup::library
