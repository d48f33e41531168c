// "updates.json" read strictly and written whole, the failure texts and the
// page's view of the update service.
#include "shell/updates_fixture.hpp"

#include <nlohmann/json.hpp>

namespace updates_test::updates_state_test_unit {
namespace {

using updates::Code;
using updates::Failure;
using updates::Settings;
namespace i18n = ridez_desktop::i18n;

// Checks the update service's plain values on their own, with no service, clock or host: settings
// parsed from text and saved to disk, failures turned into codes and messages, and the view and
// notes given to the page. Parsing answers with nothing for malformed text, and reading a file
// turns that into the defaults. Messages and notes depend on the interface language, which is
// shared by the whole process, so tests set it first and put English back after trying Turkish.
TEST(UpdateSettings, ReadsOnlyOneObjectOfTheFixedKeys) {
    const Settings defaults;
    Settings off;
    off.auto_update = false;
    Settings offline_error;
    offline_error.last_error = Failure{Code::Offline, std::nullopt};
    Settings failed;
    failed.auto_update = false;
    failed.last_check_ms = 1700000000000;
    failed.last_error = Failure{Code::Failed, "disk full"};
    struct Case {
        const char* name;
        const char* text;
        // Empty when parse() refuses the text as a whole; no part of a malformed file is kept.
        std::optional<Settings> read;
    };
    // Missing and null keys take their defaults and unknown keys are passed over, but one wrong
    // value under a known key voids everything. A known key given twice is refused even when both
    // values agree.
    const Case cases[] = {
        {"empty object", "{}", defaults},
        {"auto only", R"({"auto":false})", off},
        {"nulls", R"({"auto":true,"lastCheckMs":null,"lastError":null})", defaults},
        {"error without detail", R"({"lastError":{"code":"offline"}})", offline_error},
        {"all keys",
         R"({"auto":false,"lastCheckMs":1700000000000,"lastError":{"code":"failed","detail":"disk full"}})",
         failed},
        {"other keys ignored", R"( {"auto":false,"theme":"dark"} )", off},
        {"key given twice", R"({"auto":false,"auto":false})", std::nullopt},
        {"auto not a boolean", R"({"auto":"no"})", std::nullopt},
        {"time negative", R"({"lastCheckMs":-1})", std::nullopt},
        {"time a fraction", R"({"lastCheckMs":1.5})", std::nullopt},
        {"time a text", R"({"lastCheckMs":"1"})", std::nullopt},
        {"unknown code", R"({"lastError":{"code":"later"}})", std::nullopt},
        {"error without code", R"({"lastError":{"detail":"x"}})", std::nullopt},
        {"detail not a text", R"({"lastError":{"code":"failed","detail":1}})", std::nullopt},
        {"error not an object", R"({"lastError":"offline"})", std::nullopt},
        {"trailing text", R"({"auto":false} x)", std::nullopt},
        {"two objects", R"({"auto":false}{})", std::nullopt},
        {"an array", "[]", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Settings::parse(c.text), c.read) << c.name;
}

TEST(UpdateSettings, MissingOrMalformedFileGivesTheDefaultsAndStaysAsItIs) {
    TempDir dir;
    const auto path = dir.path / "updates.json";
    EXPECT_EQ(Settings::read(path), Settings{});
    spill(path, R"({"auto":"no"})");
    // The text "no" is not taken as off: the file is refused and auto stays on, as in the
    // defaults.
    EXPECT_EQ(Settings::read(path), Settings{});
    // Reading never repairs or replaces the file.
    EXPECT_EQ(slurp(path), R"({"auto":"no"})");
}

TEST(UpdateSettings, SaveWritesCompactJsonThroughTheTemporaryFile) {
    TempDir dir;
    // The folder "nested" does not exist yet; save() has to make it.
    const auto path = dir.path / "nested" / "updates.json";
    // The unknown key is accepted here but not remembered, so it is missing from the saved text.
    auto s = *Settings::parse(R"({"lastError":{"code":"offline"},"extra":1})");
    ASSERT_TRUE(s.save(path));
    // An absent time is written as null, while an absent detail is left out altogether.
    EXPECT_EQ(slurp(path), R"({"auto":true,"lastCheckMs":null,"lastError":{"code":"offline"}})");
    EXPECT_FALSE(fs::exists(dir.path / "nested" / "updates.json.tmp"));

    s.auto_update = false;
    s.last_check_ms = 42;
    s.last_error = Failure{Code::Failed, "it broke"};
    ASSERT_TRUE(s.save(path));
    EXPECT_EQ(
        slurp(path),
        R"({"auto":false,"lastCheckMs":42,"lastError":{"code":"failed","detail":"it broke"}})");
    // What save() writes, the strict parser must accept and read back as an equal value.
    EXPECT_EQ(Settings::read(path), s);
}

TEST(UpdateSettings, SaveReportsAFolderThatCannotBeMade) {
    TempDir dir;
    // A plain file stands where a folder is needed, which fails for root too, unlike a folder
    // without write permission.
    spill(dir.path / "file", "");
    EXPECT_FALSE(Settings{}.save(dir.path / "file" / "updates.json"));
}

TEST(UpdateFailure, MessagesInTheUiLanguage) {
    i18n::set(i18n::Lang::English);
    EXPECT_EQ((Failure{Code::Signature, std::nullopt}.message()),
              "The update’s signature could not be verified; it was not installed.");
    // A failure without detail shows a question mark in its place rather than an empty end.
    EXPECT_EQ((Failure{Code::Failed, std::nullopt}.message()),
              "The update could not be installed: ?");
    EXPECT_EQ((Failure{Code::Failed, "disk full"}.message()),
              "The update could not be installed: disk full");
    i18n::set(i18n::Lang::Turkish);
    EXPECT_EQ((Failure{Code::Offline, std::nullopt}.message()),
              "Güncelleme sunucusuna ulaşılamadı.");
    // Later tests in this process compare English texts. The expectations above do not stop the
    // test when they fail, so this line is still reached.
    i18n::set(i18n::Lang::English);
}

TEST(UpdateFailure, ErrorKindsMapToCodes) {
    using ridez_desktop::selfupdate::ErrorKind;
    // These kinds have a fixed message of their own, so the text that came with them is dropped.
    // Only Other, below, keeps its text as the detail.
    const std::pair<ErrorKind, Code> rows[] = {
        {ErrorKind::Network, Code::Offline},       {ErrorKind::Manifest, Code::Manifest},
        {ErrorKind::NoPackage, Code::NoPackage},   {ErrorKind::Signature, Code::Signature},
        {ErrorKind::Permission, Code::Permission}, {ErrorKind::Insecure, Code::Insecure},
    };
    for (auto [kind, code] : rows) {
        const auto f = Failure::of({kind, "text"});
        EXPECT_EQ(f.code, code);
        EXPECT_FALSE(f.detail);
    }
    EXPECT_EQ(Failure::of({ErrorKind::Other, "no space"}), (Failure{Code::Failed, "no space"}));
}

TEST(UpdateView, DefaultViewAndNotes) {
    i18n::set(i18n::Lang::English);
    updates::View v;
    // Compared as text, so the order of the keys and the explicit nulls are part of what is
    // checked.
    EXPECT_EQ(
        v.to_json().dump(),
        R"({"phase":"idle","auto":true,"lastCheckMs":null,"error":null,"version":null,"notes":null,"done":0,"total":null})");

    ridez_desktop::selfupdate::Record r;
    r.notes = "  Türkçe notlar \n";
    r.notes_en = " English notes ";
    // English takes notes_en and Turkish takes notes, both trimmed at the ends.
    EXPECT_EQ(updates::notes_for_page(r), "English notes");
    i18n::set(i18n::Lang::Turkish);
    EXPECT_EQ(updates::notes_for_page(r), "Türkçe notlar");
    i18n::set(i18n::Lang::English);
    r.notes_en.reset();
    // With no English notes, the general ones are shown even in English.
    EXPECT_EQ(updates::notes_for_page(r), "Türkçe notlar");
    r.notes = " \t\n";
    // Notes of nothing but white space count as none, so the page gets null and not an empty text.
    EXPECT_EQ(updates::notes_for_page(r), std::nullopt);
    r.notes.reset();
    EXPECT_EQ(updates::notes_for_page(r), std::nullopt);
}

}  // namespace
}  // namespace updates_test
