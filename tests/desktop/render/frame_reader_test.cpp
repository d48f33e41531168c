// Videos made of a few KB of hostile bytes, each read as an upload reads
// one: the read ends at its deadline or its stop, or gives no frame, and the
// read with its reader process stays inside the render budget.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "desktop/photometa/builders.hpp"
#include "render/frames.hpp"
#include "render/render.hpp"
#include "upload/photo.hpp"

namespace frame_reader_test_unit {

using namespace ridez_desktop::render;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path media = KOVRA_FIXTURES_DIR "/media";

// ---- a few QuickTime boxes ---------------------------------------------------

using photometa_test::be;
using photometa_test::box;
const auto text = photometa_test::bytes;

void add(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
Bytes full(std::uint32_t flags = 0) {
    Bytes out;
    be(out, flags, 4);
    return out;
}
Bytes matrix() {
    Bytes out;
    for (std::uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) be(out, v, 4);
    return out;
}

// A movie of one PNG track of `width` by `height`: `count` samples of
// `sample_size` bytes, `per_chunk` to a chunk, the chunks at `offsets`;
// `tail` follows the movie box.
struct Track {
    std::uint32_t width, height;
    std::uint32_t count, sample_size, per_chunk;
    std::vector<std::uint32_t> offsets;
};
Bytes movie(const Track& t) {
    Bytes mvhd = full();
    be(mvhd, 0, 8);
    be(mvhd, 1000, 4);  // time scale
    be(mvhd, 1000, 4);  // duration
    be(mvhd, 0x10000, 4);
    be(mvhd, 0x100, 2);
    mvhd.resize(mvhd.size() + 10);
    add(mvhd, matrix());
    mvhd.resize(mvhd.size() + 24);
    be(mvhd, 2, 4);
    Bytes tkhd = full(3);
    be(tkhd, 0, 8);
    be(tkhd, 1, 4);  // track id
    be(tkhd, 0, 4);
    be(tkhd, 1000, 4);
    tkhd.resize(tkhd.size() + 16);
    add(tkhd, matrix());
    be(tkhd, std::uint64_t{t.width} << 16, 4);
    be(tkhd, std::uint64_t{t.height} << 16, 4);
    Bytes mdhd = full();
    be(mdhd, 0, 8);
    be(mdhd, 1000, 4);
    be(mdhd, t.count, 4);
    be(mdhd, 0, 4);
    Bytes hdlr = full();
    add(hdlr, text("mhlrvide"));
    hdlr.resize(hdlr.size() + 13);
    Bytes vmhd = full(1);
    vmhd.resize(vmhd.size() + 8);
    Bytes url = full(1);
    Bytes dref = full();
    be(dref, 1, 4);
    add(dref, box("url ", url));
    Bytes entry(6, 0);
    be(entry, 1, 2);  // data reference
    entry.resize(entry.size() + 16);
    be(entry, t.width, 2);
    be(entry, t.height, 2);
    be(entry, 0x480000, 4);
    be(entry, 0x480000, 4);
    be(entry, 0, 4);
    be(entry, 1, 2);
    entry.resize(entry.size() + 32);
    be(entry, 32, 2);
    be(entry, 0xffff, 2);
    Bytes stsd = full();
    be(stsd, 1, 4);
    add(stsd, box("png ", entry));
    Bytes stts = full();
    be(stts, 1, 4);
    be(stts, t.count, 4);
    be(stts, 1, 4);
    Bytes stsc = full();
    be(stsc, 1, 4);
    be(stsc, 1, 4);
    be(stsc, t.per_chunk, 4);
    be(stsc, 1, 4);
    Bytes stsz = full();
    be(stsz, t.sample_size, 4);
    be(stsz, t.count, 4);
    Bytes stco = full();
    be(stco, t.offsets.size(), 4);
    for (auto o : t.offsets) be(stco, o, 4);
    Bytes stbl = box("stsd", stsd);
    add(stbl, box("stts", stts));
    add(stbl, box("stsc", stsc));
    add(stbl, box("stsz", stsz));
    add(stbl, box("stco", stco));
    Bytes minf = box("vmhd", vmhd);
    add(minf, box("dinf", box("dref", dref)));
    add(minf, box("stbl", stbl));
    Bytes mdia = box("mdhd", mdhd);
    add(mdia, box("hdlr", hdlr));
    add(mdia, box("minf", minf));
    Bytes trak = box("tkhd", tkhd);
    add(trak, box("mdia", mdia));
    Bytes moov = box("mvhd", mvhd);
    add(moov, box("trak", trak));
    Bytes out = box("ftyp", text(std::string_view("qt  \0\0\0\0qt  ", 12)));
    add(out, box("moov", moov));
    return out;
}

// `zeros` zero bytes deflated as a zlib stream; `broken` ends it with a
// block of the reserved type instead of its last block.
Bytes deflated_zeros(std::size_t zeros, bool broken) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    const Bytes chunk(1 << 20, 0);
    Bytes out;
    std::vector<std::uint8_t> buf(1 << 16);
    auto pump = [&](int flush) {
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    for (std::size_t left = zeros; left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        z.next_in = const_cast<Bytef*>(chunk.data());
        z.avail_in = static_cast<uInt>(n);
        pump(Z_NO_FLUSH);
        left -= n;
    }
    if (broken) {
        pump(Z_SYNC_FLUSH);
        add(out, Bytes{0xff, 0xff, 0xff, 0xff});
    } else {
        int r;
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            r = deflate(&z, Z_FINISH);
            out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        } while (r == Z_OK);
    }
    deflateEnd(&z);
    return out;
}

Bytes png_chunk(std::string_view type, const Bytes& body) {
    Bytes out;
    be(out, body.size(), 4);
    Bytes typed = text(type);
    add(typed, body);
    add(out, typed);
    be(out, crc32(0, typed.data(), static_cast<uInt>(typed.size())), 4);
    return out;
}
Bytes png(std::uint32_t width, std::uint32_t height, std::uint8_t depth, const Bytes& idat) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    be(ihdr, width, 4);
    be(ihdr, height, 4);
    add(ihdr, Bytes{depth, 6, 0, 0, 0});  // RGBA
    add(out, png_chunk("IHDR", ihdr));
    add(out, png_chunk("IDAT", idat));
    add(out, png_chunk("IEND", {}));
    return out;
}

