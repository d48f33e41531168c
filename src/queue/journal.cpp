// The queue's journal: its records, its sealed file and the bookkeeping
// operations over it.
#include <fstream>
#include <iterator>
#include <system_error>

#include "changes/text.hpp"
#include "i18n/i18n.hpp"
#include "queue/queue.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"
#include "store/account_folder.hpp"
#include "upload/record_cbor.hpp"

namespace ridez_desktop::queue {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
using core::Error;
using core::fail;
using core::cbor::Value;

namespace {

enum QueuedField : std::size_t { kId, kPath, kFolder, kName, kUpload, kWanted };
enum JournalField : std::size_t { kFormat, kNext, kEntries };

bool utf8(std::string_view s) {
    return core::changes::text::valid_utf8(s);
}

TransferError lock_error() {
    return TransferError::text("common.lock");
}
TransferError write_error() {
    return TransferError::text("queue.journal_write");
}

// The sealed file's plaintext; none when the file cannot be used.
std::optional<core::SecretBytes> read_sealed(const fs::path& path, const sealed::Sealer& sealer) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > sealed::limit::uploads) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    core::Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad() || bytes.size() > sealed::limit::uploads) return std::nullopt;
    return sealer.open(sealed::label::uploads, bytes);
}

// The journal in the file, or none when it cannot be used.
std::optional<Journal> read_journal(const fs::path& path, const sealed::Sealer& sealer) {
    auto plain = read_sealed(path, sealer);
    if (!plain) return std::nullopt;
    auto journal = Journal::from_bytes(*plain);
    if (!journal || journal->format != 1) return std::nullopt;
    return std::move(*journal);
}

}  // namespace

// ---- records -----------------------------------------------------------------------

core::Result<Value> Queued::to_cbor() const {
    const std::string& text = path.native();
    if (!utf8(text)) return fail(Error::Format);
    Value::Map m;
    m.reserve(6);
    m.push_back({Value::text("id"), Value::uint(id)});
    m.push_back({Value::text("path"), Value::text(text)});
    m.push_back({Value::text("folder"), Value::byte_array(folder)});
    m.push_back({Value::text("name"), Value::text(name)});
    m.push_back({Value::text("upload"), upload::to_cbor(upload)});
    m.push_back({Value::text("wanted"), wanted ? Value::text(*wanted) : Value::null()});
    return Value::map(std::move(m));
}

core::Result<Queued> Queued::from_cbor(const Value& v) {
    const auto* map = v.as_map();
    if (!map) return fail(Error::Format);
    core::cbor::Fields fields({"id", "path", "folder", "name", "upload", "wanted"});
    Queued out;
    for (const auto& [key, value] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(Error::Format);
        bool ok = true;
        switch (*slot) {
            case kId:
                if (auto n = value.as_uint())
                    out.id = *n;
                else
                    ok = false;
                break;
            case kPath:
                if (auto t = upload::record::text(value); t && utf8(*t))
                    out.path = fs::path(std::move(*t));
                else
                    ok = false;
                break;
            case kFolder:
                if (auto id = upload::record::fixed<Id>(value))
                    out.folder = *id;
                else
                    ok = false;
                break;
            case kName:
                if (auto t = upload::record::text(value))
                    out.name = std::move(*t);
                else
                    ok = false;
                break;
            case kUpload:
                if (auto u = upload::optional_from_cbor(value))
                    out.upload = std::move(*u);
                else
                    ok = false;
                break;
            case kWanted:
                if (!value.is_absent()) ok = (out.wanted = upload::record::text(value)).has_value();
                break;
            default:
                break;
        }
        if (!ok) return fail(Error::Format);
    }
    if (!fields.seen_all({kId, kPath, kFolder, kName})) return fail(Error::Format);
    return out;
}

