// The sentences of received notices in both languages, one row per case, and
// the phrase helpers beneath them. Dates are made with the standard calendar,
// apart from the texts' own day count.
#include "notify/text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace text_test_unit {

namespace {

namespace text = ridez_desktop::notify::text;
namespace core_notify = kovra_ridez_core::notify;
using core_notify::Notice;
using core_notify::NoticeKind;
using core_notify::NoticeSender;
using core_notify::NoticeSource;
using core_notify::NoticeSpace;
using namespace std::chrono;

// Counts from the start of 1970 in UTC, with no time zone involved: 5 March 2026 is day 20517,
// which gives 1,772,668,800,000. The result is unsigned, so a date before 1970 would wrap to a
// huge number.
std::uint64_t ms_of(year_month_day day, hours h = hours(0), minutes m = minutes(0)) {
    const auto t = sys_days(day) + h + m;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(t.time_since_epoch()).count());
}

// A signed notice of `code` from a verified NAME.
Notice signed_notice(std::uint32_t code) {
    // The kind follows from the code, and some codes have none; rows with such codes expect the
    // general sentence. Rows for other sources start from this notice too, then change the source
    // and drop the sender.
    Notice n;
    n.source = NoticeSource::Signed;
    n.code = code;
    n.kind = core_notify::body::from_code(code);
    n.sender = NoticeSender{std::string("NAME"), {}, true};
    n.batch[0] = 1;
    n.seq = 1;
    return n;
}

// In the rows below, kind 1 is worded as an album, 2 as a folder and 3 as a file. A mark other
// than 0 goes with the family's own spaces.
NoticeSpace space(std::optional<std::string> name, std::uint8_t kind, std::uint8_t mark = 0) {
    NoticeSpace s;
    s.name = std::move(name);
    s.kind = kind;
    s.mark = mark;
    return s;
}

// An empty notice is a case of its own, which the first row uses. The row's name is what a failure
// is traced by.
struct Row {
    const char* name;
    std::optional<Notice> notice;
    const char* english;
    const char* turkish;
};

// The notice comes in by value, so a row's changes never reach the shared starting notice that
// other rows copy.
template <class F>
Notice with(Notice n, F f) {
    f(n);
    return n;
}

