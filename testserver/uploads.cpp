/*
 * Takes file uploads in parts and turns them into versions in the account tree. Opening an upload
 * records the sizes and hands out part URLs, each carrying a random token that maps to upload,
 * role and part number. PUTs store parts on disk and mark them held, and completion checks the
 * parts and the signed manifest, changes the tree and keeps the version. `Desk` holds uploads,
 * tokens and versions, which the part and test routes read and change under the state's lock. Test
 * routes set faults and report what was taken.
 */
#include "uploads.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "devices.hpp"
#include "manifest.hpp"
#include "prim/base64.hpp"
#include "random.hpp"
#include "server.hpp"
#include "tree.hpp"

namespace ridez_testserver {

namespace core = kovra_ridez_core;
using json = nlohmann::json;

namespace uploads {

// Derives the part count from a sealed size, or nothing for a size that sealing cannot produce.
// Each chunk carries a tag, and two chunks make a part, so 3 chunks give (3 + 1) / 2 = 2 parts.
std::optional<std::uint32_t> parts_of(std::uint64_t declared) {
    constexpr std::uint64_t sealed_chunk = chunk_plain + tag;
    if (declared < tag) return std::nullopt;
    const std::uint64_t chunks =
        std::max<std::uint64_t>(1, (declared + sealed_chunk - 1) / sealed_chunk);
    const std::uint64_t plain = declared - tag * chunks;
    // Every chunk but the last must be full and the last may not be empty, except for an empty
    // file, whose size is one tag alone. One byte more than a full sealed chunk counts as 2
    // chunks, but that byte cannot hold the second tag, so the size is refused.
    const bool fits = plain <= chunks * chunk_plain &&
                      (plain > (chunks - 1) * chunk_plain || (chunks == 1 && plain == 0));
    const std::uint64_t parts = (chunks + 1) / 2;
    if (!fits || parts > max_parts) return std::nullopt;
    return static_cast<std::uint32_t>(parts);
}

std::shared_ptr<void> Gauge::hold() {
    const std::uint32_t now = ++now_;
    // Raises the peak to `now` unless it is already as high. A failed exchange reloads `most`, so
    // the loop ends once another thread has recorded a higher value.
    for (std::uint32_t most = most_.load();
         now > most && !most_.compare_exchange_weak(most, now);) {
    }
    struct Held {
        std::atomic<std::uint32_t>* now;
        ~Held() { --*now; }
    };
    // The count falls when the last copy of this pointer goes, on whichever path the request ends.
    // It points into the gauge, which must outlive it.
    return std::make_shared<Held>(&now_);
}

Desk::Desk(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
}

std::filesystem::path Desk::part_file(const std::string& upload, const std::string& role,
                                      std::uint32_t n) const {
    return dir_ / upload / (role + "." + std::to_string(n));
}

void Desk::keep(const std::string& id, Version version) {
    // The running number ranks versions whose manifests carry the same time; `versions_of` uses it
    // as its second key.
    version.stored = ++stored_;
    versions[id] = std::move(version);
}

namespace {

// The body of a stored version's manifest, unchecked: the server only reads
// what the uploader signed, the checks were made when it was stored.
std::optional<core::manifest::Manifest> stored_manifest(const Version& v) {
    const auto text = v.record.find("manifest");
    if (text == v.record.end() || !text->is_string()) return std::nullopt;
    const auto record = core::prim::from_base64url(text->get<std::string>());
    if (!record || record->size() != core::manifest::record_size) return std::nullopt;
    // The fourth byte decides which kind of record the body is parsed as. The size test above has
    // to come first, as it keeps this index inside the record.
    const bool restore = (*record)[3] == 'R';
    auto m = core::manifest::Manifest::from_body(*record, restore);
    if (!m) return std::nullopt;
    return std::move(*m);
}

}  // namespace

std::uint64_t Desk::used_by(const Account& a) const {
    std::uint64_t used = 0;
    for (const auto& [id, v] : versions) {
        const auto node = a.nodes.find(v.node);
        // Versions of deleted nodes cost nothing, while those of trashed nodes and older versions
        // of a live one still count.
        if (node == a.nodes.end() || node->second.deleted) continue;
        // The manifest's size is the content without its tags; previews and thumbs are not added,
        // and a version whose manifest does not parse adds nothing.
        if (const auto m = stored_manifest(v)) used += m->size;
    }
    return used;
}

std::vector<std::string> Desk::versions_of(const std::string& node) const {
    // Newest first: by the time their manifests carry, then by storing; a
    // version put in the map without `keep` still finds its place by its time.
    auto made = [](const Version& v) -> std::uint64_t {
        const auto m = stored_manifest(v);
        // A version without a readable manifest gets time 0 and so sorts behind the dated ones.
        return m ? m->created_ms : 0;
    };
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> found;
    for (const auto& [id, v] : versions)
        if (v.node == node) found.emplace_back(made(v), v.stored, id);
    // Tuples compare by time, then storing number, then id. A version of time 20 stored first
    // comes before one of time 10 stored fifth.
    std::ranges::sort(found, std::ranges::greater{});
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(std::get<2>(f)));
    return out;
}

void Desk::drop(const std::string& id) {
    // A copy: `id` may be the upload's own field, gone with its erase.
    const std::string upload = id;
    // The tokens go together with the upload, because the part route looks up a token's upload
    // with `at` and would throw on one left behind.
    std::erase_if(tokens, [&](const auto& kv) { return std::get<0>(kv.second) == upload; });
    if (const auto it = uploads.find(upload); it != uploads.end()) {
        // Erasing by iterator takes out a single entry for this version.
        if (const auto v = upload_versions_.find(it->second.version); v != upload_versions_.end())
            upload_versions_.erase(v);
        uploads.erase(it);
    }
    std::error_code ec;
    // The part files of a completed upload are the stored version's content, so `drop` must not be
    // called on one. The callers here pass over completed uploads.
    std::filesystem::remove_all(dir_ / upload, ec);
}

Upload& Desk::open(Upload up) {
    // Copied first, since `up` is moved from in the next call.
    const std::string id = up.id;
    const auto [at, fresh] = uploads.try_emplace(id, std::move(up));
    // An id already present keeps its existing upload, and its version is not entered a second
    // time.
    if (fresh) upload_versions_.insert(at->second.version);
    return at->second;
}

std::optional<core::Id> uuid_bytes(std::string text) {
    // A dashed UUID of 36 characters leaves 32 hex digits, which make the 16 bytes required below.
    std::erase(text, '-');
    const auto raw = core::from_hex(text);
    if (!raw || raw->size() != 16) return std::nullopt;
    core::Id id{};
    std::copy(raw->begin(), raw->end(), id.begin());
    return id;
}

// Returns the manifest only if three things agree: the account's signing key and the device's key
// verify the record, the record names this account, and the device is in the account's current
// list. A failure at any step gives the same empty result.
std::optional<core::manifest::Manifest> signed_manifest(const Account& a, const std::string& device,
                                                        core::ByteView record,
                                                        core::manifest::Kind kind) {
    // An account without an identity, or with one that does not parse, yields no object here and
    // therefore no key below.
    const auto identity =
        a.identity ? nlohmann::json::parse(*a.identity, nullptr, false) : nlohmann::json();
    const auto key = identity.is_object() && identity.value("signingKey", json()).is_string()
                         ? core::prim::from_base64url(identity.at("signingKey").get<std::string>())
                         : std::nullopt;
    const auto device_key = core::prim::from_base64url(device);
    if (!key || key->size() != 32 || !device_key) return std::nullopt;
    auto m = core::manifest::Manifest::verify_as(record, kind, *key, *device_key);
    const auto account_id = uuid_bytes(a.id);
    // A record that verifies may still name another account, hence the comparison. The test for
    // empty `links` protects the `front()` that follows.
    if (!m || !account_id || *account_id != m->account_id || a.links.empty()) return std::nullopt;
    core::Id chain{};
    // The chain id is read from the first link, at offset 6, and the whole list is then verified
    // against it.
    std::copy_n(a.links.front().begin() + 6, chain.size(), chain.begin());
    const auto list = core::devices::verify(chain, a.links, std::nullopt);
    if (!list) return std::nullopt;
    // Both the id in the manifest and the key that made the request must belong to the same
    // current entry. A device no longer in the list is refused even though its signature verifies.
    for (const auto& entry : list->current())
        if (entry.id == m->device_id &&
            std::equal(entry.key.begin(), entry.key.end(), device_key->begin()))
            return *m;
    return std::nullopt;
}

// Gives this process its own directory name and removes those left by processes that have ended.
// It creates nothing itself; the `Desk` constructor does that for the path it is given.
std::filesystem::path scratch_dir() {
    const std::filesystem::path tmp = std::filesystem::temp_directory_path();
    const std::string prefix = "ridez-testserver-parts-";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(tmp, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string pid = name.substr(prefix.size());
        // A suffix that is not all digits is no process id, so such a directory is left alone.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A missing entry under /proc means the process is gone. The directory of a running one,
        // such as a second server on the same machine, stays.
        if (!std::filesystem::exists("/proc/" + pid, ec))
            std::filesystem::remove_all(entry.path(), ec);
    }
    return tmp / (prefix + std::to_string(getpid()));
}

}  // namespace uploads

