/*
 * Holds the operations on a move plan and its conversion to and from CBOR. Items enter through
 * `add`, `next` picks a waiting one that is due, and the outcome comes back through `copied`,
 * `failed` or `expanded`, while `retry` puts failed items back in line. Two mutable caches sit
 * behind this: a marker below which no item waits, and the encoded bytes of items below it.
 * `write_to` extends the second cache up to the marker and encodes the rest anew, so even const
 * calls change the plan and need the same lock. `read` rebuilds a plan through `read_map`, which
 * ties field names to positions, and leaves both caches empty for the next calls to fill.
 */
#include "icloud/state.hpp"

#include <algorithm>
#include <limits>

#include "cbor.hpp"
#include "changes/text.hpp"

namespace ridez_desktop::icloud::state {

namespace core = kovra_ridez_core;
using core::cbor::Value;

// ---- operations ----------------------------------------------------------------------

std::size_t Plan::first_waiting() const {
    // A reference, so the loop below moves the kept marker itself and the next search goes on from
    // there. With states Copied, Failed, Waiting, Copied it stops at 2, and stays there until item
    // 2 settles.
    std::size_t& at = settled_.below;
    // `items` is a public member and may have become shorter than the marker; the search then
    // starts over instead of giving an index past the end.
    if (at > items.size()) at = 0;
    while (at < items.size() && items[at].state != ItemState::Waiting) ++at;
    return at;
}

// An empty plan counts as finished, since 0 equals 0. An item that waits for a later retry still
// keeps the plan unfinished.
void Plan::recompute() { finished = first_waiting() == items.size(); }

// New items go to the end, so indexes handed out earlier stay valid and the marker needs no reset.
// They start as Waiting with `retry_at` 0, which makes them due at once and `finished` false.
void Plan::add(std::uint64_t root, const std::vector<scan::Item>& found,
               const std::vector<std::string>& unreadable) {
    items.reserve(items.size() + found.size() + unreadable.size());
    for (const auto& f : found) {
        PlannedItem p;
        p.root = root;
        p.rel = f.rel;
        p.stub = f.stub;
        p.size = f.size;
        p.mtime_ms = f.mtime_ms;
        p.cloud = f.cloud;
        p.package = f.package;
        p.unread = f.unread;
        items.push_back(std::move(p));
    }
    // A folder that could not be read becomes an item of its own with size 0 and `unread` set, so
    // it is tried again like a file. `expanded` later settles it and adds what was found in it.
    for (const auto& rel : unreadable) {
        PlannedItem p;
        p.root = root;
        p.rel = rel;
        p.cloud = true;
        p.unread = true;
        items.push_back(std::move(p));
    }
    recompute();
}

// Gives the lowest index that waits, is due and is not in `busy`. An item still in its delay does
// not hold back those after it: with `retry_at` 500 and 0 at time 400, the second is chosen. At
// time 500 exactly the first is due.
std::optional<std::size_t> Plan::next(std::uint64_t now_ms, const std::vector<std::size_t>& busy) const {
    for (std::size_t i = first_waiting(); i < items.size(); ++i) {
        const auto& item = items[i];
        if (item.state != ItemState::Waiting || item.retry_at > now_ms) continue;
        if (std::find(busy.begin(), busy.end(), i) != busy.end()) continue;
        return i;
    }
    return std::nullopt;
}

// The earliest time at which a waiting item is due, busy ones included. An item that has not
// failed yet has 0 and so wins over any delay; no value means that nothing waits.
std::optional<std::uint64_t> Plan::next_retry() const {
    std::optional<std::uint64_t> out;
    for (const auto& item : items) {
        if (item.state != ItemState::Waiting) continue;
        if (!out || item.retry_at < *out) out = item.retry_at;
    }
    return out;
}

// No `chosen` means every failed item, an empty list means none. Indexes of items in another
// state, or past the end, are ignored and not counted.
std::size_t Plan::retry(const std::optional<std::vector<std::size_t>>& chosen) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        if (item.state != ItemState::Failed) continue;
        if (chosen && std::find(chosen->begin(), chosen->end(), i) == chosen->end()) continue;
        item.state = ItemState::Waiting;
        // Without this an item that used up its attempts would fail for good at its next error,
        // instead of getting the full row of delays again.
        item.attempts = 0;
        item.retry_at = 0;
        item.error.reset();
        ++count;
    }
    // The items now waiting may lie below the marker, where `next` would not find them, and the
    // kept bytes still hold them as Failed. Both caches go together; when nothing changed, both
    // stay valid.
    if (count > 0) {
        finished = false;
        settled_.below = 0;
        encoded_ = {};
    }
    return count;
}