// Builds the table afresh on each call. The lambdas capture the local spaces by reference, which
// is fine because they run while the table is being built and are not kept.
std::vector<Row> rows() {
    const auto trip_album = space("Trip", 1);
    const auto work_folder = space("Work", 2);
    const Notice added = signed_notice(1);
    // Midnight UTC at the start of the day, the earliest moment that must still be shown as 5
    // March.
    const auto march5 = ms_of(2026y / March / 5);
    return {
        {"no notice", std::nullopt, "kovra Ridez has something new.",
         "kovra Ridez'da yeni bir şey var."},
        {"photos and videos into an album",
         with(added,
              [&](Notice& n) {
                  // In an album, photos and videos are counted apart. Turkish puts the place
                  // before the counts, so the sentence can't be built from the same pieces in the
                  // same order.
                  n.space = trip_album;
                  n.photos = 3;
                  n.videos = 2;
              }),
         "NAME added 3 photos and 2 videos to the 'Trip' album.",
         "NAME 'Trip' albümüne 3 fotoğraf ve 2 video ekledi."},
        {"one photo and one video keep their numbers",
         with(added,
              [&](Notice& n) {
                  // Next to another count, a single photo keeps its number: "1 photo and 1 video",
                  // not "a photo".
                  n.space = trip_album;
                  n.photos = 1;
                  n.videos = 1;
              }),
         "NAME added 1 photo and 1 video to the 'Trip' album.",
         "NAME 'Trip' albümüne 1 fotoğraf ve 1 video ekledi."},
        {"one photo alone",
         with(added,
              [&](Notice& n) {
                  // With nothing beside it the same count turns into the article, "a photo" in
                  // English and "bir fotoğraf" in Turkish.
                  n.space = trip_album;
                  n.photos = 1;
              }),
         "NAME added a photo to the 'Trip' album.", "NAME 'Trip' albümüne bir fotoğraf ekledi."},
        {"videos alone",
         with(added,
              [&](Notice& n) {
                  n.space = trip_album;
                  n.videos = 4;
              }),
         "NAME added 4 videos to the 'Trip' album.", "NAME 'Trip' albümüne 4 video ekledi."},
        {"photos into a folder are files",
         with(added,
              [&](Notice& n) {
                  // The kind of the space chooses the word: three photos put into a folder are
                  // told as three files.
                  n.space = work_folder;
                  n.photos = 3;
              }),
         "NAME added 3 files to the 'Work' folder.", "NAME 'Work' klasörüne 3 dosya ekledi."},
        {"a single file by name",
         with(added,
              [&](Notice& n) {
                  // A name is used when exactly one item was added. Turkish then needs the word
                  // for file after the name to carry the case ending.
                  n.space = work_folder;
                  n.files = 1;
                  n.item_name = "notes.txt";
              }),
         "NAME added 'notes.txt' to the 'Work' folder.",
         "NAME 'Work' klasörüne 'notes.txt' dosyasını ekledi."},
        {"a single file without its name",
         with(added,
              [&](Notice& n) {
                  // One file and no name falls back to the article and the plain word.
                  n.space = work_folder;
                  n.files = 1;
              }),
         "NAME added a file to the 'Work' folder.", "NAME 'Work' klasörüne bir dosya ekledi."},
        {"a single folder by name into an album place",
         with(added,
              [&](Notice& n) {
                  // A folder inside an album is itself called an album, so the word for the new
                  // item follows the space it went into.
                  n.space = trip_album;
                  n.folders = 1;
                  n.item_name = "Day 1";
              }),
         "NAME added the album 'Day 1' to the 'Trip' album.",
         "NAME 'Trip' albümüne 'Day 1' albümünü ekledi."},
        {"a single folder by name into a folder",
         with(added,
              [&](Notice& n) {
                  // The same count and a name in a folder space gives "the folder" instead.
                  n.space = work_folder;
                  n.folders = 1;
                  n.item_name = "Q3";
              }),
         "NAME added the folder 'Q3' to the 'Work' folder.",
         "NAME 'Work' klasörüne 'Q3' klasörünü ekledi."},
        {"folders only",
         with(added,
              [&](Notice& n) {
                  n.space = work_folder;
                  n.folders = 2;
              }),
         "NAME added 2 folders to the 'Work' folder.", "NAME 'Work' klasörüne 2 klasör ekledi."},
        {"one album without a name",
         with(added,
              [&](Notice& n) {
                  // The article has to fit the word: "an album", where the photo and file rows
                  // have "a".
                  n.space = trip_album;
                  n.folders = 1;
              }),
         "NAME added an album to the 'Trip' album.", "NAME 'Trip' albümüne bir albüm ekledi."},
        {"a folder and two files are items",
         with(added,
              [&](Notice& n) {
                  // Folders mixed with files lose their separate words and are added up: 1 folder
                  // and 2 files are 3 items.
                  n.space = work_folder;
                  n.folders = 1;
                  n.files = 2;
              }),
         "NAME added 3 items to the 'Work' folder.", "NAME 'Work' klasörüne 3 öğe ekledi."},
        {"nothing counted is 0 items", with(added, [&](Notice& n) { n.space = work_folder; }),
         "NAME added 0 items to the 'Work' folder.", "NAME 'Work' klasörüne 0 öğe ekledi."},
        {"an unverified sender",
         with(added,
              [&](Notice& n) {
                  // The mark for an unverified sender goes right after the name in both languages,
                  // and the rest of the sentence is unchanged.
                  n.sender->verified = false;
                  n.space = work_folder;
                  n.files = 2;
              }),
         "NAME (unverified) added 2 files to the 'Work' folder.",
         "NAME (doğrulanmamış) 'Work' klasörüne 2 dosya ekledi."},
        {"a sender without a name",
         with(added,
              [&](Notice& n) {
                  // The sender is still there and verified but has no name, so "Someone" takes its
                  // place.
                  n.sender->name.reset();
                  n.space = work_folder;
                  n.files = 2;
              }),
         "Someone added 2 files to the 'Work' folder.", "Biri 'Work' klasörüne 2 dosya ekledi."},
        {"the family's own album space",
         with(added,
              [&](Notice& n) {
                  // With mark 1 the stored name isn't quoted as it stands. The Turkish sentence
                  // says "Aile", though the name in the notice is "Family".
                  n.space = space("Family", 1, 1);
                  n.photos = 3;
              }),
         "NAME added 3 photos to Family album.", "NAME Aile albümüne 3 fotoğraf ekledi."},
        {"a sub-folder of the family's folder space",
         with(added,
              [&](Notice& n) {
                  // A sub-folder's name wins over the family's own space, so the mark doesn't show
                  // in the sentence.
                  n.space = space("Family", 2, 2);
                  n.sub_name = "Taxes";
                  n.files = 2;
              }),
         "NAME added 2 files to the 'Taxes' folder.", "NAME 'Taxes' klasörüne 2 dosya ekledi."},
        {"the sub-folder's name before the space's",
         with(added,
              [&](Notice& n) {
                  // The closest place is named: "Drafts" appears and "Work" does not, though both
                  // are given.
                  n.space = work_folder;
                  n.sub_name = "Drafts";
                  n.files = 2;
              }),
         "NAME added 2 files to the 'Drafts' folder.", "NAME 'Drafts' klasörüne 2 dosya ekledi."},
        {"no space and no name", with(added, [&](Notice& n) { n.files = 2; }),
         "NAME added 2 files to a folder.", "NAME bir klasöre 2 dosya ekledi."},
        {"an album without a name",
         with(added,
              [&](Notice& n) {
                  // The kind alone is enough to tell an album from a folder, where a missing space
                  // is worded as a folder.
                  n.space = space(std::nullopt, 1);
                  n.photos = 2;
              }),
         "NAME added 2 photos to an album.", "NAME bir albüme 2 fotoğraf ekledi."},
        {"updated: two files",
         with(signed_notice(2),
              [&](Notice& n) {
                  // For an update the folder count is left out: 2 files and 5 folders still give
                  // "2 files", not 7 items.
                  n.space = work_folder;
                  n.files = 2;
                  n.folders = 5;
              }),
         "NAME updated 2 files in the 'Work' folder.",
         "NAME 'Work' klasöründe 2 dosyayı güncelledi."},
        {"updated: in an album without a name",
         with(signed_notice(2),
              [&](Notice& n) {
                  // Updated photos are called files even in an album, unlike added ones.
                  n.space = space(std::nullopt, 1);
                  n.photos = 2;
              }),
         "NAME updated 2 files in an album.", "NAME bir albümde 2 dosyayı güncelledi."},
        {"updated: one item by name",
         with(signed_notice(2),
              [&](Notice& n) {
                  // With one named item the sentence leaves out the place, so "Work" isn't
                  // mentioned.
                  n.space = work_folder;
                  n.files = 1;
                  n.item_name = "notes.txt";
              }),
         "NAME updated 'notes.txt'.", "NAME 'notes.txt' dosyasını güncelledi."},
        {"updated: a shared file by the space's name",
         with(signed_notice(2), [&](Notice& n) { n.space = space("plan.pdf", 3); }),
         "NAME updated 'plan.pdf'.", "NAME 'plan.pdf' dosyasını güncelledi."},
        {"updated: one file without a name",
         with(signed_notice(2),
              [&](Notice& n) {
                  // The place is left out for a single file without a name as well; it appears
                  // again from two files on.
                  n.space = work_folder;
                  n.files = 1;
              }),
         "NAME updated a file.", "NAME bir dosyayı güncelledi."},
        {"added to a space: none named", signed_notice(3), "NAME added you to an album.",
         "NAME seni bir albüme ekledi."},
        {"added to a space: a folder without a name",
         with(signed_notice(3), [&](Notice& n) { n.space = space(std::nullopt, 2); }),
         "NAME added you to a folder.", "NAME seni bir klasöre ekledi."},
        {"added to a space: by name",
         with(signed_notice(3), [&](Notice& n) { n.space = trip_album; }),
         "NAME added you to the 'Trip' album.", "NAME seni 'Trip' albümüne ekledi."},
        {"shared: nothing named", signed_notice(4), "NAME shared something with you.",
         "NAME seninle bir şey paylaştı."},
        {"shared: an album", with(signed_notice(4), [&](Notice& n) { n.space = trip_album; }),
         "NAME shared the album 'Trip' with you.", "NAME seninle 'Trip' albümünü paylaştı."},
        {"shared: a file",
         with(signed_notice(4), [&](Notice& n) { n.space = space("plan.pdf", 3); }),
         "NAME shared 'plan.pdf' with you.", "NAME seninle 'plan.pdf' dosyasını paylaştı."},
        {"shared: a space of no told kind",
         with(signed_notice(4), [&](Notice& n) { n.space = space("Work", 0); }),
         "NAME shared the folder 'Work' with you.", "NAME seninle 'Work' klasörünü paylaştı."},
        {"family invitation", signed_notice(5), "NAME invited you to their family.",
         "NAME seni ailesine davet etti."},
        {"joined", signed_notice(6), "NAME joined the family.", "NAME aileye katıldı."},
        {"left", signed_notice(7), "NAME left the family.", "NAME aileden ayrıldı."},
        {"removed without a deadline", signed_notice(8), "You were removed from the family.",
         "Aileden çıkarıldın."},
        {"removed with a deadline on 5 March",
         with(signed_notice(8), [&](Notice& n) { n.until_ms = march5; }),
         "You were removed from the family. You can make copies until 5 March.",
         "Aileden çıkarıldın. 5 Mart'a kadar kopya alabilirsin."},
        {"removed until September",
         with(signed_notice(8), [&](Notice& n) { n.until_ms = ms_of(2026y / September / 12); }),
         "You were removed from the family. You can make copies until 12 September.",
         "Aileden çıkarıldın. 12 Eylül'e kadar kopya alabilirsin."},
        {"dissolved without a deadline", signed_notice(9), "The family was dissolved.",
         "Aile dağıtıldı."},
        {"dissolved with a deadline",
         with(signed_notice(9), [&](Notice& n) { n.until_ms = march5; }),
         "The family was dissolved. You can make copies until 5 March.",
         "Aile dağıtıldı. 5 Mart'a kadar kopya alabilirsin."},
        {"space Trip closing until 5 March",
         with(signed_notice(10),
              [&](Notice& n) {
                  // The name stands alone here, without the word for album. In Turkish the
                  // deadline moves to the front of the second sentence.
                  n.space = trip_album;
                  n.until_ms = march5;
              }),
         "'Trip' is closing. You can take back what you added until 5 March.",
         "'Trip' kapanıyor. 5 Mart'a kadar eklediklerini geri alabilirsin."},
        {"bare kind 6 whatever its detail",
         with(signed_notice(6),
              [&](Notice& n) {
                  // The space and photo count are set on purpose to show they have no effect: for
                  // a bare notice the kind alone picks the sentence.
                  n.source = NoticeSource::Bare;
                  n.sender.reset();
                  n.space = trip_album;
                  n.photos = 7;
              }),
         "Something changed in your family.", "Ailende bir değişiklik var."},
        {"bare kind 1",
         with(signed_notice(1),
              [&](Notice& n) {
                  // The counterpart of code 1 without its details. It names no person, place or
                  // count, so "album or folder" has to cover both.
                  n.source = NoticeSource::Bare;
                  n.sender.reset();
              }),
         "There is something new in a family album or folder.",
         "Bir aile albümünde ya da klasöründe yeni öğeler var."},
        {"bare kind 3",
         with(signed_notice(3),
              [&](Notice& n) {
                  // Code 3 is worded without a sender, so the English turns passive and the
                  // Turkish uses an unnamed plural.
                  n.source = NoticeSource::Bare;
                  n.sender.reset();
              }),
         "You were added to a new family album or folder.",
         "Seni yeni bir aile albümüne ya da klasörüne eklediler."},
        {"bare kind 4",
         with(signed_notice(4),
              [&](Notice& n) {
                  n.source = NoticeSource::Bare;
                  n.sender.reset();
              }),
         "Something new was shared with you.", "Seninle yeni bir şey paylaşıldı."},
        {"bare kind 5",
         with(signed_notice(5),
              [&](Notice& n) {
                  n.source = NoticeSource::Bare;
                  n.sender.reset();
              }),
         "You have a new family invitation.", "Yeni bir aile davetin var."},
        {"bare code without a kind",
         with(signed_notice(15),
              [&](Notice& n) {
                  // Code 15 maps to no kind, so there is nothing to choose a sentence by and the
                  // general one is used.
                  n.source = NoticeSource::Bare;
                  n.sender.reset();
              }),
         "kovra Ridez has something new.", "kovra Ridez'da yeni bir şey var."},
        {"signed code without a kind", signed_notice(11), "kovra Ridez has something new.",
         "kovra Ridez'da yeni bir şey var."},
        {"signed code 20", signed_notice(20), "kovra Ridez has something new.",
         "kovra Ridez'da yeni bir şey var."},
        {"unsigned storage at 95%",
         with(signed_notice(20),
              [&](Notice& n) {
                  // The source matters as much as the code: a signed notice with this same code,
                  // two rows up, gets just the general sentence. Turkish puts the percent sign
                  // before the number.
                  n.source = NoticeSource::Unsigned;
                  n.sender.reset();
                  n.percent = 95;
              }),
         "Your family's storage is 95% full.", "Ailenin alanı %95 dolu."},
        {"unsigned storage without a percentage",
         with(signed_notice(20),
              [&](Notice& n) {
                  // A missing percentage changes the wording instead of showing a made-up number
                  // such as 0%.
                  n.source = NoticeSource::Unsigned;
                  n.sender.reset();
              }),
         "Your family's storage is almost full.", "Ailenin alanı dolmak üzere."},
        {"unsigned copies ending",
         with(signed_notice(21),
              [&](Notice& n) {
                  // No date is needed for this sentence; "tomorrow" is part of the fixed text and
                  // doesn't come from a deadline in the notice.
                  n.source = NoticeSource::Unsigned;
                  n.sender.reset();
              }),
         "Your time to make copies ends tomorrow.", "Kopya alma süren yarın bitiyor."},
        {"unsigned dissolved alert",
         with(signed_notice(22),
              [&](Notice& n) {
                  // Gives the same words as the signed notice of code 9 with a deadline, though it
                  // arrives under another code and without a sender.
                  n.source = NoticeSource::Unsigned;
                  n.sender.reset();
                  n.until_ms = march5;
              }),
         "The family was dissolved. You can make copies until 5 March.",
         "Aile dağıtıldı. 5 Mart'a kadar kopya alabilirsin."},
        {"unsigned: a folder space without a name was closed",
         with(signed_notice(23),
              [&](Notice& n) {
                  // Without a name the kind is worded, and the sentence says that the folder
                  // belongs to a family.
                  n.source = NoticeSource::Unsigned;
                  n.sender.reset();
                  n.space = space(std::nullopt, 2);
              }),
         "A family folder was closed.", "Bir aile klasörü kapandı."},
        {"unsigned: an album space by name was closed",
         with(signed_notice(23),
              [&](Notice& n) {
                  // A name replaces the whole phrase, so neither the kind nor the family is
                  // mentioned.
                  n.source = NoticeSource::Unsigned;
                  n.sender.reset();
                  n.space = trip_album;
              }),
         "'Trip' was closed.", "'Trip' kapandı."},
        {"unsigned code 24",
         with(signed_notice(24),
              [&](Notice& n) {
                  // The codes with unsigned sentences in this table run from 20 to 23, so 24 falls
                  // through to the general one.
                  n.source = NoticeSource::Unsigned;
                  n.sender.reset();
              }),
         "kovra Ridez has something new.", "kovra Ridez'da yeni bir şey var."},
        {"unsigned code of a signed kind",
         with(signed_notice(4),
              [&](Notice& n) {
                  // Code 4 has a sentence of its own when signed or bare, but not from this
                  // source. Without this rule an unsigned notice could speak as if somebody had
                  // shared something.
                  n.source = NoticeSource::Unsigned;
                  n.sender.reset();
              }),
         "kovra Ridez has something new.", "kovra Ridez'da yeni bir şey var."},
    };
}

}  // namespace

