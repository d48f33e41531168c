// The media answers: photo and video bytes for the page, served from the files
// registered under media tokens, with byte ranges so that videos can seek,
// and the thumbnails of photos under their thumbnail tokens. The asked range,
// or the whole file, is handed out as an open file that is read in pieces of
// at most one slice, however large the range; a thumbnail is small and whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kovra_ridez::shell {
struct Shell;
}

namespace kovra_ridez::shell::media {

inline constexpr std::string_view scheme = "zovuroze";
inline constexpr std::uint64_t slice_limit = 4'194'304;

// What the header asks for, read against the file's size.
struct NotUsable {};
struct Unsatisfiable {};
struct Slice {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // inclusive
    friend bool operator==(const Slice&, const Slice&) = default;
};
using RangeAsk = std::variant<NotUsable, Unsatisfiable, Slice>;

// One "bytes=" range (first-last, first- or -n; blanks and a leading "+" are
// allowed); several ranges, another unit or a value that does not read are not
// usable. The end is capped at the file's end; the slice limit is not applied.
RangeAsk read_range(std::string_view value, std::uint64_t size);

// The token of a request path: the path with every leading "/" removed, used
// as it is.
std::string_view token_of(std::string_view path);

// An open file read from its current offset, `left` bytes in all.
class FileBody {
  public:
    FileBody(int fd, std::uint64_t left) : fd_(fd), left_(left) {}
    FileBody(FileBody&& other) noexcept;
    FileBody& operator=(FileBody&& other) noexcept;
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;
    ~FileBody();

    // Reads into `out`, at most one slice at a time; 0 at the end. Nothing
    // when the read fails.
    std::optional<std::size_t> read_some(std::span<std::uint8_t> out);
    std::uint64_t left() const { return left_; }
    // Gives up the descriptor (the caller closes it).
    int release();

  private:
    int fd_ = -1;
    std::uint64_t left_ = 0;
};

struct Response {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    // The range or the whole file still to be read; none for a status alone.
    std::optional<FileBody> body;
    // A thumbnail's bytes, in place of a file.
    std::shared_ptr<const std::vector<std::uint8_t>> picture;

    std::optional<std::string_view> header(std::string_view name) const;
};

struct Request {
    std::string path;
    std::optional<std::string> range;  // the Range header's value as sent
};

// The registered files. Blocking (opens, stats, seeks and reads); every
// failure is a status. A null shell answers 404.
Response handle(const Shell* shell, const Request& request);

// The largest side a thumbnail is asked at: far above any tile.
inline constexpr std::uint32_t max_thumb_side = 4096;

// The web view's media scheme: a thumbnail under its token (fetched into the
// thumbnail cache when it is not there), else as `handle`. "<token>/<side>"
// asks the thumbnail brought down to that side on its shorter side, as the
// tile that shows it is drawn: the engine keeps a shown picture decoded at
// its own size, so a larger one only costs memory. A thumbnail no larger
// than that comes as it is; a side that is not 1 to `max_thumb_side` in
// plain digits answers 404, as does a thumbnail token whose photo has no
// thumbnail or cannot be read. "<token>/blur" is the photo's placeholder,
// 404 when it has none. Never for the loopback listener, which any
// program of this computer may reach.
Response handle_page(Shell* shell, const Request& request);

}  // namespace kovra_ridez::shell::media