// The movie and its one picture after it, every sample pointing at it.
Bytes movie_of(Track t, const Bytes& picture) {
    t.sample_size = static_cast<std::uint32_t>(picture.size());
    for (int pass = 0; pass < 2; ++pass) {
        const auto at = static_cast<std::uint32_t>(movie(t).size() + 8);
        for (auto& o : t.offsets) o = at;
    }
    Bytes out = movie(t);
    add(out, box("mdat", picture));
    return out;
}

// 5,000 samples of one PNG that fails to decode after 24 MB of rows.
Bytes one_failing_picture_many_times() {
    const Bytes picture = png(2448, 4896, 8, deflated_zeros(24u << 20, true));
    return movie_of({2448, 4896, 5000, 0, 1, std::vector<std::uint32_t>(5000)}, picture);
}
// A track that claims 60 million samples of one byte in one chunk.
Bytes sixty_million_samples() {
    return movie_of({64, 48, 60'000'000, 0, 60'000'000, {0}}, Bytes{0});
}
// A PNG whose header says 16000 by 16000 at 16 bits a channel.
Bytes huge_picture_header() {
    const Bytes picture = png(16000, 16000, 16, deflated_zeros(1 << 16, false));
    return movie_of({16000, 16000, 1, 0, 1, {0}}, picture);
}
// A compressed movie header that inflates to 900 MiB.
Bytes inflating_header() {
    const std::uint32_t inflated = 900u << 20;
    Bytes cmvd;
    be(cmvd, inflated, 4);
    add(cmvd, deflated_zeros(inflated, false));
    Bytes cmov = box("dcom", text("zlib"));
    add(cmov, box("cmvd", cmvd));
    Bytes out = box("ftyp", text(std::string_view("qt  \0\0\0\0qt  ", 12)));
    add(out, box("moov", box("cmov", cmov)));
    return out;
}

