// A hash map kept in two arrays: the entries one after the other, and an
// open-addressing table of their places. A pass fills maps of a hundred
// thousand items and walks them; a node per entry, as `std::unordered_map`
// makes, costs an allocation each and scatters them over the heap.
//
// It reads like `std::unordered_map` where the sync pass uses one, with two
// differences: any insertion or erasure may move the entries (iterators,
// pointers and references taken before it are stale), and erasing an entry
// moves the last one into its place.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace ridez_desktop::syncfolder {

template <class K, class V, class Hash, class Equal>
class FlatMap {
  public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K, V>;
    using size_type = std::size_t;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    FlatMap() = default;
    FlatMap(std::initializer_list<value_type> items) {
        reserve(items.size());
        for (const auto& [key, value] : items) insert_or_assign(key, value);
    }
    FlatMap& operator=(std::initializer_list<value_type> items) {
        clear();
        reserve(items.size());
        for (const auto& [key, value] : items) insert_or_assign(key, value);
        return *this;
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_type size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    void reserve(size_type count) {
        entries_.reserve(count);
        if (table_size_for(count) > slots_.size()) rehash(table_size_for(count));
    }

    void clear() {
        entries_.clear();
        std::fill(slots_.begin(), slots_.end(), 0);
    }

    template <class Q>
    iterator find(const Q& key) {
        const std::size_t at = place(key);
        return at == npos ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at);
    }
    template <class Q>
    const_iterator find(const Q& key) const {
        const std::size_t at = place(key);
        return at == npos ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at);
    }
    template <class Q>
    bool contains(const Q& key) const {
        return place(key) != npos;
    }
    template <class Q>
    size_type count(const Q& key) const {
        return contains(key) ? 1 : 0;
    }
    template <class Q>
    V& at(const Q& key) {
        const std::size_t at = place(key);
        if (at == npos) throw std::out_of_range("FlatMap::at");
        return entries_[at].second;
    }
    template <class Q>
    const V& at(const Q& key) const {
        const std::size_t at = place(key);
        if (at == npos) throw std::out_of_range("FlatMap::at");
        return entries_[at].second;
    }

    V& operator[](const K& key) { return try_emplace(key).first->second; }

    template <class... Args>
    std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
        const std::size_t h = Hash{}(key);
        if (const std::size_t at = place_hashed(key, h); at != npos)
            return {entries_.begin() + static_cast<std::ptrdiff_t>(at), false};
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        link(h, entries_.size() - 1);
        return {entries_.end() - 1, true};
    }
    template <class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        const std::size_t h = Hash{}(key);
        if (const std::size_t at = place_hashed(key, h); at != npos)
            return {entries_.begin() + static_cast<std::ptrdiff_t>(at), false};
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        link(h, entries_.size() - 1);
        return {entries_.end() - 1, true};
    }
    template <class Key, class M>
    std::pair<iterator, bool> emplace(Key&& key, M&& value) {
        return try_emplace(K(std::forward<Key>(key)), std::forward<M>(value));
    }
    std::pair<iterator, bool> insert(value_type item) {
        return try_emplace(std::move(item.first), std::move(item.second));
    }
    template <class Key, class M>
    std::pair<iterator, bool> insert_or_assign(Key&& key, M&& value) {
        auto [it, fresh] = try_emplace(K(std::forward<Key>(key)), std::forward<M>(value));
        if (!fresh) it->second = std::forward<M>(value);
        return {it, fresh};
    }

    template <class Q>
    size_type erase(const Q& key) {
        const std::size_t at = place(key);
        if (at == npos) return 0;
        remove_at(at);
        return 1;
    }
    // The entry that took the erased one's place, or the end.
    iterator erase(iterator it) { return erase(const_iterator(it)); }
    iterator erase(const_iterator it) {
        const auto at = static_cast<std::size_t>(it - entries_.cbegin());
        remove_at(at);
        return entries_.begin() + static_cast<std::ptrdiff_t>(at);
    }

    template <class Pred>
    friend size_type erase_if(FlatMap& map, Pred pred) {
        const size_type before = map.entries_.size();
        std::erase_if(map.entries_, [&](const value_type& entry) { return pred(entry); });
        const size_type gone = before - map.entries_.size();
        if (gone > 0) map.rehash(map.slots_.size());
        return gone;
    }

    // The same keys with equal values, in any order.
    friend bool operator==(const FlatMap& a, const FlatMap& b) {
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a) {
            const auto other = b.find(key);
            if (other == b.end() || !(other->second == value)) return false;
        }
        return true;
    }

  private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // A slot holds the low 32 bits of the key's hash and the entry's index
    // plus one; 0 is a free slot.
    static std::uint64_t slot_of(std::size_t h, std::size_t index) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(h)) << 32) |
               static_cast<std::uint64_t>(index + 1);
    }
    static std::uint32_t hash_in(std::uint64_t slot) {
        return static_cast<std::uint32_t>(slot >> 32);
    }
    static std::size_t index_in(std::uint64_t slot) {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(slot)) - 1;
    }

    // At most half full.
    static std::size_t table_size_for(std::size_t count) {
        std::size_t size = 16;
        while (size < count * 2) size *= 2;
        return size;
    }

    template <class Q>
    std::size_t place(const Q& key) const {
        return place_hashed(key, Hash{}(key));
    }

    template <class Q>
    std::size_t place_hashed(const Q& key, std::size_t h) const {
        if (slots_.empty()) return npos;
        const std::size_t mask = slots_.size() - 1;
        const auto tag = static_cast<std::uint32_t>(h);
        for (std::size_t at = h & mask;; at = (at + 1) & mask) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0) return npos;
            if (hash_in(slot) == tag && Equal{}(entries_[index_in(slot)].first, key))
                return index_in(slot);
        }
    }

    // The table slot that holds entry `index`.
    std::size_t slot_holding(std::size_t index) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = Hash{}(entries_[index].first) & mask;; at = (at + 1) & mask)
            if (slots_[at] != 0 && index_in(slots_[at]) == index) return at;
    }

    void link(std::size_t h, std::size_t index) {
        if (slots_.size() < table_size_for(entries_.size())) {
            rehash(table_size_for(entries_.size()));
            return;  // the rehash placed the new entry too
        }
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = h & mask;
        while (slots_[at] != 0) at = (at + 1) & mask;
        slots_[at] = slot_of(h, index);
    }

    void rehash(std::size_t size) {
        slots_.assign(size, 0);
        const std::size_t mask = size - 1;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const std::size_t h = Hash{}(entries_[i].first);
            std::size_t at = h & mask;
            while (slots_[at] != 0) at = (at + 1) & mask;
            slots_[at] = slot_of(h, i);
        }
    }

    // Frees a slot and shifts back the entries of its run that would no
    // longer be found past the gap.
    void unlink(std::size_t gap) {
        const std::size_t mask = slots_.size() - 1;
        slots_[gap] = 0;
        for (std::size_t at = (gap + 1) & mask; slots_[at] != 0; at = (at + 1) & mask) {
            const std::size_t home = hash_in(slots_[at]) & mask;
            // Stays when its home lies cyclically in (gap, at].
            const bool stays = gap <= at ? (gap < home && home <= at) : (gap < home || home <= at);
            if (stays) continue;
            slots_[gap] = slots_[at];
            slots_[at] = 0;
            gap = at;
        }
    }

    void remove_at(std::size_t index) {
        unlink(slot_holding(index));
        const std::size_t last = entries_.size() - 1;
        if (index != last) {
            const std::size_t moved = slot_holding(last);
            slots_[moved] = slot_of(hash_in(slots_[moved]), index);
            entries_[index] = std::move(entries_[last]);
        }
        entries_.pop_back();
    }

    std::vector<value_type> entries_;
    std::vector<std::uint64_t> slots_;
};

}  // namespace ridez_desktop::syncfolder
