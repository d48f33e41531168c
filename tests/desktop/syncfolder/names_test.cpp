// The name rules of sync pairs: names never synced, comparison keys,
// relative paths, free variants and the names of conflict copies.
#include "syncfolder/names.hpp"

#include <gtest/gtest.h>

#include <set>

#include "desktop/support/language.hpp"

namespace names_test_unit {

namespace {

using namespace ridez_desktop::syncfolder;
using ridez_desktop::i18n::Lang;
using ridez_desktop::testing::ScopedLanguage;

names::Taken taken_of(std::set<std::string> taken) {
    return [taken = std::move(taken)](const std::string& name) { return taken.contains(name); };
}

TEST(Names, IgnoredNames) {
    struct Case {
        std::string name;
        bool ignored;
    };
    const Case cases[] = {
        {"a.tmp", true},
        {"Report.PART", true},
        {"movie.crdownload", true},
        {"x.opdownload", true},
        {"x.Swp", true},
        {".x.qel-part", true},
        {".tmp", false},  // the only dot is the first character
        {"notes.tmp.txt", false},
        {"tmp", false},
        {"~$budget.xlsx", true},
        {"._photo.jpg", true},
        {".#notes", true},
        {".~lock.sheet.ods#", true},
        {"draft~", true},
        {"~", true},
        {".qel-release-1", true},
        {".qel-case-0011223344556677", true},
        {".DS_Store", true},
        {"Thumbs.db", true},
        {"desktop.ini", true},
        {"$RECYCLE.BIN", true},
        {"System Volume Information", true},
        {"Desktop.ini", false},  // exact names compare bytes
        {".DS_Store2", false},
        {"~budget", false},
        {"report.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(names::ignored(c.name), c.ignored) << c.name;
}

TEST(Names, NfcAndFold) {
    const std::string nfd = "Cafe\xCC\x81";  // e + combining acute
    const std::string nfc = "Caf\xC3\xA9";
    EXPECT_EQ(names::nfc(nfd), nfc);
    EXPECT_EQ(names::nfc("plain"), "plain");
    EXPECT_EQ(names::nfc("\xFF"), "\xFF");  // not UTF-8: left as it is
    EXPECT_EQ(names::fold(nfd, false), nfc);
    EXPECT_EQ(names::fold(nfd, true), "caf\xC3\xA9");
    EXPECT_EQ(names::fold("ABC", true), "abc");
    // Full lower-casing: capital I with dot above becomes i and a combining dot.
    EXPECT_EQ(names::fold("\xC4\xB0", true), "i\xCC\x87");
}

TEST(Names, RelativePaths) {
    EXPECT_EQ(names::join("", "a"), "a");
    EXPECT_EQ(names::join("a/b", "c"), "a/b/c");
    EXPECT_EQ(names::leaf("a/b/c"), "c");
    EXPECT_EQ(names::leaf("c"), "c");
    EXPECT_EQ(names::parent("a/b/c"), "a/b");
    EXPECT_EQ(names::parent("c"), "");

    struct Case {
        const char* path;
        const char* folder;
        bool under;
    };
    const Case cases[] = {
        {"a", "a", true},   {"a/b", "a", true},  {"a/b/c", "a", true},
        {"ab", "a", false}, {"a", "a/b", false}, {"b/a", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names::under(c.path, c.folder), c.under) << c.path << " under " << c.folder;
}

TEST(Names, FreeName) {
    struct Case {
        const char* name;
        std::set<std::string> taken;
        std::optional<std::string> free;
    };
    const Case cases[] = {
        {"a.txt", {}, "a.txt"},
        {"a.txt", {"a.txt", "a (2).txt"}, "a (3).txt"},
        {".profile", {".profile"}, ".profile (2)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
        {"folder", {"folder"}, "folder (2)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names::free_name(c.name, taken_of(c.taken)), c.free) << c.name;

    // Every candidate taken: no name at all, never a taken one.
    const auto all = [](const std::string&) { return true; };
    EXPECT_EQ(names::free_name("a.txt", all), std::nullopt);
    // The last number tried is 99,999.
    const auto but_last = [](const std::string& n) { return n != "a (99999).txt"; };
    EXPECT_EQ(names::free_name("a.txt", but_last), "a (99999).txt");
}

TEST(Names, ConflictName) {
    ScopedLanguage english(Lang::English);
    constexpr std::int64_t jan31 = 1'738'281'600'000;  // 2025-01-31T00:00:00Z
    const auto none = taken_of({});
    EXPECT_EQ(names::conflict_name("report.txt", "Mac", jan31, none),
              "report (conflicted copy, Mac, 31.01.2025).txt");
    EXPECT_EQ(names::conflict_name("report.txt", "Mac", jan31 + 86'399'999, none),
              "report (conflicted copy, Mac, 31.01.2025).txt");
    EXPECT_EQ(names::conflict_name("report.txt", "Mac", jan31,
                                   taken_of({"report (conflicted copy, Mac, 31.01.2025).txt"})),
              "report (conflicted copy, Mac, 31.01.2025) (2).txt");

    // A long name keeps its extension and gives up the end of its stem.
    const std::string longest = std::string(250, 'x') + ".txt";
    const auto shortened = names::conflict_name(longest, "Mac", jan31, none);
    ASSERT_TRUE(shortened);
    EXPECT_EQ(shortened->size(), 255u);
    EXPECT_TRUE(shortened->ends_with("x (conflicted copy, Mac, 31.01.2025).txt"));

    // A name the conflict form refuses: the label and the date alone.
    EXPECT_EQ(names::conflict_name("..", "Mac", jan31, none), "conflicted copy 31.01.2025");
    EXPECT_EQ(names::conflict_name("..", "Mac", jan31, taken_of({"conflicted copy 31.01.2025"})),
              "conflicted copy 31.01 (2).2025");  // numbered before the last dot

    // No free name left: none.
    EXPECT_EQ(
        names::conflict_name("report.txt", "Mac", jan31, [](const std::string&) { return true; }),
        std::nullopt);

    ScopedLanguage turkish(Lang::Turkish);
    EXPECT_EQ(names::conflict_name("report.txt", "Mac", jan31, none),
              "report (\xC3\xA7"
              "ak\xC4\xB1\xC5\x9F"
              "an kopya, Mac, 31.01.2025).txt");
}

TEST(Names, ConflictDatesAreUtcCalendarDays) {
    ScopedLanguage english(Lang::English);
    struct Case {
        std::int64_t ms;
        const char* date;
    };
    const Case cases[] = {
        {0, "01.01.1970"},
        {951'782'400'000, "29.02.2000"},  // leap day of a year divisible by 400
        {1'709'164'800'000, "29.02.2024"},
        {-1, "31.12.1969"},
        {4'102'444'800'000, "01.01.2100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names::conflict_name("a", "b", c.ms, taken_of({})),
                  std::string("a (conflicted copy, b, ") + c.date + ")")
            << c.ms;
}

}  // namespace

}  // namespace names_test_unit
