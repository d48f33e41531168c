/*
 * Checks how the desktop program picks its language, looks up and fills messages, writes dates and
 * keeps its two message tables alike. The chosen language is state shared by the whole process, so
 * tests that switch it hold a guard that puts it back. Environment variables reach the code
 * through a lookup function, which lets a test replace them without touching the real ones. The
 * last test reads the source tree itself and therefore needs it at the path the file was compiled
 * from.
 */
#include "i18n/i18n.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "i18n/messages.hpp"

namespace i18n_test_unit {

namespace i18n = ridez_desktop::i18n;
using i18n::Lang;

namespace {

// Restores the language at the end of the scope, also when a test returns early, so the next test
// in the process starts from the same one.
struct LangGuard {
    Lang saved = i18n::current();
    ~LangGuard() { i18n::set(saved); }
};

TEST(I18nPick, FirstEntryThatIsNotSkippedDecides) {
    struct Case {
        std::vector<std::string> list;
        Lang want;
    };
    // Blank entries, C and POSIX are passed over, and the first entry left decides alone: en-US
    // before tr-TR gives English. Only the first two letters count, in either case, so "trk" is
    // Turkish while "t" is too short. With nothing left the answer is Turkish. The last case has
    // Unicode spaces around the tag, which are trimmed as well.
    const Case cases[] = {
        {{}, Lang::Turkish},
        {{"C", " POSIX ", "  ", ""}, Lang::Turkish},
        {{" C ", "tr-TR"}, Lang::Turkish},
        {{"en-US", "tr-TR"}, Lang::English},
        {{"TR"}, Lang::Turkish},
        {{"Tr_tr"}, Lang::Turkish},
        {{"trk"}, Lang::Turkish},
        {{"de"}, Lang::English},
        {{"t"}, Lang::English},
        {{"\u00a0tr\u2003"}, Lang::Turkish},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(i18n::pick(c.list), c.want) << ::testing::PrintToString(c.list);
    }
}

TEST(I18nSystemLanguages, ReadsLanguageListThenLocaleVariables) {
    // Encoding and @ suffixes are cut off, and the empty piece between the two colons and the
    // empty LC_ALL add nothing. "C.UTF-8" still arrives as "C"; passing it over is left to the
    // pick.
    std::map<std::string, std::string> env = {
        {"LANGUAGE", "de_DE.UTF-8:tr@euro::en"},
        {"LC_ALL", ""},
        {"LC_MESSAGES", "C.UTF-8"},
        {"LANG", "en_GB.ISO-8859-1@x"},
    };
    // Captures the map by reference, so each new value given to env below changes what the same
    // lookup returns.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(i18n::system_languages(lookup),
              (std::vector<std::string>{"de_DE", "tr", "en", "C", "en_GB"}));
    EXPECT_EQ(i18n::at_start(lookup), Lang::English);

