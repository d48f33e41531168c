// Upload plans "QELU", progress records "QELS" and the saved upload state.
#include "harness/ops.hpp"
#include "upload/plan.hpp"
#include "upload/resumable.hpp"

namespace harness {

using namespace kovra_ridez_core;
using kovra_ridez_core::upload::Progress;
using kovra_ridez_core::upload::UploadPlan;

// Plans `pt` fed in blocks of `block` bytes; gives the record, each sealed
// part and the content MAC.
HARNESS_OP("upload_plan", [](const json& a) -> std::expected<json, Error> {
    const Key key = key_arg(a, "key");
    const Bytes pt = hex_arg(a, "pt");
    const std::size_t block = a.value("block", std::size_t{1} << 20);
    if (block == 0) return std::unexpected(Error::Format);
    auto planner = upload::UploadPlanner::create(upload::Representation::Original, pt.size());
    if (!planner) return std::unexpected(planner.error());
    for (std::size_t at = 0; at < pt.size(); at += block)
        if (auto r = planner->update(ByteView(pt).subspan(at, std::min(block, pt.size() - at))); !r)
            return std::unexpected(r.error());
    auto plan = std::move(*planner).finish(key, id_arg(a, "id"));
    if (!plan) return std::unexpected(plan.error());
    json parts = json::array();
    for (std::uint32_t n = 1; n <= plan->part_count(); ++n) {
        auto span = plan->part(n);
        auto sealed = plan->seal_part(n, ByteView(pt).subspan(span->offset, span->length));
        if (!sealed) return std::unexpected(sealed.error());
        parts.push_back(hex(*sealed));
    }
    return json{{"plan", hex(plan->to_bytes())},
                {"parts", parts},
                {"mac", hex(plan->content_mac())},
                {"count", plan->manifest(Id{}, Id{}, Id{}, 0)->parts}};
});

// Reads a record and, given one, a progress record against it.
HARNESS_OP("upload_plan_read", [](const json& a) -> std::expected<json, Error> {
    auto plan = UploadPlan::from_bytes(key_arg(a, "key"), hex_arg(a, "plan"));
    if (!plan) return std::unexpected(plan.error());
    json out{{"size", plan->size()},
             {"parts", plan->part_count()},
             {"chunks", plan->chunk_count()},
             {"mac", hex(plan->content_mac())}};
    if (a.contains("progress")) {
        auto progress = Progress::from_bytes(*plan, hex_arg(a, "progress"));
        if (!progress) return std::unexpected(progress.error());
        out["missing"] = progress->missing(UINT32_MAX);
        out["progress"] = hex(progress->to_bytes());
    }
    return out;
});

// Reads a saved upload state and writes it back in our form.
HARNESS_OP("resumable_rewrite", [](const json& a) -> std::expected<json, Error> {
    auto state = ridez_desktop::upload::Resumable::from_bytes(hex_arg(a, "cbor"));
    if (!state) return std::unexpected(state.error());
    return json{{"cbor", hex(state->to_bytes())}};
});

}  // namespace harness
