/*
 * Serves a file's old versions and its thumbnail. Ids from the page are decoded and checked first;
 * listing, restoring and thumbnails then finish within the call, while saving and opening a
 * version are handed to `transfers` jobs that take over the session and file name. Restore reports
 * through `VersionProgress`, a throttle that other events can use too, and on success tells both
 * the page's tree and the folder side to catch up.
 */
#include "shell/commands/versions.hpp"

#include <nlohmann/json.hpp>

#include <sodium.h>

#include "api/explain.hpp"
#include "b64/b64.hpp"
#include "download/thumbnail.hpp"
#include "session/session.hpp"
#include "shell/commands/download.hpp"
#include "shell/commands/frame.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/desktop.hpp"
#include "shell/download_jobs.hpp"
#include "shell/folder/registry.hpp"
#include "shell/shell.hpp"
#include "versions/history.hpp"
#include "versions/restore.hpp"

namespace kovra_ridez::shell::commands {

namespace rd = ridez_desktop;

namespace {

// RFC 4648 base64 with padding, the form data URLs take.
std::string standard_base64(kovra_ridez_core::ByteView bytes) {
    // The library's length counts the terminating zero, so three bytes reserve five characters and
    // leave four after the `pop_back`; empty input reserves one and leaves none.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating zero
    return out;
}

}  // namespace

VersionProgress::VersionProgress(std::shared_ptr<AppHandle> app, rd::lanes::Clock& clock)
    : VersionProgress(std::move(app), clock, "version-progress", 0) {}

// The start time is kept signed so that a head start larger than the clock reading goes below zero
// instead of wrapping. With the clock at 1000 and a head start of 100, `last_ms_` is 900 and a
// call at once already passes the gap.
VersionProgress::VersionProgress(std::shared_ptr<AppHandle> app, rd::lanes::Clock& clock,
                                 std::string event, std::uint64_t head_start_ms)
    : app_(std::move(app)),
      clock_(clock),
      event_(std::move(event)),
      last_ms_(static_cast<std::int64_t>(clock.now_ms()) -
               static_cast<std::int64_t>(head_start_ms)) {}

void VersionProgress::operator()(std::uint64_t done, std::uint64_t total) {
    {
        // The lock covers only the decision and the new time, so threads reporting together share
        // one gap without waiting for each other's emit.
        std::lock_guard g(m_);
        const auto now = static_cast<std::int64_t>(clock_.now_ms());
        // A clock that went back counts as no time passed.
        const std::int64_t passed = now > last_ms_ ? now - last_ms_ : 0;
        // Made at 1000 without a head start, a report at 1050 is dropped and one at 1100 goes out.
        // A dropped report leaves `last_ms_` alone, so frequent calls can't keep pushing the next
        // event away. Once `done` reaches `total` the gap no longer matters.
        if (passed < static_cast<std::int64_t>(version_progress_gap_ms) && done < total) return;
        last_ms_ = now;
    }
    nlohmann::ordered_json payload;
    payload["done"] = done;
    payload["total"] = total;
    (void)app_->emit(event_, payload);
}

Answer version_restore(const std::shared_ptr<AppHandle>& app, std::string_view id,
                       std::string_view version) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    const auto shell = app->shell();
    const auto node = rd::b64::id(id);
    const auto wanted = rd::b64::id(version);
    if (!node || !wanted) return refusal("common.bad_item");

    // Shared because the throttle holds a mutex and can't be copied, while the callback may be;
    // each copy then counts against the same gap.
    auto progress = std::make_shared<VersionProgress>(app, *shell->env->clock);
    auto outcome = rd::versions::restore(
        **s, *node, *wanted,
        [progress](std::uint64_t done, std::uint64_t total) { (*progress)(done, total); });
    if (!outcome) return std::unexpected(rd::upload::explain(outcome.error()));
    (void)app->emit("tree", nullptr);
    // Reached only after a successful restore; a failed one has returned above without the tree
    // event or this wake.
    folder::wake(*app);
    nlohmann::ordered_json answer;
    answer["outcome"] = std::string(rd::versions::word(*outcome));
    return answer;
}

Answer versions(const std::shared_ptr<AppHandle>& app, std::string_view id) {
    auto file = named_file(app, id);
    if (!file) return std::unexpected(std::move(file.error()));
    auto listed = rd::versions::list(*file->session, file->id);
    if (!listed) return std::unexpected(rd::api::explain(listed.error()));
    nlohmann::ordered_json answer;
    // The name is moved out only after the listing succeeded, and the id used for the request is a
    // separate field.
    answer["name"] = std::move(file->name);
    answer["versions"] = nlohmann::ordered_json::array();
    for (const auto& v : *listed) answer["versions"].push_back(v.to_json());
    return answer;
}

Answer thumbnail(const std::shared_ptr<AppHandle>& app, std::string_view id) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    const auto node = item(id);
    if (!node) return std::unexpected(node.error());
    auto thumb = rd::thumbs::thumbnail(**s, *node);
    if (!thumb) return std::unexpected(rd::api::explain(thumb.error()));
    // Two levels are unpacked here: the outer one failed above with an error, while an empty inner
    // one means the file has no thumbnail.
    if (!*thumb) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json("data:image/jpeg;base64," + standard_base64(**thumb));
}

Answer version_save(const std::shared_ptr<AppHandle>& app, std::string_view id,
                    std::string_view version) {
    auto file = named_file(app, id);
    if (!file) return std::unexpected(std::move(file.error()));
    const auto wanted = item(version);
    if (!wanted) return std::unexpected(wanted.error());
    auto folder = pick_folder(*app, desktop(*app)->downloads());
    // A cancelled picker is an answer, not an error, and no job has been started at this point.
    if (!folder) return nlohmann::ordered_json(false);
    transfers::save_version(app, std::move(file->session), file->id, *wanted,
                            std::move(file->name), std::move(*folder));
    return nlohmann::ordered_json(true);
}

Answer version_open(const std::shared_ptr<AppHandle>& app, std::string_view id,
                    std::string_view version) {
    auto file = named_file(app, id);
    if (!file) return std::unexpected(std::move(file.error()));
    const auto wanted = item(version);
    if (!wanted) return std::unexpected(wanted.error());
    // The job gets the session itself, so it can go on after this command has answered.
    transfers::open_version(app, std::move(file->session), file->id, *wanted,
                            std::move(file->name));
    return nlohmann::ordered_json(nullptr);
}

}  // namespace kovra_ridez::shell::commands
