// What a refused change turns into: a rebuilt record, done, dropped, or a
// target folder in the trash.
#include <algorithm>
#include <array>

#include "changes/albums.hpp"
#include "changes/pending.hpp"

namespace kovra_ridez_core::changes {

namespace {

template <std::size_t N>
bool one_of(std::string_view code, const std::array<std::string_view, N>& codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Refusals that end a move into or out of a share for good. "changed" is not among them, because
// the node's present parent decides that case.
constexpr std::array<std::string_view, 8> family_dropped{
    "owner",      "exists",        "trashed",          "not_found",
    "not_a_file", "family_lapsed", "parent_not_found", "foreign_versions"};
// Refusals that end a tree change. "not_found" is tested apart from these, and "parent_trashed" is
// missing because a new folder or a move answers it with a resolution of its own.
constexpr std::array<std::string_view, 7> tree_dropped{
    "root",         "cycle",          "too_deep",        "not_trashed",
    "not_a_folder", "too_many_roots", "parent_not_found"};

// Visitor that compares what an operation wanted with the node as it is now. If the wish is
// already met the record is done; if the node still stands where the operation started it is
// retried; if something else happened to it the record is dropped. A code that makes no sense for
// the kind is a Format error. It holds references, so it serves one visit only.
class Resolver {
  public:
    Resolver(const Pending& p, std::string_view code, const feed::LocalNode* current,
             const feed::NodeKey& key)
        : p_(p), code_(code), current_(current), key_(key) {}

    Result<Resolution> operator()(const op::MoveIntoShare& o) const { return family(o.from); }
    Result<Resolution> operator()(const op::MoveOutOfShare& o) const { return family(o.from); }

    // The additions and removals are applied again to the current set, not to the one seen when
    // the record was made, so album edits that arrived in between are kept.
    Result<Resolution> operator()(const op::Albums& o) const {
        return album([&]() -> Result<Resolution> {
            const auto& m = current_->metadata;
            auto ids = albums::applied(m.albums, o.add, o.remove);
            if (ids == m.albums) return Resolution::done();
            // The current set may have grown since the record was made, so the limit is checked
            // again on the new result.
            if (ids.size() > albums::max_albums) return Resolution::dropped();
            meta::Metadata next = m;
            next.albums = std::move(ids);
            return resealed(next, [&](Id v, Bytes sealed) {
                return op::Albums{o.add, o.remove, v, std::move(sealed)};
            });
        });
    }
    // With a change from X to Y, a current cover of Y is done, X is sealed again and sent, and Z
    // is dropped so that the other choice stands. An absent value compares like any other, so
    // setting a first cover works the same way.
    Result<Resolution> operator()(const op::Cover& o) const {
        return album([&]() -> Result<Resolution> {
            const auto& cover = current_->metadata.cover;
            if (cover == o.to) return Resolution::done();
            if (cover != o.from) return Resolution::dropped();
            meta::Metadata next = current_->metadata;
            next.cover = o.to;
            return resealed(next, [&](Id v, Bytes sealed) {
                return op::Cover{o.from, o.to, v, std::move(sealed)};
            });
        });
    }
    // There is no earlier value to compare with: the result is computed from the current metadata,
    // and if that changes nothing the record is done.
    Result<Resolution> operator()(const op::Mirror& o) const {
        return album([&]() -> Result<Resolution> {
            auto next =
                kovra_ridez_core::albums::mirror::mirrored(current_->metadata, o.key, o.name);
            if (next == current_->metadata) return Resolution::done();
            return resealed(next, [&](Id v, Bytes sealed) {
                return op::Mirror{o.key, o.name, v, std::move(sealed)};
            });
        });
    }
    Result<Resolution> operator()(const op::Hide& o) const {
        return album([&]() -> Result<Resolution> {
            auto next = albums::with_hidden(current_->metadata, o.hidden);
            // An empty result is taken to mean that the metadata needs no change.
            if (!next) return Resolution::done();
            return resealed(*next, [&](Id v, Bytes sealed) {
                return op::Hide{o.hidden, v, std::move(sealed)};
            });
        });
    }

    Result<Resolution> operator()(const op::CreateFolder& o) const {
        if (auto r = tree_common(); r) return *r;
        // Only a folder with a parent can get this answer; for one without, the code contradicts
        // the record.
        if (code_ == "parent_trashed") {
            if (!o.parent) return fail(Error::Format);
            return Resolution::parent_trashed(*o.parent);
        }
        if (code_ == "exists") {
            // A node that already carries this record's metadata version was made by this record,
            // so an earlier send got through. Without a current node, "exists" alone counts as
            // done.
            if (!current_ || current_->meta_version == o.meta_version) return Resolution::done();
            return Resolution::dropped();
        }
        // The body of a new folder carries no ifChange, so there is no number to renew for another
        // try.
        if (code_ == "changed") return Resolution::dropped();
        return fail(Error::Format);
    }
    Result<Resolution> operator()(const op::Rename& o) const {
        return changed([&]() -> Result<Resolution> {
            const auto& name = current_->metadata.name;
            if (name == o.to) return Resolution::done();
            if (name != o.from) return Resolution::dropped();
            // The request carries the whole sealed metadata, so sending the old bytes again would
            // undo other edits made since. The rename is therefore rebuilt from the current node.
            auto rebuilt = Pending::rename(key_, *current_, o.to);
            if (!rebuilt) return fail(rebuilt.error());
            return Resolution::retry_with(std::move(*rebuilt));
        });
    }
    Result<Resolution> operator()(const op::Move& o) const {
        // Has to come before changed(), which treats this code as an error.
        if (code_ == "parent_trashed") return Resolution::parent_trashed(o.to);
        // For a move from A to B, a node now in B is done, one still in A is sent again, and one
        // in C or without a parent is dropped.
        return changed([&]() -> Result<Resolution> {
            const auto& parent = current_->parent;
            if (!parent) return Resolution::dropped();
            if (*parent == o.to) return Resolution::done();
            if (*parent == o.from) return with_current_change();
            return Resolution::dropped();
        });
    }
    Result<Resolution> operator()(const op::Trash& o) const {
        return changed([&]() -> Result<Resolution> {
            if (current_->trashed) return Resolution::done();
            // A retry is allowed only while the node has the version the record was made for;
            // newer content is not put in the trash by an older decision.
            if (current_->current_version == o.version) return with_current_change();
            return Resolution::dropped();
        });
    }
    // Unlike Trash and Delete, this compares no version: a node still in the trash is restored
    // whatever its content.
    Result<Resolution> operator()(const op::Restore&) const {
        return changed([&]() -> Result<Resolution> {
            if (!current_->trashed) return Resolution::done();
            return with_current_change();
        });
    }
    Result<Resolution> operator()(const op::Delete& o) const {
        // A node that is gone is what a delete wants. This must be tested first, since
        // tree_common() would report the record as dropped.
        if (code_ == "not_found") return Resolution::done();
        return changed([&]() -> Result<Resolution> {
            // A node taken out of the trash in the meantime is no longer deleted.
            if (!current_->trashed) return Resolution::dropped();
            if (current_->current_version == o.version) return with_current_change();
            return Resolution::dropped();
        });
    }

  private:
    // Keeps the operation with its keys and sealed bytes and renews only the change number the
    // server compares, so it suits operations that do not depend on the current metadata.
    Resolution with_current_change() const {
        Pending next = p_;
        next.if_change = current_->change;
        return Resolution::retry_with(std::move(next));
    }

    Result<Resolution> family(const Id& from) const {
        if (one_of(code_, family_dropped)) return Resolution::dropped();
        if (code_ != "changed") return fail(Error::Format);
        if (!current_) return fail(Error::Format);
        // A node without a parent never equals `from`, so it is dropped as well.
        if (current_->parent == from) return with_current_change();
        return Resolution::dropped();
    }

    // Calls `rebuild` only with a current node present, which is why the lambdas passed in use
    // current_ without a check.
    template <class Rebuild>
    Result<Resolution> album(Rebuild rebuild) const {
        if (code_ == "not_found") return Resolution::dropped();
        if (code_ != "changed" || !current_) return fail(Error::Format);
        return rebuild();
    }

    // The record with a new op made from freshly sealed metadata.
    template <class Make>
    Result<Resolution> resealed(const meta::Metadata& metadata, Make make) const {
        auto sealed = albums::reseal(key_, *current_, metadata);
        if (!sealed) return fail(sealed.error());
        Pending next = p_;
        // The version id and the sealed bytes come from the same reseal and must stay together in
        // the new operation.
        next.op = make(sealed->first, std::move(sealed->second));
        next.if_change = current_->change;
        return Resolution::retry_with(std::move(next));
    }

    // The codes every tree change answers alike.
    std::optional<Resolution> tree_common() const {
        if (one_of(code_, tree_dropped)) return Resolution::dropped();
        if (code_ == "not_found") return Resolution::dropped();
        return std::nullopt;
    }

    // "changed" and "exists" of a tree change other than a new folder.
    template <class Decide>
    Result<Resolution> changed(Decide decide) const {
        // An empty result means the code is still undecided and the caller goes on.
        if (auto r = tree_common(); r) return *r;
        if (code_ == "parent_trashed") return fail(Error::Format);
        if (code_ != "changed" && code_ != "exists") return fail(Error::Format);
        // From here on `decide` may use current_ freely.
        if (!current_) return fail(Error::Format);
        return decide();
    }

    const Pending& p_;
    std::string_view code_;
    const feed::LocalNode* current_;
    const feed::NodeKey& key_;
};

}  // namespace

// Checks that node and key belong to this record before any decision, since a retry may seal
// metadata with that key. The record itself stays as it is; a retry is a new one.
Result<Resolution> Pending::resolve(std::string_view code, const feed::LocalNode* current,
                                    const feed::NodeKey& key) const {
    if (current && current->id != node) return fail(Error::Format);
    if (key.owner != account) return fail(Error::Format);
    // An account key fits only a record without `s`, a share key only one whose `s` is that very
    // share.
    if (key.scope == feed::Scope::Account ? s.has_value() : (!s || *s != key.share))
        return fail(Error::Format);
    return std::visit(Resolver(*this, code, current, key), op);
}

}  // namespace kovra_ridez_core::changes
