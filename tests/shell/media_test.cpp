/*
 * Checks how a Range value is read against a file's size and how a media request becomes a status,
 * headers and a body. The table calls read_range alone. The MediaHandle tests write a file with a
 * known byte pattern, register a token for it with the shell's photos, call handle without a
 * network and read the body in pieces. The result of read_range decides the answer: a slice gives
 * 206, a range outside the file 416, and a value that cannot be used gives the whole file with
 * 200.
 */
#include "shell/media.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace media_test_unit {

namespace {

using namespace kovra_ridez::shell;
using media::NotUsable;
using media::Slice;
using media::Unsatisfiable;

// The most that one read may return. File sizes below are built from it, so they stay around the
// limit if it changes.
constexpr std::uint64_t MiB4 = media::slice_limit;

// One Range value, the size of the file it is read against, and which of the three results it must
// give.
struct RangeRow {
    const char* name;
    const char* value;
    std::uint64_t size;
    media::RangeAsk expected;
};

void PrintTo(const RangeRow& row, std::ostream* os) {
    *os << row.value;
}

class ReadRange : public testing::TestWithParam<RangeRow> {};

TEST_P(ReadRange, Reads) {
    const auto& row = GetParam();
    const auto got = media::read_range(row.value, row.size);
    // The kinds are compared first and must agree. Otherwise std::get below would throw for a row
    // that expects no slice.
    ASSERT_EQ(got.index(), row.expected.index()) << row.value;
    // Only a slice carries numbers to compare; for the other two results the kind is the whole
    // answer.
    if (auto* s = std::get_if<Slice>(&got)) {
        EXPECT_EQ(*s, std::get<Slice>(row.expected));
    }
}

// Both ends of a slice count, and an end past the file is cut to its last byte: 10-99999 of 1000
// gives 10 to 999. A suffix counts from the end: -500 of 1000 gives 500 to 999, and of 300 the
// whole file. A well-formed range that covers no byte is Unsatisfiable, as with each range of an
// empty file. Text that is no single byte range is NotUsable, and so is 18446744073709551616,
// which is 2^64 and one more than 64 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadRange,
    testing::Values(RangeRow{"open_end", "bytes=0-", 10'000'000, Slice{0, 9'999'999}},
                    RangeRow{"first_last", "bytes=5000-5099", 10'000'000, Slice{5000, 5099}},
                    RangeRow{"suffix", "bytes=-500", 1000, Slice{500, 999}},
                    RangeRow{"suffix_longer_than_file", "bytes=-500", 300, Slice{0, 299}},
                    RangeRow{"last_capped_at_end", "bytes=10-99999", 1000, Slice{10, 999}},
                    RangeRow{"blanks_and_plus", "  bytes= +10 - +20 ", 1000, Slice{10, 20}},
                    RangeRow{"start_past_end", "bytes=9999-", 1000, Unsatisfiable{}},
                    RangeRow{"start_at_size", "bytes=1000-", 1000, Unsatisfiable{}},
                    RangeRow{"end_before_start", "bytes=20-10", 1000, Unsatisfiable{}},
                    RangeRow{"suffix_of_zero", "bytes=-0", 1000, Unsatisfiable{}},
                    RangeRow{"any_range_of_empty_file", "bytes=0-", 0, Unsatisfiable{}},
                    RangeRow{"suffix_of_empty_file", "bytes=-5", 0, Unsatisfiable{}},
                    RangeRow{"two_ranges", "bytes=0-1,5-6", 1000, NotUsable{}},
                    RangeRow{"other_unit", "items=0-1", 1000, NotUsable{}},
                    RangeRow{"letters", "bytes=a-b", 1000, NotUsable{}},
                    RangeRow{"nothing_either_side", "bytes=-", 1000, NotUsable{}},
                    RangeRow{"no_dash", "bytes=5", 1000, NotUsable{}},
                    RangeRow{"lone_plus", "bytes=+-5", 1000, NotUsable{}},
                    RangeRow{"above_u64", "bytes=18446744073709551616-", 1000, NotUsable{}},
                    RangeRow{"minus_sign_number", "bytes=--5", 1000, NotUsable{}}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixture with a shell and a directory of its own. It calls handle directly, so no listener or
// port is involved.
class MediaHandle : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("media-test-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        auto env = std::make_shared<ridez_desktop::setup::Env>();
        shell_ = std::make_unique<Shell>(env);
    }
    // Responses are locals of the tests, so their open files are gone before the directory is
    // removed.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A file of `size` bytes where byte i is (i * 7 + i / 251) & 0xff.
    std::string add(const std::string& name, std::uint64_t size) {
        const auto path = dir_ / name;
        // Opening creates the file, so a size of 0 still leaves an empty one. The stream closes
        // when add returns, so the content is complete before a test asks for it.
        std::ofstream out(path, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        for (std::uint64_t at = 0; at < size;) {
            // The last piece may be shorter: 10000000 bytes are nine pieces of 1048576 and one of
            // 562816.
            const std::uint64_t n = std::min<std::uint64_t>(chunk.size(), size - at);
            for (std::uint64_t i = 0; i < n; ++i) chunk[i] = static_cast<char>(byte(at + i));
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            at += n;
        }
        const std::string token = "tok-" + name;
        shell_->photos.add_media(token, path);
        return token;
    }
    // Depends on the position alone, so a part of a file can be checked without keeping the file
    // in memory.
    static std::uint8_t byte(std::uint64_t i) {
        return static_cast<std::uint8_t>((i * 7 + i / 251) & 0xff);
    }

    // The path is passed on as given, with or without slashes. No range means that the request had
    // no Range header.
    media::Response get(const std::string& path, std::optional<std::string> range = std::nullopt) {
        return media::handle(shell_.get(), media::Request{path, std::move(range)});
    }

    // The whole body, read the way the window hands it out.
    std::vector<std::uint8_t> body(media::Response& r, std::size_t* largest_read = nullptr) {
        // An answer without a body, such as a 416, reads as empty.
        if (!r.body) return {};
        auto& file = *r.body;
        std::vector<std::uint8_t> out;
        // Twice the limit, so that a read of at most MiB4 shows the bound of the reader and not
        // that of this buffer.
        std::vector<std::uint8_t> buffer(2 * MiB4);
        std::size_t largest = 0;
        for (;;) {
            auto n = file.read_some(buffer);
            EXPECT_TRUE(n.has_value());
            // 0 is the end of the body. A failed read also stops here, after the expectation above
            // has reported it.
            if (!n || *n == 0) break;
            largest = std::max(largest, *n);
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
        }
        if (largest_read) *largest_read = largest;
        return out;
    }

    void expect_bytes(const std::vector<std::uint8_t>& got, std::uint64_t from,
                      std::uint64_t count) {
        // The size comes first: a body of the right bytes that ends too early fails, and the loop
        // stays within it.
        ASSERT_EQ(got.size(), count);
        for (std::uint64_t i = 0; i < count; ++i)
            if (got[i] != byte(from + i)) FAIL() << "byte " << i << " differs";
    }

    std::filesystem::path dir_;
    std::unique_ptr<Shell> shell_;
};

// A seek into a large video asks from there to the end: all of it comes, in
// bounded reads.
TEST_F(MediaHandle, RangedAnswerRunsToTheEndOfTheAskedRange) {
    const auto token = add("movie.mp4", 10'000'000);
    // From 0 the answer covers the whole file and is still 206, because a range was asked for.
    // From 7500000 it must hold the last 2500000 bytes.
    for (const std::uint64_t from : {0ull, 7'500'000ull}) {
        auto r = get("/" + token, "bytes=" + std::to_string(from) + "-");
        EXPECT_EQ(r.status, 206);
        EXPECT_EQ(r.header("Content-Range"),
                  "bytes " + std::to_string(from) + "-9999999/10000000");
        EXPECT_EQ(r.header("Content-Length"), std::to_string(10'000'000 - from));
        EXPECT_EQ(r.header("Content-Type"), "video/mp4");
        EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
        std::size_t largest = 0;
        const auto got = body(r, &largest);
        EXPECT_LE(largest, MiB4);
        expect_bytes(got, from, 10'000'000 - from);
    }
}

TEST_F(MediaHandle, MiddleRange) {
    const auto token = add("movie.mp4", 10'000'000);
    // 5099 is included, which makes 100 bytes and not 99.
    auto r = get("/" + token, "bytes=5000-5099");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("Content-Range"), "bytes 5000-5099/10000000");
    expect_bytes(body(r), 5000, 100);
}

TEST_F(MediaHandle, WithoutRangeTheWholeLargeFileComesWith200InBoundedReads) {
    // Two full slices and 12345 bytes more, so at least three reads are needed to get it all.
    const auto token = add("big.jpg", MiB4 * 2 + 12345);
    auto r = get("/" + token);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.header("Content-Range"));
    EXPECT_EQ(r.header("Content-Length"), std::to_string(MiB4 * 2 + 12345));
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    std::size_t largest = 0;
    const auto got = body(r, &largest);
    EXPECT_LE(largest, MiB4);
    expect_bytes(got, 0, MiB4 * 2 + 12345);
}

