/*
 * Turns a received notice into one finished English or Turkish sentence. Control enters at body,
 * which weighs the source, code and kind of the notice and then picks the detailed wording of
 * of_kind, the plain wording of bare, or the fallback. The detailed sentences are put together
 * from small pieces: who names the sender, place decides where items went, place_en and to_tr word
 * that place, and until words a deadline. Nothing is kept between calls, so each text depends on
 * the arguments and the built-in tables alone.
 */
#include "notify/text.hpp"

#include <array>

namespace ridez_desktop::notify::text {

namespace {

using kovra_ridez_core::notify::NoticeKind;
using kovra_ridez_core::notify::NoticeSource;

// The name is put between the quotes as it is; an apostrophe inside it is not escaped.
std::string in_quotes(std::string_view name) {
    return "'" + std::string(name) + "'";
}

std::string fallback(bool english) {
    return english ? "kovra Ridez has something new." : "kovra Ridez'da yeni bir şey var.";
}

// The sender as kinds 1 to 7 name it.
std::string who(const Notice& n, bool english) {
    // The sender and its name are both optional, and lacking either gives the same neutral word,
    // so callers can start a sentence with the result without checking first.
    if (!n.sender || !n.sender->name) return english ? "Someone" : "Biri";
    // A verified name stands alone. Any other name carries the mark, as in "Name (unverified)", so
    // the reader can tell the two apart in every sentence built on this.
    if (n.sender->verified) return *n.sender->name;
    return *n.sender->name + " (" + (english ? "unverified" : "doğrulanmamış") + ")";
}

// True for kind 2 only. A missing space or any other kind counts as an album in the texts that ask
// here, which is narrower than the folder rule in place.
bool folder_space(const Notice& n) {
    return n.space && n.space->kind == 2;
}

// Empty both when there is no space and when the space has no name. A value therefore proves that
// n.space is set, which shared relies on.
std::optional<std::string> space_name(const Notice& n) {
    if (!n.space) return std::nullopt;
    return n.space->name;
}

// Both tables are indexed with month - 1 in until, so they must keep calendar order and hold
// twelve names.
constexpr std::array<std::string_view, 12> months_en = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 12> months_tr = {"Ocak",  "Şubat",   "Mart",   "Nisan",
                                                        "Mayıs", "Haziran", "Temmuz", "Ağustos",
                                                        "Eylül", "Ekim",    "Kasım",  "Aralık"};

// The Turkish suffix follows the last vowel: back vowels take "a", front
// ones "e"; a name without a vowel takes "e".
std::string_view dative_ending(std::string_view word) {
    // The last vowel decides, so the loop runs over the whole word and lets later vowels overwrite
    // earlier ones: "Mart" ends with "a", "Eylül" with "e".
    std::string_view ending = "e";
    std::size_t i = 0;
    while (i < word.size()) {
        const auto c = static_cast<unsigned char>(word[i]);
        // The lead byte gives the length of a UTF-8 character: 110xxxxx is two bytes, 1110xxxx
        // three, anything else from 0x80 up four. Stepping by whole characters is what lets "ı" or
        // "ü", two bytes each, be compared as one letter.
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        const std::string_view ch = word.substr(i, len);
        // Only small letters are listed. The month names work with that because each has a small
        // vowel after its capital: "Ekim" gets its "e" from the "i".
        if (ch == "a" || ch == "ı" || ch == "o" || ch == "u")
            ending = "a";
        else if (ch == "e" || ch == "i" || ch == "ö" || ch == "ü")
            ending = "e";
        i += len;
    }
    return ending;
}

std::string added(const Notice& n, bool english) {
    // The counters are widened to 64 bits before they are added. m counts the files of every sort,
    // all counts the folders too.
    const std::uint64_t p = n.photos, v = n.videos, d = n.files, c = n.folders;
    const std::uint64_t m = p + v + d, all = m + c;
    const Place at = place(n);
    std::string what;
    // Photos and videos are named as such only when nothing else came along and the target is an
    // album. Three photos put into a folder skip this branch and end up as "3 files".
    if (p + v > 0 && d + c == 0 && !at.folder) {
        // With both sorts present the counts stay digits even for one, as in "1 photo and 2
        // videos"; the article form is kept for a single sort.
        if (p > 0 && v > 0) {
            what = english ? std::to_string(p) + (p == 1 ? " photo" : " photos") + " and " +
                                 std::to_string(v) + (v == 1 ? " video" : " videos")
                           : std::to_string(p) + " fotoğraf ve " + std::to_string(v) + " video";
        } else if (p > 0) {
            what = english ? plural_en(p, "photo", "photos", "a")
                           : (p == 1 ? "bir fotoğraf" : std::to_string(p) + " fotoğraf");
        } else {
            what = english ? plural_en(v, "video", "videos", "a")
                           : (v == 1 ? "bir video" : std::to_string(v) + " video");
        }
    } else if (all == 1 && n.item_name) {
        // One item with a known name is quoted instead of counted. A single photo in an album does
        // not get here, since the branch above has already taken it.
        const std::string name = in_quotes(*n.item_name);
        if (c == 1) {
            what = english ? (at.folder ? "the folder " : "the album ") + name
                           : name + (at.folder ? " klasörünü" : " albümünü");
        } else {
            what = english ? name : name + " dosyasını";
        }
    } else if (c > 0 && m == 0) {
        // Nothing but folders: what they are called follows the target, so two of them put into an
        // album space read "2 albums".
        if (english)
            what = at.folder ? plural_en(c, "folder", "folders", "a")
                             : plural_en(c, "album", "albums", "an");
        else
            what = (c == 1 ? std::string("bir") : std::to_string(c)) +
                   (at.folder ? " klasör" : " albüm");
    } else if (c > 0 || m == 0) {
        // Reached by folders mixed with files, or by all counts being zero, which gives "0 items".
        // The total can't be 1 here, so the Turkish text needs no "bir" form.
        what = english ? plural_en(all, "item", "items", "an") : std::to_string(all) + " öğe";
    } else {
        // Files without folders, at least one: documents, media beside documents, or media in a
        // folder.
        what = english ? plural_en(m, "file", "files", "a")
                       : (m == 1 ? "bir dosya" : std::to_string(m) + " dosya");
    }
    if (english) return who(n, true) + " added " + what + " to " + place_en(at) + ".";
    // Turkish puts the place before the object and the verb last, so the pieces are joined in
    // another order than in English.
    return who(n, false) + " " + to_tr(at, Case::Dative) + " " + what + " ekledi.";
}

std::string updated(const Notice& n, bool english) {
    const std::uint64_t items = std::uint64_t{n.photos} + n.videos + n.files;
    // Zero is treated like one: without a usable count the text speaks of a single file, by name
    // where there is one.
    if (items < 2) {
        std::optional<std::string> name = n.item_name;
        // A space of kind 3 is worded as a file in shared, so its own name can stand in for a
        // missing item name. The names of other spaces would name the container instead.
        if (!name && n.space && n.space->kind == 3) name = n.space->name;
        if (name)
            return english ? who(n, true) + " updated " + in_quotes(*name) + "."
                           : who(n, false) + " " + in_quotes(*name) + " dosyasını güncelledi.";
        return english ? who(n, true) + " updated a file."
                       : who(n, false) + " bir dosyayı güncelledi.";
    }
    // From two items on, the place is told instead of a name. The Turkish text needs the locative
    // here, "in" the album, where added uses the dative, "to" it.
    const Place at = place(n);
    if (english)
        return who(n, true) + " updated " + plural_en(items, "file", "files", "a") + " in " +
               place_en(at) + ".";
    return who(n, false) + " " + to_tr(at, Case::Locative) + " " + std::to_string(items) +
           " dosyayı güncelledi.";
}

std::string added_to_space(const Notice& n, bool english) {
    const bool folder = folder_space(n);
    const auto name = space_name(n);
    // Without a name the indefinite form is used, and a notice with no space at all reads "an
    // album", because folder is false then.
    if (!n.space || !name) {
        if (english)
            return who(n, true) + " added you to " + (folder ? "a folder" : "an album") + ".";
        return who(n, false) + " seni " + (folder ? "bir klasöre" : "bir albüme") + " ekledi.";
    }
    if (english)
        return who(n, true) + " added you to the " + in_quotes(*name) +
               (folder ? " folder" : " album") + ".";
    return who(n, false) + " seni " + in_quotes(*name) + (folder ? " klasörüne" : " albümüne") +
           " ekledi.";
}

std::string shared(const Notice& n, bool english) {
    const auto name = space_name(n);
    if (!name)
        return english ? who(n, true) + " shared something with you."
                       : who(n, false) + " seninle bir şey paylaştı.";
    const std::string q = in_quotes(*name);
    // n.space can be read without a check because a name was found above. Kinds other than 1 and 3
    // are worded as a folder.
    switch (n.space->kind) {
        case 1:
            return english ? who(n, true) + " shared the album " + q + " with you."
                           : who(n, false) + " seninle " + q + " albümünü paylaştı.";
        case 3:
            return english ? who(n, true) + " shared " + q + " with you."
                           : who(n, false) + " seninle " + q + " dosyasını paylaştı.";
        default:
            return english ? who(n, true) + " shared the folder " + q + " with you."
                           : who(n, false) + " seninle " + q + " klasörünü paylaştı.";
    }
}

std::string removed(const Notice& n, bool english) {
    // The offer to make copies depends on a deadline; without one the sentence about it is left
    // out instead of being shown without a date.
    if (!n.until_ms) return english ? "You were removed from the family." : "Aileden çıkarıldın.";
    return english ? "You were removed from the family. You can make copies " +
                         until(*n.until_ms, true) + "."
                   : "Aileden çıkarıldın. " + until(*n.until_ms, false) + " kopya alabilirsin.";
}

std::string storage(const Notice& n, bool english) {
    if (!n.percent)
        return english ? "Your family's storage is almost full." : "Ailenin alanı dolmak üzere.";
    // Turkish writes the percent sign before the number: 90 gives "90%" in English and "%90" in
    // Turkish.
    const std::string pc = std::to_string(*n.percent);
    return english ? "Your family's storage is " + pc + "% full."
                   : "Ailenin alanı %" + pc + " dolu.";
}

std::string of_kind(const Notice& n, NoticeKind kind, bool english) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a kind is added. A value outside the list drops out of the switch to the fallback.
    switch (kind) {
        case NoticeKind::Added:
            return added(n, english);
        case NoticeKind::Updated:
            return updated(n, english);
        case NoticeKind::AddedToSpace:
            return added_to_space(n, english);
        case NoticeKind::Shared:
            return shared(n, english);
        case NoticeKind::FamilyInvite:
            return english ? who(n, true) + " invited you to their family."
                           : who(n, false) + " seni ailesine davet etti.";
        case NoticeKind::FamilyJoined:
            return english ? who(n, true) + " joined the family."
                           : who(n, false) + " aileye katıldı.";
        case NoticeKind::FamilyLeft:
            return english ? who(n, true) + " left the family."
                           : who(n, false) + " aileden ayrıldı.";
        case NoticeKind::FamilyRemoved:
            return removed(n, english);
        case NoticeKind::FamilyDissolved:
        case NoticeKind::DissolvedAlert:
            return dissolved(n.until_ms, english);
        case NoticeKind::SpaceClosed:
            return closed(n, english, false);
        case NoticeKind::ClosingAlert:
            return closed(n, english, true);
        case NoticeKind::StorageAlert:
            return storage(n, english);
        case NoticeKind::CopiesEnding:
            return english ? "Your time to make copies ends tomorrow."
                           : "Kopya alma süren yarın bitiyor.";
    }
    return fallback(english);
}

// A notice without trusted detail: one fixed text per group of kinds.
std::string bare(NoticeKind kind, bool english) {
    // Takes the kind but not the notice, so no name, count or date can slip into these texts.
    // Kinds without a group of their own get the fallback.
    switch (kind) {
        case NoticeKind::Added:
        case NoticeKind::Updated:
            return english ? "There is something new in a family album or folder."
                           : "Bir aile albümünde ya da klasöründe yeni öğeler var.";
        case NoticeKind::AddedToSpace:
            return english ? "You were added to a new family album or folder."
                           : "Seni yeni bir aile albümüne ya da klasörüne eklediler.";
        case NoticeKind::Shared:
            return english ? "Something new was shared with you."
                           : "Seninle yeni bir şey paylaşıldı.";
        case NoticeKind::FamilyInvite:
            return english ? "You have a new family invitation." : "Yeni bir aile davetin var.";
        case NoticeKind::FamilyJoined:
        case NoticeKind::FamilyLeft:
        case NoticeKind::FamilyRemoved:
        case NoticeKind::FamilyDissolved:
        case NoticeKind::SpaceClosed:
            return english ? "Something changed in your family." : "Ailende bir değişiklik var.";
        default:
            return fallback(english);
    }
}

}  // namespace