void Plan::copied(std::size_t index, const Id& node) {
    if (index < items.size()) {
        auto& item = items[index];
        item.state = ItemState::Copied;
        item.node = node;
        item.error.reset();
    }
    recompute();
}

// Counts the failure and either ends the item or sets its next time. An index past the end changes
// no item.
void Plan::failed(std::size_t index, std::string message, std::uint64_t now_ms, bool give_up) {
    if (index < items.size()) {
        auto& item = items[index];
        // Held at the largest value: a wrap to 0 would pass the test below and index the delay
        // table at -1. `read` accepts counts up to that value.
        if (item.attempts < std::numeric_limits<std::uint32_t>::max()) item.attempts += 1;
        item.error = std::move(message);
        if (give_up || item.attempts >= max_attempts) {
            item.state = ItemState::Failed;
        } else {
            // Here `attempts` is 1 to 4, so the index is 0 to 3. A third failure at 1,000,000 ms
            // uses entry 2 and gives 1,600,000 ms. The table needs one entry fewer than
            // `max_attempts`.
            item.retry_at = now_ms + retry_delays_ms[item.attempts - 1];
        }
    }
    recompute();
}

// Settles a folder item after a new scan of it and appends the contents as items. The item becomes
// Copied but gets no node, and `totals` leaves it out if it is `unread`.
void Plan::expanded(std::size_t index, const scan::Scanned& found) {
    if (index >= items.size()) return;
    auto& item = items[index];
    item.state = ItemState::Copied;
    item.error.reset();
    // Copied out first, because `add` can move the whole item list to new memory, after which
    // `item` would refer to nothing.
    const std::uint64_t root = item.root;
    // `read` does not check an item's root number against the list of roots, so a plan from a file
    // may hold one without a root. Its found items are still added, only the folder names are left
    // out.
    if (root < roots.size()) {
        auto& list = roots[root].folders;
        for (const auto& f : found.folders)
            if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
    }
    add(root, found.items, found.unreadable);
}

Totals Plan::totals() const {
    Totals t;
    for (const auto& item : items) {
        // An unread folder stands for an unknown number of files, so it counts as one file only
        // once it has failed. A copied file of 10 bytes, a failed one of 5 and a waiting unread
        // folder give 2 files, 1 copied, 1 failed, 15 bytes and 10 copied bytes.
        if (item.unread) {
            if (item.state == ItemState::Failed) {
                t.files += 1;
                t.failed += 1;
            }
            continue;
        }
        t.files += 1;
        t.bytes += item.size;
        if (item.state == ItemState::Copied) {
            t.copied += 1;
            t.copied_bytes += item.size;
        } else if (item.state == ItemState::Failed) {
            t.failed += 1;
        }
    }
    return t;
}

// Root 2 with "a/b" gives "2/a/b", and an empty `rel` gives "2/". The number holds no slash, so
// the first slash ends it and two different pairs cannot share a key.
std::string folder_key(std::uint64_t root, std::string_view rel) {
    std::string out = std::to_string(root);
    out += '/';
    out += rel;
    return out;
}

// ---- writing ------------------------------------------------------------------------------

namespace {

using Writer = core::cbor::SecretWriter;
constexpr std::string_view bad_path = "path contains invalid UTF-8 characters";

// `read_item` compares against these same words and refuses others, so a changed word makes plans
// already written unreadable.
std::string_view state_name(ItemState s) {
    switch (s) {
        case ItemState::Waiting: return "Waiting";
        case ItemState::Copied: return "Copied";
        case ItemState::Failed: return "Failed";
    }
    return "Waiting";
}

// Checks before it writes, so a refused path adds no bytes of its own. The key before it may
// already be out, which is why callers must roll back on false.
bool path_text(Writer& w, const std::filesystem::path& p) {
    const std::string& s = p.native();
    if (!core::changes::text::valid_utf8(s)) return false;
    w.text(s);
    return true;
}

// The count 13 must match the keys written below and `item_names`. On false a half-written item is
// left behind, and `write_to` cuts it off.
bool write_item(Writer& w, const PlannedItem& item) {
    w.map(13);
    w.text("root").uint(item.root);
    w.text("rel").text(item.rel);
    w.text("size").uint(item.size);
    w.text("mtime_ms").integer(item.mtime_ms);
    w.text("cloud").boolean(item.cloud);
    w.text("stub");
    if (item.stub) {
        if (!path_text(w, *item.stub)) return false;
    } else {
        w.null();
    }
    w.text("package").boolean(item.package);
    w.text("unread").boolean(item.unread);
    w.text("state").text(state_name(item.state));
    w.text("node");
    if (item.node)
        w.byte_array(*item.node);
    else
        w.null();
    w.text("attempts").uint(item.attempts);
    w.text("retry_at").uint(item.retry_at);
    w.text("error");
    if (item.error)
        w.text(*item.error);
    else
        w.null();
    return true;
}

}  // namespace

