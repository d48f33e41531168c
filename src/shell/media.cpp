/*
 * Answers the page's media requests, where the path carries a token for either a photo's picture
 * or a file on disk. handle_page looks for a photo first, with an optional part after a slash that
 * asks for a side or the placeholder, and leaves other tokens to handle, which serves files with
 * byte ranges. Pictures travel whole in the response, while a file travels as a FileBody that owns
 * the open descriptor and is read in pieces. A range header that read_range cannot use leads to
 * the whole file, one it cannot satisfy to a 416.
 */
#include "shell/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "media/media_type.hpp"
#include "render/render.hpp"
#include "shell/photos/commands.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::media {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The result is a view into the argument and lives no longer than that text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Decimal digits with one optional leading "+", up to 2^64 - 1.
std::optional<std::uint64_t> number(std::string_view s) {
    // from_chars accepts no plus sign, so one is dropped here: "+5" gives 5, while "+" and "++5"
    // give none.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Overflow or a missing digit sets ec; trailing characters leave p short of the end, so "12x"
    // is refused, not read as 12.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Visible ASCII and the tab only; anything else makes the header unusable.
bool visible(std::string_view s) {
    for (unsigned char c : s)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

Response status_only(int status) {
    Response r;
    r.status = status;
    return r;
}

// The side of "<token>/<side>": plain digits, 1 to the limit.
std::optional<std::uint32_t> thumb_side(std::string_view text) {
    // The plus is refused here because number would take it. Four digits at most also means the
    // value fits 32 bits.
    if (text.empty() || text.size() > 4 || text.front() == '+') return std::nullopt;
    const auto side = number(text);
    if (!side || *side == 0 || *side > max_thumb_side) return std::nullopt;
    return static_cast<std::uint32_t>(*side);
}

// The whole picture, never a range: an image element asks for none. Not
// stored, so an address shown again after the photo changed is fetched again.
Response thumbnail(Shell& shell, const PhotoState::ThumbItem& item,
                   std::optional<std::uint32_t> side) {
    // A failed lookup and an empty result both end as 404.
    auto picture = photos::thumbnail_picture(shell, photos::PhotoRef{item.id, item.family});
    if (!picture || !*picture) return status_only(404);
    if (side)
        if (auto smaller = ridez_desktop::render::smaller_thumb(**picture, *side))
            *picture = std::make_shared<const std::vector<std::uint8_t>>(std::move(*smaller));
    Response r;
    r.status = 200;
    r.headers.emplace_back("Content-Type", "image/jpeg");
    r.headers.emplace_back("Content-Length", std::to_string((*picture)->size()));
    r.headers.emplace_back("Cache-Control", "no-store");
    // Moved out last, since the length header above still reads the picture's size.
    r.picture = std::move(*picture);
    return r;
}

// The photo's placeholder, made from its hash at each ask: a small PNG, not
// stored either.
Response placeholder(Shell& shell, const PhotoState::ThumbItem& item) {
    auto picture = photos::placeholder_picture(shell, photos::PhotoRef{item.id, item.family});
    if (!picture) return status_only(404);
    Response r;
    r.status = 200;
    r.headers.emplace_back("Content-Type", "image/png");
    r.headers.emplace_back("Content-Length", std::to_string(picture->size()));
    r.headers.emplace_back("Cache-Control", "no-store");
    r.picture = std::make_shared<const std::vector<std::uint8_t>>(std::move(*picture));
    return r;
}

}  // namespace

// Both ends of a slice are included. For a file of 1000 bytes, "bytes=0-99" gives 0 to 99, and
// "bytes=900-" and "bytes=-100" both give 900 to 999.
RangeAsk read_range(std::string_view value, std::uint64_t size) {
    std::string_view v = trim(value);
    constexpr std::string_view unit = "bytes=";
    if (!v.starts_with(unit)) return NotUsable{};
    v.remove_prefix(unit.size());
    // Several ranges in one header are not served; the whole file goes out instead.
    if (v.find(',') != std::string_view::npos) return NotUsable{};
    const auto dash = v.find('-');
    if (dash == std::string_view::npos) return NotUsable{};
    const std::string_view first = trim(v.substr(0, dash));
    const std::string_view second = trim(v.substr(dash + 1));
    // For an empty file size - 1 would wrap round to a huge number. With 0 here, the check of
    // start against size below still turns down every range.
    const std::uint64_t last = size == 0 ? 0 : size - 1;

    std::uint64_t start = 0;
    std::uint64_t end = last;
    if (!first.empty()) {
        auto s = number(first);
        if (!s) return NotUsable{};
        start = *s;
        if (!second.empty()) {
            auto e = number(second);
            if (!e) return NotUsable{};
            // An end past the file is clipped: "500-5000" of 1000 bytes becomes 500 to 999.
            end = std::min(*e, last);
        }
    } else {
        if (second.empty()) return NotUsable{};
        auto n = number(second);
        if (!n) return NotUsable{};
        if (size == 0 || *n == 0) return Unsatisfiable{};
        // Asking for more than the file holds gives all of it; the test also keeps the subtraction
        // from wrapping.
        start = *n > size ? 0 : size - *n;
    }
    if (start >= size || start > end) return Unsatisfiable{};
    // Here start <= end < size holds, so the length that handle computes is at least 1.
    return Slice{start, end};
}

std::string_view token_of(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return path;
}

// The source gives up its descriptor, so that one object alone closes it.
FileBody::FileBody(FileBody&& other) noexcept : fd_(other.fd_), left_(other.left_) {
    other.fd_ = -1;
    other.left_ = 0;
}

FileBody& FileBody::operator=(FileBody&& other) noexcept {
    // Without this test, assigning an object to itself would close its descriptor and lose it.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        left_ = other.left_;
        other.fd_ = -1;
        other.left_ = 0;
    }
    return *this;
}

