#include "render/frames.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <libheif/heif.h>

#include "render/budget.hpp"
#include "render/frame_child.hpp"
#include "render/render.hpp"

namespace ridez_desktop::render {

namespace {

constexpr std::array<std::string_view, 4> heif_exts{"heic", "heif", "avif", "hif"};
constexpr std::array<std::string_view, 9> video_exts{"mov", "mp4", "m4v", "3gp", "avi",
                                                     "mkv", "mts", "m2ts", "webm"};
// Packets read before a video counts as having no frame.
constexpr int max_packets = 4096;
// The side whose square, at three bytes a pixel, fills half the memory limit
// of a render: the picture and its fitted copy both fit.
constexpr int heif_side_limit = 11'585;

std::string lower_ext(const std::filesystem::path& p) {
    std::string e = p.extension().string();
    if (!e.empty()) e.erase(0, 1);
    for (auto& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return e;
}

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view e) {
    return std::find(list.begin(), list.end(), e) != list.end();
}

// The side lengths after fitting into `side`, and whether the picture passes
// the limits at its full size (its RGB copy and the fitted one in memory).
struct Fit {
    std::uint32_t width;
    std::uint32_t height;
};
std::optional<Fit> fit(std::int64_t w, std::int64_t h, std::uint32_t side) {
    const Limits limits;
    if (w <= 0 || h <= 0 || w > limits.max_width || h > limits.max_height || side == 0) return std::nullopt;
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 3 > limits.max_alloc / 2)
        return std::nullopt;
    const double scale = std::min(1.0, static_cast<double>(side) / static_cast<double>(std::max(w, h)));
    return Fit{scaled(static_cast<std::uint32_t>(w), scale), scaled(static_cast<std::uint32_t>(h), scale)};
}

std::uint64_t need_of(std::int64_t w, std::int64_t h) {
    return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 3 * 2 + making_room;
}

struct HeifContext {
    heif_context* p = heif_context_alloc();
    ~HeifContext() { heif_context_free(p); }
};
struct HeifHandle {
    heif_image_handle* p = nullptr;
    ~HeifHandle() { heif_image_handle_release(p); }
};
struct HeifImage {
    heif_image* p = nullptr;
    ~HeifImage() { heif_image_release(p); }
};

std::optional<Picture> fitted(Picture rgb, std::uint32_t side) {
    const double scale = std::min(1.0, static_cast<double>(side) / std::max(rgb.width, rgb.height));
    if (scale >= 1.0) return rgb;
    return shrink(rgb, scale);
}

// Exif orientation that turns a picture clockwise by `degrees`.
std::uint16_t orientation_for(int degrees) {
    switch (((degrees % 360) + 360) % 360) {
        case 90: return 6;
        case 180: return 3;
        case 270: return 8;
        default: return 1;
    }
}

// The file's own reader, opened by us and handed to the demuxer, which
// leaves a reader it was given open.
struct Reader {
    AVIOContext* p = nullptr;
    ~Reader() { avio_closep(&p); }
};
struct Input {
    AVFormatContext* p = nullptr;
    ~Input() { avformat_close_input(&p); }
};
struct Codec {
    AVCodecContext* p = nullptr;
    ~Codec() { avcodec_free_context(&p); }
};
struct Packet {
    AVPacket* p = av_packet_alloc();
    ~Packet() { av_packet_free(&p); }
};
struct Frame {
    AVFrame* p = av_frame_alloc();
    ~Frame() { av_frame_free(&p); }
};
struct Scaler {
    SwsContext* p = nullptr;
    ~Scaler() { sws_freeContext(p); }
};
struct Image {
    std::uint8_t* data[4] = {};
    int linesize[4] = {};
    ~Image() { av_freep(&data[0]); }
};

void quiet_ffmpeg() {
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)once;
}

// The containers of the videos we show. A playlist, a concatenation or an
// image sequence names other files or addresses, and so never passes.
constexpr const char* video_containers = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts";
struct Watch {
    std::stop_token stop;
    std::chrono::steady_clock::time_point until;
};

int interrupted(void* opaque) {
    const auto* watch = static_cast<const Watch*>(opaque);
    return watch->stop.stop_requested() || std::chrono::steady_clock::now() > watch->until;
}