core::Result<core::SecretBytes> Journal::to_bytes() const {
    Value::Array items;
    items.reserve(entries.size());
    for (const auto& e : entries) {
        auto v = e.to_cbor();
        if (!v) return fail(v.error());
        items.push_back(std::move(*v));
    }
    Value::Map m;
    m.reserve(3);
    m.push_back({Value::text("format"), Value::uint(format)});
    m.push_back({Value::text("next"), Value::uint(next)});
    m.push_back({Value::text("entries"), Value::array(std::move(items))});
    core::SecretBytes out;
    core::cbor::SecretWriter(out).value(Value::map(std::move(m)));
    return out;
}

core::Result<Journal> Journal::from_bytes(ByteView bytes) {
    auto v = core::cbor::decode(bytes, core::cbor::Mode::Lenient);
    if (!v) return fail(v.error());
    const auto* map = v->as_map();
    if (!map) return fail(Error::Format);
    core::cbor::Fields fields({"format", "next", "entries"});
    Journal out;
    for (const auto& [key, value] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(Error::Format);
        switch (*slot) {
            case kFormat: {
                auto n = value.as_uint();
                if (!n || *n > 255) return fail(Error::Format);
                out.format = static_cast<std::uint8_t>(*n);
                break;
            }
            case kNext: {
                auto n = value.as_uint();
                if (!n) return fail(Error::Format);
                out.next = *n;
                break;
            }
            case kEntries: {
                const auto* items = value.as_array();
                if (!items) return fail(Error::Format);
                out.entries.reserve(items->size());
                for (const auto& item : *items) {
                    auto e = Queued::from_cbor(item);
                    if (!e) return fail(e.error());
                    out.entries.push_back(std::move(*e));
                }
                break;
            }
            default:
                break;
        }
    }
    if (!fields.seen_all({kFormat, kNext, kEntries})) return fail(Error::Format);
    return out;
}

bool for_a_while(const TransferError& error) {
    const auto* api = error.api();
    if (!api) return false;
    if (api->is<api::ApiError::Network>()) return true;
    const auto* http = api->as<api::ApiError::Http>();
    return http && http->status >= 500 && http->status <= 599;
}

// ---- the file ----------------------------------------------------------------------

fs::path UploadQueue::path_for(const fs::path& data_dir, std::string_view account) {
    return store::account_dir(data_dir, account) / "uploads.qel";
}

void UploadQueue::remove_files(const fs::path& data_dir, std::string_view account) {
    const auto path = path_for(data_dir, account);
    for (const char* suffix : {"", ".unreadable", ".new"}) {
        std::error_code ignored;
        fs::remove(fs::path(path.native() + suffix), ignored);
    }
}

UploadQueue::UploadQueue(Session session, fs::path packing, std::optional<Seal> seal,
                         Journal journal)
    : session_(std::move(session)),
      packing_(std::move(packing)),
      seal_(std::move(seal)),
      journal_(std::move(journal)) {}

std::shared_ptr<UploadQueue> UploadQueue::open(Session session) {
    const auto& env = session->connection().env();
    const auto& account = session->context().account;
    const auto path = path_for(env.data_dir, account);
    std::optional<Seal> seal;
    Journal journal;
    if (auto key = secrets::read_key(*env.secrets, secrets::item::index_key); key && *key) {
        seal.emplace(Seal{path, sealed::Sealer(**key, session->context().id)});
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec))) {
            if (auto read = read_journal(path, seal->sealer)) {
                journal = std::move(*read);
            } else {
                // Kept for a look by hand; the next write starts afresh.
                fs::rename(path, fs::path(path.native() + ".unreadable"), ec);
            }
        }
    }
    auto packing = package::scratch(env.data_dir, account, "packing-uploads");
    std::error_code ignored;
    fs::remove_all(packing, ignored);
    return std::shared_ptr<UploadQueue>(new UploadQueue(std::move(session), std::move(packing),
                                                        std::move(seal), std::move(journal)));
}

TransferResult<void> UploadQueue::persist(const Journal& journal) {
    if (!seal_) return {};
    auto plain = journal.to_bytes();
    if (!plain) return std::unexpected(write_error());
    ++writes_;
    if (!seal_->sealer.write(seal_->path, sealed::label::uploads, *plain))
        return std::unexpected(write_error());
    return {};
}

