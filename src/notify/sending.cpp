/*
 * Sends notices to the people of a share or family, and feeds and drains the batches that sum up
 * changes. `added` counts an item into a batch and wakes the waiting side; `send_due` takes the
 * due batches, finds each share's people and calls `send`, which `send_once` also uses for single
 * notices. `send` works on a copy of the card generations seen so far, lets `send_passes_of` fetch
 * cards, seal a copy for each and post them, then merges the generations back into the kept state.
 */
#include "notify/sending.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "family_space.hpp"
#include "json/strict.hpp"
#include "notify/key.hpp"
#include "notify/seal.hpp"
#include "request.hpp"
#include "tree.hpp"

namespace ridez_desktop::notify {

namespace core = kovra_ridez_core;
using core::Id;

namespace {

using Seen = std::vector<std::pair<Id, std::uint32_t>>;

// An account without an entry counts as generation 0, so a first card is checked against the
// lowest value.
std::uint32_t seen_of(const Seen& seen, const Id& account) {
    const auto it = std::ranges::find(seen, account, &Seen::value_type::first);
    return it == seen.end() ? 0 : it->second;
}

// Raises the account's entry to `generation`, or appends it.
void raise_seen(Seen& seen, const Id& account, std::uint32_t generation) {
    const auto it = std::ranges::find(seen, account, &Seen::value_type::first);
    if (it == seen.end())
        seen.emplace_back(account, generation);
    else
        it->second = std::max(it->second, generation);
}

// Both members stay text here and are decoded in `fetch_cards`, where a malformed account or card
// skips its row and does not refuse the whole answer.
struct CardRow {
    std::string account;
    std::string card;

    static json::ReadResult<CardRow> from_json(const json::Value& value) {
        auto f = json::Fields::of(value, "notify card");
        if (!f) return std::unexpected(f.error());
        CardRow row;
        RIDEZ_READ(row.account, f->text("account"));
        RIDEZ_READ(row.card, f->text("card"));
        return row;
    }
};

struct CardsAnswer {
    std::vector<CardRow> cards;

    static json::ReadResult<CardsAnswer> from_json(const json::Value& value) {
        auto f = json::Fields::of(value, "notify cards");
        if (!f) return std::unexpected(f.error());
        CardsAnswer answer;
        RIDEZ_READ(answer.cards, f->list<CardRow>("cards"));
        return answer;
    }
};

// Wraps a plain string in a type with `from_json`, which lets `SendAnswer` read its list the same
// way `CardsAnswer` reads its rows.
struct StaleText {
    std::string text;

    static json::ReadResult<StaleText> from_json(const json::Value& value) {
        if (!value.is_string()) return std::unexpected(json::ReadError{"stale account"});
        return StaleText{value.get<std::string>()};
    }
};

struct SendAnswer {
    std::vector<StaleText> stale;