Place place(const Notice& n) {
    Place out;
    if (!n.space) {
        // Without a space the type of the place is unknown, and the default of Place, a folder,
        // stays.
        out.name = n.sub_name;
        return out;
    }
    if (n.space->mark != 0) {
        // A nonzero mark means the family's own space: 2 is its folder, other marks its album. A
        // sub name is more exact and wins, so name and family are not both set.
        out.folder = n.space->mark == 2;
        if (n.sub_name)
            out.name = n.sub_name;
        else
            out.family = true;
        return out;
    }
    // Everything except kind 1 counts as a folder here, kind 3 included.
    out.folder = n.space->kind != 1;
    out.name = n.sub_name ? n.sub_name : n.space->name;
    return out;
}

std::string plural_en(std::uint64_t count, std::string_view singular, std::string_view plural,
                      std::string_view article) {
    if (count == 1) return std::string(article) + " " + std::string(singular);
    return std::to_string(count) + " " + std::string(plural);
}

std::string place_en(const Place& at) {
    const char* word = at.folder ? "folder" : "album";
    // Family is tested before the name because its wording takes neither article nor quotes.
    if (at.family) return std::string("Family ") + word;
    if (at.name) return "the " + in_quotes(*at.name) + " " + word;
    return at.folder ? "a folder" : "an album";
}