std::uint64_t UploadQueue::writes() const {
    return writes_.load();
}

// ---- bookkeeping -------------------------------------------------------------------

TransferResult<void> UploadQueue::forget(std::uint64_t id) {
    auto journal = journal_.lock();
    if (!journal) return std::unexpected(lock_error());
    std::erase_if((*journal)->entries, [&](const Queued& e) { return e.id == id; });
    return persist(**journal);
}

std::vector<Queued> UploadQueue::pending() {
    auto journal = journal_.lock();
    if (!journal) return {};
    return (*journal)->entries;
}

std::optional<Queued> UploadQueue::next_waiting() {
    auto entries = pending();
    auto going = going_ids_.lock();
    if (!going) return std::nullopt;
    for (auto& e : entries)
        if (!(*going)->contains(e.id)) return std::move(e);
    return std::nullopt;
}

Going UploadQueue::going(std::uint64_t id) {
    return Going(shared_from_this(), id);
}

Going::Going(std::shared_ptr<UploadQueue> queue, std::uint64_t id)
    : queue_(std::move(queue)), id_(id) {
    if (auto going = queue_->going_ids_.lock()) (*going)->insert(id_);
}

Going::Going(Going&& other) noexcept : queue_(std::move(other.queue_)), id_(other.id_) {}

Going::~Going() {
    if (!queue_) return;
    if (auto going = queue_->going_ids_.lock()) (*going)->erase(id_);
}

TransferResult<std::vector<std::string>> UploadQueue::taken_in(
    const std::vector<Queued>& entries, const Id& folder, std::optional<std::uint64_t> except) {
    auto names = session_->with_index([&](index::Index& index) {
        std::vector<std::string> out;
        for (auto& child : index.children(folder))
            if (!child.trashed) out.push_back(std::move(child.metadata.name));
        return out;
    });
    if (!names) return std::unexpected(TransferError(std::move(names.error())));
    for (const auto& e : entries)
        if (e.folder == folder && e.id != except) names->push_back(e.name);
    return std::move(*names);
}

TransferResult<std::vector<std::string>> UploadQueue::taken(const Id& folder) {
    auto journal = journal_.lock();
    if (!journal) return std::unexpected(lock_error());
    return taken_in((*journal)->entries, folder, std::nullopt);
}

TransferResult<std::optional<Id>> UploadQueue::twin(const Id& folder, std::string_view name,
                                                    const Digest& hash) {
    auto found = session_->with_index([&](index::Index& index) -> std::optional<Id> {
        for (const auto& child : index.children(folder)) {
            if (child.folder || child.trashed) continue;
            if (!child.metadata.hash || *child.metadata.hash != hash) continue;
            if (core::changes::names::same_name(child.metadata.name, name)) return child.id;
        }
        return std::nullopt;
    });
    if (!found) return std::unexpected(TransferError(std::move(found.error())));
    return *found;
}

// ---- the engine's journal of one entry -------------------------------------------

template <class F>
void UploadQueue::change_upload(std::uint64_t id, F&& change) {
    auto journal = journal_.lock();
    if (!journal) return;
    for (auto& e : (*journal)->entries) {
        if (e.id != id) continue;
        change(e);
        break;
    }
    (void)persist(**journal);
}

void EntryJournal::save(const Resumable& state) {
    queue_->change_upload(id_, [&](Queued& e) { e.upload = state; });
}

void EntryJournal::progress(const Id& version, ByteView progress) {
    queue_->change_upload(id_, [&](Queued& e) {
        if (e.upload && e.upload->version == version)
            e.upload->progress = core::Bytes(progress.begin(), progress.end());
    });
}

void EntryJournal::closed(const Id& version) {
    queue_->change_upload(id_, [&](Queued& e) {
        if (e.upload && e.upload->version == version) e.upload.reset();
    });
}

}  // namespace ridez_desktop::queue
