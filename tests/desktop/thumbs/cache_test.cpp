/*
 * Exercises a thumbnail cache that keeps recent pictures in memory and, when given a key, also as
 * encrypted files in a folder. A cache built anew over the same folder starts with empty memory,
 * and the tests use this to tell a read from disk from a hit in memory. Others count the folder's
 * entries around the writes that prune it, or write one picture from many threads. The fixture
 * removes the folder before and after each test but does not create it.
 */
#include "thumbs/cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace cache_test_unit {

namespace thumbs = ridez_desktop::thumbs;
namespace fs = std::filesystem;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;

namespace {

// The same byte repeated 32 times, so keys made from different bytes are different keys.
Key key_of(std::uint8_t b) {
    return Key(Bytes(32, b));
}

// Puts n in the first two bytes, high byte first: 300 becomes 0x01 0x2C. Numbers from 65,536 on
// would repeat earlier ids.
Id id_of(unsigned n) {
    Id id{};
    id[0] = static_cast<std::uint8_t>(n >> 8);
    id[1] = static_cast<std::uint8_t>(n);
    id[15] = 0xEE;
    return id;
}

// The text after the fixed start differs for each n, so a test can tell which put a result came
// from.
Bytes jpeg(unsigned n) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0};
    const std::string tail = "picture " + std::to_string(n);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// A file that cannot be opened gives an empty result, not an error.
Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Counts every entry, temporaries included. A folder that was never created counts as zero.
std::size_t count_files(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

class ThumbCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("thumbs-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    thumbs::ThumbCache on_disk(std::uint8_t key = 7, unsigned account = 1) const {
        // A new cache on each call. A put through one and a get through the next can only meet in
        // the file.
        return thumbs::ThumbCache(dir_, key_of(key), id_of(account));
    }

    fs::path dir_;
};

TEST_F(ThumbCacheTest, MemoKeepsThe300MostRecentInFirstInsertionOrder) {
    thumbs::ThumbCache cache(dir_, std::nullopt, id_of(1));
    cache.put(id_of(0), jpeg(0));
    cache.put(id_of(1), jpeg(1));
    // Completes 300 entries, numbered 0 to 299, which is exactly full. Entry 0 has since been read
    // and entry 1 is then written again, yet 300 pushes out 0 and 301 pushes out 1. Order of use
    // would have spared both.
    for (unsigned n = 2; n < 300; ++n) cache.put(id_of(n), jpeg(n));
    ASSERT_NE(cache.get(id_of(0)), nullptr) << "a read does not move an entry";
    cache.put(id_of(1), jpeg(1001));
    EXPECT_EQ(*cache.get(id_of(1)), jpeg(1001)) << "a second put replaces the bytes";

    cache.put(id_of(300), jpeg(300));
    EXPECT_EQ(cache.get(id_of(0)), nullptr) << "the 301st evicts the first";
    ASSERT_NE(cache.get(id_of(1)), nullptr);
    cache.put(id_of(301), jpeg(301));
    EXPECT_EQ(cache.get(id_of(1)), nullptr) << "a replaced entry kept its place";
    EXPECT_NE(cache.get(id_of(2)), nullptr);

    EXPECT_FALSE(fs::exists(dir_)) << "memory-only writes nothing";
    EXPECT_TRUE(cache.dir().empty());
}

TEST_F(ThumbCacheTest, HitsShareOneBuffer) {
    thumbs::ThumbCache cache = on_disk();
    cache.put(id_of(5), jpeg(5));
    // Equal pointers, not just equal bytes: a second hit makes no copy.
    EXPECT_EQ(cache.get(id_of(5)).get(), cache.get(id_of(5)).get());
}

TEST_F(ThumbCacheTest, FilesAreSealedToTheAccountAndReadBack) {
    on_disk().put(id_of(9), jpeg(9));
    // The name is the id in hex: 9 fills the first two bytes as 0009, and the last byte is ee.
    const fs::path file = dir_ / "000900000000000000000000000000ee.qel";
    ASSERT_EQ(file, on_disk().file(id_of(9)));
    const Bytes sealed = slurp(file);
    const Bytes picture = jpeg(9);
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), picture.begin(), picture.end()),
              sealed.end())
        << "nothing in the clear";

    EXPECT_EQ(*on_disk().get(id_of(9)), picture) << "a new cache reads the file";
    EXPECT_EQ(on_disk(8).get(id_of(9)), nullptr) << "another key";
    EXPECT_EQ(on_disk(7, 2).get(id_of(9)), nullptr) << "another account";

    // A spoilt file counts as absent, stays where it is, and a put writes over it.
    Bytes spoilt = sealed;
    // Flipping a single bit is enough for the file to be rejected.
    spoilt[spoilt.size() / 2] ^= 0x01;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(spoilt.data()),
               static_cast<std::streamsize>(spoilt.size()));
    EXPECT_EQ(on_disk().get(id_of(9)), nullptr);
    EXPECT_EQ(slurp(file), spoilt);
    on_disk().put(id_of(9), jpeg(10));
    EXPECT_EQ(*on_disk().get(id_of(9)), jpeg(10));
}

