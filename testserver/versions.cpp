// Reading stored versions: the version record with a presigned URL of the
// sealed original on this server's own origin, and the object itself streamed
// from the part files, whole or one range of it. "/test/versions" makes an
// answer lie in the ways a download's checks must catch.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>

#include "prim/base64.hpp"
#include "random.hpp"
#include "server.hpp"
#include "tree.hpp"

namespace ridez_testserver {

namespace core = kovra_ridez_core;
using json = nlohmann::json;

namespace {

// The plaintext chunk plus its 16-byte tag: 4,194,304 + 16 = 4,194,320 bytes. Two of these make up
// one full sealed part, so chunk positions can be counted over the whole object without regard to
// part files.
constexpr std::uint64_t kSealedChunk = uploads::chunk_plain + uploads::tag;

// A run of the object: bytes of a part file, or filler bytes.
struct Piece {
    int file = -1;  // index into `Object::files`, -1 for filler
    // Where the run starts inside its part file, not inside the object. Filler runs carry an
    // offset too, but nothing reads it.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// An object as it is served: open part files and the runs that make it.
struct Object {
    // Owned here and closed by the destructor. Runs refer to a file by index, so they can be cut,
    // repeated or reordered while the descriptors stay put. Hold an Object through a shared_ptr as
    // `open_object` does: a copy would close the same descriptors twice.
    std::vector<int> files;
    std::vector<Piece> pieces;
    ~Object() {
        for (const int fd : files) ::close(fd);
    }
    // Summed over the runs rather than the files, so it follows every swap, cut, filler run or
    // range applied to `pieces`.
    std::uint64_t size() const {
        std::uint64_t n = 0;
        for (const auto& p : pieces) n += p.length;
        return n;
    }
    // The runs of [from, from + length).
    std::vector<Piece> slice(std::uint64_t from, std::uint64_t length) const {
        std::vector<Piece> out;
        // `at` is the object position where the current run begins. With runs of 8,388,640 and 100
        // bytes, slice(8388630, 20) gives 10 bytes at offset 8,388,630 of the first file and 10
        // bytes at offset 0 of the second. What lies past the end is left out, and a length of 0
        // may yield a run of 0 bytes, which reads as nothing.
        std::uint64_t at = 0;
        for (const auto& p : pieces) {
            const std::uint64_t end = at + p.length;
            if (end > from && at < from + length) {
                const std::uint64_t a = std::max(at, from), b = std::min(end, from + length);
                out.push_back({p.file, p.offset + (a - at), b - a});
            }
            at = end;
        }
        return out;
    }
};

// Builds the object from the part files listed in the record, then applies the tampering to the
// runs alone; the files on disk stay as they were. The steps run in a fixed order, swap, cut,
// filler, so truncate 5 with extend 5 keeps the size but replaces the last five bytes. Returns
// null when a part file cannot be opened.
std::shared_ptr<Object> open_object(const json& record, const uploads::Tamper& t) {
    auto o = std::make_shared<Object>();
    // The order of the paths in the record is the byte order of the object.
    for (const auto& f : record.at("files").at("original")) {
        const int fd = ::open(f.get<std::string>().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        // Seeking to the end yields the size. The position it leaves behind does not matter, since
        // the bytes are later read with pread at explicit offsets.
        const off_t size = ::lseek(fd, 0, SEEK_END);
        // Handed to the object at once, so that a later part failing to open still gets this
        // descriptor closed by the destructor.
        o->files.push_back(fd);
        o->pieces.push_back(
            {static_cast<int>(o->files.size() - 1), 0, static_cast<std::uint64_t>(size)});
    }
    if (t.swap_chunks) {
        auto [i, j] = *t.swap_chunks;
        // The runs assembled below need the lower chunk first.
        if (i > j) std::swap(i, j);
        const std::uint64_t size = o->size();
        // Both chunks must lie whole inside the object, otherwise the swap is left out silently.
        // At 10,000,000 bytes chunk 1 ends at 8,388,640 and can be swapped, while chunk 2 would
        // end at 12,582,960 and cannot.
        if ((j + 1) * kSealedChunk <= size && i != j) {
            std::vector<Piece> swapped;
            // Slices the still unswapped object, which is why the result is gathered in a separate
            // vector and only moved in at the end.
            auto add = [&](std::uint64_t from, std::uint64_t length) {
                for (auto& p : o->slice(from, length)) swapped.push_back(p);
            };
            // What precedes chunk i, chunk j, what lies between, chunk i, then the rest. For i = 0
            // and j = 2 the chunks come out as 2, 1, 0, 3 and so on, with the total size
            // unchanged.
            add(0, i * kSealedChunk);
            add(j * kSealedChunk, kSealedChunk);
            add((i + 1) * kSealedChunk, (j - i - 1) * kSealedChunk);
            add(i * kSealedChunk, kSealedChunk);
            add((j + 1) * kSealedChunk, size - (j + 1) * kSealedChunk);
            o->pieces = std::move(swapped);
        }
    }
    // The min keeps the subtraction from wrapping below zero: cutting more than there is leaves an
    // empty object.
    if (t.truncate > 0) o->pieces = o->slice(0, o->size() - std::min(t.truncate, o->size()));
    if (t.extend > 0) o->pieces.push_back({-1, 0, t.extend});
    return o;
}

// The one span of a Range header as (first, last) byte, last unbounded for
// "bytes=a-"; none for no header, several spans or a form not served here,
// which get the whole object.
std::optional<std::pair<std::uint64_t, std::uint64_t>> asked_range(const std::string& header) {
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit)) return std::nullopt;
    const std::string_view spec = std::string_view(header).substr(unit.size());
    const auto dash = spec.find('-');
    // A dash in first place is the suffix form, such as "bytes=-500", which is not served here.
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        std::uint64_t v = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // Every character must be consumed and the value must fit 64 bits. This is also what
        // rejects several spans: for "0-99,200-299" the text after the first dash is "99,200-299",
        // and parsing stops at the comma.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return v;
    };
    const auto first = number(spec.substr(0, dash));
    const std::string_view rest = spec.substr(dash + 1);
    // The open end becomes the largest value, which the object handler later clamps to the last
    // byte.
    const auto last = rest.empty() ? std::optional(UINT64_MAX) : number(rest);
    if (!first || !last || *last < *first) return std::nullopt;
    return std::pair{*first, *last};
}

}  // namespace

