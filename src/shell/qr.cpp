#include "shell/qr.hpp"

#include <qrencode.h>
#include <sodium.h>

#include <memory>

#include "i18n/i18n.hpp"

namespace kovra_ridez::qr {

namespace {

namespace i18n = ridez_desktop::i18n;

struct Free {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using Code = std::unique_ptr<QRcode, Free>;

constexpr int quiet = 4;

// The generator picks the smallest version, the segment modes and the mask.
// A text with a NUL byte goes whole in byte mode, which the string encoder
// would cut at the NUL.
Code encode(std::string_view text) {
    // The string encoders refuse an empty text; an input without segments
    // makes the smallest symbol.
    if (text.empty()) {
        std::unique_ptr<QRinput, decltype(&QRinput_free)> input(QRinput_new2(0, QR_ECLEVEL_M),
                                                                &QRinput_free);
        return Code(input ? QRcode_encodeInput(input.get()) : nullptr);
    }
    if (text.find('\0') == std::string_view::npos) {
        const std::string z(text);
        return Code(QRcode_encodeString(z.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    }
    return Code(QRcode_encodeData(static_cast<int>(text.size()),
                                  reinterpret_cast<const unsigned char*>(text.data()), 0,
                                  QR_ECLEVEL_M));
}

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

}  // namespace

std::expected<std::string, std::string> data_url(std::string_view text) {
    const Code code = encode(text);
    if (!code) return std::unexpected(std::string(i18n::t("pairing.qr_failed")));
    const int n = code->width;
    const std::string s = std::to_string(n + 2 * quiet);

    std::string path;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            // Bit 0 of each module is its colour: 1 is dark.
            if (code->data[y * n + x] & 1) {
                path += 'M';
                path += std::to_string(x + quiet);
                path += ',';
                path += std::to_string(y + quiet);
                path += "h1v1h-1z";
            }

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ";
    svg += s + ' ' + s;
    svg += "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"";
    svg += i18n::t("pairing.qr_label");
    svg += "\"><rect width=\"" + s + "\" height=\"" + s + "\" fill=\"#ffffff\"/><path d=\"";
    svg += path;
    svg += "\" fill=\"#15141a\"/></svg>";
    return "data:image/svg+xml;base64," + base64(svg);
}

}  // namespace kovra_ridez::qr