TEST_F(ThumbCacheTest, KnownNoneIsKeptForTheSession) {
    thumbs::ThumbCache cache = on_disk();
    EXPECT_FALSE(cache.known_none(id_of(3)));
    cache.mark_none(id_of(3));
    EXPECT_TRUE(cache.known_none(id_of(3)));
    EXPECT_FALSE(on_disk().known_none(id_of(3))) << "never written to disk";
}

TEST_F(ThumbCacheTest, TheFirstAndEveryHundredthWritePruneTheFolder) {
    fs::create_directories(dir_);
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
    // Fills the folder exactly to its limit, so the first put takes it one over and a single file
    // has to go. "old-10000" and "old-10001" share the oldest time, and the smaller path loses.
    for (unsigned n = 0; n < thumbs::folder_limit; ++n) {
        const fs::path p = dir_ / ("old-" + std::to_string(10000 + n));
        std::ofstream(p) << n;
        // Two files share the oldest time; the path breaks the tie.
        fs::last_write_time(p, base + std::chrono::seconds(n < 2 ? 0 : n));
    }
    thumbs::ThumbCache cache = on_disk();
    cache.put(id_of(1000), jpeg(0));
    EXPECT_EQ(count_files(dir_), thumbs::folder_limit);
    EXPECT_FALSE(fs::exists(dir_ / "old-10000"));
    EXPECT_TRUE(fs::exists(dir_ / "old-10001"));

    // These are writes 2 to 100, which leave the folder 99 over its limit. Write 101 makes it 100
    // over and then prunes back to the limit; its own file is the newest and stays.
    for (unsigned n = 1; n < thumbs::prune_every; ++n) cache.put(id_of(1000 + n), jpeg(n));
    EXPECT_EQ(count_files(dir_), thumbs::folder_limit + 99) << "writes 2 to 100 do not prune";
    cache.put(id_of(2000), jpeg(1));
    EXPECT_EQ(count_files(dir_), thumbs::folder_limit) << "the 101st does";
    EXPECT_TRUE(fs::exists(cache.file(id_of(2000))));
}

// A temporary of another write, older than every file, is neither one of
// the 3000 nor the oldest to go: the folder is full, not over.
TEST_F(ThumbCacheTest, PruneLeavesTheTemporaryOfAWriteInProgress) {
    fs::create_directories(dir_);
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
    const fs::path temporary = dir_ / "0123456789abcdef0123456789abcdef.qel.new";
    std::ofstream(temporary) << "half written";
    fs::last_write_time(temporary, base);
    // Starts at 1, so there is one file fewer than the limit. The put below makes it exactly full,
    // and the temporary comes on top, hence the limit plus one.
    for (unsigned n = 1; n < thumbs::folder_limit; ++n) {
        const fs::path p = dir_ / ("old-" + std::to_string(10000 + n) + ".qel");
        std::ofstream(p) << n;
        fs::last_write_time(p, base + std::chrono::seconds(n));
    }
    on_disk().put(id_of(7), jpeg(7));
    EXPECT_TRUE(fs::exists(temporary));
    EXPECT_EQ(count_files(dir_), thumbs::folder_limit + 1) << "nothing was deleted";

    // One file more (a new session's first write prunes again): the oldest
    // real file goes, still not the temporary.
    on_disk().put(id_of(8), jpeg(8));
    EXPECT_TRUE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(dir_ / "old-10001.qel"));
    EXPECT_EQ(count_files(dir_), thumbs::folder_limit + 1);
}

// Tasks that miss on one version at once write its file one after another,
// so the file always opens and no temporary is left.
TEST_F(ThumbCacheTest, ConcurrentPutsOfOneVersionLeaveAWholeFile) {
    thumbs::ThumbCache cache = on_disk();
    std::vector<std::jthread> writers;
    for (unsigned t = 0; t < 8; ++t)
        writers.emplace_back([&cache, t] {
            for (unsigned n = 0; n < 10; ++n) cache.put(id_of(42), jpeg(t * 100 + n));
        });
    // Destroying a jthread joins it, so all 80 puts are finished before the file is read.
    writers.clear();
    const auto read = on_disk().get(id_of(42));
    ASSERT_NE(read, nullptr);
    bool one_of_them = false;
    // The writers used numbers from 0 to 709, so 800 covers each picture that could have been
    // last. A mixture of two writes would match none of them.
    for (unsigned x = 0; x < 800; ++x) one_of_them = one_of_them || *read == jpeg(x);
    EXPECT_TRUE(one_of_them);
    // One entry means that no writer left a temporary behind.
    EXPECT_EQ(count_files(dir_), 1u);
}

}  // namespace

}  // namespace cache_test_unit
