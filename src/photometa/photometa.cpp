/*
 * Opens a photo or video, tells its container from the first 12 bytes and hands it to a single
 * walk, whose facts are returned unchanged. read() wraps the open file in a FileRanges and passes
 * it to facts(), so a source already in memory can enter at facts() directly. Whatever fails on
 * the way ends in empty facts.
 */
#include "photometa/photometa.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "photometa/containers.hpp"
#include "photometa/tiff.hpp"
#include "photometa/video.hpp"

namespace ridez_desktop::photometa {

Facts read(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    if (!file) return {};
    struct stat st {};
    // The size is taken from the open descriptor, so it belongs to the very file being read;
    // directories and pipes stop here.
    if (fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    FileRanges ranges(file.get(), static_cast<std::uint64_t>(st.st_size));
    return facts(ranges);
}

Facts facts(Ranges& in) {
    if (in.size() < head_bytes) return {};
    auto head = in.read(0, head_bytes);
    if (!head || head->size() < head_bytes) return {};
    const Bytes& h = *head;
    auto at = [&](std::size_t pos, std::size_t n) {
        return std::string_view(reinterpret_cast<const char*>(h.data() + pos), n);
    };
    if (h[0] == 0xff && h[1] == 0xd8) return containers::jpeg(in);
    if (at(0, 8) == "\x89PNG\r\n\x1a\n") return containers::png(in);
    if (at(0, 4) == "RIFF" && at(8, 4) == "WEBP") return containers::webp(in);
    // The length 4 is spelled out because each mark holds a zero byte, which would end a plain
    // literal early.
    if (at(0, 4) == std::string_view("II*\0", 4) || at(0, 4) == std::string_view("MM\0*", 4)) {
        // A failed read becomes an empty buffer, in which the Exif reader finds nothing.
        auto bytes = in.read(0, max_bare_tiff).value_or(Bytes{});
        return tiff::facts(ByteView(bytes), std::nullopt, in.size());
    }
    if (at(4, 4) == "ftyp") {
        static constexpr std::string_view heif_brands[] = {"heic", "heix", "hevc", "heim", "heis",
                                                           "mif1", "msf1", "avif", "avis"};
        for (auto brand : heif_brands)
            if (at(8, 4) == brand) return containers::heif(in);
        return video::facts(in);
    }
    for (auto kind : {"moov", "mdat", "wide", "free"})
        if (at(4, 4) == kind) return video::facts(in);
    return {};
}

}  // namespace ridez_desktop::photometa
