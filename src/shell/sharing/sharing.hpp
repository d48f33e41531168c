// The commands of the sharing screens: a shared folder (browsing, versions,
// opening, transfers, changes, trash), creating a share, its members,
// answering an invitation and the shares overview. Each answers one JSON
// value or an already translated text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/app.hpp"

namespace kovra_ridez::shell::sharing {

using Answer = std::expected<nlohmann::ordered_json, std::string>;
using Texts = std::vector<std::string>;
using Text = std::optional<std::string>;

// A shared folder, written as the page's JSON text: the listing of a large
// folder is not built as a tree first.
std::expected<std::string, std::string> share_folder(const std::shared_ptr<AppHandle>& app,
                                                     std::string_view share, const Text& folder);
Answer share_versions(const std::shared_ptr<AppHandle>& app, std::string_view share,
                      std::string_view id);
Answer share_open(const std::shared_ptr<AppHandle>& app, std::string_view share,
                  std::string_view id);
Answer share_trash(const std::shared_ptr<AppHandle>& app, std::string_view share);

// `ask` none counts as true.
Answer share_download(const std::shared_ptr<AppHandle>& app, std::string_view share,
                      const Texts& ids, const Text& version, std::optional<bool> ask);
Answer share_upload(const std::shared_ptr<AppHandle>& app, std::string_view share,
                    const Text& folder);
Answer share_upload_dropped(const std::shared_ptr<AppHandle>& app, std::string_view share,
                            std::uint64_t token, const Text& folder);

Answer share_change(const std::shared_ptr<AppHandle>& app, std::string_view share,
                    std::string_view action, const Texts& ids, const Text& parent,
                    const Text& name);

Answer share_for(const std::shared_ptr<AppHandle>& app, std::string_view node);
Answer share_create(const std::shared_ptr<AppHandle>& app, std::string_view node,
                    std::string_view account, std::string_view role);

Answer share_members(const std::shared_ptr<AppHandle>& app, std::string_view share);
Answer share_member_change(const std::shared_ptr<AppHandle>& app, std::string_view share,
                           std::string_view action, const Text& account, const Text& role);

Answer share_answer(const std::shared_ptr<AppHandle>& app, std::string_view share,
                    std::string_view action);

Answer shares_overview(const std::shared_ptr<AppHandle>& app, bool refresh);

}  // namespace kovra_ridez::shell::sharing
