/*
 * Builds the canonical text of a request and signs it with the device's key. The text fields are
 * checked before they are joined, so none can contain a line feed and shift the lines after it.
 * The body and assertion enter as SHA-256 digests, which keeps the text short whatever their size.
 */
#include "request.hpp"

#include <algorithm>
#include <array>

#include "prim/base64.hpp"
#include "prim/hash.hpp"
#include "random.hpp"

namespace kovra_ridez_core::request {

namespace {

// Opens the signed text, so a verifier has to use the identical label.
constexpr std::string_view request_label = "QEL request v1";
static_assert(request_label.size() == 14);

constexpr std::size_t nonce_bytes = 16;
// 16 bytes are 128 bits; at 6 bits a character that takes 22 without padding.
constexpr std::size_t nonce_chars = 22;

bool printable(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative.
        // The range leaves out space, control characters and DEL.
        auto u = static_cast<unsigned char>(c);
        return u >= 0x21 && u <= 0x7e;
    });
}

bool valid_method(std::string_view m) {
    return !m.empty() && m.size() <= 16 &&
           std::all_of(m.begin(), m.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool valid_path(std::string_view p) {
    return !p.empty() && p.size() <= max_path && p.front() == '/' && printable(p);
}

}  // namespace

std::string hex(std::span<const std::uint8_t, 32> digest) {
    return to_hex(digest);
}

Result<std::string> message(std::string_view method, std::string_view path, std::uint64_t time,
                            std::string_view nonce, ByteView body, std::string_view assertion) {
    if (!valid_method(method) || !valid_path(path) || nonce.size() != nonce_chars ||
        !printable(nonce) || assertion.empty() || assertion.size() > 4096 || !printable(assertion))
        return fail(Error::Format);
    const std::string when = std::to_string(time);
    std::string out;
    // 20 is the most digits a 64-bit time can have, 128 covers two hex digests of 64, and 6 the
    // line feeds.
    out.reserve(request_label.size() + method.size() + path.size() + 20 + nonce.size() + 128 + 6);
    for (std::string_view line : {request_label, method, path, std::string_view(when), nonce}) {
        out.append(line);
        out.push_back('\n');
    }
    out.append(hex(prim::sha256(body)));
    out.push_back('\n');
    // The last line takes no line feed; adding one would change the signed bytes.
    out.append(hex(prim::sha256(view(assertion))));
    return out;
}

Result<Signed> sign(const manifest::SigningIdentity& device, std::string_view method,
                    std::string_view path, std::uint64_t time, ByteView body,
                    std::string_view assertion) {
    std::array<std::uint8_t, nonce_bytes> raw;
    if (auto r = random::fill(raw); !r) return fail(r.error());
    // The nonce is encoded first because the signature covers its text form, the same string that
    // is returned.
    Signed out{prim::base64url(raw), {}};
    auto msg = message(method, path, time, out.nonce, body, assertion);
    if (!msg) return fail(msg.error());
    out.signature = prim::base64url(device.sign(view(*msg)));
    return out;
}

}  // namespace kovra_ridez_core::request