namespace {

using uploads::Upload;

// The text has no padding: 16 bytes give 22 characters and 32 bytes give 43, the lengths that the
// route patterns for uploads and tokens match. Changing a size means changing its pattern.
std::string random_text(std::size_t n) {
    Bytes b(n);
    if (!core::random::fill(b)) throw std::runtime_error("no randomness");
    return core::prim::base64url(b);
}


// The client writes its bodies compactly with members in byte order; a body
// written otherwise is refused, so a client that breaks the rule fails here.
bool canonical(const std::string& text, const json& value) {
    // `dump` writes members sorted and without spaces, so {"b":1,"a":2} is refused because it
    // comes back as {"a":2,"b":1}.
    return value.dump() == text;
}

// A missing member, another JSON type, bad base64url and a wrong length all give nothing, so
// callers need a single test. Without `size`, any length passes.
std::optional<Bytes> bytes_member(const json& body, const char* key,
                                  std::optional<std::size_t> size = std::nullopt) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    auto raw = core::prim::from_base64url(it->get_ref<const std::string&>());
    if (!raw || (size && raw->size() != *size)) return std::nullopt;
    return raw;
}

bool id_text(const json& v) {
    if (!v.is_string()) return false;
    const auto raw = core::prim::from_base64url(v.get_ref<const std::string&>());
    return raw && raw->size() == 16 && !core::is_zero(*raw);
}

