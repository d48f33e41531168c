/*
 * Turns contact book entries and account keys into the JSON of the people screens, and carries out
 * verifying and reporting. share_find and contact_safety build safety numbers through safety_of
 * and then record the newly shown keys in shown_keys. contact_verify with "new" reads that record,
 * so the keys must have been shown first; with "pinned" it reads the contact book instead. Errors
 * come back as finished text, and a command returns on the first one without a partial view.
 */
#include "shell/sharing/contacts.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "session/session.hpp"
#include "share/contacts.hpp"
#include "share/error.hpp"
#include "share/inbox.hpp"
#include "share/invite.hpp"
#include "share/people.hpp"
#include "share/shares.hpp"
#include "shell/qr.hpp"
#include "shell/sharing/frame.hpp"

namespace kovra_ridez::shell::sharing {

namespace rd = ridez_desktop;
using rd::share::ShareError;
using rd::share::Trust;

namespace {

// A missing value becomes an explicit null, so the field is present in the object either way.
nlohmann::ordered_json contact_text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json safety_or_null(const std::optional<SafetyView>& view) {
    return view ? view->to_json() : nlohmann::ordered_json(nullptr);
}

std::string trust_word(Trust trust) {
    return std::string(kovra_ridez_core::contacts::trust_text(trust));
}

// Puts a contact's kept keys into the same card type as looked-up keys, so the two can be compared
// directly and both go through safety_of.
Keys kept_keys(const kovra_ridez_core::contacts::Contact& contact) {
    return Keys{contact.account, contact.signing_key, contact.receiving_digest};
}

// The shared wording for having no keys to show or to verify.
std::string contact_unknown() {
    return rd::share::explain(ShareError(ShareError::Unknown{}));
}

}  // namespace

nlohmann::ordered_json SafetyView::to_json() const {
    nlohmann::ordered_json out;
    out["groups"] = groups;
    out["qrImage"] = qr_image;
    return out;
}

nlohmann::ordered_json ContactView::to_json() const {
    nlohmann::ordered_json out;
    out["account"] = account;
    out["name"] = contact_text_or_null(name);
    out["trust"] = trust;
    return out;
}

nlohmann::ordered_json PersonView::to_json() const {
    nlohmann::ordered_json out;
    out["account"] = account;
    out["name"] = contact_text_or_null(name);
    out["trust"] = trust;
    out["safety"] = safety_or_null(safety);
    out["newer"] = safety_or_null(newer);
    return out;
}

// The number is computed first and its QR text drawn second; without the image there is no view at
// all, even though the groups are ready.
std::expected<SafetyView, std::string> safety_of(const rd::share::Person& me, const Keys& theirs) {
    auto safety = rd::share::safety(me.identity, theirs);
    if (!safety)
        return std::unexpected(rd::share::explain(rd::api::ApiError::core(safety.error())));
    auto image = qr::data_url(safety->qr);
    if (!image) return std::unexpected(std::move(image.error()));
    return SafetyView{std::move(safety->groups), std::move(*image)};
}

// Only the book is read: the trust word is the book's verdict on the signing key it keeps, with no
// lookup of the person's current keys here.
Answer contacts_list(const std::shared_ptr<AppHandle>& app) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    rd::share::BookAccess access = rd::share::book_access(**s);
    auto current = rd::share::book(access);
    if (!current) return failed(ShareError(std::move(current.error())));
    const auto& book = current->second;
    std::vector<ContactView> rows;
    for (const auto& [id, contact] : book.entries())
        rows.push_back(ContactView{rd::b64::uuid(id), contact.name,
                                   trust_word(book.trust_key(id, contact.signing_key))});
    // Contacts without a name come first, then names in byte order, then the account text for
    // equal names. So no name, "Zoe" and "adam" stay in that order, because capital letters sort
    // before small ASCII ones.
    std::stable_sort(rows.begin(), rows.end(), [](const ContactView& a, const ContactView& b) {
        if (a.name != b.name) {
            if (!a.name || !b.name) return !a.name;
            return *a.name < *b.name;
        }
        return a.account < b.account;
    });
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : rows) out.push_back(r.to_json());
    return out;
}

// Finds the person first, then reads the book to decide whether one or two safety numbers are
// needed.
Answer share_find(const std::shared_ptr<AppHandle>& app, std::string_view username) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    rd::session::RidezSession& held = **s;
    rd::share::BookAccess access = rd::share::book_access(held);
    auto found = rd::share::find(access, held.shares().found_people(), username,
                                 held.api().clock().now_ms());
    if (!found) return failed(found.error());
    const auto& [person, trust] = *found;
    auto me = rd::share::me(held);
    if (!me) return failed(me.error());
    auto current = rd::share::book(access);
    if (!current) return failed(ShareError(std::move(current.error())));

    PersonView view{person.account, person.name, trust_word(trust), std::nullopt, std::nullopt};
    const auto* contact = current->second.contact(person.identity.account);
    // For a changed key the page gets both numbers: safety holds the kept keys and newer the ones
    // just found. If either cannot be made, the command fails.
    if (contact && trust == Trust::Changed) {
        auto kept = safety_of(*me, kept_keys(*contact));
        if (!kept) return std::unexpected(std::move(kept.error()));
        auto newer = safety_of(*me, person.identity);
        if (!newer) return std::unexpected(std::move(newer.error()));
        view.safety = std::move(*kept);
        view.newer = std::move(*newer);
    } else {
        // For a new contact or one whose key has not changed, one number is enough, and it is made
        // from the keys just found.
        auto safety = safety_of(*me, person.identity);
        if (!safety) return std::unexpected(std::move(safety.error()));
        view.safety = std::move(*safety);
    }
    // Recorded only once every number has been made. Recorded earlier, a failed QR image would
    // leave keys that count as shown though the user saw nothing.
    held.shares().shown_keys().put(person.identity);
    return view.to_json();
}

