/*
 * Fixes the rules for file names through tables of input and expected text, and ends with the
 * check of an upload against a node's current version. The name rules lean on each other: a number
 * goes in front of the extension that the split finds, and a clash is whatever the case and accent
 * folding calls equal. Limits are counted in UTF-8 bytes except for the length of an extension, so
 * most expected lengths can be worked out by adding up bytes. A name that cannot be used gives an
 * empty optional from fit_name and Format from the numbering and conflict functions.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "changes/conflict.hpp"
#include "changes/names.hpp"
#include "feed/nodes.hpp"
#include "meta.hpp"

namespace changes_names_test_unit {

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::changes;

namespace {

// Repeats a whole string, which std::string(n, c) cannot do for a letter of several bytes. The
// result is n times the byte length: three euro signs give 9 bytes.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// The last dot decides, unless it is the first or last character, a space follows it, or too much
// follows it. Without the dot, sixteenchars16 has 14 characters and is an extension, while
// verylongextension17 has 19 and is not.
TEST(SplitExtension, Table) {
    struct Case {
        const char* name;
        const char* stem;
        const char* ext;
    } cases[] = {
        {"a.tar.gz", "a.tar", ".gz"},
        {"report.txt", "report", ".txt"},
        {".bashrc", ".bashrc", ""},
        {"notes.", "notes.", ""},
        {"my file.with space", "my file.with space", ""},
        {"data.verylongextension17", "data.verylongextension17", ""},
        {"data.sixteenchars16", "data", ".sixteenchars16"},
        // Sixteen characters of two bytes each still count as sixteen.
        {"x.\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
         "\u00e9\u00e9",
         "x",
         ".\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
         "\u00e9\u00e9\u00e9"},
        // Only an ASCII space blocks an extension, not other white space.
        {"a.b\u00a0c", "a", ".b\u00a0c"},
        {"noext", "noext", ""},
        {"Trip.2024", "Trip", ".2024"},
    };
    for (const auto& c : cases) {
        // Joined again, stem and extension give the name back in each row; the dot belongs to the
        // extension.
        auto s = names::split_extension(c.name);
        EXPECT_EQ(s.stem, c.stem) << c.name;
        EXPECT_EQ(s.extension, c.ext) << c.name;
    }
}

TEST(SameName, Table) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Stra\u00dfe", "STRASSE", true},
        {"\u0130stanbul", "istanbul", true},
        {"\u0131", "i", true},
        {"I\u0307", "i", true},
        {"caf\u00e9", "CAFE\u0301", true},                   // composed and decomposed accents
        {"\u03a3\u03b9\u03c3", "\u03c3\u03b9\u03c2", true},  // final sigma
        {"\ufb03", "FFI", true},                             // ligature expands on upper casing
        {"photo.jpg", "Photo.JPG", true},
        {"a", "b", false},
        {"caf\u00e9", "cafe", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names::same_name(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(names::same_name(c.b, c.a), c.same) << c.b << " / " << c.a;
        // The look for a clash against one folded name says the same.
        EXPECT_EQ(names::folds_to(c.a, names::fold(c.b)), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(names::folds_to(c.b, names::fold(c.a)), c.same) << c.b << " / " << c.a;
    }
    // The shorter name is a prefix of the fold and must not match. Below, the second argument is
    // not folded, so a name does not even match itself: callers have to pass the result of fold.
    EXPECT_FALSE(names::folds_to("Photo.JPG", "photo.jp"));
    EXPECT_FALSE(names::folds_to("Photo.JPG", "Photo.JPG"));
    // The fold is composed again.
    EXPECT_EQ(names::fold("E\u0301"), "\u00e9");
}

// The limit is in bytes and a cluster goes in whole or not at all. With "ab" and the 3-byte
// accent, limit 4 would end inside the accent, so the result falls back to "ab". When the first
// cluster is too long the result is empty, as for the 15-byte emoji at limit 14.
TEST(WholeGraphemes, NeverSplitsACluster) {
    const std::string accent = "e\u0301";                               // 3 bytes
    const std::string flag = "\U0001F1E9\U0001F1EA";                    // 8 bytes
    const std::string family = "\U0001F469\U0001F3FD\u200D\U0001F4BB";  // 15 bytes
    struct Case {
        std::string text;
        std::size_t limit;
        std::string want;
    } cases[] = {
        {"ab" + accent, 3, "ab"},
        {"ab" + accent, 4, "ab"},
        {"ab" + accent, 5, "ab" + accent},
        {"a" + flag + "b", 8, "a"},
        {"a" + flag + "b", 9, "a" + flag},
        {flag + flag, 12, flag},
        {family + "x", 14, ""},
        {family + "x", 15, family},
        {"abc", 0, ""},
        {"", 5, ""},
        {"abc", 100, "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names::whole_graphemes(c.text, c.limit), c.want) << c.text << " @" << c.limit;
}

// Slashes and control characters become underscores before the ends are trimmed. "  \tnotes  "
// therefore gives "_notes": the tab has already turned into an underscore and stops the trimming.
// The test for empty, "." and ".." comes after it, so " .. " has no usable name. Text that is not
// valid UTF-8 has none either.
TEST(FitName, Table) {
    struct Case {
        std::string text;
        bool whole;
        std::optional<std::string> want;
    } cases[] = {
        {"  \tnotes  ", false, "_notes"},
        {"a/b", false, "a_b"},
        {"a\\b", false, "a_b"},
        {"   ", false, std::nullopt},
        {" .. ", false, std::nullopt},
        {".", false, std::nullopt},
        {"", false, std::nullopt},
        {"\u0085x\u0085", false, "_x_"},
        {"\u00a0\u3000name\u2003", false, "name"},
        {"a\x7f"
         "b",
         false, "a_b"},
        // Short names are kept as given: no normalisation.
        {"cafe\u0301", false, "cafe\u0301"},
        {"bad\xff", false, std::nullopt},
        // Printable ASCII: kept unless its ends are white space.
        {"IMG_0001.JPG", false, "IMG_0001.JPG"},
        {"a b", false, "a b"},
        {" x", false, "x"},
        {"x ", false, "x"},
        {"..", false, std::nullopt},
        {"~!@#$%^&*()_+{}|:\"<>?`-=[];',.", false, "~!@#$%^&*()_+{}|:\"<>?`-=[];',."},
        {std::string(246, 'x'), true, std::string(246, 'x')},
        {std::string(247, 'x'), true, std::string(246, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(names::fit_name(c.text, c.whole), c.want) << c.text;
}

// The limit of 246 bytes includes the extension: 242 of the 296 letters stay in front of ".pdf".
// With whole set, the text has no extension to protect and is cut at its end.
TEST(FitName, LongTextKeepsExtensionUnlessWhole) {
    std::string text = repeat("x", 296) + ".pdf";  // 300 bytes
    auto fitted = names::fit_name(text, false);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->size(), 246u);
    EXPECT_TRUE(fitted->ends_with(".pdf"));

    auto whole = names::fit_name(text, true);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, text.substr(0, 246));
}

TEST(FitName, LongTextIsComposedBeforeCutting) {
    // 150 decomposed e-acute are 450 bytes, composed 300; both exceed the limit.
    std::string text = repeat("e\u0301", 150);
    auto fitted = names::fit_name(text, true);
    ASSERT_TRUE(fitted);
    // 246 bytes hold 123 composed letters of 2 bytes. Cutting before composing would leave 82
    // letters of 3 bytes.
    EXPECT_EQ(*fitted, repeat("\u00e9", 123));

    // Composed within the limit: the composed text is the name.
    std::string shrinks = repeat("e\u0301", 100);  // 300 bytes, 200 composed
    // Nothing is cut here, yet the text changes. Composing happens as soon as the given bytes
    // exceed the limit, while the short decomposed name in the table above stays as it is.
    EXPECT_EQ(names::fit_name(shrinks, true), repeat("\u00e9", 100));
}

TEST(FitName, CutsAtGraphemesThenTrims) {
    // Clusters of an emoji with a skin tone (8 bytes) never split; the space
    // before the cut is trimmed.
    std::string emoji = "\U0001F44D\U0001F3FD";
    // 237 + 1 + 8 + 8 + 4 = 258 bytes. The extension leaves 242 for the stem; after the space 238
    // are used, and an 8-byte emoji no longer fits into the remaining 4.
    std::string text = repeat("a", 237) + " " + emoji + emoji + ".txt";
    auto fitted = names::fit_name(text, false);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(*fitted, repeat("a", 237) + ".txt");

    // One cluster longer than the room is cut inside, at a character boundary.
    std::string mark_run = "a" + repeat("\u0301", 200);  // one cluster of 401 bytes
    // Keeping whole clusters would leave nothing of this text, so fit_name has to fall back to a
    // cut between characters or it would lose the name.
    auto inside = names::fit_name(mark_run, true);
    ASSERT_TRUE(inside);
    // The base letter composes with the first mark: 2 + 122 * 2 bytes.
    EXPECT_EQ(*inside, "\u00e1" + repeat("\u0301", 122));
}

// A free name is returned unchanged. On a clash, a number already at the end of the stem is
// counted up if it has at most six digits, no leading zero and some text before it; otherwise a
// new " (2)" is added. So "x (999999)" becomes "x (1000000)", but "x (1234567)" becomes "x
// (1234567) (2)". With whole set the number goes to the very end, behind what looks like an
// extension.
TEST(NumberedName, Table) {
    struct Case {
        std::string name;
        std::vector<std::string> siblings;
        bool whole;
        std::string want;
    } cases[] = {
        {"photo.jpg", {"Photo.JPG"}, false, "photo (2).jpg"},
        {"photo.jpg", {"photo.jpg", "photo (2).jpg"}, false, "photo (3).jpg"},
        {"photo.jpg", {"notes.txt"}, false, "photo.jpg"},
        {"photo.jpg", {}, false, "photo.jpg"},
        {"photo (7).jpg", {"photo (7).jpg"}, false, "photo (8).jpg"},
        {"photo (07).jpg", {"photo (07).jpg"}, false, "photo (07) (2).jpg"},
        {"x (1234567)", {"x (1234567)"}, false, "x (1234567) (2)"},
        {"x (999999)", {"x (999999)"}, false, "x (1000000)"},
        {"(5)", {"(5)"}, false, "(5) (2)"},
        {" (5)", {" (5)"}, false, " (5) (2)"},
        {"x (5a)", {"x (5a)"}, false, "x (5a) (2)"},
        {"Trip.2024", {"trip.2024"}, true, "Trip.2024 (2)"},
        {"Trip.2024", {"trip.2024"}, false, "Trip (2).2024"},
        // A name ending in a number that is free is kept as it is.
        {"photo (3).jpg", {"photo.jpg"}, false, "photo (3).jpg"},
        {"Stra\u00dfe", {"STRASSE", "strasse (2)"}, true, "Stra\u00dfe (3)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names::numbered_name(c.name, c.siblings, c.whole), c.want) << c.name;
        // The siblings may also be passed as views. These point into c.siblings, which lives
        // through the loop, and the answer must be the same.
        std::vector<std::string_view> borrowed(c.siblings.begin(), c.siblings.end());
        EXPECT_EQ(names::numbered_name(c.name, borrowed, c.whole), c.want) << c.name;
        // What numbering gives is known again as a numbered form of the name.
        // Past six digits a number is not read as one again.
        if (c.want != c.name && c.want.find("(1000000)") == std::string::npos) {
            EXPECT_TRUE(names::numbered_form(c.want, c.name, c.whole)) << c.name;
        }
    }
}

// The reverse question: could numbering this name have given the candidate? "x (3).txt" counts for
// "x (2).txt" because both go back to the same stem. "x (02).txt" does not, as numbering writes no
// leading zero, and whole decides on which side of the extension the number must stand.
TEST(NumberedName, NumberedFormsAreTheNameWithANumberAddedNothingElse) {
    struct Case {
        std::string candidate;
        std::string name;
        bool whole;
        bool want;
    } cases[] = {
        {"x (2).txt", "x.txt", false, true},
        {"X (12).TXT", "x.txt", false, true},
        {"cafe\u0301 (2).txt", "caf\u00e9.txt", false, true},
        {"x (3).txt", "x (2).txt", false, true},
        {"x.txt", "x.txt", false, false},
        {"x (2).md", "x.txt", false, false},
        {"y (2).txt", "x.txt", false, false},
        {"x (02).txt", "x.txt", false, false},
        {"x (2)", "x.txt", false, false},
        {"Trip.2024 (2)", "Trip.2024", true, true},
        {"Trip (2).2024", "Trip.2024", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names::numbered_form(c.candidate, c.name, c.whole), c.want) << c.candidate << " " << c.name;
}

TEST(NumberedName, LongBaseGivesWayToTheNumber) {
    // 240 + 3 + 9 + 3 = 255 bytes, the longest name accepted, so the 4 bytes of " (2)" have to
    // come out of the stem.
    std::string name = repeat("a", 240) + "   " + repeat("\u20ac", 3) + ".md";
    ASSERT_EQ(name.size(), 255u);
    auto numbered = names::numbered_name(name, std::vector<std::string>{name}, false);
    ASSERT_TRUE(numbered);
    // Room is 248 bytes: the cut falls inside the second euro sign and backs
    // up to the last whole character.
    EXPECT_EQ(*numbered, repeat("a", 240) + "   \u20ac (2).md");

    // When the cut leaves trailing spaces they are trimmed.
    std::string spaced = repeat("b", 247) + "    xx";
    // The room is 255 - 4 = 251 bytes and ends right behind the fourth space. Trimming takes all
    // four away, so the result is 251 bytes and not 255.
    ASSERT_EQ(spaced.size(), 253u);
    auto trimmed = names::numbered_name(spaced, std::vector<std::string>{spaced}, true);
    EXPECT_EQ(trimmed, repeat("b", 247) + " (2)");
}

TEST(NumberedName, Failures) {
    // No siblings, so each error is due to the name itself. Unlike fit_name, numbering does not
    // repair a name: "a/b" is an error here, not "a_b". The name with a zero byte needs its length
    // spelled out, or it would end at that byte.
    std::vector<std::string> none;
    for (const std::string& bad : std::vector<std::string>{
             "", ".", "..", "a/b", "a\\b", std::string("a\0b", 3), repeat("a", 256), "\xff"})
        EXPECT_EQ(names::numbered_name(bad, none, false).error(), Error::Format) << bad;

    // The number cap applies to the first number tried only.
    std::vector<std::string> taken{"x (999999)", "x (1000000)"};
    EXPECT_EQ(names::numbered_name("x (999999)", taken, false), "x (1000001)");
}

// Names are settled in order, and each one chosen counts as taken for those after it. "A" keeps
// its case but clashes with "a" and "a (2)", so it gets 3.
TEST(NumberedNames, LaterNamesAvoidEarlierOnes) {
    std::vector<std::string> none;
    std::vector<names::WantedName> wanted{{"a", false}, {"a", false}, {"A", false}};
    EXPECT_EQ(names::numbered_names(none, wanted),
              (std::vector<std::string>{"a", "a (2)", "A (3)"}));

    std::vector<names::WantedName> files{{"a.txt", false}, {"a.txt", false}, {"a.txt", false}};
    EXPECT_EQ(names::numbered_names(none, files),
              (std::vector<std::string>{"a.txt", "a (2).txt", "a (3).txt"}));

    std::vector<std::string> siblings{"a.txt", "Dir.v1"};
    // The last two differ in the whole flag alone. Their numbers land in different places, "dir.v1
    // (2)" and "dir (2).v1", so they do not clash and both get 2.
    std::vector<names::WantedName> mixed{{"A.TXT", false}, {"dir.v1", true}, {"dir.v1", false}};
    EXPECT_EQ(names::numbered_names(siblings, mixed),
              (std::vector<std::string>{"A (2).TXT", "dir.v1 (2)", "dir (2).v1"}));

    // One bad name fails the entire batch; the good one before it is not returned.
    std::vector<names::WantedName> broken{{"ok", false}, {"..", false}};
    EXPECT_EQ(names::numbered_names(none, broken).error(), Error::Format);
}

// Each part is cleaned first, and an empty second or third part drops out together with its comma.
// A part holds at most 48 bytes: 47 letters and a 2-byte é make 49, so the é goes as a whole.
// Slashes turn into spaces here, not underscores as in fit_name.
TEST(ConflictName, Table) {
    struct Case {
        std::string name, first, second, third;
        std::string want;
    } cases[] = {
        {"report.txt", "conflict", "", "2024-05-01", "report (conflict, 2024-05-01).txt"},
        {"report.txt", "conflict", "Laptop", "2024-05-01",
         "report (conflict, Laptop, 2024-05-01).txt"},
        {"report.txt", "conflict", "   ", "2024-05-01", "report (conflict, 2024-05-01).txt"},
        {".bashrc", "conflict", "", "", ".bashrc (conflict)"},
        {"a", " x/y\\z\t", "", "", "a (x y z)"},
        {"a", repeat("x", 47) + "\u00e9", "", "", "a (" + repeat("x", 47) + ")"},
        {"a", repeat("y", 60), "", "", "a (" + repeat("y", 48) + ")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conflict::conflict_name(c.name, c.first, c.second, c.third), c.want) << c.want;
}

TEST(ConflictName, LongNameKeepsSuffix) {
    std::string name = repeat("n", 250) + ".txt";
    // The suffix takes 31 bytes and the extension 4, so 220 of the 250 letters remain.
    auto r = conflict::conflict_name(name, "conflict", "device", "2024-05-01");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 255u);
    EXPECT_TRUE(r->ends_with(" (conflict, device, 2024-05-01).txt"));
}

TEST(ConflictName, Failures) {
    // The first part is required, so one that cleans down to nothing is an error, whereas the
    // other two may be blank.
    for (std::string first : std::vector<std::string>{"", "   ", "\x01\x02", "\t\n"})
        EXPECT_EQ(conflict::conflict_name("a.txt", first, "x", "y").error(), Error::Format);
    for (std::string name : std::vector<std::string>{"", "..", "a/b"})
        EXPECT_EQ(conflict::conflict_name(name, "conflict", "", "").error(), Error::Format);
    EXPECT_EQ(conflict::conflict_name("a", "\xff", "", "").error(), Error::Format);
}

TEST(Clean, Table) {
    // The literal is split because the b would otherwise be read as a further hex digit of the
    // escape.
    EXPECT_EQ(conflict::clean("  a\x01"
                              "b  "),
              "a b");
    EXPECT_EQ(conflict::clean("\x7f\u0085"), "");
    EXPECT_EQ(conflict::clean(repeat("\u20ac", 20)), repeat("\u20ac", 16));  // 3 bytes each
    // A two-byte control character counts as the one-byte space it becomes.
    EXPECT_EQ(conflict::clean(repeat("\u0085", 10) + repeat("z", 40)), repeat("z", 38));
}

TEST(VersionConflict, ProceedOnlyFromTheCurrentVersion) {
    Id parent{}, current{}, other{}, album{}, cover{};
    // Each id gets its own byte, so a field filled from the wrong one shows up in the comparisons.
    parent.fill(1), current.fill(2), other.fill(3), album.fill(4), cover.fill(5);

    feed::LocalNode node;
    node.id.fill(9);
    node.parent = parent;
    node.current_version = current;
    node.change = 41;
    node.metadata.name = "report.txt";
    node.metadata.media_type = "text/plain";
    node.metadata.size = 10;
    node.metadata.albums = {album};
    node.metadata.cover = cover;
    node.metadata.flags = 1;
    node.metadata.source_keys = {"folder:x"};
    node.metadata.source_name = "x";

    meta::Metadata upload;
    upload.name = "Renamed meanwhile.txt";
    upload.media_type = "text/markdown";
    upload.size = 99;
    upload.modified_ms = 7;

    auto check = conflict::version_conflict(current, upload, node);
    ASSERT_TRUE(check);
    const auto* proceed = std::get_if<conflict::Proceed>(&*check);
    ASSERT_TRUE(proceed);
    EXPECT_EQ(proceed->if_change, 41u);
    meta::Metadata want = upload.with_node_fields(node.metadata);
    // The name comes from the node as it is now, not from the upload, so sending new content does
    // not rename the file.
    want.name = "report.txt";
    EXPECT_EQ(proceed->metadata, want);
    // The expected value was built with with_node_fields itself, so these two checks pin one field
    // from each side by hand: the size from the upload, the albums from the node.
    EXPECT_EQ(proceed->metadata.size, 99u);
    EXPECT_EQ(proceed->metadata.albums, std::vector<Id>{album});

    EXPECT_EQ(conflict::version_conflict(other, upload, node),
              conflict::VersionCheck{conflict::Conflict{parent}});
    // A node without a current version counts as a conflict, even though there is no other version
    // to point to.
    auto without = node;
    without.current_version.reset();
    EXPECT_EQ(conflict::version_conflict(current, upload, without),
              conflict::VersionCheck{conflict::Conflict{parent}});

    // The version matches, so the error comes from the node being a folder. The node without a
    // parent fails as well: a Conflict has to name the parent, and there is none.
    auto folder = node;
    folder.folder = true;
    EXPECT_EQ(conflict::version_conflict(current, upload, folder).error(), Error::Format);
    auto root = node;
    root.parent.reset();
    EXPECT_EQ(conflict::version_conflict(current, upload, root).error(), Error::Format);
}

}  // namespace changes_names_test_unit
