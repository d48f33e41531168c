// Upload plans "QELU" and progress records "QELS" under a fixed content key.
// The first byte chooses the input's shape: raw plan bytes; a plan of a small
// content planned here, edited and optionally given a fresh MAC so the form
// checks behind the MAC are reached; or a plan of up to 10,000 parts written
// by hand with a progress record built on it and edited. Whatever reads must
// write back byte for byte, and an untouched record must read.
#include <algorithm>
#include <cstdlib>

#include "keys.hpp"
#include "prim/hash.hpp"
#include "support.hpp"
#include "upload/plan.hpp"

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::upload;

namespace {

const Key& content_key() {
    static const Key key = kovra_fuzz::key_of(0x51);
    return key;
}

void remac(Bytes& record) {
    if (record.size() < 32) return;
    const Key plan_key = keys::derive(content_key(), std::nullopt, view(plan_label));
    const auto mac = prim::hmac_sha256(plan_key.view(), ByteView(record).first(record.size() - 32));
    std::copy(mac.begin(), mac.end(), record.end() - 32);
}

void check_plan(const UploadPlan& plan, ByteView record) {
    const Bytes again = plan.to_bytes();
    if (!std::equal(again.begin(), again.end(), record.begin(), record.end())) std::abort();
    std::uint64_t length = 0;
    for (std::uint32_t n = 1; n <= plan.part_count(); ++n) {
        auto span = plan.part(n);
        if (!span || span->offset != length ||
            span->sealed_length != span->length + 16 * span->chunks)
            std::abort();
        length += span->length;
    }
    if (length != plan.size() || plan.part(0) || plan.part(plan.part_count() + 1)) std::abort();
}

// Reads `bytes` as progress of `plan`; what reads writes back the same.
void check_progress(const UploadPlan& plan, ByteView bytes, std::uint32_t limit) {
    auto progress = Progress::from_bytes(plan, bytes);
    if (!progress) return;
    const Bytes again = progress->to_bytes();
    if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) std::abort();
    const auto missing = progress->missing(limit);
    if (missing.size() > limit) std::abort();
    for (std::size_t i = 0; i < missing.size(); ++i)
        if (progress->held(missing[i]) || (i > 0 && missing[i] <= missing[i - 1])) std::abort();
    if (progress->sealed_held(plan) > plan.sealed_size()) std::abort();
}

void raw(ByteView input) {
    auto plan = UploadPlan::from_bytes(content_key(), input);
    if (plan) check_plan(*plan, input);
}

void planned(kovra_fuzz::Input& in) {
    const ByteView content = in.sized(255);
    const std::size_t block = in.byte() % 64 + 1;
    auto planner = UploadPlanner::create(Representation::Original, content.size());
    for (std::size_t at = 0; at < content.size(); at += block)
        if (!planner->update(content.subspan(at, std::min(block, content.size() - at))))
            std::abort();
    Id id = kovra_fuzz::id_of(in.byte());
    auto plan = std::move(*planner).finish(content_key(), id);
    if (!plan) std::abort();
    const Bytes original = plan->to_bytes();
    Bytes record = original;
    kovra_fuzz::edit(in, record);
    if (in.byte() & 1) remac(record);
    auto read = UploadPlan::from_bytes(content_key(), record);
    if (record == original && !read) std::abort();
    if (!read) return;
    check_plan(*read, record);
    // The planned content seals; the same content with a flipped byte does not.
    if (read->size() == content.size()) {
        const bool same = read->part_hashes() == plan->part_hashes();
        if (read->seal_part(1, content).has_value() != same) std::abort();
    }
    Bytes progress = Progress::create(*read).to_bytes();
    kovra_fuzz::edit(in, progress);
    check_progress(*read, progress, in.byte());
}

void large(kovra_fuzz::Input& in) {
    // Mostly a few parts; now and then up to the limit, which costs a few ms.
    const std::uint8_t shape = in.byte();
    const std::uint64_t parts = shape < 255 ? shape % 24 + 1 : in.u16() % max_parts + 1;
    const std::uint64_t size = parts * part_size - in.byte();
    Bytes record{'Q', 'E', 'L', 'U', 1, 1, 'Q', 'E', 'L', '1', 1, 0x00, 0x40, 0x00, 0x00};
    append(record, Bytes(31, 0x31));
    put_u64(record, size);
    append(record, Bytes(32 + 32 * std::size_t{part_count(size)} + 32, 0x07));
    remac(record);
    auto plan = UploadPlan::from_bytes(content_key(), record);
    if (!plan) std::abort();
    check_plan(*plan, record);
    Progress progress = Progress::create(*plan);
    for (std::size_t i = in.byte(); i > 0 && !in.empty(); --i)
        (void)progress.mark(in.u16() % (plan->part_count() + 2));
    Bytes bytes = progress.to_bytes();
    kovra_fuzz::edit(in, bytes);
    check_progress(*plan, bytes, in.u16());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::CountingSource counter;
    random::ScopedSource scoped(counter);
    kovra_fuzz::Input in(data, size);
    switch (in.byte() % 3) {
        case 0:
            raw(in.rest());
            break;
        case 1:
            planned(in);
            break;
        default:
            large(in);
    }
    return 0;
}
