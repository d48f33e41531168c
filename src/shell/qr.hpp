// The QR image of the pairing screen and of a contact's safety number: a text
// drawn as a QR code in one SVG path and handed to the page as a data URL, so
// the page never draws codes itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kovra_ridez::qr {

// "data:image/svg+xml;base64,…" of the text at error-correction level M or
// better, with a quiet zone of 4 modules. The error is the text of
// "pairing.qr_failed" when the text does not fit the largest symbol.
std::expected<std::string, std::string> data_url(std::string_view text);

}  // namespace kovra_ridez::qr