TEST_F(MediaHandle, FileOfOneSliceAndOneByteMoreBothComeWhole) {
    // The sizes on both sides of the limit: the first fits one read exactly, the second leaves a
    // single byte for another.
    for (std::uint64_t size : {MiB4, MiB4 + 1}) {
        // The size is part of the name, so the two files have different tokens.
        const auto token = add(std::string("p").append(std::to_string(size)).append(".png"), size);
        auto r = get("/" + token);
        EXPECT_EQ(r.status, 200) << size;
        expect_bytes(body(r), 0, size);
    }
}

TEST_F(MediaHandle, UnusableRangeGivesTheWholeFile) {
    const auto token = add("a.png", 1000);
    // These values are ignored as if no range had been sent. The last one would be usable but for
    // the control character at its end.
    for (const char* range :
         {"bytes=0-1,5-6", "bytes=a-b", "bytes=-", "items=0-1", "bytes=0-\x7f"}) {
        auto r = get("/" + token, range);
        EXPECT_EQ(r.status, 200) << range;
        expect_bytes(body(r), 0, 1000);
    }
}

TEST_F(MediaHandle, UnsatisfiableRange) {
    const auto token = add("a.png", 1000);
    auto r = get("/" + token, "bytes=9999-");
    EXPECT_EQ(r.status, 416);
    // The star stands for the missing range; the size tells the client what it could ask for.
    EXPECT_EQ(r.header("Content-Range"), "bytes */1000");
    EXPECT_TRUE(body(r).empty());
}