// A record request stores fresh tokens in `downloads` and `thumbs`, and the two GET routes for
// objects resolve them back to a version id. Tampering is looked up again at that point, so
// switches set after a record was answered still affect its object. The object routes and
// "/test/versions" take the state's lock themselves.
void Server::version_routes() {
    // The node's versions, newest first; the tamper switches change the
    // manifests listed as they change those of the records.
    // The same under "/v1/shares/{share}": versions of a node of a shared
    // folder, read from the owner's tree; their records name the share.
    for (const std::string& base :
         {std::string("/v1"), std::string("/v1/shares/([A-Za-z0-9_-]{22})")}) {
        // The tree the node is read from, or null with the refusal answered.
        auto tree_of = [this](const auto& req, auto& res, const Caller& who,
                              const std::string& node) {
            // Match 0 is the whole path, so the list route has 2 matches under "/v1" and 3 under a
            // share, and the record route has 3 and 4. One more than the plain count means that
            // match 1 is the share id.
            return req.matches.size() > (req.path.ends_with("/versions") ? 2u : 3u)
                       ? shared_tree(res, who, req.matches[1].str(), node, false)
                       : who.account;
        };
        http_.Get(
            base + "/nodes/([A-Za-z0-9_-]{22})/versions",
            signed_route([this, tree_of](const auto& req, auto& res, const Caller& who) {
                // Counted from the end, because the share's group shifts the indexes.
                const std::string node = req.matches[req.matches.size() - 1].str();
                const Account* tree = tree_of(req, res, who, node);
                if (!tree) return;
                const auto n = tree->nodes.find(node);
                if (n == tree->nodes.end() || n->second.deleted)
                    return refuse(res, 404, "not_found");
                // A given manifest text wins, then the manifest of `manifest_of`, then that of
                // `record_of`. An id that names no stored version is passed over, so the version's
                // own manifest remains the fallback.
                auto manifest_of = [&](const std::string& id) -> json {
                    const auto t = uploads_->tampered.find(id);
                    if (t != uploads_->tampered.end()) {
                        if (t->second.manifest) return *t->second.manifest;
                        for (const auto& of : {t->second.manifest_of, t->second.record_of})
                            if (of && uploads_->versions.contains(*of))
                                return uploads_->versions.at(*of).record.at("manifest");
                    }
                    return uploads_->versions.at(id).record.at("manifest");
                };
                json listed = json::array();
                for (const auto& id : uploads_->versions_of(node)) {
                    json row{{"id", id}, {"manifest", manifest_of(id)}};
                    const json& kept = uploads_->versions.at(id).record;
                    // The tampered share goes first. Otherwise the stored one is listed only when
                    // the account reads its own tree; through a share the row carries none.
                    const auto t = uploads_->tampered.find(id);
                    if (t != uploads_->tampered.end() && t->second.share)
                        row["share"] = *t->second.share;
                    else if (tree == who.account && kept.contains("share"))
                        row["share"] = kept.at("share");
                    listed.push_back(std::move(row));
                }
                res.status = 200;
                res.set_content(json{{"versions", std::move(listed)}}.dump(), "application/json");
            }));

        const std::string version =
            base + "/nodes/([A-Za-z0-9_-]{22})/versions/([A-Za-z0-9_-]{22})";
        http_.Get(
            version, signed_route([this, tree_of](const auto& req, auto& res, const Caller& who) {
                const std::size_t last = req.matches.size() - 1;
                const std::string node = req.matches[last - 1].str(), id = req.matches[last].str();
                const Account* tree = tree_of(req, res, who, node);
                if (!tree) return;
                const auto n = tree->nodes.find(node);
                if (n == tree->nodes.end() || n->second.deleted)
                    return refuse(res, 404, "not_found");
                const auto v = uploads_->versions.find(id);
                // Access was decided on the node in the path, so a version of some other node is
                // refused here even though its id exists.
                if (v == uploads_->versions.end() || v->second.node != node)
                    return refuse(res, 404, "version_not_found");
                // A copy, or a default with every switch off, so the code below needs no separate
                // case for an untampered version.
                const uploads::Tamper t =
                    uploads_->tampered.contains(id) ? uploads_->tampered.at(id) : uploads::Tamper{};
                // Null both when the switch is unset and when it names an unknown version; either
                // way the genuine value stays.
                auto other = [&](const std::optional<std::string>& of) -> const json* {
                    if (!of || !uploads_->versions.contains(*of)) return nullptr;
                    return &uploads_->versions.at(*of).record;
                };
                // The version whose object the URLs will lead to. With `record_of` it becomes the
                // other version, and the object routes then apply the tampering registered under
                // that other id, not under the one asked for.
                std::string served = id;
                const json* record = &v->second.record;
                if (const json* r = other(t.record_of)) {
                    record = r;
                    served = *t.record_of;
                }
                // Later assignments win, giving the same precedence as in the list of versions.
                json manifest = record->at("manifest");
                if (const json* r = other(t.manifest_of)) manifest = r->at("manifest");
                if (t.manifest) manifest = *t.manifest;
                json key = record->at("contentKey");
                if (const json* r = other(t.content_key_of)) key = r->at("contentKey");
                // `metaVersion` and `metadata` are taken from one record together, so swapped
                // metadata still arrives with its own version number.
                const json* sealed_with = record;
                if (const json* r = other(t.metadata_of)) sealed_with = r;
                // 32 bytes are 256 bits, which come to 43 base64url characters without padding,
                // the length the "/get" routes match.
                Bytes raw(32);
                if (!core::random::fill(raw)) return refuse(res, 500, "storage");
                const std::string token = core::prim::base64url(raw);
                // The object route looks the token up without erasing it, so one URL can serve
                // several range requests.
                uploads_->downloads[token] = served;
                const std::string origin = "http://" + host_ + ":" + std::to_string(port_);
                // The share is the tampered one if set. In the account's own tree it is otherwise
                // the one stored with the version asked for, even under `record_of`, or null;
                // through a share it is the id from the path.
                json answer{
                    {"manifest", manifest},
                    {"urls", {{"original", origin + "/get/" + token}}},
                    {"contentKey", key},
                    {"metaVersion", sealed_with->at("metaVersion")},
                    {"metadata", sealed_with->at("metadata")},
                    {"share", t.share               ? json(*t.share)
                              : tree == who.account ? v->second.record.value("share", json())
                                                    : json(req.matches[1].str())}};
                // A picture's preview and thumbnail: each its own presigned URL
                // and wrapped key, when the upload sent it.
                for (const char* role : {"preview", "thumb"}) {
                    const std::string key_name = std::string(role) + "Key";
                    // Both the wrapped key and the file must be there; otherwise the role is left
                    // out of the answer altogether.
                    if (!record->contains(key_name) || !record->at("files").contains(role))
                        continue;
                    Bytes small_raw(32);
                    if (!core::random::fill(small_raw)) return refuse(res, 500, "storage");
                    const std::string small_token = core::prim::base64url(small_raw);
                    // Only the version id is kept with the token; the role is read back from the
                    // URL's path.
                    uploads_->thumbs[small_token] = served;
                    answer["urls"][role] = origin + "/get-small/" + role + "/" + small_token;
                    answer[key_name] = record->at(key_name);
                }
                res.status = 200;
                res.set_content(answer.dump(), "application/json");
            }));
    }

    // A presigned object URL: no signature, the token is the permission. A
    // Range of one span ("bytes=a-b" or "bytes=a-") is answered 206 with
    // just those bytes.
    http_.Get("/get/([A-Za-z0-9_-]{43})", [this](const httplib::Request& req,
                                                 httplib::Response& res) {
        // Captured by the content provider below, so the request stays counted until its transfer
        // is over, not just until this handler returns.
        const auto in_flight = uploads_->object_gets.hold();
        const auto range = asked_range(req.get_header_value("Range"));
        std::shared_ptr<Object> object;
        int status = 200;
        uploads::Tamper lie;
        {
            // Held only while the token is resolved and the files are opened. The bytes move later
            // from open descriptors, which stay readable even if the part files are unlinked
            // meanwhile.
            std::lock_guard lock(state_.mu);
            const auto it = uploads_->downloads.find(req.matches[1].str());
            if (it == uploads_->downloads.end()) return refuse(res, 403, "bad_signature");
            const auto v = uploads_->versions.find(it->second);
            if (v == uploads_->versions.end()) return refuse(res, 404, "not_found");
            const auto t = uploads_->tampered.find(it->second);
            const uploads::Tamper told =
                t != uploads_->tampered.end() ? t->second : uploads::Tamper{};
            status = told.status;
            object = open_object(v->second.record, told);
            // A lie is used up only by a request with a usable Range. With `range_lies` at 1 the
            // next such request is lied to and the one after it is answered honestly. It is spent
            // even if the answer turns out to be a 416 or carries a tampered status.
            if (range && t != uploads_->tampered.end() && t->second.range_lies > 0) {
                --t->second.range_lies;
                lie = told;
            }
        }
        if (!object) return refuse(res, 500, "storage");
        // Taken after tampering, so a cut or extended object also reports its altered size in
        // Content-Range.
        const std::uint64_t total = object->size();
        // With a tampered status or the "whole" lie the range is ignored, and the entire object
        // goes out under `status`.
        if (range && status == 200 && lie.range_lie != "whole") {
            // Also covers an empty object, where every start is past the end, so `total - 1` below
            // cannot wrap.
            if (range->first >= total) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(total));
                return;
            }
            // For "bytes=100-" on 1,000 bytes, last becomes 999 and the length 900.
            const std::uint64_t last = std::min(range->second, total - 1);
            const std::uint64_t length = last - range->first + 1;
            // Replaces the runs, so `object->size()` below is the length of the range and provider
            // offsets count from its start.
            object->pieces = object->slice(range->first, length);
            // Added after the slice: the body grows while Content-Range still names the honest
            // last byte.
            if (lie.range_lie == "long") object->pieces.push_back({-1, 0, lie.range_extra});
            const std::uint64_t named =
                lie.range_lie == "total" ? lie.range_total.value_or(total + uploads::tag) : total;
            status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(last) + "/" + std::to_string(named));
        }
        res.status = status;
        // The size given here announces the body length, and the library calls the provider with
        // rising offsets until that much is sent. The lambda's copy of `object` keeps the
        // descriptors open for that long.
        res.set_content_provider(
            object->size(), "application/octet-stream",
            [object, in_flight](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                constexpr std::size_t kStep = 1 << 20;
                thread_local std::vector<char> buf(kStep);
                // At most 1 MiB per call, so the runs together fit the thread's reused buffer; the
                // next call carries on from where this one ended.
                const auto runs = object->slice(offset, std::min(length, kStep));
                std::size_t n = 0;
                for (const auto& p : runs) {
                    if (p.file < 0) {
                        std::fill_n(buf.data() + n, p.length, '\x5a');
                    } else if (::pread(object->files[p.file], buf.data() + n, p.length,
                                       static_cast<off_t>(p.offset)) !=
                               static_cast<ssize_t>(p.length)) {
                        // A failed or short read breaks off the transfer instead of sending
                        // whatever the buffer held before.
                        return false;
                    }
                    n += p.length;
                }
                return sink.write(buf.data(), n);
            });
    });

    // A presigned preview or thumbnail URL: the sealed small object, whole.
    // The version's tamper switches reach it: its status, and `extend` bytes
    // added after it.
    http_.Get("/get-small/(preview|thumb)/([A-Za-z0-9_-]{43})",
              [this](const httplib::Request& req, httplib::Response& res) {
                  // Copied out under the lock, so the file itself can be read without holding it.
                  std::string path;
                  std::uint64_t extend = 0;
                  {
                      std::lock_guard lock(state_.mu);
                      const auto it = uploads_->thumbs.find(req.matches[2].str());
                      if (it == uploads_->thumbs.end()) return refuse(res, 403, "bad_signature");
                      const auto v = uploads_->versions.find(it->second);
                      if (v == uploads_->versions.end()) return refuse(res, 404, "not_found");
                      const auto& files = v->second.record.at("files");
                      if (!files.contains(req.matches[1].str()))
                          return refuse(res, 404, "not_found");
                      const auto t = uploads_->tampered.find(it->second);
                      if (t != uploads_->tampered.end()) {
                          // Any status other than 200 replaces the object with a refusal, unlike
                          // "/get", which sends the bytes under the tampered status.
                          if (t->second.status != 200)
                              return refuse(res, t->second.status, "not_found");
                          extend = t->second.extend;
                      }
                      // Only the first file of the role is read, as a small object is served from
                      // a single file.
                      path = files.at(req.matches[1].str()).at(0).get<std::string>();
                  }
                  std::ifstream in(path, std::ios::binary);
                  if (!in) return refuse(res, 500, "storage");
                  std::string bytes((std::istreambuf_iterator<char>(in)), {});
                  bytes.append(extend, '\x5a');
                  res.status = 200;
                  res.set_content(std::move(bytes), "application/octet-stream");
              });

    http_.Post("/test/versions", [this](const httplib::Request& req, httplib::Response& res) {
        // Parsing without exceptions yields a discarded value on bad JSON, which is not an object
        // and so gets the 400 below.
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) return refuse(res, 400, "bad_request");
        std::lock_guard lock(state_.mu);
        // Done before anything is set, so one request can clear all tampering and register a new
        // one. Without a version, the request ends here.
        if (body.value("clear", false)) uploads_->tampered.clear();
        if (!body.contains("version")) {
            res.status = 204;
            return;
        }
        // Starts from the defaults and replaces the version's earlier entry whole, so switches
        // missing from the body are turned off rather than kept.
        uploads::Tamper t;
        // A value that is not a string counts as absent.
        auto text = [&](const char* key) -> std::optional<std::string> {
            if (!body.contains(key) || !body.at(key).is_string()) return std::nullopt;
            return body.at(key).get<std::string>();
        };
        t.record_of = text("recordOf");
        t.manifest_of = text("manifestOf");
        t.manifest = text("manifest");
        t.share = text("share");
        t.content_key_of = text("contentKeyOf");
        t.metadata_of = text("metadataOf");
        t.truncate = body.value("truncate", std::uint64_t{0});
        t.extend = body.value("extend", std::uint64_t{0});
        if (body.contains("swapChunks"))
            t.swap_chunks = {body.at("swapChunks").at(0).get<std::uint64_t>(),
                             body.at("swapChunks").at(1).get<std::uint64_t>()};
        t.status = body.value("status", 200);
        t.range_lie = body.value("rangeLie", "");
        // Without a `rangeLie` the count is forced to 0, whatever the body says; with one, a
        // single answer lies unless `rangeLies` gives another number.
        t.range_lies = t.range_lie.empty() ? 0 : body.value("rangeLies", 1);
        if (body.contains("rangeTotal")) t.range_total = body.at("rangeTotal").get<std::uint64_t>();
        t.range_extra = body.value("rangeExtra", std::uint64_t{1});
        uploads_->tampered[body.at("version").get<std::string>()] = t;
        res.status = 204;
    });
}

}  // namespace ridez_testserver