// Any other file a container names (a reference, a segment) is refused.
int refuse_nested(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Opens the file at `path` as one of `video_containers`, reading that file
// only, and no more once `watch` says stop; false when it is not one.
bool open_video(const std::filesystem::path& path, Watch& watch, Reader& reader, Input& fmt) {
    const AVIOInterruptCB callback{interrupted, &watch};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The prefix keeps a name with a colon from naming a protocol.
    const std::string url = "file:" + path.string();
    const int opened = avio_open2(&reader.p, url.c_str(), AVIO_FLAG_READ, &callback, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    fmt.p = avformat_alloc_context();
    if (!fmt.p) return false;
    fmt.p->pb = reader.p;
    fmt.p->interrupt_callback = callback;
    fmt.p->io_open = refuse_nested;
    fmt.p->format_whitelist = av_strdup(video_containers);
    fmt.p->protocol_whitelist = av_strdup("file");
    if (!fmt.p->format_whitelist || !fmt.p->protocol_whitelist) return false;
    // A decoder and its buffers for each stream the header names: a few
    // thousand streams took gigabytes before a frame was looked at.
    fmt.p->max_streams = max_streams;
    // The running time comes from the header; estimating it from the
    // packets' times reads on through the file.
    fmt.p->skip_estimate_duration_from_pts = 1;
    // A failed open frees the context and clears the pointer.
    return avformat_open_input(&fmt.p, url.c_str(), nullptr, nullptr) >= 0;
}

// What every decoder of this read is held to: one thread, and a frame of no
// more pixels than the reader's memory holds, refused from the header's size
// before the frame's buffers are taken.
void decoder_limits(AVDictionary** options) {
    av_dict_set(options, "threads", "1", 0);
    av_dict_set_int(options, "max_pixels", max_frame_pixels, 0);
}

// The streams' parameters, read with every decoder held to the limits: the
// probe decodes a frame of each stream before any size of ours is checked.
bool stream_info(AVFormatContext* fmt) {
    const unsigned n = fmt->nb_streams;
    std::vector<AVDictionary*> options(n, nullptr);
    for (auto& o : options) decoder_limits(&o);
    const int r = avformat_find_stream_info(fmt, n ? options.data() : nullptr);
    for (auto& o : options) av_dict_free(&o);
    return r >= 0;
}

// The frame as tight RGB rows of `width` by `height`. libswscale's
// converters write whole vector blocks, past the end of a row and of the
// picture, so they get FFmpeg's own padded, aligned buffer and the rows are
// copied out of it.
std::optional<Picture> rgb_of(const AVFrame* frame, std::uint32_t width, std::uint32_t height) {
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    Scaler scaler;
    scaler.p =
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                       AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
    if (!scaler.p) return std::nullopt;
    Image image;
    if (av_image_alloc(image.data, image.linesize, w, h, AV_PIX_FMT_RGB24, 64) < 0)
        return std::nullopt;
    if (sws_scale(scaler.p, frame->data, frame->linesize, 0, frame->height, image.data,
                  image.linesize) != h)
        return std::nullopt;
    Picture rgb;
    rgb.width = width;
    rgb.height = height;
    rgb.channels = 3;
    const std::size_t row = static_cast<std::size_t>(w) * 3;
    rgb.data.resize(row * height);
    for (int y = 0; y < h; ++y)
        std::copy_n(image.data[0] + static_cast<std::size_t>(y) * image.linesize[0], row,
                    rgb.data.data() + static_cast<std::size_t>(y) * row);
    return rgb;
}

// The first decoded frame of the stream, or none. Packets already in the
// read buffer never reach the reader's interrupt, so each pass looks at the
// stop and the deadline itself.
bool first_frame(AVFormatContext* fmt, int stream, AVCodecContext* codec, AVFrame* frame,
                 Watch& watch) {
    Packet pkt;
    if (!pkt.p) return false;
    for (int n = 0; n < max_packets; ++n) {
        if (interrupted(&watch)) return false;
        const int r = av_read_frame(fmt, pkt.p);
        if (r < 0) {
            avcodec_send_packet(codec, nullptr);
            return avcodec_receive_frame(codec, frame) == 0;
        }
        if (pkt.p->stream_index == stream) {
            const int sent = avcodec_send_packet(codec, pkt.p);
            av_packet_unref(pkt.p);
            if (sent < 0 && sent != AVERROR(EAGAIN)) continue;
            if (avcodec_receive_frame(codec, frame) == 0) return true;
        } else {
            av_packet_unref(pkt.p);
        }
    }
    return false;
}

bool write_file(const std::filesystem::path& dest, const Bytes& bytes) {
    const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(dest, ec);
    }
    return ok;
}

}  // namespace

