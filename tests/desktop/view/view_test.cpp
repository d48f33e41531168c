// The page's listing records as exact JSON text, and the order of listings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "changes/album_tally.hpp"
#include "view/view.hpp"

namespace ridez_desktop::view::view_test_unit {
namespace {

// Makes a missing body comparable as text, so a failed write shows as a readable mismatch and not
// as a bad dereference.
std::string text(const std::optional<Bytes>& body) {
    return body ? std::string(body->begin(), body->end()) : "<none>";
}

// Rows share one id unless a test gives another, so ties on name and folder stay ties until a test
// breaks them by id.
Entry row(std::string name, bool folder = false, std::string id = "AAAAAAAAAAAAAAAAAAAAAA") {
    Entry e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.folder = folder;
    return e;
}

// Takes the rows by value and sorts that copy. Each result reads as name, a slash for a folder,
// then # and the id, so a folder x becomes x/#AAAA... and rows with equal names can be told apart.
std::vector<std::string> order(std::vector<Entry> rows) {
    sort(rows);
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name + (r.folder ? "/" : "") + "#" + r.id);
    return out;
}

TEST(ViewRecords, AFolderViewIsWrittenWithEveryKeyInOrder) {
    kovra_ridez_core::feed::LocalNode file;
    // Chosen to bring out the URL alphabet of base64: three bytes of 0xFB split into the six-bit
    // values 62, 63, 47 and 59, written as -_v7. Sixteen bytes give five such groups and a final
    // -w with no padding, 22 characters in all.
    file.id.fill(0xFB);
    file.metadata.name = "Ödev \"1\".pdf";
    file.metadata.media_type = "application/pdf";
    // The largest 64-bit value must be written digit for digit; going through a signed or floating
    // number would change it.
    file.metadata.size = 18'446'744'073'709'551'615u;
    file.metadata.modified_ms = -5;
    Entry plain = Entry::of(file);
    Entry folder = row("Alt", true, "-_-_-_-_-_-_-_-_-_-_-w");
    folder.media_type = "inode/directory";
    folder.device = "Work Mac";
    folder.device_kind = "mac";
    // A count of zero is written as 0, unlike the file's missing count, which becomes null.
    folder.items = 0;
    folder.pending = true;
    const FolderView v{
        "AQEBAQEBAQEBAQEBAQEBAQ", {{"AQEBAQEBAQEBAQEBAQEBAQ", std::nullopt}}, {folder, plain}};
    EXPECT_EQ(
        text(v.body()),
        R"({"id":"AQEBAQEBAQEBAQEBAQEBAQ","path":[{"id":"AQEBAQEBAQEBAQEBAQEBAQ","name":null}],)"
        R"("entries":[{"id":"-_-_-_-_-_-_-_-_-_-_-w","name":"Alt","folder":true,"size":0,)"
        R"("modifiedMs":0,"mediaType":"inode/directory","device":"Work Mac","deviceKind":"mac",)"
        R"("thisDevice":false,"removedDevice":false,"items":0,"person":null,)"
        R"("personChecked":false,"pending":true,"localOnly":false},)"
        R"({"id":"-_v7-_v7-_v7-_v7-_v7-w","name":"Ödev \"1\".pdf","folder":false,)"
        R"("size":18446744073709551615,"modifiedMs":-5,"mediaType":"application/pdf",)"
        R"("device":null,"deviceKind":null,"thisDevice":false,"removedDevice":false,)"
        R"("items":null,"person":null,"personChecked":false,"pending":false,"localOnly":false}]})");
}

TEST(ViewRecords, AnEmptyTrashIsAnEmptyArrayAndAFolderViewFitsIntoALargerObject) {
    EXPECT_EQ(text(body(std::vector<Entry>{})), "[]");
    // The ordered object keeps insertion order, so put_into has to add its keys after share, and
    // role then follows them.
    nlohmann::ordered_json shared = {{"share", "s"}};
    FolderView{"AQ", {}, {}}.put_into(shared);
    shared["role"] = "reader";
    EXPECT_EQ(shared.dump(), R"({"share":"s","id":"AQ","path":[],"entries":[],"role":"reader"})");
}

