#include "index/index.hpp"

namespace ridez_desktop::index {

namespace fs = std::filesystem;

fs::path Index::path_for(const fs::path& app_data, std::string_view account) {
    return app_data / "accounts" / account / "index.qel";
}
std::expected<Index, std::string> Index::open(const fs::path&, const Id&, Key) {
    return std::unexpected(std::string("not yet"));
}
Index Index::memory(const Id& owner, Key key) {
    return Index(owner, std::move(key));
}
std::expected<void, std::string> Index::persist() const {
    return std::unexpected(std::string("not yet"));
}
std::optional<LocalNode> Index::local(const Id&) const {
    return std::nullopt;
}
std::vector<LocalNode> Index::children(const Id&) const {
    return {};
}
std::uint64_t Index::count_children(const Id&) const {
    return 0;
}
std::vector<LocalNode> Index::roots() const {
    return {};
}
std::optional<std::vector<StoredNode>> Index::path(const Id&) const {
    return std::nullopt;
}
std::vector<StoredNode> Index::stored(std::span<const Id>) const {
    return {};
}
std::optional<bool> Index::trash_state(const Id&) const {
    return std::nullopt;
}
bool Index::in_trash(const Id&) const {
    return false;
}
std::vector<LocalNode> Index::trash_under(const Id&) const {
    return {};
}
std::uint64_t Index::file_count(const Id&) const {
    return 0;
}
std::optional<Id> Index::author(const Id&) const {
    return std::nullopt;
}
std::optional<Id> Index::signed_author(const Id&) const {
    return std::nullopt;
}
std::vector<DeferredRow> Index::eligible_deferred() const {
    return {};
}
void Index::put(NodeRow) {}
void Index::remove(const Id&) {}
void Index::remove_subtree(const Id&) {}
void Index::commit(kovra_ridez_core::feed::Batch, std::span<const Id>) {}
void Index::clear() {}
void Index::begin_resync() {}
void Index::finish_resync() {}
void Index::note_author(const Id&, std::optional<Id>) {}
void Index::set_signed_author(const Id&, const Id&) {}
void Index::set_meta(std::string_view, kovra_ridez_core::cbor::Value) {}
void Index::remove_pending(std::uint64_t) {}
void Index::replace_pending(std::uint64_t, Bytes) {}

}  // namespace ridez_desktop::index
