// The sharing screens' commands in the command table: shared folders, their
// transfers and changes, creating shares, members, invitations and the
// shares overview.
#include "main/sharing_commands.hpp"

#include "shell/sharing/sharing.hpp"

namespace kovra_ridez::main {

namespace {

namespace sharing = shell::sharing;
using Texts = std::vector<std::string>;
using Text = std::optional<std::string>;

}  // namespace

// Each handler reads its arguments in the order shown and returns the first error, so with several
// bad arguments the caller hears of the first one alone. There is no check for an app here:
// `call.app` is passed on as it came, and the sharing functions have to cope with a null one.
void sharing_commands(Commands& c) {
    c.task("share_folder", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        auto folder = call.optional_arg<std::string>("folder");
        // An optional argument has two layers: the outer one tells whether it could be read, the
        // inner one whether it was there. This test looks at the outer layer, so a call without
        // `folder` goes on.
        if (!folder) return std::unexpected(folder.error());
        // `*folder` is still an optional, empty when the call named no folder.
        auto text = sharing::share_folder(call.app, *share, *folder);
        if (!text) return std::unexpected(std::move(text.error()));
        // The folder comes back as text and goes through `written`; the other commands registered
        // here use `answer_of`.
        return written(*text);
    });
    c.task("share_versions", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        return answer_of(sharing::share_versions(call.app, *share, *id));
    });
    c.task("share_open", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        return answer_of(sharing::share_open(call.app, *share, *id));
    });
    c.task("share_trash", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        return answer_of(sharing::share_trash(call.app, *share));
    });
    c.task("share_download", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        // An empty list is not refused here; it reaches `share_download` as it is.
        auto ids = call.arg<Texts>("ids");
        if (!ids) return std::unexpected(ids.error());
        auto version = call.optional_arg<std::string>("version");
        if (!version) return std::unexpected(version.error());
        auto ask = call.optional_arg<bool>("ask");
        if (!ask) return std::unexpected(ask.error());
        // `ask` is passed on as an optional, so `share_download` can tell an absent value from
        // false. The plain "download" command settles this in its handler instead, where absent
        // becomes true.
        return answer_of(sharing::share_download(call.app, *share, *ids, *version, *ask));
    });
    c.task("share_upload", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        auto folder = call.optional_arg<std::string>("folder");
        if (!folder) return std::unexpected(folder.error());
        return answer_of(sharing::share_upload(call.app, *share, *folder));
    });
    c.task("share_upload_dropped", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        // The call names the dropped files by a number and carries no paths. The token is
        // required, while the target folder may be absent.
        auto token = call.arg<std::uint64_t>("token");
        if (!token) return std::unexpected(token.error());
        auto folder = call.optional_arg<std::string>("folder");
        if (!folder) return std::unexpected(folder.error());
        return answer_of(sharing::share_upload_dropped(call.app, *share, *token, *folder));
    });
    // One command covers several changes, told apart by `action`. Which actions need `parent` or
    // `name` is not checked here: a call with neither passes two empty optionals on, and an
    // unknown action is passed on too.
    c.task("share_change", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        auto action = call.arg<std::string>("action");
        if (!action) return std::unexpected(action.error());
        auto ids = call.arg<Texts>("ids");
        if (!ids) return std::unexpected(ids.error());
        auto parent = call.optional_arg<std::string>("parent");
        if (!parent) return std::unexpected(parent.error());
        auto name = call.optional_arg<std::string>("name");
        if (!name) return std::unexpected(name.error());
        return answer_of(sharing::share_change(call.app, *share, *action, *ids, *parent, *name));
    });
    // Keyed by the node and not by a share, unlike most commands here, as is "share_create" below.
    c.task("share_for", [](const Call& call) -> Answer {
        auto node = call.arg<std::string>("node");
        if (!node) return std::unexpected(node.error());
        return answer_of(sharing::share_for(call.app, *node));
    });
    c.task("share_create", [](const Call& call) -> Answer {
        auto node = call.arg<std::string>("node");
        if (!node) return std::unexpected(node.error());
        auto account = call.arg<std::string>("account");
        if (!account) return std::unexpected(account.error());
        // The role travels as plain text; an unknown one is not caught in this handler.
        auto role = call.arg<std::string>("role");
        if (!role) return std::unexpected(role.error());
        return answer_of(sharing::share_create(call.app, *node, *account, *role));
    });
    c.task("share_members", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        return answer_of(sharing::share_members(call.app, *share));
    });
    // `account` and `role` are optional because the action decides what is needed; the handler
    // passes on whatever was given.
    c.task("share_member_change", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        auto action = call.arg<std::string>("action");
        if (!action) return std::unexpected(action.error());
        auto account = call.optional_arg<std::string>("account");
        if (!account) return std::unexpected(account.error());
        auto role = call.optional_arg<std::string>("role");
        if (!role) return std::unexpected(role.error());
        // `share` and `action` are both strings, and `account` and `role` both optional strings,
        // so the compiler would not notice a swap within either pair.
        return answer_of(
            sharing::share_member_change(call.app, *share, *action, *account, *role));
    });
    c.task("share_answer", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        auto action = call.arg<std::string>("action");
        if (!action) return std::unexpected(action.error());
        return answer_of(sharing::share_answer(call.app, *share, *action));
    });
    c.task("shares_overview", [](const Call& call) -> Answer {
        // This flag is required: a call without it is refused and not taken as false, unlike the
        // optional `ask` above.
        auto refresh = call.arg<bool>("refresh");
        if (!refresh) return std::unexpected(refresh.error());
        return answer_of(sharing::shares_overview(call.app, *refresh));
    });
    // Adds the commands around people to the same table, so whoever fills the table calls
    // `sharing_commands` alone.
    contact_commands(c);
}

}  // namespace kovra_ridez::main