TEST(ViewRecords, ASummaryWithoutQuotaHasNullAmounts) {
    // Initialised by position, in the order the JSON keys are written, apart from nothing being
    // skipped: a member moved in the struct would shift these values.
    Summary s{"alice", "alice@kovra.com", 12,          std::nullopt, std::nullopt, "Work Mac", true,
              3,       std::nullopt,      std::nullopt};
    EXPECT_EQ(text(s.body()),
              R"({"username":"alice","address":"alice@kovra.com","files":12,"used":null,)"
              R"("limit":null,"deviceName":"Work Mac","recoveryStored":true,"pending":3,)"
              R"("familyUsed":null,"familyLimit":null})");
    s.used = 5;
    s.limit = 10;
    s.family_used = 1;
    s.family_limit = 2;
    EXPECT_EQ(s.to_json().dump(),
              R"({"username":"alice","address":"alice@kovra.com","files":12,"used":5,)"
              R"("limit":10,"deviceName":"Work Mac","recoveryStored":true,"pending":3,)"
              R"("familyUsed":1,"familyLimit":2})");
}

TEST(ViewRecords, ANameThatIsNotUtf8LeavesNoBody) {
    // The byte 0xff never occurs in UTF-8. body() gives up on such a name, while write_json,
    // tested below, puts a replacement character in its place.
    EXPECT_FALSE(FolderView({"AQ", {}, {row("bad\xff")}}).body());
}

TEST(ViewRecords, TheWrittenTextIsTheLibrarysDumpOfTheRecord) {
    FolderView v;
    v.id = "root";
    v.path = {{"root", std::nullopt}, {"BBBB", "Trip \"2024\""}};
    const std::vector<std::string> names = {
        "plain.txt", "quote\" and \\ back", "tab\tnew\nline\x01\x7f", "Café ünïcode 🚲",
        std::string("bad \xff\xfe utf8"), "", std::string(200, 'x')};
    for (std::size_t i = 0; i < names.size(); ++i) {
        Entry e = row(names[i], i % 2 == 1);
        // Sizes run from 1 to 2^54 (i = 6), so the numbers differ widely in length. The conditions
        // around this line switch fields on by different remainders of i, giving rows with
        // different mixes of null and set values.
        e.size = std::uint64_t{1} << (i * 9);
        e.modified_ms = -static_cast<std::int64_t>(i) * 1000;
        e.media_type = i % 3 ? "image/jpeg" : "";
        if (i % 2) e.device = "Büro \"PC\"";
        if (i % 3 == 1) e.device_kind = "laptop";
        e.items = i % 2 ? std::optional<std::uint64_t>(i) : std::nullopt;
        if (i == 4) e.person = "Ayşe";
        e.this_device = e.removed_device = e.person_checked = i == 2;
        e.pending = e.local_only = i == 3;
        v.entries.push_back(e);
    }
    // The default view adds the case of an empty id, path and entry list.
    for (const FolderView& view : {v, FolderView{}}) {
        // write_json must append to the string it is given; the prefix would be lost if it cleared
        // or overwrote it.
        std::string written = "prefix";
        view.write_json(written);
        // Compact output, non-ASCII text left unescaped, and invalid UTF-8 replaced instead of
        // throwing, which the name at index 4 needs.
        EXPECT_EQ(written, "prefix" + view.to_json().dump(-1, ' ', false,
                                                          nlohmann::ordered_json::error_handler_t::replace));
    }
}