std::string to_tr(const Place& at, Case grammatical_case) {
    const bool dative = grammatical_case == Case::Dative;
    // These endings carry the possessive that follows a name or "Aile". The indefinite forms
    // further down lack it ("klasöre", not "klasörüne"), so they are written out separately.
    const char* ending =
        at.folder ? (dative ? "klasörüne" : "klasöründe") : (dative ? "albümüne" : "albümünde");
    if (at.family) return std::string("Aile ") + ending;
    if (at.name) return in_quotes(*at.name) + " " + ending;
    if (dative) return at.folder ? "bir klasöre" : "bir albüme";
    return at.folder ? "bir klasörde" : "bir albümde";
}

std::string until(std::uint64_t ms, bool english) {
    // Civil-from-days over 400-year eras counted from 0000-03-01, in UTC.
    const std::uint64_t z = ms / 86'400'000 + 719'468;
    // The day within its 400-year era of 146,097 days. The era number is dropped because no year
    // is shown. For ms = 0, z is 719,468 and doe is 135,080.
    const std::uint64_t doe = z % 146'097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: 146,096 - 100 + 4 - 1 = 145,999 gives year 399, where 146,000 would give 400.
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Years start in March here, so a leap day comes last and shifts no other month. Five months
    // from March have 153 days, which the formula spreads out. Going on with ms = 0: yoe 369, doy
    // 306, mp 10, day 1.
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    // Turns the March-based number, 0 to 11, into a calendar month: 0 is March, 9 December, 10
    // January. The result stays within 1 to 12, as the table lookups need.
    const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (english) return "until " + std::to_string(day) + " " + std::string(months_en[month - 1]);
    const std::string_view name = months_tr[month - 1];
    return std::to_string(day) + " " + std::string(name) + "'" + std::string(dative_ending(name)) +
           " kadar";
}