TEST_F(MediaHandle, EmptyFile) {
    const auto token = add("empty.gif", 0);
    // Without a range an empty file is a normal answer of length 0. With one it is 416, as there
    // is no byte 0 to start from.
    auto whole = get("/" + token);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Length"), "0");
    EXPECT_TRUE(body(whole).empty());
    EXPECT_EQ(get("/" + token, "bytes=0-").status, 416);
}

TEST_F(MediaHandle, TokenAfterAnyNumberOfSlashes) {
    const auto token = add("a.webp", 10);
    // Two slashes here and none below lead to the same token as the single slash used elsewhere.
    EXPECT_EQ(get("//" + token).status, 200);
    EXPECT_EQ(get(token).status, 200);
}

TEST_F(MediaHandle, OtherTypesAreOctetStream) {
    // The type follows from the ending of the file's name, and .txt is not among those with a type
    // of their own.
    const auto token = add("notes.txt", 10);
    EXPECT_EQ(get("/" + token).header("Content-Type"), "application/octet-stream");
}

TEST_F(MediaHandle, NotFound) {
    const auto token = add("a.png", 10);
    EXPECT_EQ(get("/unknown").status, 404);
    // The token is still registered, so this 404 comes from the file that can no longer be opened.
    std::filesystem::remove(dir_ / "a.png");
    EXPECT_EQ(get("/" + token).status, 404);
    // Without a shell no token can be looked up, and the answer is the same 404 as for an unknown
    // one.
    EXPECT_EQ(media::handle(nullptr, media::Request{"/" + token, std::nullopt}).status, 404);
}

TEST_F(MediaHandle, TokensAreForgottenWhenBackgroundWorkStops) {
    const auto token = add("a.png", 10);
    // Stopping the background work also clears the tokens. The file is still on disk, so the 404
    // can only come from the forgotten token.
    shell_->stop_background();
    EXPECT_EQ(get("/" + token).status, 404);
}

}  // namespace

}  // namespace media_test_unit
