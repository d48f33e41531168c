// Notices raised by a change of the family answer: this account removed or
// the family dissolved, someone joined or left, the pool nearly full. They are
// computed from the kept answer and the fresh one before the fresh one is
// stored, and wait in the store until the page takes them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"
#include "share/contacts.hpp"
#include "share/invite.hpp"
#include "share/kept.hpp"

namespace ridez_desktop::family {

namespace wire {
struct FamilyAnswer;
}

struct Notice {
    std::string kind;  // "removed", "dissolved", "joined", "left" or "nearly_full"
    std::optional<std::string> name;

    nlohmann::ordered_json to_json() const;

    friend bool operator==(const Notice&, const Notice&) = default;
};

// The page's form: an array in list order.
nlohmann::ordered_json notices_json(const std::vector<Notice>& list);

// The contact book's name for an account, if it knows one.
using NameOf = std::function<std::optional<std::string>(const kovra_ridez_core::Id&)>;

// The notices the change from `kept` to `fresh` calls for, in rule order.
// `me` is this account's id text; `shares` the kept shares (a closed space
// share of the family tells a dissolution from a removal).
std::vector<Notice> notices(std::string_view me, const std::optional<wire::FamilyAnswer>& kept,
                            const wire::FamilyAnswer& fresh,
                            const std::vector<share::KeptShare>& shares, const NameOf& name_of);

// ---- through the signed-in session -------------------------------------------------

template <class Session>
std::vector<Notice> notices(Session& session, const std::optional<wire::FamilyAnswer>& kept,
                            const wire::FamilyAnswer& fresh) {
    share::BookAccess book = share::book_access(session);
    return notices(
        session.context().account, kept, fresh, session.shares().all(),
        [&](const kovra_ridez_core::Id& account) { return share::known_name(book, account); });
}

}  // namespace ridez_desktop::family