    static json::ReadResult<SendAnswer> from_json(const json::Value& value) {
        auto f = json::Fields::of(value, "notify answer");
        if (!f) return std::unexpected(f.error());
        SendAnswer answer;
        RIDEZ_READ(answer.stale, f->list_or_empty<StaleText>("stale"));
        return answer;
    }
};

inline constexpr std::string_view cards_path = "/v1/notify/cards?accounts=";

// The working list in runs whose look-up fits the longest path a request
// signs, in list order.
std::vector<std::span<const Recipient>> card_runs(const std::vector<Recipient>& working) {
    // Each account takes 36 characters, and each but the first a comma too, so n accounts need 37n
    // - 1 after the prefix; hence the + 1 and the division by 37. The prefix has 26 characters: a
    // limit of 99 would allow (99 - 26 + 1) / 37 = 2 accounts, a limit of 98 only one. The limit
    // must leave room for at least one, or the loop below would not advance.
    constexpr std::size_t uuid_size = 36;
    constexpr std::size_t per_run =
        (core::request::max_path - cards_path.size() + 1) / (uuid_size + 1);
    // The spans point into `working`, which must therefore stay unchanged while they are used;
    // `send_passes_of` shrinks it only after `fetch_cards` has returned.
    std::vector<std::span<const Recipient>> runs;
    for (std::size_t at = 0; at < working.size(); at += per_run)
        runs.push_back(std::span(working).subspan(at, std::min(per_run, working.size() - at)));
    return runs;
}

// The cards of the working list that check, in the answers' order; each
// accepted generation raises the account's entry in `seen`.
api::ApiResult<std::vector<core::notify::NotifyCard>> fetch_cards(
    const SendAccess& access, const std::vector<Recipient>& working, Seen& seen) {
    std::vector<core::notify::NotifyCard> accepted;
    for (const auto run : card_runs(working)) {
        std::string path(cards_path);
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (i) path += ',';
            path += b64::uuid(run[i].account);
        }
        auto reply = access.api->send("GET", path, {}, api::RidezApi::kOrdinary, access.stop);
        // A failed look-up ends the whole fetch and drops the cards of earlier runs, but the
        // generations they raised in `seen` remain.
        if (!reply) return std::unexpected(std::move(reply.error()));
        auto answer = reply->json<CardsAnswer>();
        if (!answer) return std::unexpected(std::move(answer.error()));
        for (const CardRow& row : answer->cards) {
            const auto account = b64::account_id(row.account);
            if (!account) continue;
            // Only accounts asked for in this run are taken, and the card is checked against the
            // key from the recipient list, not against anything the answer says about the account.
            const auto who = std::ranges::find(run, *account, &Recipient::account);
            if (who == run.end()) continue;
            const auto bytes = b64::decode(row.card);
            if (!bytes) continue;
            auto card = core::notify::key::check_card(*bytes, *account, who->key,
                                                      seen_of(seen, *account));
            if (!card) continue;
            // Raised at once, so a further row for the same account is checked against this
            // generation.
            raise_seen(seen, *account, card->generation);
            accepted.push_back(std::move(*card));
        }
    }
    return accepted;
}

// Runs up to `send_passes` rounds of fetching, sealing and posting. The first goes to everyone in
// `working`, each later one only to accounts the previous answer called stale. A failure in a
// later round is returned even though earlier posts went out.
api::ApiResult<void> send_passes_of(const SendAccess& access, std::vector<Recipient> working,
                                    const Topic& topic, const Id& batch,
                                    const core::notify::NoticeBody& body, std::uint32_t seq,
                                    Seen& seen) {
    auto signer = access.signer();
    if (!signer) return std::unexpected(std::move(signer.error()));
    for (int pass = 0; pass < send_passes; ++pass) {
        auto cards = fetch_cards(access, working, seen);
        if (!cards) return std::unexpected(std::move(cards.error()));
        // With no usable card there is nobody to seal for, so the send ends as a success without a
        // post.
        if (cards->empty()) return {};
        // One time is shared by all copies of a pass; the next pass takes a new one.
        const std::uint64_t now = access.now_ms();
        json::Value copies = json::Value::array();
        for (const auto& card : *cards) {
            // The cast keeps the value, since a batch's `seq` stays within 2,147,483,647.
            auto sealed = core::notify::seal_notice(**signer, access.me, card, body, batch,
                                                    static_cast<std::int32_t>(seq), now);
            if (!sealed) {
                // Nobody is told of this send's end but its caller, who may drop it.
                std::fprintf(stderr, "kovra Ridez: a notice (kind %u) could not be sealed: %s\n",
                             static_cast<unsigned>(body.kind),
                             std::string(core::error::name(sealed.error())).c_str());
                return std::unexpected(api::ApiError::core(sealed.error()));
            }
            json::Value copy = json::Value::object();
            copy["account"] = b64::uuid(card.account);
            copy["revision"] = card.generation;
            copy["payload"] = b64::encode(*sealed);
            copies.push_back(std::move(copy));
        }
        json::Value post = json::Value::object();
        post["kind"] = std::string(topic.kind());
        post[std::string(topic.id_key())] = b64::encode(topic.id);
        post["batch"] = b64::encode(batch);
        post["seq"] = seq;
        post["notices"] = std::move(copies);
        // Nothing tells a relayed post from its resend: an unanswered one is not sent again.
        auto reply = access.api->send_json_once("POST", "/v1/notify", post,
                                                api::RidezApi::kOrdinary, access.stop);
        if (!reply) return std::unexpected(std::move(reply.error()));
        std::vector<Id> stale;
        // The post has already succeeded here, so an unreadable answer counts as naming no stale
        // account, and an entry that is no account id is skipped.
        if (auto answer = reply->json<SendAnswer>())
            for (const StaleText& s : answer->stale)
                if (auto id = b64::account_id(s.text)) stale.push_back(*id);
        // The last pass returns before the marking below, so accounts it reports as stale leave
        // `seen` as it is.
        if (stale.empty() || pass + 1 == send_passes) return {};
        // Their copies went to replaced cards: those cards no longer pass.
        for (const Id& account : stale)
            if (const auto it = std::ranges::find(seen, account, &Seen::value_type::first);
                it != seen.end() && it->second < UINT32_MAX)
                ++it->second;
        // Keeps just the stale accounts; the others have their copy and would get it twice. If
        // none of the stale ones is in the list, it becomes empty, the next fetch makes no request
        // and the send ends at the empty check.
        std::erase_if(working, [&](const Recipient& r) {
            return std::ranges::find(stale, r.account) == stale.end();
        });
    }
    return {};
}

}  // namespace