std::expected<core::SecretBytes, std::string> write(const Plan& plan) {
    core::SecretBytes out;
    if (auto written = write_to(plan, out); !written) return std::unexpected(written.error());
    return out;
}

std::expected<void, std::string> write_to(const Plan& plan, core::SecretBytes& out) {
    const std::size_t start = out.size();
    const auto fail = [&](std::string_view text) -> std::expected<void, std::string> {
        // Wiped before the cut, since shrinking alone would leave the plan's bytes in the memory
        // behind the new end.
        core::wipe(out.data() + start, out.size() - start);
        out.resize(start);
        return std::unexpected(std::string(text));
    };
    Writer w(out);
    w.map(6);
    w.text("roots").array(plan.roots.size());
    for (const auto& r : plan.roots) {
        w.map(4);
        w.text("id").text(r.id);
        w.text("name").text(r.name);
        w.text("path");
        if (!path_text(w, r.path)) return fail(bad_path);
        w.text("folders").array(r.folders.size());
        for (const auto& f : r.folders) w.text(f);
    }
    w.text("items").array(plan.items.size());
    // The settled part from the kept encoding, grown by the items settled
    // since; only the rest is encoded anew.
    auto& kept = plan.encoded_;
    const std::size_t settled = plan.first_waiting();
    // The kept bytes hold no item boundaries, so they cannot be cut back to fewer items. With 50
    // items encoded and the first waiting one at 20, all are dropped and 20 are encoded again.
    if (kept.count > settled) kept = {};
    if (kept.count < settled) {
        // Encoded where they are kept: a plan's first write encodes
        // megabytes, which a copy would only double.
        const std::size_t had = kept.bytes.size();
        // Brings the kept bytes back to where they match `kept.count`, then rolls back `out` as
        // well. Otherwise the next write would append the same items a second time.
        const auto undo = [&](std::string_view text) {
            core::wipe(kept.bytes.data() + had, kept.bytes.size() - had);
            kept.bytes.resize(had);
            return fail(text);
        };
        Writer m(kept.bytes);
        for (std::size_t i = kept.count; i < settled; ++i)
            if (!write_item(m, plan.items[i])) return undo(bad_path);
        if (!m.ok()) return undo("invalid value");
        // Raised only after the whole stretch is encoded. A failure further down leaves this gain
        // in place, as the kept bytes are complete by themselves.
        kept.count = settled;
    }
    // An estimate to avoid repeated growth, not a limit: 100 unsettled items reserve 25,600 +
    // 4,096 bytes beyond the kept ones.
    out.reserve(out.size() + kept.bytes.size() + (plan.items.size() - settled) * 256 + 4096);
    // The array header above announced all items, so the kept bytes must hold exactly the first
    // `settled` ones for the loop after it to supply the rest.
    w.encoded(kept.bytes);
    for (std::size_t i = settled; i < plan.items.size(); ++i)
        if (!write_item(w, plan.items[i])) return fail(bad_path);
    w.text("folders").map(plan.folders.size());
    for (const auto& [key, id] : plan.folders) w.text(key).byte_array(id);
    w.text("paused").boolean(plan.paused);
    w.text("finished").boolean(plan.finished);
    w.text("excluded").array(plan.excluded.size());
    for (const auto& p : plan.excluded)
        if (!path_text(w, p)) return fail(bad_path);
    if (!w.ok()) return fail("invalid value");
    return {};
}

// ---- reading ------------------------------------------------------------------------------