FileBody::~FileBody() {
    if (fd_ >= 0) ::close(fd_);
}

// Gives the bytes read, 0 at the end, and none on a read error or without a descriptor. One call
// reads slice_limit bytes at most, so a caller repeats it until it gets 0.
std::optional<std::size_t> FileBody::read_some(std::span<std::uint8_t> out) {
    if (fd_ < 0) return std::nullopt;
    std::uint64_t want = std::min<std::uint64_t>({out.size(), left_, slice_limit});
    if (want == 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_, out.data(), static_cast<std::size_t>(want));
        // A signal that came before any byte was read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        left_ -= static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
}

// From here on the caller must close the descriptor; the destructor no longer will.
int FileBody::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Names are compared exactly, letter case included, and the view points into headers.
std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return std::nullopt;
}

Response handle_page(Shell* shell, const Request& request) {
    if (shell == nullptr) return handle(shell, request);
    std::string_view token = token_of(request.path);
    std::optional<std::uint32_t> side;
    bool blur = false;
    if (const auto slash = token.find('/'); slash != std::string_view::npos) {
        const std::string_view rest = token.substr(slash + 1);
        blur = rest == photos::placeholder_part;
        if (!blur) side = thumb_side(rest);
        // An unknown part after the slash ends here and is never taken as belonging to the token.
        if (!blur && !side) return status_only(404);
        token = token.substr(0, slash);
    }
    if (auto item = shell->photos.thumb_item(token))
        return blur ? placeholder(*shell, *item) : thumbnail(*shell, *item, side);
    // Files have no sides or placeholders, so such a part without a photo behind the token is a
    // 404.
    return side || blur ? status_only(404) : handle(shell, request);
}

Response handle(const Shell* shell, const Request& request) {
    const std::string_view token = token_of(request.path);
    if (shell == nullptr) return status_only(404);
    const auto path = shell->photos.media_path(token);
    if (!path) return status_only(404);

    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return status_only(404);
    // Serves as a guard with no bytes to read: each early return below closes the descriptor
    // through it.
    FileBody file(fd, 0);
    struct stat st {};
    // The size comes from the open descriptor, so it belongs to the file being read even if the
    // path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return status_only(404);
    const auto size = static_cast<std::uint64_t>(st.st_size);

    RangeAsk ask = NotUsable{};
    if (request.range && visible(*request.range)) ask = read_range(*request.range, size);
    if (std::holds_alternative<Unsatisfiable>(ask)) {
        Response r = status_only(416);
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return r;
    }

    const std::string name = path->filename().string();
    std::string type(ridez_desktop::media::media_type(name));
    // Types other than image and video go out as plain bytes.
    if (!type.starts_with("image/") && !type.starts_with("video/"))
        type = ridez_desktop::media::octet_stream;

    Response r;
    r.headers.emplace_back("Content-Type", type);
    r.headers.emplace_back("Accept-Ranges", "bytes");
    r.headers.emplace_back("Cache-Control", "no-store");

    // The asked range to its end, or the whole file, however large: the
    // reader takes it in pieces, so no more than one slice is ever held.
    std::uint64_t length = size;
    if (const auto* slice = std::get_if<Slice>(&ask)) {
        // Both ends count, hence the one: 900 to 999 is 100 bytes.
        length = slice->end - slice->start + 1;
        // FileBody keeps no offset; its reads begin wherever the descriptor stands.
        if (::lseek(fd, static_cast<off_t>(slice->start), SEEK_SET) < 0) return status_only(500);
        r.status = 206;
        r.headers.emplace_back("Content-Length", std::to_string(length));
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(slice->start) + "-" +
                                                    std::to_string(slice->end) + "/" +
                                                    std::to_string(size));
    } else {
        r.status = 200;
        r.headers.emplace_back("Content-Length", std::to_string(size));
    }
    // Released only after the last early return, so that no path leaves the descriptor without an
    // owner.
    r.body.emplace(file.release(), length);
    return r;
}

}  // namespace kovra_ridez::shell::media