std::optional<Picture> heif_picture(const std::filesystem::path& path, std::uint32_t side) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > max_file)
        return std::nullopt;
    HeifContext ctx;
    if (!ctx.p) return std::nullopt;
    // libheif's own bound, on the area of every image it decodes (the side
    // given squared): a coded picture larger than its declared size cannot
    // pass what fits beside its RGB copy in memory.
    heif_context_set_maximum_image_size_limit(ctx.p, heif_side_limit);
    if (heif_context_read_from_file(ctx.p, path.c_str(), nullptr).code != heif_error_Ok) return std::nullopt;
    HeifHandle handle;
    if (heif_context_get_primary_image_handle(ctx.p, &handle.p).code != heif_error_Ok) return std::nullopt;
    // The sides after the file's own turns and crops, which decoding applies.
    const int w = heif_image_handle_get_width(handle.p);
    const int h = heif_image_handle_get_height(handle.p);
    if (!fit(w, h, side)) return std::nullopt;
    auto share = Budget::shared().reserve(need_of(w, h));
    if (!share) return std::nullopt;
    HeifImage image;
    if (heif_decode_image(handle.p, &image.p, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    const int iw = heif_image_get_width(image.p, heif_channel_interleaved);
    const int ih = heif_image_get_height(image.p, heif_channel_interleaved);
    if (iw <= 0 || ih <= 0 || iw > w + 1 || ih > h + 1 || !fit(iw, ih, side)) return std::nullopt;
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.p, heif_channel_interleaved, &stride);
    if (!plane || stride < iw * 3) return std::nullopt;
    Picture rgb;
    rgb.width = static_cast<std::uint32_t>(iw);
    rgb.height = static_cast<std::uint32_t>(ih);
    rgb.channels = 3;
    rgb.data.resize(static_cast<std::size_t>(iw) * ih * 3);
    for (int y = 0; y < ih; ++y)
        std::copy_n(plane + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(iw) * 3,
                    rgb.data.data() + static_cast<std::size_t>(y) * iw * 3);
    return fitted(std::move(rgb), side);
}

