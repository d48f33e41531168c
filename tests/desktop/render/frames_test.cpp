#include <gtest/gtest.h>

#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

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

bool have_ffmpeg() {
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

// One second of ffmpeg's test source `source` at `size` ("WxH") into `path`,
// with the given output options.
bool make_clip(const fs::path& path, const std::string& source, const std::string& size,
               const std::string& options) {
    const std::string line = "ffmpeg -v error -y -f lavfi -i " + source + "=size=" + size +
                             ":rate=1:duration=1 " + options + " '" + path.string() + "'";
    return std::system(line.c_str()) == 0;
}

// The result of `work`, run on a thread of its own; none when it has not
// ended in two minutes (the thread is then left hanging and the test fails).
template <typename Work>
auto ended(Work work) -> std::optional<decltype(work())> {
    using Result = decltype(work());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    auto done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(std::chrono::minutes(2)) != std::future_status::ready) return std::nullopt;
    return done.get();
}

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
        // The container's running time, as ffprobe reads it.
        std::optional<std::uint64_t> duration_ms = std::nullopt;
    } cases[] = {
        {"video.mp4", "video/mp4", std::pair(48u, 64u), 2'000},  // 64 × 48 turned a quarter
        {"video.mov", "video/quicktime", std::pair(64u, 48u), 1'000},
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
        EXPECT_EQ(r->duration_ms, c.duration_ms);
        auto thumb = decode(Format::Jpeg, r->thumb, Limits{});
        ASSERT_TRUE(thumb);
        EXPECT_EQ(std::pair(thumb->picture.width, thumb->picture.height), *c.sides);
        EXPECT_TRUE(r->thumbhash);
    }
}

// Frames converted at their own size, small or square ones above all: each
// comes out whole and as FFmpeg's own command converts it, with nothing
// written past the picture.
TEST_F(FramesTest, FramesOfAnySizeConvertWhole) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is missing";
    const char* sizes[] = {"56x48", "72x72", "360x360", "1000x750", "1032x580", "1080x1080"};
    for (const char* size : sizes) {
        SCOPED_TRACE(size);
        const auto clip = dir / (std::string(size) + ".mp4");
        ASSERT_TRUE(make_clip(clip, "testsrc", size, "-frames:v 1 -c:v libx264 -pix_fmt yuv420p"));
        const auto reference = dir / "reference.rgb";
        ASSERT_EQ(
            std::system(("ffmpeg -v error -y -i '" + clip.string() +
                         "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + reference.string() + "'")
                            .c_str()),
            0);
        std::ifstream in(reference, std::ios::binary);
        const Bytes expected((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());

        auto picture = video_frame(clip, 1600);
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->data.size(), expected.size());
        int off = 0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            off = std::max(off, std::abs(int(picture->data[i]) - int(expected[i])));
        EXPECT_LE(off, 4) << "the largest difference of a byte from FFmpeg's own conversion";

        auto r = video_renders(clip);
        ASSERT_TRUE(r);
        EXPECT_EQ(std::to_string(r->width) + "x" + std::to_string(r->height), size);
        ASSERT_TRUE(media_jpeg(clip, out, 1600));
        EXPECT_EQ(written(), (Sides{{picture->width, picture->height}}));
    }
}

// A video whose pixels are not square renders at the shape a player shows
// (its height kept, its width stretched), so its tile and the viewer's first
// picture are not squashed.
TEST_F(FramesTest, PixelsThatAreNotSquareRenderAtTheShownShape) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is missing";
    const struct {
        const char* sar;
        std::pair<std::uint32_t, std::uint32_t> shown;
    } cases[] = {{"1", {64, 48}}, {"2", {128, 48}}, {"1/2", {32, 48}}, {"4/3", {85, 48}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sar);
        const auto clip = dir / "clip.mp4";
        ASSERT_TRUE(
            make_clip(clip, "testsrc", "64x48",
                      std::string("-vf setsar=") + c.sar + " -c:v libx264 -pix_fmt yuv420p"));
        auto r = video_renders(clip);
        ASSERT_TRUE(r);
        EXPECT_EQ(std::pair(r->width, r->height), c.shown);
        auto thumb = decode(Format::Jpeg, r->thumb, Limits{});
        ASSERT_TRUE(thumb);
        EXPECT_EQ(std::pair(thumb->picture.width, thumb->picture.height), c.shown);
    }
}

// Bytes under a video's name that are a playlist: nothing it names is read,
// a playlist that never ends is no wait, and what comes out is nothing, not
// the frame of another file of this computer.
TEST_F(FramesTest, APlaylistUnderAVideosNameIsNoVideo) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is missing";
    const auto other = dir / "private.ts";
    ASSERT_TRUE(make_clip(other, "testsrc2", "96x64", "-c:v mpeg2video -f mpegts"));
    ASSERT_TRUE(video_renders(other)) << "the other file itself is a video";
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a live playlist naming a missing segment", "#EXTM3U\n#EXTINF:1,\n/nonexistent/a.ts\n"},
        {"a playlist naming another file of this computer",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + other.string() + "\n#EXT-X-ENDLIST\n"},
        {"a live playlist naming another file of this computer",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + other.string() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto clip = dir / "clip.mp4";
        std::ofstream(clip, std::ios::binary | std::ios::trunc) << c.bytes;
        const auto renders = ended([clip] { return media_renders(clip, "video/mp4").has_value(); });
        ASSERT_TRUE(renders) << "reading the upload's renders never ended";
        EXPECT_FALSE(*renders);
        const auto jpeg = ended([clip, to = out] { return media_jpeg(clip, to, 320); });
        ASSERT_TRUE(jpeg) << "the backup's picture never ended";
        EXPECT_FALSE(*jpeg);
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(FramesTest, AStoppedReadGivesNothing) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(video_renders(media / "video.mov", stop.get_token()));
    EXPECT_FALSE(media_renders(media / "video.mov", "video/quicktime", stop.get_token()));
    EXPECT_TRUE(video_renders(media / "video.mov", std::stop_source().get_token()));
}

}  // namespace frames_test_unit