namespace {

using Failure = std::unexpected<std::string>;
using Step = std::expected<void, std::string>;

Failure missing(std::string_view f) { return Failure("missing field `" + std::string(f) + "`"); }
Failure duplicate(std::string_view f) { return Failure("duplicate field `" + std::string(f) + "`"); }
Failure invalid(std::string_view f) { return Failure("invalid value `" + std::string(f) + "`"); }

// The view points into the decoded value and must not outlive it. A key that is not text gives
// none and is skipped by `read_map`.
std::optional<std::string_view> key_text(const Value& key) {
    if (const auto* t = key.as_text()) return std::string_view(t->data(), t->size());
    return std::nullopt;
}

// Walks a map: `set(i, value)` reads the known field i; other keys are skipped.
template <std::size_t N, class Set>
std::expected<std::array<bool, N>, std::string> read_map(const Value& v,
                                                          const std::array<std::string_view, N>& names,
                                                          Set&& set) {
    // Returns which known fields were seen, so that the caller decides with `require` which of
    // them may be absent.
    const auto* map = v.as_map();
    if (!map) return Failure("invalid type: expected a map");
    std::array<bool, N> seen{};
    for (const auto& [key, value] : *map) {
        auto k = key_text(key);
        if (!k) continue;
        auto at = std::find(names.begin(), names.end(), *k);
        if (at == names.end()) continue;
        const auto i = static_cast<std::size_t>(at - names.begin());
        // Tested before `set` runs: the plan's setters append to lists, so a second "items" would
        // otherwise add to the first.
        if (seen[i]) return duplicate(names[i]);
        seen[i] = true;
        if (!set(i, value)) return invalid(names[i]);
    }
    return seen;
}

// Names the first absent field in the order of `needed`. The numbers are positions in `names`.
template <std::size_t N>
Step require(const std::array<bool, N>& seen, const std::array<std::string_view, N>& names,
             std::initializer_list<std::size_t> needed) {
    for (auto i : needed)
        if (!seen[i]) return missing(names[i]);
    return {};
}

bool text_into(const Value& v, std::string& out) {
    const auto* t = v.as_text();
    if (!t) return false;
    out.assign(t->data(), t->size());
    return true;
}
bool path_into(const Value& v, std::filesystem::path& out) {
    std::string s;
    if (!text_into(v, s)) return false;
    out = std::move(s);
    return true;
}
bool bool_into(const Value& v, bool& out) {
    auto b = v.as_bool();
    if (!b) return false;
    out = *b;
    return true;
}
// On failure `out` may be partly filled; the callers give up the whole record then.
bool texts_into(const Value& v, std::vector<std::string>& out) {
    const auto* a = v.as_array();
    if (!a) return false;
    out.clear();
    out.reserve(a->size());
    for (const auto& x : *a) {
        std::string s;
        if (!text_into(x, s)) return false;
        out.push_back(std::move(s));
    }
    return true;
}
// Sixteen unsigned integers, each a byte.
bool id_into(const Value& v, Id& out) {
    const auto* a = v.as_array();
    if (!a || a->size() != out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto n = (*a)[i].as_uint();
        if (!n || *n > 255) return false;
        out[i] = static_cast<std::uint8_t>(*n);
    }
    return true;
}

// The positions in these three arrays are the case numbers of the readers' switches and the
// numbers given to `require`. A name put in the middle shifts them all, so a new one goes at the
// end, with a case of its own before the `default`.
constexpr std::array<std::string_view, 4> root_names{"id", "name", "path", "folders"};
constexpr std::array<std::string_view, 13> item_names{
    "root",  "rel",   "size", "mtime_ms", "cloud",    "stub",  "package",
    "unread", "state", "node", "attempts", "retry_at", "error"};
constexpr std::array<std::string_view, 6> plan_names{"roots",  "items",    "folders",
                                                     "paused", "finished", "excluded"};

std::expected<PlannedRoot, std::string> read_root(const Value& v) {
    PlannedRoot r;
    auto seen = read_map(v, root_names, [&](std::size_t i, const Value& x) {
        switch (i) {
            case 0: return text_into(x, r.id);
            case 1: return text_into(x, r.name);
            case 2: return path_into(x, r.path);
            default: return texts_into(x, r.folders);
        }
    });
    if (!seen) return std::unexpected(std::move(seen.error()));
    if (auto ok = require(*seen, root_names, {0, 1, 2, 3}); !ok)
        return std::unexpected(std::move(ok.error()));
    return r;
}

std::expected<PlannedItem, std::string> read_item(const Value& v) {
    PlannedItem p;
    auto seen = read_map(v, item_names, [&](std::size_t i, const Value& x) -> bool {
        switch (i) {
            case 0: {
                auto n = x.as_uint();
                if (!n) return false;
                p.root = *n;
                return true;
            }
            case 1: return text_into(x, p.rel);
            case 2: {
                auto n = x.as_uint();
                if (!n) return false;
                p.size = *n;
                return true;
            }
            case 3: {
                auto n = x.as_int();
                if (!n) return false;
                p.mtime_ms = *n;
                return true;
            }
            case 4: return bool_into(x, p.cloud);
            case 5: {
                // Null, as `write_item` writes it for an empty value, and an absent key both leave
                // the field empty. The same holds for "node" and "error".
                if (x.is_null()) return true;
                std::filesystem::path s;
                if (!path_into(x, s)) return false;
                p.stub = std::move(s);
                return true;
            }
            case 6: return bool_into(x, p.package);
            case 7: return bool_into(x, p.unread);
            case 8: {
                std::string s;
                if (!text_into(x, s)) return false;
                if (s == "Waiting") p.state = ItemState::Waiting;
                else if (s == "Copied") p.state = ItemState::Copied;
                else if (s == "Failed") p.state = ItemState::Failed;
                else return false;
                return true;
            }
            case 9: {
                if (x.is_null()) return true;
                Id id{};
                if (!id_into(x, id)) return false;
                p.node = id;
                return true;
            }
            case 10: {
                auto n = x.as_uint();
                // Checked before the cast, which would otherwise turn 4,294,967,296 into 0
                // attempts.
                if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return false;
                p.attempts = static_cast<std::uint32_t>(*n);
                return true;
            }
            case 11: {
                auto n = x.as_uint();
                if (!n) return false;
                p.retry_at = *n;
                return true;
            }
            default: {
                if (x.is_null()) return true;
                std::string s;
                if (!text_into(x, s)) return false;
                p.error = std::move(s);
                return true;
            }
        }
    });
    if (!seen) return std::unexpected(std::move(seen.error()));
    // "stub", "unread", "node" and "error" may be absent and then keep their defaults, so `unread`
    // is false.
    if (auto ok = require(*seen, item_names, {0, 1, 2, 3, 4, 6, 8, 10, 11}); !ok)
        return std::unexpected(std::move(ok.error()));
    return p;
}

}  // namespace

