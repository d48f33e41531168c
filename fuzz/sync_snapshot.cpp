// The body of a sync pair's snapshot, as it comes out of the sealed file.
// What reads must write the one form that reads back to the same snapshot,
// strict CBOR included; its records, stored as the store stores them, must
// leave every key found through the path index pointing at a record of that
// key.
#include <cstdlib>

#include "cbor.hpp"
#include "support.hpp"
#include "syncfolder/store.hpp"
#include "syncfolder/store_cbor.hpp"

using namespace kovra_ridez_core;
namespace sf = ridez_desktop::syncfolder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto snapshot = sf::cbor_form::decode_snapshot(ByteView(data, size));
    if (!snapshot) return 0;
    auto bytes = sf::cbor_form::encode_snapshot(snapshot->pair, snapshot->records, snapshot->root);
    if (!bytes || !cbor::decode(*bytes, cbor::Mode::Strict)) std::abort();
    auto again = sf::cbor_form::decode_snapshot(*bytes);
    sf::cbor_form::Snapshot expected = *snapshot;
    expected.format = 1;
    if (!again || *again != expected) std::abort();

    sf::FileStore store = sf::FileStore::memory(kovra_fuzz::id_of(1), kovra_fuzz::key_of(2));
    store.set_pair(snapshot->pair);
    for (const auto& r : snapshot->records) store.put(r);
    for (const auto& r : store.records()) {
        auto found = store.at(r.key);
        if (!found || found->key != r.key) std::abort();
    }
    // Half the records by subtree of the first key, the rest moved aside.
    if (!snapshot->records.empty()) {
        const std::string first = snapshot->records.front().key;
        for (const auto& r : store.remove_under(first))
            if (r.key != first && !r.key.starts_with(first + "/")) std::abort();
        store.move_under("", "moved");
        if (store.at(first) && store.at(first)->key != first) std::abort();
    }
    return 0;
}
