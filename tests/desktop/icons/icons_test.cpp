/*
 * Tests the path of a file icon from a checked request, through a cache of data URLs, to the
 * drawing done by the desktop system. The cache tests replace the drawing step with a fake that
 * counts its calls, so a cached answer can be told from a new drawing on a machine without icons.
 * The last test calls osicon directly and depends on what the machine offers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "icons/icons.hpp"
#include "osicon/osicon.hpp"

namespace icons_test_unit {

using namespace ridez_desktop;
using icons::Request;
using icons::RequestError;

namespace {

// The first failing check decides the error: tar.gz with size 40 and scale 3 gives BadSize, with
// 32 and 3 BadScale, and with 32 and 1 BadExtension.
TEST(IconRequest, ChecksSizeScaleAndExtensionInOrder) {
    struct Case {
        const char* what;
        std::optional<std::string_view> ext;
        bool folder;
        std::uint32_t size, scale;
        std::optional<RequestError> error;
        // Empty text means a file without an extension and nullopt a folder, so the two stay
        // distinct after a request is made.
        std::optional<std::string> stored;
    } cases[] = {
        {"upper case is lowered", "PDF", false, 32, 1, std::nullopt, "pdf"},
        {"no extension is empty", std::nullopt, false, 16, 2, std::nullopt, ""},
        {"a dot", "tar.gz", false, 32, 1, RequestError::BadExtension, std::nullopt},
        {"17 characters", "abcdefghijklmnopq", false, 32, 1, RequestError::BadExtension,
         std::nullopt},
        {"16 characters", "abcdefghijklmnop", false, 32, 1, std::nullopt, "abcdefghijklmnop"},
        {"size 40", "pdf", false, 40, 1, RequestError::BadSize, std::nullopt},
        {"size 256", "pdf", false, 256, 1, RequestError::BadSize, std::nullopt},
        {"scale 3", "pdf", false, 32, 3, RequestError::BadScale, std::nullopt},
        {"size before scale", "tar.gz", false, 40, 3, RequestError::BadSize, std::nullopt},
        {"scale before extension", "tar.gz", false, 32, 3, RequestError::BadScale, std::nullopt},
        {"folder ignores its extension", "tar.gz", true, 128, 2, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = Request::make(c.ext, c.folder, c.size, c.scale);
        if (c.error) {
            EXPECT_EQ(r.error(), *c.error) << c.what;
        } else {
            // An assertion that ends the test, because the next line reads through r.
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(r->ext, c.stored) << c.what;
        }
    }
}

struct Counting {
    std::atomic<int> draws{0};
    std::vector<std::uint32_t> pixels;
    icons::Draw draw() {
        // The lambda keeps a pointer to this object, so a Counting must outlive the cache that
        // draws through it.
        return [this](std::optional<std::string_view> ext,
                      std::uint32_t px) -> std::optional<kovra_ridez_core::Bytes> {
            ++draws;
            pixels.push_back(px);
            if (ext && *ext == "bad") return std::nullopt;
            return kovra_ridez_core::Bytes{0x89, 'P', 'N', 'G'};
        };
    }
};

TEST(IconCache, DrawsEachRequestOnceAndCachesAbsences) {
    Counting c;
    icons::IconCache cache(c.draw());
    auto pdf1 = *Request::make("pdf", false, 32, 1), pdf2 = *Request::make("pdf", false, 32, 2);
    auto url = cache.data_url(pdf2);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "data:image/png;base64,iVBORw==");
    EXPECT_EQ(cache.data_url(pdf2), url);
    EXPECT_TRUE(cache.data_url(pdf1));
    // Pixels are size times scale: pdf2 came first with 32 * 2 = 64, then pdf1 with 32 * 1 = 32.
    // The second call for pdf2 adds no entry.
    EXPECT_EQ(c.pixels, (std::vector<std::uint32_t>{64, 32})) << "scales are cached apart";
    auto bad = *Request::make("bad", false, 16, 1);
    EXPECT_FALSE(cache.data_url(bad));
    EXPECT_FALSE(cache.data_url(bad));
    EXPECT_EQ(c.draws, 3) << "an absence is cached too";
}

TEST(IconCache, ClearsAtItsBound) {
    Counting c;
    icons::IconCache cache(c.draw());
    for (int i = 0; i < 2048; ++i)
        cache.data_url(*Request::make(std::string("e").append(std::to_string(i)), false, 16, 1));
    EXPECT_EQ(cache.size(), 2048u);
    // Request 2049 finds the cache full at 2048 entries; the whole cache is dropped and only the
    // new entry remains.
    cache.data_url(*Request::make("next", false, 16, 1));
    EXPECT_EQ(cache.size(), 1u);
}

TEST(IconCache, ConcurrentCallersDrawOnce) {
    Counting c;
    icons::IconCache cache(c.draw());
    auto req = *Request::make("jpg", false, 48, 2);
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { cache.data_url(req); });
    // Destroying a jthread joins it, so all eight calls have ended before the count is read.
    threads.clear();
    EXPECT_EQ(c.draws, 1);
}

TEST(OsIcon, DrawsSquarePngsAndJudgesExtensions) {
    for (auto [ext, px] : {std::pair<std::optional<std::string_view>, std::uint32_t>{"pdf", 64},
                           {std::nullopt, 32},
                           {"", 16}}) {
        auto png = osicon::png(ext, px);
        // Without an icon theme the checks further down are skipped as well.
        if (!png) GTEST_SKIP() << "no icon theme on this machine";
        ASSERT_GE(png->size(), 24u);
        // Reads a big-endian number from the PNG header. After the 8-byte signature and 8 bytes of
        // chunk length and type, the width lies at 16 and the height at 20, hence the minimum of
        // 24 bytes.
        auto be32 = [&](std::size_t at) {
            return (std::uint32_t{(*png)[at]} << 24) | ((*png)[at + 1] << 16) |
                   ((*png)[at + 2] << 8) | (*png)[at + 3];
        };
        EXPECT_EQ(be32(16), px);
        EXPECT_EQ(be32(20), px);
    }
    EXPECT_FALSE(osicon::png("PDF", 32)) << "upper case";
    EXPECT_FALSE(osicon::png("pdf", 0));
    EXPECT_FALSE(osicon::png("pdf", 513));
    EXPECT_EQ(osicon::default_app("DOCX"), osicon::DefaultApp::Undecided);
    EXPECT_EQ(osicon::default_app(""), osicon::DefaultApp::Undecided);
    EXPECT_EQ(osicon::default_app(std::string(33, 'a')), osicon::DefaultApp::Undecided);
    auto missing = osicon::open("/nonexistent/kovra/file.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, std::make_error_code(std::errc::no_such_file_or_directory));
    // The byte 0xff never occurs in UTF-8, and the error must say so instead of reporting a
    // missing file.
    auto not_utf8 = osicon::open(std::filesystem::path("/tmp/\xff"));
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().code, std::make_error_code(std::errc::invalid_argument));
}

}  // namespace

}  // namespace icons_test_unit