std::optional<std::uint64_t> size_member(const json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_object()) return std::nullopt;
    const auto s = it->find("size");
    // Negative and fractional numbers are not unsigned in the JSON library and are refused here,
    // before the conversion.
    if (s == it->end() || !s->is_number_unsigned()) return std::nullopt;
    return s->get<std::uint64_t>();
}

// The whole body of a PUT, read into a buffer of the serving thread that
// stays for its next request: a part's megabytes neither grow by copies nor
// fault in fresh pages each time. Valid until the thread's next call. None
// when the body could not be read, with `res` the refusal to answer and the
// connection closed after it, as for a body read before routing. Bodies are
// at most the server's limit, which the routing checks before this is reached.
std::optional<std::string_view> whole_body(const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
    thread_local std::string body;
    // `clear` keeps the capacity, which is what lets the next request reuse the memory.
    body.clear();
    body.reserve(req.get_header_value<std::uint64_t>("Content-Length"));
    const bool read = reader([](const char* data, std::size_t length) {
        body.append(data, length);
        return true;
    });
    if (!read) {
        // A status the reader has already set to an error is kept; 400 is the fallback.
        if (res.status < 400) res.status = 400;
        res.set_header("Connection", "close");
        return std::nullopt;
    }
    return std::string_view(body);
}

// The sealed length of part `n` of an object.
std::uint64_t part_length(const uploads::Object& o, bool content, std::uint32_t n) {
    // Previews and thumbs are one part, so their whole size applies.
    if (!content) return o.size;
    // Parts count from 1, and 0 would wrap around. An object 100 bytes longer than `part_sealed`
    // has a full first part and a second of 100 bytes.
    const std::uint64_t offset = std::uint64_t{n - 1} * uploads::part_sealed;
    return std::min(uploads::part_sealed, o.size - offset);
}

}  // namespace

// Makes a fresh token for each part from `from` on, up to the batch size. Tokens handed out
// earlier for the same part stay valid. The upload and role must exist, as `at` throws otherwise.
json Server::part_urls(const std::string& upload, const std::string& role, std::uint32_t from) {
    json urls = json::array();
    const auto& o = uploads_->uploads.at(upload).objects.at(role);
    // A batch switch of 0 still yields one URL, so a client asking again always gets further.
    const std::uint32_t batch = std::max<std::uint32_t>(1, uploads_->switches.url_batch);
    // With 10 parts, `from` 4 and a batch of 3 this gives parts 4, 5 and 6. The distance is
    // compared instead of `from + batch`, which could overflow.
    for (std::uint32_t n = from; n <= o.parts && n - from < batch; ++n) {
        const std::string token = random_text(32);
        uploads_->tokens[token] = {upload, role, n};
        // The address the server listens on, never a request's Host header.
        const std::string origin = "http://" + host_ + ":" + std::to_string(port_);
        urls.push_back({{"number", n}, {"url", origin + "/put/" + token}});
    }
    return urls;
}

