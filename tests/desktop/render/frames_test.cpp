#include <gtest/gtest.h>

#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "render/frames.hpp"
#include "render/render.hpp"

namespace frames_test_unit {

using namespace ridez_desktop::render;
namespace fs = std::filesystem;

const fs::path media = KOVRA_FIXTURES_DIR "/media";

class FramesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("frames_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        out = dir / "out.jpg";
    }
    void TearDown() override { fs::remove_all(dir); }

    // The sides of the JPEG written to `out`.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> written() {
        std::ifstream in(out, std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto d = decode(Format::Jpeg, b, Limits{});
        if (!d) return std::nullopt;
        return std::pair{d->picture.width, d->picture.height};
    }

    fs::path dir;
    fs::path out;
};

using Sides = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

TEST_F(FramesTest, HeifPicturesComeOutAsJpegForThisUserOnly) {
    ASSERT_TRUE(media_jpeg(media / "photo.heic", out, 1600));
    EXPECT_EQ(written(), (Sides{{64, 64}}));
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Fitted into a smaller square.
    ASSERT_TRUE(media_jpeg(media / "photo.heic", out, 16));
    EXPECT_EQ(written(), (Sides{{16, 16}}));
    if (heif_have_decoder_for_format(heif_compression_AV1)) {
        ASSERT_TRUE(media_jpeg(media / "photo.avif", out, 1600));
        EXPECT_EQ(written(), (Sides{{64, 64}}));
    }
}

TEST_F(FramesTest, AVideosFirstFrameIsTurnedAsTheVideoSays) {
    // 64 by 48, stored turned a quarter: upright it stands 48 by 64.
    ASSERT_TRUE(media_jpeg(media / "video.mp4", out, 1600));
    EXPECT_EQ(written(), (Sides{{48, 64}}));
    ASSERT_TRUE(media_jpeg(media / "video.mov", out, 1600));
    EXPECT_EQ(written(), (Sides{{64, 48}}));
    ASSERT_TRUE(media_jpeg(media / "video.mp4", out, 32));
    EXPECT_EQ(written(), (Sides{{24, 32}}));
}

TEST_F(FramesTest, ALargeFrameIsFittedIntoTheSquare) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is missing";
    const auto big = dir / "wide.mkv";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=3200x1000:rate=5:duration=1 "
                           "-c:v mpeg4 '" + big.string() + "'").c_str()),
              0);
    ASSERT_TRUE(media_jpeg(big, out, 1600));
    EXPECT_EQ(written(), (Sides{{1600, 500}}));
    // Its renders carry the frame's own size, their thumbnail the fitted one's.
    auto r = video_renders(big);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::pair(r->width, r->height), std::pair(3200u, 1000u));
    auto thumb = decode(Format::Jpeg, r->thumb, Limits{});
    ASSERT_TRUE(thumb);
    EXPECT_EQ(std::pair(thumb->picture.width, thumb->picture.height), std::pair(960u, 300u));
}

TEST_F(FramesTest, TheRendersOwnFormatsGiveTheirPreview) {
    ASSERT_TRUE(media_jpeg(media / "photo.png", out, 1600));
    EXPECT_EQ(written(), (Sides{{40, 30}}));
}

TEST_F(FramesTest, AnythingElseIsFalseAndLeavesNoFile) {
    const auto junk = dir / "junk.heic";
    std::ofstream(junk) << "not a picture at all";
    const auto clip = dir / "junk.mov";
    std::ofstream(clip) << "not a movie either";
    const auto text = dir / "notes.txt";
    std::ofstream(text) << "hello";
    for (const auto& p : {junk, clip, text, dir / "missing.heic", dir / "missing.mp4",
                          media / "photo.tif"}) {
        EXPECT_FALSE(media_jpeg(p, out, 1600)) << p;
        EXPECT_FALSE(fs::exists(out)) << p;
    }
}

// A video's renders come from its first frame, upright, with the frame's own
// size; the media type picks stills, videos or nothing.
TEST_F(FramesTest, VideoRendersFromTheFirstFrame) {
    struct Case {
        const char* file;
        const char* type;
        Sides sides;  // of the renders; none: no renders
    } cases[] = {
        {"video.mp4", "video/mp4", std::pair(48u, 64u)},       // 64 × 48 turned a quarter
        {"video.mov", "video/quicktime", std::pair(64u, 48u)},
        {"photo.jpg", "image/jpeg", std::pair(48u, 32u)},
        {"video.mp4", "application/octet-stream", std::nullopt},
        {"facts.json", "video/mp4", std::nullopt},  // no frame in it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + c.type);
        auto r = media_renders(media / c.file, c.type);
        ASSERT_EQ(r.has_value(), c.sides.has_value());
        if (!r) continue;
        EXPECT_EQ(std::pair(r->width, r->height), *c.sides);
        auto thumb = decode(Format::Jpeg, r->thumb, Limits{});
        ASSERT_TRUE(thumb);
        EXPECT_EQ(std::pair(thumb->picture.width, thumb->picture.height), *c.sides);
        EXPECT_TRUE(r->thumbhash);
    }
}

}  // namespace frames_test_unit