namespace {

// The container's running time, read while the file is open for its frame
// anyway, so no page has to decode the video again to show it.
std::optional<std::uint64_t> running_ms(const AVFormatContext* fmt) {
    if (fmt->duration == AV_NOPTS_VALUE || fmt->duration <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(av_rescale(fmt->duration, 1000, AV_TIME_BASE));
}

}  // namespace

std::optional<Still> decode_still(const std::filesystem::path& path, std::uint32_t side,
                                  std::stop_token stop) {
    quiet_ffmpeg();
    // FFmpeg's bound on each block it takes: a count from the file sizes
    // its tables, and one table of a few KB of file could ask gigabytes.
    static const bool bounded = (av_max_alloc(largest_block), true);
    (void)bounded;
    Watch watch{std::move(stop), std::chrono::steady_clock::now() + frame_deadline};
    Reader reader;
    Input fmt;
    if (!open_video(path, watch, reader, fmt)) return std::nullopt;
    if (!stream_info(fmt.p)) return std::nullopt;
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(fmt.p, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) return std::nullopt;
    AVStream* st = fmt.p->streams[stream];
    const auto size = fit(st->codecpar->width, st->codecpar->height, side);
    if (!size) return std::nullopt;
    auto share = Budget::shared().reserve(need_of(st->codecpar->width, st->codecpar->height));
    if (!share) return std::nullopt;

    Codec codec;
    codec.p = avcodec_alloc_context3(decoder);
    if (!codec.p || avcodec_parameters_to_context(codec.p, st->codecpar) < 0) return std::nullopt;
    AVDictionary* limits = nullptr;
    decoder_limits(&limits);
    const int opened = avcodec_open2(codec.p, decoder, &limits);
    av_dict_free(&limits);
    if (opened < 0) return std::nullopt;
    Frame frame;
    if (!frame.p || !first_frame(fmt.p, stream, codec.p, frame.p, watch)) return std::nullopt;
    // The decoded frame may differ from what the header said.
    if (frame.p->width != st->codecpar->width || frame.p->height != st->codecpar->height)
        return std::nullopt;
    // Pixels that are not square are drawn at the shape a player shows:
    // the height kept, the width stretched by their aspect.
    std::int64_t shown_width = frame.p->width;
    if (const AVRational sar = av_guess_sample_aspect_ratio(fmt.p, st, frame.p);
        sar.num > 0 && sar.den > 0 && sar.num != sar.den)
        shown_width = av_rescale(frame.p->width, sar.num, sar.den);
    const auto out = fit(shown_width, frame.p->height, side);
    if (!out) return std::nullopt;

    auto rgb = rgb_of(frame.p, out->width, out->height);
    if (!rgb) return std::nullopt;

    // The display matrix turns counter-clockwise by its angle.
    int degrees = 0;
    std::size_t matrix_size = 0;
    if (const auto* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &matrix_size);
        matrix && matrix_size >= 9 * sizeof(std::int32_t)) {
        const double angle = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        if (std::isfinite(angle)) degrees = static_cast<int>(std::lround(-angle / 90.0)) * 90;
    }
    const std::uint16_t turn = orientation_for(degrees);
    const bool sideways = turn == 6 || turn == 8;
    Still still;
    const auto shown = static_cast<std::uint32_t>(shown_width);
    const auto high = static_cast<std::uint32_t>(frame.p->height);
    still.width = sideways ? high : shown;
    still.height = sideways ? shown : high;
    still.picture = orient(std::move(*rgb), turn);
    still.duration_ms = running_ms(fmt.p);
    return still;
}

std::optional<Picture> video_frame(const std::filesystem::path& path, std::uint32_t side,
                                   std::stop_token stop) {
    auto still = read_still(path, side, std::move(stop), frame_deadline);
    if (!still) return std::nullopt;
    return std::move(still->picture);
}

bool is_video(std::string_view media_type) { return media_type.starts_with("video/"); }

std::expected<Renders, FrameError> read_video_renders(const std::filesystem::path& path,
                                                      std::stop_token stop,
                                                      std::chrono::milliseconds deadline) {
    auto still = read_still(path, preview_side, std::move(stop), deadline);
    if (!still) return std::unexpected(still.error());
    auto made = from_picture(still->picture);
    if (!made) return std::unexpected(FrameError::no_frame);
    made->width = still->width;
    made->height = still->height;
    made->duration_ms = still->duration_ms;
    return std::move(*made);
}

std::optional<Renders> video_renders(const std::filesystem::path& path, std::stop_token stop) {
    auto made = read_video_renders(path, std::move(stop), frame_deadline);
    if (!made) return std::nullopt;
    return std::move(*made);
}

std::optional<Renders> media_renders(const std::filesystem::path& path, std::string_view media_type,
                                     std::stop_token stop) {
    if (renders(media_type)) return render(path, media_type);
    if (is_video(media_type)) return video_renders(path, std::move(stop));
    return std::nullopt;
}

bool media_jpeg(const std::filesystem::path& source, const std::filesystem::path& destination,
                std::uint32_t side) {
    const std::string ext = lower_ext(source);
    std::optional<Picture> picture;
    if (among(heif_exts, ext)) {
        picture = heif_picture(source, side);
    } else if (among(video_exts, ext)) {
        picture = video_frame(source, side);
    } else if (from_extension(ext) && side == preview_side) {
        auto r = render(source, "image/jpeg");
        return r && write_file(destination, r->preview);
    }
    if (!picture) return false;
    auto bytes = jpeg(*picture, preview_quality);
    return bytes && write_file(destination, *bytes);
}

}  // namespace ridez_desktop::render