void write(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool have_ffmpeg() { return std::system("ffmpeg -v error -version >/dev/null 2>&1") == 0; }

// A Matroska file of 999 copies of one small video stream.
bool many_streams(const fs::path& path, const fs::path& dir) {
    const auto base = dir / "base.mkv";
    std::string line = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=1:duration=1 -c:v libx264 '" +
                       base.string() + "' && ffmpeg -v error -y -i '" + base.string() + "'";
    for (int i = 0; i < 999; ++i) line += " -map 0:v";
    line += " -c copy '" + path.string() + "'";
    return std::system(line.c_str()) == 0;
}

// ---- reading in a process of the test's own ----------------------------------

struct Outcome {
    bool ended = false;
    int result = -1;  // the FrameError, or -1 for a frame
    long peak_kb = 0;   // of the read's process and the reader it started
};

// `read` in a child of the test, whose address space is held to 3 GiB so a
// read that escapes its bounds cannot take the machine; none when it did not
// end in two minutes.
Outcome in_child(const std::function<int()>& read) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const rlimit room{3ull << 30, 3ull << 30};
        ::setrlimit(RLIMIT_AS, &room);
        const int result = read();
        [[maybe_unused]] auto n = ::write(fds[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(fds[1]);
    Outcome out;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 120'000) == 1 && ::read(fds[0], &out.result, sizeof out.result) == sizeof out.result)
        out.ended = true;
    ::close(fds[0]);
    if (!out.ended) ::kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    out.peak_kb = usage.ru_maxrss;
    return out;
}

int code(const std::expected<Renders, FrameError>& r) {
    return r ? -1 : static_cast<int>(r.error());
}

class FrameReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("frame_reader_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(FrameReaderTest, HostileVideosEndInTimeAndInsideTheBudget) {
#ifdef KOVRA_SANITIZED
    GTEST_SKIP() << "the sanitizers' memory is no measure of the reader's";
#endif
    struct Case {
        const char* what;
        std::function<bool(const fs::path&)> make;
        std::chrono::milliseconds deadline;
        std::optional<std::chrono::milliseconds> stop_after;
        FrameError outcome;
    } cases[] = {
        {"one failing picture read 5,000 times, to its deadline",
         [](const fs::path& p) { return write(p, one_failing_picture_many_times()), true; }, 2s,
         std::nullopt, FrameError::deadline},
        {"one failing picture read 5,000 times, to a stop",
         [](const fs::path& p) { return write(p, one_failing_picture_many_times()), true; },
         frame_deadline, 500ms, FrameError::stopped},
        {"60 million samples claimed by a few bytes",
         [](const fs::path& p) { return write(p, sixty_million_samples()), true; }, frame_deadline,
         std::nullopt, FrameError::no_frame},
        {"a picture header of 16000 by 16000 at 64 bits a pixel",
         [](const fs::path& p) { return write(p, huge_picture_header()), true; }, frame_deadline,
         std::nullopt, FrameError::no_frame},
        {"a movie header inflating to 900 MiB",
         [](const fs::path& p) { return write(p, inflating_header()), true; }, frame_deadline,
         std::nullopt, FrameError::no_frame},
        {"999 streams, a decoder each",
         [this](const fs::path& p) { return have_ffmpeg() && many_streams(p, dir); }, frame_deadline,
         std::nullopt, FrameError::no_frame},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto clip = dir / ("clip" + std::to_string(n) + (n == 5 ? ".mkv" : ".mov"));
        ++n;
        if (!c.make(clip)) {
            ADD_FAILURE() << "could not write the video";
            continue;
        }
        EXPECT_LT(fs::file_size(clip), 2u << 20);
        const auto out = in_child([&] {
            std::stop_source stop;
            std::jthread stopper;
            if (c.stop_after)
                stopper = std::jthread([&stop, after = *c.stop_after] {
                    std::this_thread::sleep_for(after);
                    stop.request_stop();
                });
            return code(read_video_renders(clip, stop.get_token(), c.deadline));
        });
        EXPECT_TRUE(out.ended) << "the read did not end";
        if (!out.ended) continue;
        EXPECT_EQ(out.result, static_cast<int>(c.outcome));
        EXPECT_LT(std::uint64_t(out.peak_kb) * 1024, memory_cap) << "peak " << out.peak_kb << " KB";
    }
}

// Two such reads at once hold no more than one budget between them.
TEST_F(FrameReaderTest, ReadsAtOnceShareTheBudget) {
#ifdef KOVRA_SANITIZED
    GTEST_SKIP() << "the sanitizers' memory is no measure of the reader's";
#endif
    const auto a = dir / "a.mov";
    const auto b = dir / "b.mov";
    write(a, sixty_million_samples());
    write(b, huge_picture_header());
    const auto out = in_child([&] {
        auto other = std::async(std::launch::async, [&] {
            return code(read_video_renders(b, {}, frame_deadline));
        });
        const int first = code(read_video_renders(a, {}, frame_deadline));
        return first == other.get() ? first : -2;
    });
    ASSERT_TRUE(out.ended);
    EXPECT_EQ(out.result, static_cast<int>(FrameError::no_frame));
    EXPECT_LT(std::uint64_t(out.peak_kb) * 1024, memory_cap);
}

// A video that gave no frame is not read again while the file is the same
// file (its device, inode, birth and modification times and size), whatever
// its name or bytes say; another file of the same bytes is read.
TEST_F(FrameReaderTest, AVideoWithoutAFrameIsKnownByItsIdentity) {
    const auto good = dir / "good.mov";
    fs::copy_file(media / "video.mov", good);
    Bytes bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_TRUE(read_video_renders(good, {}, frame_deadline));
    const auto bad = dir / "bad.mov";
    write(bad, Bytes(bytes.size(), 0));
    EXPECT_EQ(code(read_video_renders(bad, {}, frame_deadline)), int(FrameError::no_frame));

    // The good bytes in place, the file's times put back: the same file.
    struct stat before {};
    ASSERT_EQ(::stat(bad.c_str(), &before), 0);
    {
        std::fstream f(bad, std::ios::binary | std::ios::in | std::ios::out);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, bad.c_str(), times, 0), 0);
    const auto renamed = dir / "renamed.mov";
    fs::rename(bad, renamed);
    EXPECT_EQ(code(read_video_renders(renamed, {}, frame_deadline)), int(FrameError::no_frame));
    EXPECT_FALSE(video_renders(renamed));
    EXPECT_FALSE(ridez_desktop::upload::photo::renders_for(renamed, "clip.mov", std::nullopt, {}));

    // A copy is another file; a change of the time is another file too.
    const auto copy = dir / "copy.mov";
    fs::copy_file(renamed, copy);
    EXPECT_TRUE(read_video_renders(copy, {}, frame_deadline));
    fs::last_write_time(renamed, fs::last_write_time(renamed) + 1s);
    EXPECT_TRUE(read_video_renders(renamed, {}, frame_deadline));
}

// A stop leaves nothing remembered: the next read gives the frame.
TEST_F(FrameReaderTest, AStopIsNotRememberedAsNoFrame) {
    const auto clip = dir / "clip.mov";
    fs::copy_file(media / "video.mov", clip);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(code(read_video_renders(clip, stop.get_token(), frame_deadline)), int(FrameError::stopped));
    EXPECT_TRUE(read_video_renders(clip, {}, frame_deadline));
}

}  // namespace frame_reader_test_unit
