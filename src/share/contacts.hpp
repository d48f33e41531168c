// The contact book as the account keeps it: one sealed blob on the server
// with a revision, shared by every device of the account, plus the last blob
// this device took and the highest revision it has seen. The stored book only
// moves forward: a blob older than what this device has seen is never taken.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/reply.hpp"
#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "card.hpp"
// The core book; a plain "contacts.hpp" would name this file.
#include "../../core/src/contacts.hpp"
#include "json/strict.hpp"
#include "secret.hpp"
#include "share/wire.hpp"

namespace ridez_desktop::share {

using ContactBook = kovra_ridez_core::contacts::ContactBook;
using Trust = kovra_ridez_core::contacts::Trust;
using PublicIdentity = kovra_ridez_core::card::IdentityCard;

// What the kept sharing state holds of the book.
struct KeptContacts {
    std::optional<std::pair<std::uint64_t, kovra_ridez_core::Bytes>> contacts;
    std::uint64_t seen = 0;
};

// The registry's side of the book: the kept state behind its lock.
class BookKeeper {
  public:
    virtual ~BookKeeper() = default;
    // A copy; none when the kept-state lock is poisoned.
    virtual std::optional<KeptContacts> kept_contacts() = 0;
    // Under the kept-state lock: seen := max(seen, revision), contacts :=
    // (revision, sealed), then a save. Nothing when the lock is poisoned.
    virtual void keep_contacts(std::uint64_t revision, kovra_ridez_core::ByteView sealed) = 0;
};

// Everything the book operations use of the account.
struct BookAccess {
    api::RidezApi& api;
    const kovra_ridez_core::Key& account_key;
    const kovra_ridez_core::Id& account;
    BookKeeper& keeper;
    // One permit: edits of one account never overlap.
    std::mutex& edit_lock;
};

// The book opened from the kept blob, or an empty book.
ContactBook kept_book(BookAccess& access);

// None when the answer holds no book or one older than this device has seen;
// else the book, which is kept.
api::ApiResult<std::optional<std::pair<std::uint64_t, ContactBook>>> take_book(
    BookAccess& access, const wire::ContactsAnswer& answer);

// The revision to build on and the current book.
api::ApiResult<std::pair<std::uint64_t, ContactBook>> book(BookAccess& access);

// Applies `step` to the current book and writes it back when it changed,
// retrying on the server's newer book; 4 writes at most, then 409 "changed".
// An edit that changed the book is only answered after a successful write.
api::ApiResult<void> edit_book_with(
    BookAccess& access, const std::function<kovra_ridez_core::Result<void>(ContactBook&)>& step);

template <class R>
api::ApiResult<R> edit_book(BookAccess& access,
                            const std::function<kovra_ridez_core::Result<R>(ContactBook&)>& step) {
    std::optional<R> out;
    auto done = edit_book_with(access, [&](ContactBook& book) -> kovra_ridez_core::Result<void> {
        auto r = step(book);
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(*out);
}

// Observes the keys (and name) a person presented, at `now_ms`.
api::ApiResult<Trust> observe_person(BookAccess& access, const PublicIdentity& identity,
                                     std::optional<std::string> name, std::uint64_t now_ms);

// The name the kept book holds for the account, if any.
std::optional<std::string> known_name(BookAccess& access, const kovra_ridez_core::Id& account);

// The numbers two people compare in person.
struct Safety {
    std::string number;
    std::vector<std::string> groups;
    std::string qr;
};

// Fails (core error) for two identities of one account.
kovra_ridez_core::Result<Safety> safety(const PublicIdentity& mine, const PublicIdentity& theirs);

}  // namespace ridez_desktop::share