// Fails as a whole, with no partial plan given back. `finished` is taken as stored, not worked out
// from the items.
std::expected<Plan, std::string> read(core::ByteView bytes) {
    auto decoded = core::cbor::decode(bytes, core::cbor::Mode::Strict);
    if (!decoded) return Failure("invalid CBOR");
    Plan plan;
    // Keeps the exact reason of a nested failure, as the setter can only answer true or false. For
    // an item without "rel", `read_map` reports "invalid value `items`", while this holds "missing
    // field `rel`".
    std::string inner;
    auto seen = read_map(*decoded, plan_names, [&](std::size_t i, const Value& x) -> bool {
        switch (i) {
            case 0:
            case 1: {
                const auto* a = x.as_array();
                if (!a) return false;
                for (const auto& e : *a) {
                    if (i == 0) {
                        auto r = read_root(e);
                        if (!r) return inner = r.error(), false;
                        plan.roots.push_back(std::move(*r));
                    } else {
                        auto it = read_item(e);
                        if (!it) return inner = it.error(), false;
                        plan.items.push_back(std::move(*it));
                    }
                }
                return true;
            }
            case 2: {
                const auto* m = x.as_map();
                if (!m) return false;
                for (const auto& [key, value] : *m) {
                    std::string k;
                    Id id{};
                    if (!text_into(key, k) || !id_into(value, id)) return false;
                    // `try_emplace` leaves an existing entry alone and reports it, so a folder key
                    // given twice is refused rather than one id silently winning.
                    if (!plan.folders.try_emplace(k, id).second)
                        return inner = "duplicate field `" + k + "`", false;
                }
                return true;
            }
            case 3: return bool_into(x, plan.paused);
            case 4: return bool_into(x, plan.finished);
            default: {
                const auto* a = x.as_array();
                if (!a) return false;
                for (const auto& e : *a) {
                    std::filesystem::path p;
                    if (!path_into(e, p)) return false;
                    plan.excluded.push_back(std::move(p));
                }
                return true;
            }
        }
    });
    // Comes before the test of `seen`, which would give the coarser message for the same failure.
    if (!inner.empty()) return Failure(inner);
    if (!seen) return std::unexpected(std::move(seen.error()));
    // "excluded" is not required; a plan without it reads as one with an empty list.
    if (auto ok = require(*seen, plan_names, {0, 1, 2, 3, 4}); !ok)
        return std::unexpected(std::move(ok.error()));
    return plan;
}

}  // namespace ridez_desktop::icloud::state