    // LC_ALL comes first but shrinks to "C", which decides nothing, so LANG settles it here and in
    // the next case.
    env = {{"LC_ALL", "C.UTF-8"}, {"LANG", "tr_TR.UTF-8"}};
    EXPECT_EQ(i18n::at_start(lookup), Lang::Turkish);
    env = {{"LC_ALL", "C.UTF-8"}, {"LANG", "en_US.UTF-8"}};
    EXPECT_EQ(i18n::at_start(lookup), Lang::English);
    env = {};
    EXPECT_EQ(i18n::at_start(lookup), Lang::Turkish);
}

TEST(I18nText, LooksUpFallsBackAndFills) {
    LangGuard guard;
    EXPECT_EQ(i18n::page_form(Lang::Turkish), "tr");
    EXPECT_EQ(i18n::page_form(Lang::English), "en");

    i18n::set(Lang::English);
    EXPECT_EQ(i18n::t("common.lock"), "An internal lock broke.");
    // An unknown key gives a visible mark instead of an error.
    EXPECT_EQ(i18n::t("no.such_key"), "?");
    EXPECT_EQ(i18n::tf("api.refused", {{"detail", "x"}}),
              "The server did not accept the request (x).");
    // A placeholder without an argument stays in the text as written.
    EXPECT_EQ(i18n::tf("api.refused", {}), "The server did not accept the request ({detail}).");
    EXPECT_EQ(i18n::tf("accounts.password_rule", {{"min", 10}, {"max", 128}}),
              "The account password must have 10–128 characters.");
    // Every occurrence; pairs apply in order, each on the result of the last.
    EXPECT_EQ(i18n::fill("{a}-{a}-{b}", std::vector<i18n::Arg>{{"a", "{b}"}, {"b", "y"}}), "y-y-y");
    EXPECT_EQ(i18n::fill("{a}{a}", std::vector<i18n::Arg>{{"c", "z"}}), "{a}{a}");

    i18n::set(Lang::Turkish);
    EXPECT_EQ(i18n::t("common.lock"), "İç kilit bozuldu.");
    EXPECT_EQ(i18n::tf("secrets.read", {{"error", "e"}}), "Anahtar zinciri okunamadı: e");
}

TEST(I18nDate, UtcDateInWords) {
    LangGuard guard;
    i18n::set(Lang::English);
    EXPECT_EQ(i18n::date(0), "1 January 1970");
    // 2025-03-05 and the last millisecond of 2024-02-29.
    EXPECT_EQ(i18n::date(1'741'132'800'000), "5 March 2025");
    // One millisecond more would be 1 March, so this catches rounding up as well as a missed leap
    // day.
    EXPECT_EQ(i18n::date(1'709'251'199'999), "29 February 2024");
    EXPECT_EQ(i18n::date(253'402'300'799'999), "31 December 9999");
    i18n::set(Lang::Turkish);
    EXPECT_EQ(i18n::date(0), "1 Ocak 1970");
    EXPECT_EQ(i18n::date(1'741'132'800'000), "5 Mart 2025");
}

TEST(I18nTables, SameKeysSameOrderNoneTwiceSamePlaceholders) {
    const auto& en = i18n::detail::english;
    const auto& tr = i18n::detail::turkish;
    std::set<std::string_view> seen;
    const std::regex placeholder(R"(\{[a-z]+\})");
    for (std::size_t i = 0; i < en.size(); ++i) {
        EXPECT_EQ(en[i].key, tr[i].key) << i;
        // Checking the English keys is enough: the line above ties each Turkish key to the English
        // one at the same index.
        EXPECT_TRUE(seen.insert(en[i].key).second) << "twice: " << en[i].key;
        EXPECT_FALSE(en[i].text.empty()) << en[i].key;
        EXPECT_FALSE(tr[i].text.empty()) << tr[i].key;
        // Collects placeholders as a set, so a translation may reorder or repeat them but not
        // lose, add or rename one.
        auto holes = [&](std::string_view text) {
            std::set<std::string> out;
            // The regex iterators point into this copy, which has to outlive the loop.
            std::string s(text);
            for (std::sregex_iterator it(s.begin(), s.end(), placeholder), end; it != end; ++it)
                out.insert(it->str());
            return out;
        };
        EXPECT_EQ(holes(en[i].text), holes(tr[i].text)) << en[i].key;
    }
    EXPECT_EQ(i18n::table(Lang::English).size(), en.size());
    EXPECT_EQ(i18n::table(Lang::Turkish).size(), tr.size());
}

// Every message key written in the sources must be in the tables.
TEST(I18nTables, EveryKeyInTheSourcesIsKnown) {
    namespace fs = std::filesystem;
    // Four steps up from the file: i18n, desktop, tests, then the root that holds src.
    const fs::path src =
        fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "src";
    ASSERT_TRUE(fs::is_directory(src)) << src;
    std::set<std::string_view> areas;
    // The area is the part before the first dot, "common" for "common.lock".
    for (const auto& e : i18n::detail::english) areas.insert(e.key.substr(0, e.key.find('.')));
    const std::regex literal(R"re("([a-z]+)\.([a-z_0-9]+)")re");
    const auto& en = i18n::table(Lang::English);
    const auto& tr = i18n::table(Lang::Turkish);
    std::size_t checked = 0;
    for (const auto& f : fs::recursive_directory_iterator(src)) {
        if (!f.is_regular_file()) continue;
        auto ext = f.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        if (f.path().parent_path().filename() == "i18n") continue;
        std::ifstream in(f.path());
        std::stringstream body;
        body << in.rdbuf();
        const std::string s = body.str();
        for (std::sregex_iterator it(s.begin(), s.end(), literal), end; it != end; ++it) {
            // Quoted text with a dot is common in sources; only literals whose first part is a
            // known area are taken for keys.
            if (!areas.contains((*it)[1].str())) continue;
            const std::string key = (*it)[1].str() + "." + (*it)[2].str();
            // File names and headers that happen to share an area's name.
            if (key.ends_with(".qel") || key.ends_with(".new") || key.ends_with(".hpp")) continue;
            ++checked;
            EXPECT_TRUE(en.contains(key) && tr.contains(key)) << key << " in " << f.path();
        }
    }
    // Without this, a pattern that matched nothing would let the test pass.
    EXPECT_GT(checked, 0u);
}

}  // namespace

}  // namespace i18n_test_unit
