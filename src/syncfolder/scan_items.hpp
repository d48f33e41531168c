// The items of a scan by relative path, in one array sorted by the paths'
// bytes. A scan makes one entry per file of the pair and the pass walks and
// looks them up many times; a tree node per entry costs an allocation each
// and scatters them over the heap.
//
// It reads like the `std::map` it replaces, with one difference: an
// insertion or erasure may move the entries (iterators, pointers and
// references taken before it are stale).
#pragma once

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace ridez_desktop::syncfolder::scan {

template <class V, class Alloc = std::allocator<std::pair<std::string, V>>>
class SortedItems {
  public:
    using key_type = std::string;
    using mapped_type = V;
    using value_type = std::pair<std::string, V>;
    using size_type = std::size_t;
    using Entries = std::vector<value_type, Alloc>;
    using iterator = typename Entries::iterator;
    using const_iterator = typename Entries::const_iterator;

    SortedItems() = default;

    // Takes entries in any order; of two with the same key the later one
    // stays, as if each had been assigned in turn.
    static SortedItems of(Entries entries) {
        SortedItems out;
        out.entries_ = std::move(entries);
        auto& all = out.entries_;
        const auto not_before = [](const value_type& a, const value_type& b) {
            return !(a.first < b.first);
        };
        if (std::adjacent_find(all.begin(), all.end(), not_before) == all.end()) return out;
        std::stable_sort(all.begin(), all.end(), by_key);
        // Keeps the last of each run of equal keys.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i + 1 < all.size() && all[i + 1].first == all[i].first) continue;
            if (kept != i) all[kept] = std::move(all[i]);
            ++kept;
        }
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
        return out;
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_type size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }

    iterator lower_bound(std::string_view key) {
        return std::lower_bound(entries_.begin(), entries_.end(), key, before);
    }
    const_iterator lower_bound(std::string_view key) const {
        return std::lower_bound(entries_.begin(), entries_.end(), key, before);
    }
    iterator find(std::string_view key) {
        const auto it = lower_bound(key);
        return it != entries_.end() && it->first == key ? it : entries_.end();
    }
    const_iterator find(std::string_view key) const {
        const auto it = lower_bound(key);
        return it != entries_.end() && it->first == key ? it : entries_.end();
    }
    bool contains(std::string_view key) const { return find(key) != end(); }
    size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }
    V& at(std::string_view key) {
        const auto it = find(key);
        if (it == end()) throw std::out_of_range("SortedItems::at");
        return it->second;
    }
    const V& at(std::string_view key) const {
        const auto it = find(key);
        if (it == end()) throw std::out_of_range("SortedItems::at");
        return it->second;
    }

    V& operator[](std::string_view key) { return try_emplace(std::string(key)).first->second; }

    template <class... Args>
    std::pair<iterator, bool> try_emplace(std::string key, Args&&... args) {
        const auto it = lower_bound(key);
        if (it != entries_.end() && it->first == key) return {it, false};
        return {
            entries_.emplace(it, std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                             std::forward_as_tuple(std::forward<Args>(args)...)),
            true};
    }
    template <class M>
    std::pair<iterator, bool> emplace(std::string key, M&& value) {
        return try_emplace(std::move(key), std::forward<M>(value));
    }
    template <class M>
    std::pair<iterator, bool> insert_or_assign(std::string key, M&& value) {
        auto [it, fresh] = try_emplace(std::move(key), std::forward<M>(value));
        if (!fresh) it->second = std::forward<M>(value);
        return {it, fresh};
    }

    iterator erase(const_iterator it) { return entries_.erase(it); }
    iterator erase(iterator it) { return entries_.erase(it); }
    size_type erase(std::string_view key) {
        const auto it = find(key);
        if (it == end()) return 0;
        entries_.erase(it);
        return 1;
    }

    template <class Pred>
    friend size_type erase_if(SortedItems& items, Pred pred) {
        return std::erase_if(items.entries_, [&](const value_type& entry) { return pred(entry); });
    }

    friend bool operator==(const SortedItems&, const SortedItems&) = default;

  private:
    static bool by_key(const value_type& a, const value_type& b) { return a.first < b.first; }
    static bool before(const value_type& entry, std::string_view key) { return entry.first < key; }

    Entries entries_;
};

}  // namespace ridez_desktop::syncfolder::scan