std::string closed(const Notice& n, bool english, bool is_closed) {
    const char* state =
        english ? (is_closed ? "was closed" : "is closing") : (is_closed ? "kapandı" : "kapanıyor");
    std::string sentence;
    if (const auto name = space_name(n))
        sentence = in_quotes(*name) + " " + state + ".";
    else if (english)
        sentence =
            std::string("A family ") + (folder_space(n) ? "folder" : "album") + " " + state + ".";
    else
        sentence =
            std::string("Bir aile ") + (folder_space(n) ? "klasörü" : "albümü") + " " + state + ".";
    // The deadline adds a second sentence; without one the first stands alone.
    if (!n.until_ms) return sentence;
    return english
               ? sentence + " You can take back what you added " + until(*n.until_ms, true) + "."
               : sentence + " " + until(*n.until_ms, false) + " eklediklerini geri alabilirsin.";
}

std::string dissolved(std::optional<std::uint64_t> until_ms, bool english) {
    // Takes the deadline alone, since this text names neither sender nor space.
    if (!until_ms) return english ? "The family was dissolved." : "Aile dağıtıldı.";
    return english ? "The family was dissolved. You can make copies " + until(*until_ms, true) + "."
                   : "Aile dağıtıldı. " + until(*until_ms, false) + " kopya alabilirsin.";
}

std::string body(const std::optional<Notice>& notice, bool english) {
    if (!notice) return fallback(english);
    const Notice& n = *notice;
    // Unsigned notices may show just the four alert kinds, and the code must also lie in 20 to 29.
    // Both are tested because code and kind are separate fields: code 1 with a kind of Added gets
    // the fallback.
    if (n.source == NoticeSource::Unsigned) {
        if (n.code >= 20 && n.code <= 29 && n.kind &&
            (*n.kind == NoticeKind::StorageAlert || *n.kind == NoticeKind::CopiesEnding ||
             *n.kind == NoticeKind::DissolvedAlert || *n.kind == NoticeKind::ClosingAlert))
            return of_kind(n, *n.kind, english);
        return fallback(english);
    }
    // The reverse rule: codes from 20 up are refused from every other source. This must come
    // before the kind is read, as it also covers a missing one.
    if (n.code >= 20 || !n.kind) return fallback(english);
    if (n.source == NoticeSource::Bare) return bare(*n.kind, english);
    return of_kind(n, *n.kind, english);
}

}  // namespace ridez_desktop::notify::text