// A kept contact is answered from the book, and current keys are looked up only when its trust is
// Changed. An account outside the book always needs the lookup.
Answer contact_safety(const std::shared_ptr<AppHandle>& app, std::string_view account_text) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    rd::session::RidezSession& held = **s;
    auto who = account(account_text);
    if (!who) return std::unexpected(std::move(who.error()));
    auto me = rd::share::me(held);
    if (!me) return failed(me.error());
    rd::share::BookAccess access = rd::share::book_access(held);
    auto current = rd::share::book(access);
    if (!current) return failed(ShareError(std::move(current.error())));
    const auto& book = current->second;

    // These are the values for an account outside the book: trust "unknown" and no name. A kept
    // contact overwrites both.
    PersonView view{std::string(account_text), std::nullopt, "unknown", std::nullopt, std::nullopt};
    std::optional<Keys> shown;
    if (const auto* contact = book.contact(*who)) {
        const Keys kept = kept_keys(*contact);
        const Trust trust = book.trust_key(*who, contact->signing_key);
        view.trust = trust_word(trust);
        view.name = contact->name;
        if (trust == Trust::Changed) {
            // A failed lookup, or current keys equal to the kept ones, leaves newer null, and the
            // command still answers with the kept number.
            if (auto keys = current_keys(held, *who); keys && *keys != kept) {
                auto newer = safety_of(*me, *keys);
                if (!newer) return std::unexpected(std::move(newer.error()));
                view.newer = std::move(*newer);
                shown = *keys;
            }
        }
        // The kept number is made whatever the trust, so safety is always the book's side when a
        // contact exists.
        auto safety = safety_of(*me, kept);
        if (!safety) return std::unexpected(std::move(safety.error()));
        view.safety = std::move(*safety);
    } else {
        // There are no kept keys to fall back on here, so a failed lookup ends the command.
        auto keys = current_keys(held, *who);
        if (!keys) return std::unexpected(contact_unknown());
        auto safety = safety_of(*me, *keys);
        if (!safety) return std::unexpected(std::move(safety.error()));
        view.safety = std::move(*safety);
        shown = *keys;
    }
    // Stays empty when only the kept number is shown. Those keys need no record, since "pinned"
    // takes them from the book.
    if (shown) held.shares().shown_keys().put(*shown);
    return view.to_json();
}

// Picks the keys first and edits the book second, so a wrong word or missing keys leave the book
// untouched.
Answer contact_verify(const std::shared_ptr<AppHandle>& app, std::string_view account_text,
                      std::string_view which) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    rd::session::RidezSession& held = **s;
    auto who = account(account_text);
    if (!who) return std::unexpected(std::move(who.error()));
    rd::share::BookAccess access = rd::share::book_access(held);

    std::optional<Keys> keys;
    if (which == "new") {
        // Only keys the user was shown a number for: the directory may have
        // swapped them since.
        keys = held.shares().shown_keys().get(*who);
    } else if (which == "pinned") {
        auto current = rd::share::book(access);
        if (!current) return failed(ShareError(std::move(current.error())));
        if (const auto* contact = current->second.contact(*who)) keys = kept_keys(*contact);
    } else {
        return std::unexpected(std::string(rd::i18n::t("common.unknown_action")));
    }
    // Reached without keys when none were recorded as shown for this account, or when the book has
    // no such contact.
    if (!keys) return std::unexpected(contact_unknown());

    // The time is read once outside the edit, so the edit uses the same time however often it is
    // called. It also dereferences keys, which the check above has made sure are present.
    const std::uint64_t now = held.api().clock().now_ms();
    auto done = rd::share::edit_book_with(
        access, [&](rd::share::ContactBook& book) { return book.mark_verified(*keys, now); });
    if (!done) return failed(ShareError(std::move(done.error())));
    if (app) shares_changed(*app);
    return nlohmann::ordered_json(nullptr);
}

Answer share_report(const std::shared_ptr<AppHandle>& app, std::string_view share,
                    std::string_view reason, const std::optional<std::string>& note) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto share_id = id(share);
    if (!share_id) return std::unexpected(std::move(share_id.error()));
    // The view points into note, which outlives the report call below.
    const std::optional<std::string_view> given =
        note ? std::optional<std::string_view>(*note) : std::nullopt;
    if (auto sent = rd::share::report((*s)->api(), *share_id, reason, given); !sent)
        return failed(sent.error());
    return nlohmann::ordered_json(nullptr);
}

}  // namespace kovra_ridez::shell::sharing
