// The commands of the family sheet: the page record, finding people, storage
// and the plan offer; invitations and their answers and reports; and the
// owner's set-up, invitations, members and dissolving. Each answers once:
// JSON, or the user's text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/family/frame.hpp"

namespace kovra_ridez::shell::family {

// The family page record, read from the server first when asked.
Answer view(const std::shared_ptr<AppHandle>& app, bool refresh);
// A person by user name for the invite form; no account is an answer too.
Answer find(const std::shared_ptr<AppHandle>& app, std::string_view username);
Answer storage(const std::shared_ptr<AppHandle>& app);
Answer plan(const std::shared_ptr<AppHandle>& app);

// One invitation checked again.
Answer invitation(const std::shared_ptr<AppHandle>& app, std::string_view family);
// "accept", "decline", "block", "hide" or "show" for an invitation.
Answer answer(const std::shared_ptr<AppHandle>& app, std::string_view family,
              std::string_view action);
// Reports the family through its album share.
Answer report(const std::shared_ptr<AppHandle>& app, std::string_view family,
              std::string_view reason, std::optional<std::string_view> note);

// The owner's commands.
Answer setup(const std::shared_ptr<AppHandle>& app);
Answer invite(const std::shared_ptr<AppHandle>& app, std::string_view account);
// "limit" or "remove" for one person; a removal grants the copy window unless
// told not to.
Answer member(const std::shared_ptr<AppHandle>& app, std::string_view account,
              std::string_view action, std::optional<bool> copy_window,
              std::optional<std::uint64_t> limit);
Answer dissolve(const std::shared_ptr<AppHandle>& app, bool copy_window);

}  // namespace kovra_ridez::shell::family
