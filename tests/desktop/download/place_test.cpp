// Placing a finished download: the first free name, numbered before the
// last dot, never replacing what is there, and the end of the numbers.
#include "download/place.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "i18n/i18n.hpp"

namespace place_test_unit {

namespace {

namespace fs = std::filesystem;
using namespace ridez_desktop;

struct Dir {
    Dir() {
        char pattern[] = "/tmp/ridez-place-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Dir() { fs::remove_all(path); }
    fs::path path;
};

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Placing : public ::testing::Test {
  protected:
    Dir base, folder;

    // A finished part holding `bytes`.
    download::part::Part part(std::string_view bytes) {
        auto p = download::part::Part::create(base.path, folder.path);
        EXPECT_TRUE(p);
        EXPECT_TRUE(p->file().write_all(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
        return std::move(*p);
    }
    void take(const std::string& name) { std::ofstream(folder.path / name) << "theirs"; }
};

TEST_F(Placing, TheFirstFreeNameIsTakenAndNothingIsReplaced) {
    const struct {
        const char* name;
        std::vector<std::string> taken;
        const char* placed;
    } rows[] = {
        {"photo.jpg", {}, "photo.jpg"},
        {"photo.jpg", {"photo.jpg", "photo (2).jpg"}, "photo (3).jpg"},
        {"report.final.pdf", {"report.final.pdf"}, "report.final (2).pdf"},
        {".profile", {".profile"}, ".profile (2)"},
        {"README", {"README"}, "README (2)"},
        {"a.", {"a."}, "a (2)."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& t : row.taken) take(t);
        {
            auto p = part("ours");
            auto placed = download::place(p, folder.path, row.name);
            ASSERT_TRUE(placed) << upload::explain(placed.error());
            EXPECT_EQ(*placed, folder.path / row.placed);
            EXPECT_FALSE(fs::exists(p.path()));
        }
        EXPECT_EQ(read(folder.path / row.placed), "ours");
        for (const auto& t : row.taken) EXPECT_EQ(read(folder.path / t), "theirs");
        EXPECT_TRUE(fs::is_empty(base.path / "parts"));
        for (const auto& e : fs::directory_iterator(folder.path)) fs::remove(e.path());
    }
}

// A name of 255 bytes has no room for " (2)": the stem gives way, at a
// character boundary, and the extension stays.
TEST_F(Placing, ALongNameShortensItsStemToFitTheNumber) {
    std::string two_byte;  // "ş" 125 times: 250 bytes
    for (int i = 0; i < 125; ++i) two_byte += "\xc5\x9f";
    const std::string long_ext = "a." + std::string(253, 'x');
    const struct {
        std::string name;
        std::string placed;
    } rows[] = {
        // 251 bytes of stem, 247 of room: the cut falls inside a "ş".
        {two_byte + "x.txt", two_byte.substr(0, 246) + " (2).txt"},
        {std::string(251, 'a') + ".txt", std::string(247, 'a') + " (2).txt"},
        {std::string(255, 'n'), std::string(251, 'n') + " (2)"},
        // No room for any of the stem beside the suffix: the whole name gives way.
        {long_ext, long_ext.substr(0, 251) + " (2)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.placed);
        ASSERT_EQ(row.name.size(), 255u);
        take(row.name);
        {
            auto p = part("ours");
            auto placed = download::place(p, folder.path, row.name);
            ASSERT_TRUE(placed) << upload::explain(placed.error());
            EXPECT_EQ(*placed, folder.path / row.placed);
            EXPECT_LE(placed->filename().native().size(), 255u);
        }
        EXPECT_EQ(read(folder.path / row.placed), "ours");
        EXPECT_EQ(read(folder.path / row.name), "theirs");
        for (const auto& e : fs::directory_iterator(folder.path)) fs::remove(e.path());
    }
}

TEST_F(Placing, WithEveryNumberTakenThereIsNoFreeName) {
    take("x.txt");
    for (int n = 2; n <= 9999; ++n) take("x (" + std::to_string(n) + ").txt");
    auto p = part("ours");
    auto placed = download::place(p, folder.path, "x.txt");
    ASSERT_FALSE(placed);
    EXPECT_EQ(upload::explain(placed.error()),
              i18n::tf("download.no_free_name", {{"name", "x.txt"}}));
}

}  // namespace

}  // namespace place_test_unit