// Breaks off the request's connection without an answer. The request carries the ports but no
// socket, so the process's open descriptors are searched for the one whose two ports match.
void cut_connection(const httplib::Request& req) {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return;
    while (dirent* e = readdir(fds)) {
        // The entries "." and ".." turn into 0 here and are skipped together with the standard
        // streams.
        const int fd = std::atoi(e->d_name);
        if (fd <= 2) continue;
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        // Files and other descriptors that are not sockets fail the first call, and listening
        // sockets, having no peer, fail the second.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
            continue;
        auto port = [](const sockaddr_storage& s) -> int {
            if (s.ss_family == AF_INET)
                return ntohs(reinterpret_cast<const sockaddr_in&>(s).sin_port);
            if (s.ss_family == AF_INET6)
                return ntohs(reinterpret_cast<const sockaddr_in6&>(s).sin6_port);
            return -1;
        };
        // The socket is shut down rather than closed, so the descriptor remains valid for the
        // server code that still owns it.
        if (port(local) == req.local_port && port(peer) == req.remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(fds);
}

void Server::upload_routes() {
    // The upload of the caller's account with that id, or the refusal to answer.
    auto find = [this](const httplib::Request& req, httplib::Response& res,
                       const Caller& who) -> Upload* {
        // Under "/v1/shares/{share}" the upload id comes second.
        const std::string share = req.matches.size() > 2 ? req.matches[1].str() : std::string();
        // The upload id is the last group in each pattern that uses this lookup, with or without a
        // share before it.
        const auto it = uploads_->uploads.find(req.matches[req.matches.size() - 1].str());
        // An upload of another account, or one reached through the wrong share, is answered like
        // an unknown id, so the caller does not learn that it exists.
        if (it == uploads_->uploads.end() || it->second.account != who.account->username ||
            it->second.share != share)
            return refuse(res, 404, "not_found"), nullptr;
        // Set by the "forget" switch with a code. The upload still exists, but its signed requests
        // are answered with that code.
        if (it->second.gone_code) return refuse(res, 409, *it->second.gone_code), nullptr;
        if (it->second.completed) return refuse(res, 409, "not_open"), nullptr;
        return &it->second;
    };

    // The same requests under "/v1/shares/{share}" upload into a shared folder.
    for (const std::string& base :
         {std::string("/v1"), std::string("/v1/shares/([A-Za-z0-9_-]{22})")}) {
        http_.Post(
            base + "/uploads", signed_route([this](const auto& req, auto& res, const Caller& who) {
                const auto body = parse_object(req.body);
                if (!body || !canonical(req.body, *body)) return refuse(res, 400, "bad_request");
                const json parent = body->value("parent", json());
                const std::string share =
                    req.matches.size() > 1 ? req.matches[1].str() : std::string();
                // The node that the share has to cover: the parent for a new file, the file itself
                // for a new version.
                const json& place = parent.is_string() ? parent : body->value("node", json());
                Account* tree_account =
                    share.empty() ? who.account
                                  : shared_tree(res, who, share,
                                                place.is_string() ? place.get<std::string>() : "");
                // Nothing is written to `res` here, so `shared_tree` has to leave the refusal
                // there before it returns null.
                if (!tree_account) return;
                Account& a = *tree_account;
                const auto original = size_member(*body, "original");
                if (!id_text(body->value("node", json())) ||
                    !id_text(body->value("version", json())) ||
                    !(parent.is_null() || id_text(parent)) || !original)
                    return refuse(res, 400, "bad_request");
                const auto parts = uploads::parts_of(*original);
                if (!parts) return refuse(res, 400, "bad_size");
                Upload up;
                up.id = random_text(16);
                // The uploader's name, even when the tree belongs to the share's owner, because
                // later requests are matched against the caller.
                up.account = who.account->username;
                up.share = share;
                up.node = (*body)["node"];
                up.version = (*body)["version"];
                up.objects["original"] = uploads::Object{*original, *parts, {}};
                for (const char* role : {"preview", "thumb"}) {
                    if (!body->contains(role)) continue;
                    const auto size = size_member(*body, role);
                    if (!size || *size < 56 || *size > uploads::max_small)
                        return refuse(res, 400, "bad_size");
                    up.objects[role] = uploads::Object{*size, 1, {}};
                }
                // These tree checks are made again at completion, since the tree can change while
                // the parts are on their way.
                if (parent.is_string()) {
                    const Node* p = tree::live(a, parent);
                    if (!p) return refuse(res, 404, "parent_not_found");
                    if (p->kind != "folder" || p->trashed) return refuse(res, 409, "not_a_folder");
                    if (a.nodes.contains(up.node)) return refuse(res, 409, "exists");
                    // A set parent marks the upload as a new file from here on. Completion reads
                    // it to choose between creating a node and changing one.
                    up.parent = parent.get<std::string>();
                } else {
                    const Node* n = tree::live(a, up.node);
                    if (!n) return refuse(res, 404, "not_found");
                    if (n->kind != "file") return refuse(res, 409, "not_a_file");
                }
                // The version must be free among the uploads on the desk as well as among the
                // stored versions, because it becomes the key of the stored record.
                if (uploads_->version_in_use(up.version) || uploads_->versions.contains(up.version))
                    return refuse(res, 409, "version_exists");
                const std::string id = up.id;
                // Registered after the last check, so a refused request leaves no upload behind.
                uploads_->open(std::move(up));
                json objects = json::object();
                // The URLs start at part 1 and may be fewer than `parts`; the client fetches the
                // rest through "/urls".
                for (const auto& [role, o] : uploads_->uploads.at(id).objects)
                    objects[role] = {{"parts", o.parts}, {"urls", part_urls(id, role, 1)}};
                reply(res, 201, json{{"upload", id}, {"objects", std::move(objects)}});
            }));

        const std::string one = base + "/uploads/([A-Za-z0-9_-]{22})";
        http_.Post(one + "/urls",
                   signed_route([find, this](const auto& req, auto& res, const Caller& who) {
                       const auto body = parse_object(req.body);
                       if (!body || !canonical(req.body, *body))
                           return refuse(res, 400, "bad_request");
                       Upload* up = find(req, res, who);
                       if (!up) return;
                       const json from = body->value("from", json());
                       const json role = body->value("role", json());
                       if (!from.is_number_unsigned() || !role.is_string() ||
                           !up->objects.contains(role.get<std::string>()))
                           return refuse(res, 400, "bad_request");
                       const auto& o = up->objects.at(role.get<std::string>());
                       // Compared in 64 bits before the narrowing below, where 4294967297 would
                       // turn into 1 and pass for a valid part.
                       if (from.get<std::uint64_t>() < 1 || from.get<std::uint64_t>() > o.parts)
                           return refuse(res, 400, "bad_request");
                       reply(res, 200,
                              json{{"urls", part_urls(up->id, role.get<std::string>(),
                                                      from.get<std::uint32_t>())}});
                   }));

        http_.Delete(one, signed_route([find, this](const auto& req, auto& res, const Caller& who) {
                         Upload* up = find(req, res, who);
                         if (!up) return;
                         // `up` points into the desk's map and is dangling after this call.
                         uploads_->drop(up->id);
                         res.status = 204;
                     }));

        http_.Post(one + "/complete",
                   signed_route([find, this](const auto& req, auto& res, const Caller& who) {
                       const auto body = parse_object(req.body);
                       if (!body || !canonical(req.body, *body))
                           return refuse(res, 400, "bad_request");
                       Upload* up = find(req, res, who);
                       if (!up) return;
                       complete_upload(*up, *body, res, who);
                   }));
    }

    // A presigned part URL: no signature, the token is the permission.
    http_.Put(
        "/put/([A-Za-z0-9_-]{43})", [this](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
            const auto in_flight = uploads_->part_puts.hold();
            // The body is read before the lock is taken, so a slow sender does not hold up
            // requests that need the state. A bad token is therefore refused only after its body
            // has arrived.
            const auto body = whole_body(req, res, reader);
            if (!body) return;
            const std::string token = req.matches[1].str();
            std::string upload, role;
            std::uint32_t n = 0;
            bool cut = false;
            {
                // This block covers the token, the switches and the size. The lock is released at
                // its end, so writing to disk does not block others.
                std::lock_guard lock(state_.mu);
                const auto it = uploads_->tokens.find(token);
                if (it == uploads_->tokens.end()) return refuse(res, 403, "bad_signature");
                // Copied out, because the token may be erased below and the values are needed
                // after the lock is gone.
                std::tie(upload, role, n) = it->second;
                auto& sw = uploads_->switches;
                // Without a chosen part the switches apply to any PUT. A request meets one fault
                // at most, tried in the order renew, refuse, cut, and uses up one of its count.
                if (!sw.only_part || *sw.only_part == n) {
                    if (sw.renew_count > 0) {
                        --sw.renew_count;
                        // The URL is now really dead: a second PUT to it gets "bad_signature", and
                        // the client has to ask for a new one.
                        uploads_->tokens.erase(it);
                        return refuse(res, 403, "url_expired");
                    }
                    if (sw.refuse_count > 0) {
                        --sw.refuse_count;
                        if (sw.refuse_retry_after)
                            res.set_header("Retry-After", std::to_string(*sw.refuse_retry_after));
                        return refuse(res, sw.refuse_status, "refused");
                    }
                    if (sw.cut_count > 0) {
                        --sw.cut_count;
                        cut = true;
                    }
                }
                // A token's upload exists as long as the token does, because `drop` removes both
                // under the same lock.
                const Upload& up = uploads_->uploads.at(upload);
                const auto& o = up.objects.at(role);
                if (body->size() != part_length(o, role == "original", n))
                    return refuse(res, 400, "bad_size");
            }
            // The bytes have arrived but are not stored or marked held, so the client has to send
            // this part again.
            if (cut) return cut_connection(req);
            const auto file = uploads_->part_file(upload, role, n);
            std::error_code ec;
            std::filesystem::create_directories(file.parent_path(), ec);
            {
                // The part is written under a temporary name and renamed when complete, so a
                // failed write does not damage a part taken earlier. The inner block closes the
                // stream before the rename.
                std::ofstream out(file.string() + ".new", std::ios::binary | std::ios::trunc);
                out.write(body->data(), static_cast<std::streamsize>(body->size()));
                if (!out.flush()) return refuse(res, 500, "storage");
            }
            std::filesystem::rename(file.string() + ".new", file, ec);
            if (ec) return refuse(res, 500, "storage");
            std::lock_guard lock(state_.mu);
            // The lock was free during the write, so the upload may have been dropped meanwhile
            // and is looked up anew.
            const auto it = uploads_->uploads.find(upload);
            if (it == uploads_->uploads.end()) return refuse(res, 403, "bad_signature");
            // `held` has a number once however often the part is sent, while the two logs record
            // every PUT that succeeds.
            it->second.objects.at(role).held.insert(n);
            it->second.puts.emplace_back(role, n);
            uploads_->put_log.emplace_back(upload, role, n);
            res.status = 200;
            res.set_header("ETag", "\"" + role + "." + std::to_string(n) + "\"");
        });

    // ---- switches of the tests ----------------------------------------------
    http_.Post("/test/uploads", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        if (!body) return refuse(res, 400, "bad_request");
        std::lock_guard lock(state_.mu);
        auto& sw = uploads_->switches;
        // Clearing comes first, so one request can reset everything and set new switches.
        if (body->value("clear", false)) sw = uploads::Switches{};
        if (body->contains("urlBatch")) sw.url_batch = body->at("urlBatch").get<std::uint32_t>();
        if (body->contains("part")) sw.only_part = body->at("part").get<std::uint32_t>();
        if (body->contains("refuse")) {
            const json& r = body->at("refuse");
            sw.refuse_status = r.value("status", 500);
            sw.refuse_count = r.value("count", 1);
            if (r.contains("retryAfter"))
                sw.refuse_retry_after = r.at("retryAfter").get<std::uint32_t>();
        }
        // These counts add to what is left from earlier requests, whereas `refuse` replaces its
        // count.
        sw.cut_count += body->value("cut", 0);
        sw.renew_count += body->value("renew", 0);
        sw.mismatch_count += body->value("mismatch", 0);
        if (const auto forget = body->find("forget");
            forget != body->end() && forget->is_string()) {
            const std::string code = body->value("code", "");
            // The ids are collected first, because `drop` erases from the map being walked.
            std::vector<std::string> ids;
            for (const auto& [id, up] : uploads_->uploads)
                if (!up.completed && (*forget == "all" || *forget == id)) ids.push_back(id);
            for (const auto& id : ids) {
                // Without a code the upload vanishes and later requests find nothing; with one it
                // stays and answers that code.
                if (code.empty())
                    uploads_->drop(id);
                else
                    uploads_->uploads.at(id).gone_code = code;
            }
        }
        res.status = 204;
        persist(res);
    });

    // Takes a body of up to 32 MiB onto disk as a part is taken, for the
    // benchmark's plain PUTs of the same bytes.
    http_.Put("/test/sink/([0-9]{1,6})", [this](const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& reader) {
        const auto body = whole_body(req, res, reader);
        if (!body) return;
        // The folder's name is shorter than the 22 characters of an upload id, so it cannot
        // collide with an upload's directory.
        const auto file = uploads_->dir() / "sink" / req.matches[1].str();
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(body->data(), static_cast<std::streamsize>(body->size()));
        res.status = out.flush() ? 200 : 500;
    });

    // The most part PUTs and the most object GETs in flight at once since the
    // last reset: {"uploads": n, "downloads": n}; "reset" starts both over
    // once they are read.
    http_.Post("/test/meter", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        if (!body) return refuse(res, 400, "bad_request");
        reply(res, 200,
               json{{"uploads", uploads_->part_puts.most()},
                    {"downloads", uploads_->object_gets.most()}});
        if (body->value("reset", false)) {
            uploads_->part_puts.reset();
            uploads_->object_gets.reset();
        }
    });

    // What the server holds of each upload, and which parts it took in which order.
    http_.Post("/test/upload-report", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state_.mu);
        json list = json::array();
        for (const auto& [id, up] : uploads_->uploads) {
            json puts = json::array();
            for (const auto& [role, n] : up.puts) puts.push_back({role, n});
            list.push_back({{"upload", id},
                            {"node", up.node},
                            {"version", up.version},
                            {"completed", up.completed},
                            {"puts", std::move(puts)}});
        }
        // This log spans all uploads, so the parts of one that has been dropped still appear here
        // though it is gone from the list.
        json log = json::array();
        for (const auto& [upload, role, n] : uploads_->put_log) log.push_back({upload, role, n});
        reply(res, 200, json{{"uploads", std::move(list)}, {"puts", std::move(log)}});
    });

    // A completed version as stored: its records and the files of its sealed bytes.
    http_.Post("/test/stored", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        const json version = body ? body->value("version", json()) : json();
        if (!version.is_string()) return refuse(res, 400, "bad_request");
        std::lock_guard lock(state_.mu);
        const auto it = uploads_->versions.find(version.get<std::string>());
        if (it == uploads_->versions.end()) return refuse(res, 404, "not_found");
        reply(res, 200, it->second.record);
    });
}