// Works as a pair with `id_key`, and the two group the topics differently: a family invitation is
// "invite" with a "family" id, a family space is "family" with a "share" id.
std::string_view Topic::kind() const {
    switch (about) {
        case About::Content: return "content";
        case About::ShareInvite:
        case About::FamilyInvite: return "invite";
        case About::Family:
        case About::FamilySpace: return "family";
    }
    return "content";
}

std::string_view Topic::id_key() const {
    return about == About::FamilyInvite || about == About::Family ? "family" : "share";
}

api::ApiResult<void> send(const SendAccess& access, std::span<const Recipient> recipients,
                          const Topic& topic, const Id& batch,
                          const core::notify::NoticeBody& body, std::uint32_t seq) {
    Seen seen = access.notices->kept().cards_seen;
    std::vector<Recipient> working;
    for (const Recipient& r : recipients) {
        // The user's own account is skipped before the limit is tested, so it takes up no place.
        // Recipients past `max_recipients` get no notice; the first ones in the list win.
        if (r.account == access.me) continue;
        if (working.size() == max_recipients) break;
        working.push_back(r);
    }
    api::ApiResult<void> result;
    if (!working.empty()) result = send_passes_of(access, std::move(working), topic, batch, body, seq, seen);
    // Done after a failure too, so generations accepted before it are kept. Merging through
    // `raise_seen` takes the higher value, so an entry raised by someone else in the meantime is
    // not lowered by this older copy.
    access.notices->update([&](Kept& k) {
        for (const auto& [account, generation] : seen) raise_seen(k.cards_seen, account, generation);
    });
    return result;
}

api::ApiResult<void> send_once(const SendAccess& access, std::span<const Recipient> recipients,
                               const Topic& topic, const core::notify::NoticeBody& body) {
    // A fresh id makes this a batch of its own, so its single revision can have `seq` 1.
    const auto batch = core::tree::new_id();
    if (!batch) return std::unexpected(api::ApiError::core(batch.error()));
    return send(access, recipients, topic, *batch, body, 1);
}

// Nothing means the people could not be determined, because the share, its chain or the family
// state is not available or does not check. An empty list means that nobody else is there.
// `send_due` skips the batch in the first case.
std::optional<std::vector<Recipient>> share_recipients(const RecipientsAccess& access,
                                                       const Id& share) {
    const auto kept = access.kept(share);
    if (!kept) return std::nullopt;
    const auto state = access.chain(share);
    if (!state) return std::nullopt;
    std::vector<Id> former;
    if (kept->family) {
        const family::Checked checked = access.family();
        if (!checked.family_state) return std::nullopt;
        auto check = core::family_space::check_chains_detail(*checked.family_state, *state);
        if (!check) return std::nullopt;
        former = std::move(check->former);
    }
    std::vector<Recipient> out;
    // Calls the overload that takes a chain state and an account, not this function. The accounts
    // in `former`, filled only for a family share, are left out.
    for (const auto& [account, key] : share_recipients(*state, access.me))
        if (std::ranges::find(former, account) == former.end()) out.push_back({account, key});
    return out;
}

void send_due(const SendAccess& access, const RecipientsAccess& recipients, std::string_view user) {
    // Held for the whole round, so two rounds cannot overlap and a batch's revisions go out in the
    // order of their `seq`.
    std::lock_guard gate(access.notices->send_gate());
    const std::uint64_t now = access.now_ms();
    // Taking happens in one update before any request is made, so items added while the sends run
    // go into the kept batches and not into this round.
    const auto due = access.notices->update(
        [&](Kept& k) { return sender::take_due(k.batches, now, user); });
    for (const sender::Due& d : due) {
        if (access.stop.stop_requested()) return;
        const auto people = share_recipients(recipients, d.share);
        if (!people) continue;
        (void)send(access, *people, Topic{Topic::About::Content, d.share}, d.batch, d.body, d.seq);
    }
}

void added(Notifications& notices, std::uint64_t now_ms, const sender::Target& target,
           sender::ItemClass item, std::string_view name, sender::Change change) {
    // The id function is handed over for `sender::add` to call; it turns a failed draw into an
    // empty optional, dropping the error itself.
    const bool counted = notices.update([&](Kept& k) {
        return sender::add(k.batches, now_ms, target, item, name, change,
                           []() -> std::optional<Id> {
                               auto id = core::tree::new_id();
                               if (!id) return std::nullopt;
                               return *id;
                           });
    });
    // Comes after the update has returned, so whoever wakes finds the item already counted. An
    // item that was not counted wakes nobody.
    if (counted) notices.wake().notify_all();
}

// Looks at the same kept batches `send_due` takes from, but takes nothing.
std::optional<std::uint64_t> next_due(const Notifications& notices) {
    return sender::next_due(notices.kept().batches);
}

}  // namespace ridez_desktop::notify
