// The sharing screens' commands around people: contacts, finding people,
// safety numbers, reports.
#include <nlohmann/json.hpp>

#include "main/sharing_commands.hpp"
#include "shell/sharing/contacts.hpp"

namespace kovra_ridez::main {

// Every handler passes the app handle on untested and gives the result to answer_of. Arguments are
// checked in the order they are read, so the first bad one is the one reported.
void contact_commands(Commands& c) {
    namespace sharing = shell::sharing;
    c.task("contacts_list",
           [](const Call& call) -> Answer { return answer_of(sharing::contacts_list(call.app)); });
    c.task("share_find", [](const Call& call) -> Answer {
        auto username = call.arg<std::string>("username");
        if (!username) return std::unexpected(username.error());
        // The name goes on as it was read; nothing here trims it or changes its case.
        return answer_of(sharing::share_find(call.app, *username));
    });
    c.task("contact_safety", [](const Call& call) -> Answer {
        auto account = call.arg<std::string>("account");
        if (!account) return std::unexpected(account.error());
        return answer_of(sharing::contact_safety(call.app, *account));
    });
    c.task("contact_verify", [](const Call& call) -> Answer {
        auto account = call.arg<std::string>("account");
        if (!account) return std::unexpected(account.error());
        // Any text is let through here; which values count is for contact_verify to decide.
        auto which = call.arg<std::string>("which");
        if (!which) return std::unexpected(which.error());
        return answer_of(sharing::contact_verify(call.app, *account, *which));
    });
    c.task("share_report", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        auto reason = call.arg<std::string>("reason");
        if (!reason) return std::unexpected(reason.error());
        // Unlike "share" and "reason", the note may be left out; a note that is there but cannot
        // be read still refuses the whole report.
        auto note = call.optional_arg<std::string>("note");
        if (!note) return std::unexpected(note.error());
        return answer_of(sharing::share_report(call.app, *share, *reason, *note));
    });
}

}  // namespace kovra_ridez::main
