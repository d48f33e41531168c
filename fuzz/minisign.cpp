// Minisign key and signature files from the update host: any text as the key
// file, the signature file or the base64 that carries them, and a signature
// our signer made (seeded) edited before it is checked. What the readers
// take writes back to the same fields, and only the untouched signature
// verifies.
#include <cstdlib>
#include <string>
#include <string_view>

#include "selfupdate/minisign.hpp"
#include "support.hpp"

namespace minisign = ridez_desktop::selfupdate::minisign;

namespace {

std::string_view text_of(kovra_fuzz::ByteView b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    switch (mode % 4) {
        case 0: {
            // A key file, a signature file and a message, each sized by a
            // 16-bit length; the signature checked against the key.
            const std::string_view key_file = text_of(in.bytes(in.u16()));
            const std::string_view sig_file = text_of(in.bytes(in.u16()));
            const kovra_fuzz::ByteView message = in.rest();
            const auto key = minisign::read_public_key(key_file);
            const auto sig = minisign::read_signature(sig_file);
            if (sig) (void)minisign::signed_version(sig->trusted_comment);
            if (key && sig) (void)minisign::verify(*key, *sig, message);
            break;
        }
        case 1: {
            const auto unwrapped = minisign::unwrap(text_of(in.rest()));
            if (unwrapped) {
                (void)minisign::read_public_key(*unwrapped);
                (void)minisign::read_signature(*unwrapped);
            }
            break;
        }
        case 2:
            (void)minisign::signed_version(text_of(in.rest()));
            break;
        default: {
            // The seeds hold a key file, a signature file our signer made over
            // the message that follows; the edits change any of the three.
            const std::string_view key_file = text_of(in.bytes(in.u16()));
            const std::string_view sig_file = text_of(in.bytes(in.u16()));
            const kovra_fuzz::ByteView message = in.bytes(in.u16());
            const auto key = minisign::read_public_key(key_file);
            const auto sig = minisign::read_signature(sig_file);
            if (!key || !sig || !minisign::verify(*key, *sig, message)) break;
            kovra_fuzz::Bytes edited(message.begin(), message.end());
            kovra_fuzz::edit(in, edited);
            auto other = *sig;
            if (in.byte() & 1) other.trusted_comment += in.byte() & 1 ? "\tversion:9.9.9" : "x";
            const bool same = edited == kovra_fuzz::Bytes(message.begin(), message.end()) &&
                              other.trusted_comment == sig->trusted_comment;
            if (minisign::verify(*key, other, edited) != same) std::abort();
        }
    }
    return 0;
}