// Checks the parts, the body, the manifest and the tree, in that order, and changes the tree only
// after the last refusal. Node, version and fingerprint are then updated together, and the events
// follow once the new change number exists.
void Server::complete_upload(Upload& up, const json& body, httplib::Response& res,
                             const Caller& who) {
    // Into a share: the owner's tree, while the manifest is the uploader's.
    Account* tree_account = up.share.empty() ? who.account : shared_tree(res, who, up.share, up.parent ? *up.parent : up.node);
    if (!tree_account) return;
    Account& a = *tree_account;
    auto& sw = uploads_->switches;
    if (sw.mismatch_count > 0) {
        // The server lost track of the parts: every part must come again.
        --sw.mismatch_count;
        for (auto& [role, o] : up.objects) o.held.clear();
        return refuse(res, 409, "parts_mismatch");
    }
    // Counting is enough, as `held` has no duplicates and tokens are made only for numbers from 1
    // to `parts`.
    for (const auto& [role, o] : up.objects)
        if (o.held.size() != o.parts) return refuse(res, 409, "parts_mismatch");

    const bool new_node = up.parent.has_value();
    // A closed list of members: a new file brings a wrapped key, a new version the change it
    // builds on. A preview or thumb key is accepted only if that object was uploaded.
    std::set<std::string> allowed{"contentKey",  "manifest",
                                  "metaVersion", "metadata",
                                  "fingerprint", new_node ? "wrappedKey" : "ifChange"};
    for (const char* role : {"preview", "thumb"})
        if (up.objects.contains(role)) allowed.insert(std::string(role) + "Key");
    for (const auto& [key, value] : body.items())
        if (!allowed.contains(key)) return refuse(res, 400, "bad_request");
    const auto manifest = bytes_member(body, "manifest", core::manifest::record_size);
    if (!manifest || !bytes_member(body, "contentKey", 72) ||
        !id_text(body.value("metaVersion", json())) || !bytes_member(body, "metadata") ||
        (body.contains("fingerprint") && !bytes_member(body, "fingerprint", 32)))
        return refuse(res, 400, "bad_request");
    for (const char* role : {"preview", "thumb"})
        if (up.objects.contains(role) &&
            !bytes_member(body, (std::string(role) + "Key").c_str(), 72))
            return refuse(res, 400, "bad_request");
    if (new_node ? !bytes_member(body, "wrappedKey", 72)
                 : !body.value("ifChange", json()).is_number_unsigned())
        return refuse(res, 400, "bad_request");

    const auto m = uploads::signed_manifest(*who.account, who.device, *manifest, core::manifest::Kind::Normal);
    if (!m) return refuse(res, 400, "bad_manifest");
    const auto node_id = core::prim::from_base64url(up.node);
    const auto version_id = core::prim::from_base64url(up.version);
    const auto& original = up.objects.at("original");
    // Ties the signed record to this very upload. Its node, version and size must match what was
    // declared, so a size of 10 with one tagged piece needs a declared size of 10 plus one tag.
    if (!node_id || !std::equal(node_id->begin(), node_id->end(), m->node_id.begin()) ||
        !version_id || !std::equal(version_id->begin(), version_id->end(), m->version_id.begin()) ||
        m->size + uploads::tag * m->parts != original.size)
        return refuse(res, 400, "bad_manifest");

    // The tree as it is now.
    const tree::Maker by{who.device, now_ms()};
    Node* target = nullptr;
    if (new_node) {
        const Node* p = tree::live(a, *up.parent);
        if (!p) return refuse(res, 404, "parent_not_found");
        if (p->kind != "folder" || p->trashed) return refuse(res, 409, "not_a_folder");
        // Looks at deleted nodes too, so an id is not taken over after a delete.
        if (a.nodes.contains(up.node)) return refuse(res, 409, "exists");
        Node n;
        n.id = up.node;
        n.parent = *up.parent;
        n.kind = "file";
        n.wrapped_key = body["wrappedKey"];
        // The author is the uploader, who in a share differs from the owner of the tree.
        n.author = who.account->id;
        n.created_at = by.now_ms;
        target = &(a.nodes[up.node] = std::move(n));
    } else {
        const auto it = a.nodes.find(up.node);
        if (it == a.nodes.end() || it->second.deleted) return refuse(res, 404, "not_found");
        // Someone changed the node since the client last saw it. The current record goes back with
        // the refusal, and the upload stays open with its parts held.
        if (body["ifChange"].get<std::uint64_t>() != it->second.change)
            return reply(res, 409, json{{"error", "changed"}, {"node", it->second.record()}});
        target = &it->second;
    }
    // Only the pointer to the current version moves; earlier versions of the file stay on the
    // desk.
    target->current_version = up.version;
    target->meta_version = body["metaVersion"];
    target->metadata = body["metadata"];
    // Must come before the event and the answer below, which both carry the result of this change.
    tree::bump(a, *target, by);
    // A fingerprint has one holder, so the same content uploaded elsewhere now points to this node
    // and version.
    if (body.contains("fingerprint"))
        a.fingerprints[body["fingerprint"]] = Holder{up.node, up.version, false};

    json files = json::object();
    for (const auto& [role, o] : up.objects) {
        json list = json::array();
        // Paths are listed by part number, so joining the files in this order gives back the
        // sealed object.
        for (std::uint32_t n = 1; n <= o.parts; ++n)
            list.push_back(uploads_->part_file(up.id, role, n).string());
        files[role] = std::move(list);
    }
    // The whole body is kept, including the manifest text that `stored_manifest` later reads for
    // size and time.
    json record = body;
    record["node"] = up.node;
    record["files"] = std::move(files);
    // The share it came through vouches for it when the owner reads it.
    if (!up.share.empty()) record["share"] = up.share;
    uploads_->keep(up.version, uploads::Version{up.node, std::move(record)});
    // The upload stays on the desk as completed, which makes later requests for it fail with
    // "not_open" and keeps its files from being dropped.
    up.completed = true;
    // URLs not used so far stop working, so a later PUT cannot replace a file the version now
    // refers to.
    std::erase_if(uploads_->tokens,
                  [&](const auto& kv) { return std::get<0>(kv.second) == up.id; });
    // Announced under the name of the tree's owner, with the latest change number as the point up
    // to which there is news.
    state_.publish(a.username, "change", json{{"last", a.change_seq}}.dump());
    share_events(a);
    reply(res, 200, json{{"node", target->record()}});
}

}  // namespace ridez_testserver