TEST(NotificationText, EveryCaseInBothLanguages) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        // The flag chooses the language, true for English and false for Turkish. Both use the same
        // notice, so the two texts of a row must agree in meaning.
        EXPECT_EQ(text::body(row.notice, true), row.english);
        EXPECT_EQ(text::body(row.notice, false), row.turkish);
    }
}

// The date is the day in UTC: late on 31 January is still 31 January, and
// the first of a month is not the last of the one before.
TEST(NotificationText, DeadlinesAreUtcDaysAndMonths) {
    // Together with March in the rows above, these cover the twelve months. The Turkish ending
    // follows the last vowel of the month's name: September and October take 'e (Eylül'e, Ekim'e),
    // the other ten 'a. The dates also include a leap day, the last minutes of a month and of a
    // year, and 0, which is 1 January 1970.
    struct Case {
        std::uint64_t ms;
        const char* english;
        const char* turkish;
    };
    const Case cases[] = {
        {ms_of(2027y / January / 31, hours(23), minutes(30)), "until 31 January",
         "31 Ocak'a kadar"},
        {ms_of(2027y / February / 1), "until 1 February", "1 Şubat'a kadar"},
        {ms_of(2028y / February / 29, hours(12)), "until 29 February", "29 Şubat'a kadar"},
        {ms_of(2026y / May / 9), "until 9 May", "9 Mayıs'a kadar"},
        {ms_of(2026y / June / 30), "until 30 June", "30 Haziran'a kadar"},
        {ms_of(2026y / July / 4), "until 4 July", "4 Temmuz'a kadar"},
        {ms_of(2026y / August / 15), "until 15 August", "15 Ağustos'a kadar"},
        {ms_of(2026y / September / 12), "until 12 September", "12 Eylül'e kadar"},
        {ms_of(2026y / October / 29), "until 29 October", "29 Ekim'e kadar"},
        {ms_of(2026y / November / 10), "until 10 November", "10 Kasım'a kadar"},
        {ms_of(2026y / December / 31, hours(23), minutes(59)), "until 31 December",
         "31 Aralık'a kadar"},
        {ms_of(2026y / April / 23), "until 23 April", "23 Nisan'a kadar"},
        {0, "until 1 January", "1 Ocak'a kadar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        // The helper gives just the phrase, without a full stop or capital, so that it can stand
        // inside the sentences of body().
        EXPECT_EQ(text::until(c.ms, true), c.english);
        EXPECT_EQ(text::until(c.ms, false), c.turkish);
    }
}

// A zone far ahead of UTC, where 23:30 UTC is already the next day, does
// not move the day shown.
TEST(NotificationText, DeadlinesIgnoreTheLocalZone) {
    const char* saved = std::getenv("TZ");
    // The text is copied before the variable is changed, since the pointer from getenv may no
    // longer be valid after setenv. An empty optional records that the variable was not set, which
    // is different from being set to nothing.
    const std::optional<std::string> before =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", "Pacific/Kiritimati", 1);
    ::tzset();
    // The zone is 14 hours ahead, so this moment is 13:30 on 1 February there. A conversion
    // through local time would give the wrong day and month.
    const auto late = ms_of(2027y / January / 31, hours(23), minutes(30));
    // These checks let the test run on after a failure. A fatal one would return here and leave
    // the changed zone in place for the tests that follow.
    EXPECT_EQ(text::until(late, true), "until 31 January");
    EXPECT_EQ(text::until(late, false), "31 Ocak'a kadar");
    // The zone belongs to the whole process, so it is put back as found: the old text if there was
    // one, otherwise no variable at all. The tzset call afterwards makes the C library take up the
    // change.
    if (before)
        ::setenv("TZ", before->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(NotificationText, CountPhrases) {
    // The article is passed in by the caller and used for a count of exactly 1; 0 takes the plural
    // with its number.
    EXPECT_EQ(text::plural_en(1, "album", "albums", "an"), "an album");
    EXPECT_EQ(text::plural_en(0, "photo", "photos", "a"), "0 photos");
    // Twice the largest 32-bit number, so the count must be taken in a wider type to print
    // correctly.
    EXPECT_EQ(text::plural_en(8'589'934'590, "file", "files", "a"), "8589934590 files");
}

// Counts of a batch add up past 32 bits without wrapping.
TEST(NotificationText, LargeCountsDoNotWrap) {
    Notice n = signed_notice(1);
    n.space = space("Work", 2);
    // The largest 32-bit count plus one folder is 4,294,967,296. Added in 32 bits it would wrap to
    // 0 and read "0 items", so the counts have to be widened before the sum.
    n.files = 4'294'967'295u;
    n.folders = 1;
    EXPECT_EQ(text::body(n, true), "NAME added 4294967296 items to the 'Work' folder.");
}

}  // namespace text_test_unit
