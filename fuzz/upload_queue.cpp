// The upload queue's journal as "uploads.qel" holds it once opened. What
// reads must write a strict form that reads back to the same journal.
#include <cstdlib>

#include "cbor.hpp"
#include "queue/queue.hpp"

using namespace kovra_ridez_core;
using ridez_desktop::queue::Journal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto journal = Journal::from_bytes(ByteView(data, size));
    if (!journal) return 0;
    auto bytes = journal->to_bytes();
    if (!bytes || !cbor::decode(*bytes, cbor::Mode::Strict)) std::abort();
    auto again = Journal::from_bytes(*bytes);
    if (!again || *again != *journal || again->to_bytes() != bytes) std::abort();
    return 0;
}
