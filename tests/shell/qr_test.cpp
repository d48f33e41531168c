// The QR image: its SVG as the page gets it, and the text read back from a
// rendering of that SVG by an independent decoder (zbar).
#include "shell/qr.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "i18n/i18n.hpp"

namespace qr_test_unit {

namespace {

namespace qr = kovra_ridez::qr;
namespace i18n = ridez_desktop::i18n;

// svg_of checks that a URL opens with this text and cuts off exactly its length, so what is left
// is the Base64 payload.
constexpr std::string_view prefix = "data:image/svg+xml;base64,";

// Undoes the data URL. The buffer is as long as the Base64 text, which is enough because four
// characters carry at most three bytes, and it is cut to the decoded length afterwards. The checks
// are EXPECTs: a bad URL is reported and the function goes on.
std::string svg_of(const std::string& url) {
    EXPECT_TRUE(url.starts_with(prefix)) << url;
    const std::string b64 = url.substr(prefix.size());
    std::string out(b64.size(), '\0');
    std::size_t len = 0;
    // No ignored characters and no end pointer are passed, so libsodium fails on anything left
    // over after the payload.
    EXPECT_EQ(
        sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                          b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
        0);
    out.resize(len);
    return out;
}

// S, the side of the image in modules, from the view box.
int side_of(const std::string& svg) {
    const auto at = svg.find("viewBox=\"0 0 ");
    // The searched text is 13 characters long, so the number starts at `at + 13`. For "0 0 29 29"
    // stoi stops at the space and gives 29; without a view box the answer is -1.
    return at == std::string::npos ? -1 : std::stoi(svg.substr(at + 13));
}

// mkdtemp writes the name it made into its argument, hence a writable array and no literal. The
// destructor deletes the folder, so the early returns of decode leave no files behind.
struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/ridez-qr-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~Scratch() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::filesystem::path path;
};

// Renders the SVG with the system's SVG loader at 8 pixels a module and
// reads it back with zbarimg; nothing when no code was found.
std::optional<std::string> decode(const std::string& svg) {
    Scratch dir;
    const auto svg_file = dir.path / "code.svg";
    const auto png_file = dir.path / "code.png";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // loader opens it.
    std::ofstream(svg_file, std::ios::binary) << svg;
    // A side of 29 gives 232 pixels. A whole number of pixels a module keeps the module edges on
    // pixel borders.
    const int px = side_of(svg) * 8;
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file_at_scale(svg_file.c_str(), px, px, TRUE, &error);
    if (!image) {
        ADD_FAILURE() << "the SVG does not render: " << (error ? error->message : "");
        g_clear_error(&error);
        return std::nullopt;
    }
    const bool saved = gdk_pixbuf_save(image, png_file.c_str(), "png", &error, nullptr);
    g_object_unref(image);
    if (!saved) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // The first -S switches every symbology off and the second brings QR back, so no other kind of
    // code can be reported. --raw leaves out the type before the text.
    const std::string command =
        "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + png_file.string() + "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // zbarimg ends with a failure status when it finds no symbol, which turns into "nothing" here.
    // The pipe has been read to its end by then.
    if (pclose(p) != 0) return std::nullopt;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The language outlives a test, so it is set back on both sides of each one.
class Qr : public ::testing::Test {
  protected:
    void SetUp() override { i18n::set(i18n::Lang::English); }
    void TearDown() override { i18n::set(i18n::Lang::English); }
};

TEST_F(Qr, TheEmptyTextIsTheSmallestSymbolWithItsFinderAtTheQuietZone) {
    auto url = qr::data_url("");
    ASSERT_TRUE(url) << url.error();
    const std::string svg = svg_of(*url);
    // Version 1 has 21 modules a side, and a quiet zone of 4 on both sides makes 29. The first
    // dark module is therefore at 4,4.
    const std::string head =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\" "
        "shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"Pairing QR code\">"
        "<rect width=\"29\" height=\"29\" fill=\"#ffffff\"/><path d=\"M4,4h1v1h-1zM5,4h1v1h-1z";
    EXPECT_EQ(svg.substr(0, head.size()), head);
    EXPECT_TRUE(svg.ends_with("\" fill=\"#15141a\"/></svg>")) << svg;
    EXPECT_EQ(svg.find('\n'), std::string::npos);
}

// One row per kind of text; the decoder must read back exactly the text.
TEST_F(Qr, ADecoderReadsBackTheText) {
    struct Row {
        const char* name;
        std::string text;
        int side;  // S, or 0 for any
    };
    const Row rows[] = {
        {"pairing code", "QELP1:" + std::string(107, 'A') + "-_09az", 0},
        // 15 bytes fit version 1 only at level L: level M needs version 2.
        {"level M at least", "abcdefghijklmno", 25 + 8},
        {"digits", "012345678901234567890123456789", 0},
        {"upper-case and digits", "HELLO WORLD 123 $%*+-./:", 0},
        {"mixed segments", "safety 1234567890123456789012345678901234567890 NUMBERS", 0},
        {"long", std::string(600, 'k'), 0},
    };
    for (const auto& row : rows) {
        auto url = qr::data_url(row.text);
        ASSERT_TRUE(url) << row.name;
        const std::string svg = svg_of(*url);
        if (row.side) {
            EXPECT_EQ(side_of(svg), row.side) << row.name;
        }
        EXPECT_EQ(decode(svg), row.text) << row.name;
    }
}

TEST_F(Qr, TheLabelFollowsTheLanguageAndNothingElseChanges) {
    const auto en = qr::data_url("QELP1:abc");
    ASSERT_TRUE(en);
    EXPECT_EQ(qr::data_url("QELP1:abc"), en);
    i18n::set(i18n::Lang::Turkish);
    const auto tr = qr::data_url("QELP1:abc");
    ASSERT_TRUE(tr);
    EXPECT_NE(*tr, *en);
    std::string en_svg = svg_of(*en), tr_svg = svg_of(*tr);
    const std::string en_label = "aria-label=\"Pairing QR code\"";
    const std::string tr_label = "aria-label=\"" + std::string(i18n::t("pairing.qr_label")) + "\"";
    ASSERT_NE(en_svg.find(en_label), std::string::npos);
    // With the label swapped, the two documents must match byte for byte, so the modules do not
    // depend on the language.
    en_svg.replace(en_svg.find(en_label), en_label.size(), tr_label);
    EXPECT_EQ(en_svg, tr_svg);
}

TEST_F(Qr, ATextBeyondTheLargestSymbolIsRefused) {
    // Version 40 at level M holds 2331 bytes.
    std::string text(2332, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    // This byte makes the text invalid UTF-8 in both calls below, so the length alone decides
    // which one is refused.
    text[7] = '\xff';
    EXPECT_TRUE(qr::data_url(std::string_view(text).substr(0, 2331)));
    EXPECT_EQ(qr::data_url(text).error(), "The QR code could not be made.");
    i18n::set(i18n::Lang::Turkish);
    EXPECT_EQ(qr::data_url(text).error(), std::string(i18n::t("pairing.qr_failed")));
}

}  // namespace

}  // namespace qr_test_unit
