// The version record answer a download reads: the strict reader and what the
// download decodes of it before any check (the manifest and key texts, the
// share id).
#include "b64/b64.hpp"
#include "download/fetch.hpp"
#include "manifest.hpp"

using namespace ridez_desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto answer = download::read_answer(kovra_ridez_core::ByteView(data, size));
    if (!answer) return 0;
    if (const auto record = b64::decode(answer->manifest))
        (void)kovra_ridez_core::manifest::Manifest::from_body(*record, false);
    (void)b64::decode(answer->content_key);
    if (answer->share) (void)b64::id(*answer->share);
    return 0;
}
