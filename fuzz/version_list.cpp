// The version list answer and a version's record as the history and the
// restore read them, with what the listing decodes before any check (ids,
// manifest texts, share ids) and the row built from manifests that parse.
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "b64/b64.hpp"
#include "manifest.hpp"
#include "versions/answer.hpp"
#include "versions/history.hpp"
#include "versions/list_answer.hpp"

using namespace ridez_desktop;
namespace core = kovra_ridez_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const core::ByteView body(data, size);
    if (auto one = versions::read_answer(body)) {
        if (const auto record = b64::decode(one->manifest))
            (void)core::manifest::Manifest::from_body(*record, false);
        for (const auto* text : {&one->metadata, &one->content_key})
            if (*text) (void)b64::decode(**text);
        if (one->meta_version) (void)b64::id(*one->meta_version);
        if (one->share) (void)b64::id(*one->share);
    }
    auto list = versions::read_list(body);
    if (!list) return 0;
    std::vector<std::optional<core::manifest::Manifest>> parsed;
    for (const auto& listed : list->versions) {
        (void)b64::id(listed.id);
        if (listed.share) (void)b64::id(*listed.share);
        parsed.emplace_back();
        const auto record = b64::decode(listed.manifest);
        if (!record) continue;
        const bool restore = record->size() >= 4 && (*record)[3] == 'R';
        if (auto m = core::manifest::Manifest::from_body(*record, restore)) parsed.back() = *m;
    }
    for (std::size_t i = 0; i < parsed.size(); ++i)
        if (parsed[i])
            (void)versions::shared_view(list->versions[i].id, false, *parsed[i], parsed).to_json();
    return 0;
}
