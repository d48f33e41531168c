// The body of a sync pair's journal of unfinished uploads, as it comes out of
// the sealed file. What reads must write the one form that reads back to the
// same journal, strict CBOR included; the store's journal operations on its
// entries must keep one entry per version saved.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "cbor.hpp"
#include "support.hpp"
#include "syncfolder/store.hpp"
#include "syncfolder/store_cbor.hpp"

using namespace kovra_ridez_core;
namespace sf = ridez_desktop::syncfolder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto journal = sf::cbor_form::decode_journal(ByteView(data, size));
    if (!journal) return 0;
    auto bytes = sf::cbor_form::encode_journal(journal->uploads);
    if (!bytes || !cbor::decode(*bytes, cbor::Mode::Strict)) std::abort();
    auto again = sf::cbor_form::decode_journal(*bytes);
    sf::cbor_form::Journal expected = *journal;
    expected.format = 1;
    if (!again || *again != expected) std::abort();

    sf::FileStore store = sf::FileStore::memory(kovra_fuzz::id_of(1), kovra_fuzz::key_of(2));
    std::set<Id> versions;
    for (const auto& u : journal->uploads) {
        if (!store.upload_saved(u.key, u.upload)) std::abort();
        versions.insert(u.upload.version);
    }
    if (store.uploads().size() != versions.size()) std::abort();
    if (!journal->uploads.empty()) {
        const Id first = journal->uploads.front().upload.version;
        if (!store.upload_progress(first, ByteView(data, std::min<std::size_t>(size, 8))) ||
            !store.upload_closed(first) || store.uploads().size() != versions.size() - 1)
            std::abort();
    }
    return 0;
}