TEST(SortKey, LowerCasesEachCodePointWithTheRootMapping) {
    using Key = std::vector<std::uint32_t>;
    // A key element is the code point times four, which leaves room for letters placed between
    // neighbours. i is 105 * 4 = 420, so dotless i can take 419, after h at 416; c is 396, so c
    // with cedilla takes 397.
    const auto k = [](char32_t c) { return static_cast<std::uint32_t>(c) * 4; };
    struct Case {
        const char* name;
        std::string text;
        Key key;
    };
    const Case cases[] = {
        {"ASCII capitals fold", "Az", {k('a'), k('z')}},
        {"capital dotted I becomes i and a combining dot", "\u0130z", {420, k(0x307), k('z')}},
        {"capital I is i, never dotless", "I", {420}},
        {"the Turkish letters follow their base letters",
         "\u00c7\u011e\u0131\u00d6\u015e\u00dc",
         {397, 413, 419, 445, 461, 469}},
        {"a capital sigma alone is a plain small sigma", "\u03a3\u03a3", {k(0x3c3), k(0x3c3)}},
        {"a final sigma stays as written", "\u03c2", {k(0x3c2)}},
        {"sharp s stays one letter", "\u00df", {k(0xdf)}},
        {"a letter outside the basic plane", "\U00010400", {k(0x10428)}},
        {"bytes that are not UTF-8 count as U+FFFD", "a\xffz", {k('a'), k(0xfffd), k('z')}},
        {"an empty name has an empty key", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(sort_key(c.text), c.key) << c.name;
}

TEST(Sort, ListingOrder) {
    struct Case {
        const char* name;
        std::vector<Entry> rows;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"letters after lower-casing, non-ASCII after ASCII",
         {row("\u00c4rger"), row("apfel"), row("Zebra")},
         {"apfel#AAAAAAAAAAAAAAAAAAAAAA", "Zebra#AAAAAAAAAAAAAAAAAAAAAA",
          "\u00c4rger#AAAAAAAAAAAAAAAAAAAAAA"}},
        {"dotless i between h and i",
         {row("incir"), row("\u0131slak"), row("hurma")},
         {"hurma#AAAAAAAAAAAAAAAAAAAAAA", "\u0131slak#AAAAAAAAAAAAAAAAAAAAAA",
          "incir#AAAAAAAAAAAAAAAAAAAAAA"}},
        {"c cedilla between c and d",
         {row("da\u011f"), row("\u00e7ay"), row("cuma")},
         {"cuma#AAAAAAAAAAAAAAAAAAAAAA", "\u00e7ay#AAAAAAAAAAAAAAAAAAAAAA",
          "da\u011f#AAAAAAAAAAAAAAAAAAAAAA"}},
        {"capital dotted I after iz",
         {row("\u0130z"), row("iz")},
         {"iz#AAAAAAAAAAAAAAAAAAAAAA", "\u0130z#AAAAAAAAAAAAAAAAAAAAAA"}},
        {"a prefix first",
         {row("ab"), row("a")},
         {"a#AAAAAAAAAAAAAAAAAAAAAA", "ab#AAAAAAAAAAAAAAAAAAAAAA"}},
        {"folders before files of the same name",
         {row("x"), row("x", true)},
         {"x/#AAAAAAAAAAAAAAAAAAAAAA", "x#AAAAAAAAAAAAAAAAAAAAAA"}},
        {"equal keys by id text",
         {row("Notes", false, "b"), row("notes", false, "B"), row("NOTES", false, "Ba")},
         {"notes#B", "NOTES#Ba", "Notes#b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(order(c.rows), c.want) << c.name;
}

TEST(Sort, EqualRowsKeepTheirOrder) {
    std::vector<Entry> rows = {row("a"), row("a"), row("a")};
    // The sizes only mark the rows, as the sort does not look at them. Rows equal in key, kind and
    // id must keep the order they came in.
    rows[0].size = 1;
    rows[1].size = 2;
    rows[2].size = 3;
    sort(rows);
    EXPECT_EQ(rows[0].size, 1u);
    EXPECT_EQ(rows[1].size, 2u);
    EXPECT_EQ(rows[2].size, 3u);
}

TEST(AlbumChange, CountsOutcomesAndWritesThemInOrder) {
    using changes::Submitted;
    changes::albums::AlbumChange tally;
    tally.add(Submitted::done());
    tally.add(Submitted::queued());
    // A dropped change is recorded by its reason in a list and not as a number. The refused count
    // is written even though nothing here was refused.
    tally.add(Submitted::dropped("changed"));
    tally.add(Submitted::done());
    EXPECT_EQ(tally.to_json().dump(), R"({"done":2,"queued":1,"refused":0,"dropped":["changed"]})");
}

}  // namespace
}  // namespace ridez_desktop::view
