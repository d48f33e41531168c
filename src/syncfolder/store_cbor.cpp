/*
 * Turns a pair's settings, records, root and open uploads into CBOR bytes and back. Encoding
 * streams into one secret buffer, checking paths and keys for UTF-8 on the way and asking the
 * writer at the end whether all went well, so a caller gets a whole body or nothing. Decoding
 * parses the bytes into a value tree; a reader for each kind of map then claims keys through
 * `Fields`, converts the values and checks last that the required keys were seen. The first
 * failure ends the whole decode. Encryption and files are left to the caller, which also judges
 * the snapshot's format number.
 */
#include "syncfolder/store_cbor.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "cbor.hpp"
#include "changes/text.hpp"

namespace ridez_desktop::syncfolder::cbor_form {

namespace core = kovra_ridez_core;
using core::Error;
using core::fail;
using core::cbor::Value;
using Writer = core::cbor::SecretWriter;

namespace {

bool store_text_ok(std::string_view s) {
    return core::changes::text::valid_utf8(s);
}

// The map size is written before its entries, so the 6 must match the keys below; a key added here
// needs the count, the name list in store_read_pair and StorePairField changed with it. The caller
// has already checked `local` for UTF-8.
void store_write_pair(Writer& w, const Pair& pair) {
    w.map(6);
    w.text("local").text(pair.local.native());
    w.text("ridez").byte_array(pair.ridez);
    w.text("paused").boolean(pair.paused);
    w.text("ask").boolean(pair.ask);
    w.text("cloud");
    if (pair.cloud)
        w.text(cloud::provider_name(*pair.cloud));
    else
        w.null();
    w.text("release_local").boolean(pair.release_local);
}

void store_write_record(Writer& w, const Record& r) {
    // "born" only when known: a record without it reads as before.
    w.map(r.born ? 9 : 8);
    w.text("node").byte_array(r.node);
    w.text("key").text(r.key);
    w.text("folder").boolean(r.folder);
    w.text("version");
    // Unknown optionals are written as null rather than left out, which keeps the entry count
    // fixed at 8; `born` is the one key that changes it.
    if (r.version)
        w.byte_array(*r.version);
    else
        w.null();
    w.text("size").uint(r.size);
    w.text("mtime_ms").integer(r.mtime_ms);
    w.text("inode");
    if (r.inode)
        w.uint(*r.inode);
    else
        w.null();
    w.text("sha256");
    if (r.sha256)
        w.byte_array(*r.sha256);
    else
        w.null();
    if (r.born) w.text("born").integer(*r.born);
}

// Shared by both encode_snapshot overloads: `Records` needs no more than a range-for that yields
// `const Record&`. `count` comes separately because the array header goes out before the first
// record, and it must equal the number of records the loop visits.
template <class Records>
std::optional<core::SecretBytes> store_snapshot_bytes(const std::optional<Pair>& pair,
                                                      const Records& records, std::size_t count,
                                                      const std::optional<RootId>& root) {
    if (pair && !store_text_ok(pair->local.native())) return std::nullopt;
    core::SecretBytes out;
    Writer w(out);
    w.map(root ? 4 : 3);
    w.text("format").uint(1);
    w.text("pair");
    if (pair)
        store_write_pair(w, *pair);
    else
        w.null();
    w.text("records").array(count);
    for (const Record& r : records) {
        // Leaving here drops a half-written buffer, which is harmless since `out` is local and the
        // caller sees nothing of it.
        if (!store_text_ok(r.key)) return std::nullopt;
        store_write_record(w, r);
    }
    if (root) {
        w.text("root").map(root->born ? 3 : 2);
        w.text("fs").uint(root->fs);
        w.text("inode").uint(root->inode);
        if (root->born) w.text("born").integer(*root->born);
    }
    // Single check for all the writes above, whose results are not looked at one by one.
    if (!w.ok()) return std::nullopt;
    return out;
}

// Exactly N values 0 to 255 in an array; byte strings are not this form.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> store_fixed(const Value& v) {
    const auto* items = v.as_array();
    if (!items || items->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto n = (*items)[i].as_uint();
        // The range check comes before the narrowing cast: 255 is kept, while 256 would otherwise
        // turn into 0 and pass as a different id or digest.
        if (!n || *n > 255) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(*n);
    }
    return out;
}

std::optional<std::string> store_text(const Value& v) {
    const auto* t = v.as_text();
    if (!t) return std::nullopt;
    return std::string(t->begin(), t->end());
}

// Refuses numbers over 255 as malformed but lets other versions through: 2 is returned as 2, and
// 256 gives nothing. Telling a known version from an unknown one happens after decoding.
std::optional<std::uint64_t> store_format_byte(const Value& v) {
    auto n = v.as_uint();
    if (!n || *n > std::numeric_limits<std::uint8_t>::max()) return std::nullopt;
    return n;
}

// The values are positions in the name list given to `Fields` in store_read_pair, so both must
// keep the same order. Swapping two names there without swapping them here would put values into
// the wrong members.
enum StorePairField : std::size_t {
    kPairLocal,
    kPairRidez,
    kPairPaused,
    kPairAsk,
    kPairCloud,
    kPairRelease
};

core::Result<Pair> store_read_pair(const Value& v) {
    const auto* map = v.as_map();
    if (!map) return fail(Error::Format);
    core::cbor::Fields fields({"local", "ridez", "paused", "ask", "cloud", "release_local"},
                              core::cbor::Fields::Keys::TextOrBytes);
    Pair out;
    for (const auto& [key, value] : *map) {
        // No slot means the key cannot be accepted, such as one that repeats, and the pair is
        // refused. An unknown key does get a slot, one past the listed names, and falls to
        // `default`.
        auto slot = fields.claim(key);
        if (!slot) return fail(Error::Format);
        bool ok = true;
        switch (*slot) {
            case kPairLocal:
                if (auto t = store_text(value))
                    out.local = std::move(*t);
                else
                    ok = false;
                break;
            case kPairRidez:
                if (auto id = store_fixed<16>(value))
                    out.ridez = *id;
                else
                    ok = false;
                break;
            case kPairPaused:
            case kPairAsk:
            case kPairRelease: {
                auto b = value.as_bool();
                if (!b) {
                    ok = false;
                    // This break leaves the switch, not just the `if`, so the empty `b` is not
                    // dereferenced below and the check after the switch refuses the pair.
                    break;
                }
                (*slot == kPairPaused ? out.paused
                 : *slot == kPairAsk  ? out.ask
                                      : out.release_local) = *b;
                break;
            }
            case kPairCloud:
                // Null leaves `cloud` empty and is valid. A provider name that provider_named does
                // not know is an error instead, so a pair tied to an unknown provider is refused
                // rather than read as one with no provider.
                if (value.is_absent()) break;
                if (const auto* t = value.as_text()) {
                    out.cloud = cloud::provider_named(std::string_view(t->data(), t->size()));
                    ok = out.cloud.has_value();
                } else {
                    ok = false;
                }
                break;
            default:
                break;
        }
        if (!ok) return fail(Error::Format);
    }
    // `ask`, `cloud` and `release_local` may be missing; they then keep the defaults of a fresh
    // `Pair`.
    if (!fields.seen_all({kPairLocal, kPairRidez, kPairPaused})) return fail(Error::Format);
    return out;
}

// Same tie as for the pair: the order here must follow the name list in store_read_record.
enum StoreRecordField : std::size_t {
    kRecNode,
    kRecKey,
    kRecFolder,
    kRecVersion,
    kRecSize,
    kRecMtime,
    kRecInode,
    kRecSha256,
    kRecBorn,
};

core::Result<Record> store_read_record(const Value& v) {
    const auto* map = v.as_map();
    if (!map) return fail(Error::Format);
    core::cbor::Fields fields(
        {"node", "key", "folder", "version", "size", "mtime_ms", "inode", "sha256", "born"},
        core::cbor::Fields::Keys::TextOrBytes);
    Record out;
    for (const auto& [key, value] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(Error::Format);
        bool ok = true;
        // Looked at just for the four optional fields. A null in a required field such as `size`
        // fails its conversion and refuses the record.
        const bool absent = value.is_absent();
        switch (*slot) {
            case kRecNode:
                if (auto id = store_fixed<16>(value))
                    out.node = *id;
                else
                    ok = false;
                break;
            case kRecKey:
                if (auto t = store_text(value))
                    out.key = std::move(*t);
                else
                    ok = false;
                break;
            case kRecFolder:
                if (auto b = value.as_bool())
                    out.folder = *b;
                else
                    ok = false;
                break;
            case kRecVersion:
                // Assigns and tests in one step: a value that is present but malformed empties the
                // optional and clears `ok`. A version of 15 numbers thus refuses the record
                // instead of passing as an unknown version.
                if (!absent) ok = (out.version = store_fixed<16>(value)).has_value();
                break;
            case kRecSize:
                if (auto n = value.as_uint())
                    out.size = *n;
                else
                    ok = false;
                break;
            case kRecMtime:
                if (auto n = value.as_int())
                    out.mtime_ms = *n;
                else
                    ok = false;
                break;
            case kRecInode:
                if (!absent) ok = (out.inode = value.as_uint()).has_value();
                break;
            case kRecSha256:
                if (!absent) ok = (out.sha256 = store_fixed<32>(value)).has_value();
                break;
            case kRecBorn:
                if (!absent) ok = (out.born = value.as_int()).has_value();
                break;
            default:
                break;
        }
        if (!ok) return fail(Error::Format);
    }
    // `version`, `inode`, `sha256` and `born` are left out of this list, so a record without them
    // reads with those members empty, just as if they were null.
    if (!fields.seen_all({kRecNode, kRecKey, kRecFolder, kRecSize, kRecMtime}))
        return fail(Error::Format);
    return out;
}

core::Result<RootId> store_read_root(const Value& v) {
    const auto* map = v.as_map();
    if (!map) return fail(Error::Format);
    core::cbor::Fields fields({"fs", "inode", "born"}, core::cbor::Fields::Keys::TextOrBytes);
    RootId out{};
    for (const auto& [key, value] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(Error::Format);
        // Slots follow the name list: 0 is `fs`, 1 is `inode`, 2 is `born`. Anything higher is an
        // unknown key and must be skipped here, or the last assignment would take it for `inode`.
        if (*slot > 2) continue;
        if (*slot == 2) {
            if (value.is_absent()) continue;
            out.born = value.as_int();
            if (!out.born) return fail(Error::Format);
            continue;
        }
        auto n = value.as_uint();
        if (!n) return fail(Error::Format);
        (*slot == 0 ? out.fs : out.inode) = *n;
    }
    if (!fields.seen_all({0, 1})) return fail(Error::Format);
    return out;
}

core::Result<OpenUpload> store_read_upload(const Value& v) {
    const auto* map = v.as_map();
    if (!map) return fail(Error::Format);
    core::cbor::Fields fields({"key", "upload"}, core::cbor::Fields::Keys::TextOrBytes);
    OpenUpload out;
    for (const auto& [key, value] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(Error::Format);
        if (*slot == 0) {
            auto t = store_text(value);
            if (!t) return fail(Error::Format);
            out.key = std::move(*t);
        } else if (*slot == 1) {
            auto state = upload::Resumable::from_cbor(value);
            // Passes on the error of the nested upload state, so a failure here need not be
            // `Format`.
            if (!state) return fail(state.error());
            out.upload = std::move(*state);
        }
    }
    if (!fields.seen_all({0, 1})) return fail(Error::Format);
    return out;
}

}  // namespace

std::optional<core::SecretBytes> encode_snapshot(const std::optional<Pair>& pair,
                                                 const FileStore::RecordMap& records,
                                                 const std::optional<RootId>& root) {
    // Lets the shared encoder walk the map as a plain range of records, in the map's own order. It
    // holds a reference and its iterators have just the three operators a range-for needs, so it
    // must not outlive `records`; here it lasts for one call.
    struct Values {
        const FileStore::RecordMap& map;
        struct It {
            FileStore::RecordMap::const_iterator at;
            const Record& operator*() const { return at->second; }
            It& operator++() {
                ++at;
                return *this;
            }
            bool operator!=(const It& o) const { return at != o.at; }
        };
        It begin() const { return {map.begin()}; }
        It end() const { return {map.end()}; }
    };
    return store_snapshot_bytes(pair, Values{records}, records.size(), root);
}

std::optional<core::SecretBytes> encode_snapshot(const std::optional<Pair>& pair,
                                                 std::span<const Record> records,
                                                 const std::optional<RootId>& root) {
    return store_snapshot_bytes(pair, records, records.size(), root);
}

std::optional<core::SecretBytes> encode_journal(std::span<const OpenUpload> uploads) {
    core::SecretBytes out;
    Writer w(out);
    w.map(2);
    w.text("format").uint(1);
    w.text("uploads").array(uploads.size());
    for (const OpenUpload& u : uploads) {
        if (!store_text_ok(u.key)) return std::nullopt;
        w.map(2);
        w.text("key").text(u.key);
        // The upload state arrives as finished CBOR and is spliced in as the value of `upload`.
        // store_read_upload hands that same value to `Resumable::from_cbor`, so the two forms must
        // stay in step.
        w.text("upload").encoded(u.upload.to_bytes());
    }
    if (!w.ok()) return std::nullopt;
    return out;
}

// Every item of an array through `read`; the first failure fails the list.
template <class T, class Read>
core::Result<void> read_list(const Value& v, std::vector<T>& out, Read read) {
    const auto* items = v.as_array();
    if (!items) return fail(Error::Format);
    // The size is that of an array already parsed, not a length merely claimed by the input.
    out.reserve(items->size());
    for (const Value& item : *items) {
        auto one = read(item);
        // Items read so far stay in `out`; both callers then give up the object that holds them,
        // so no partial list gets out.
        if (!one) return fail(one.error());
        out.push_back(std::move(*one));
    }
    return {};
}

core::Result<Snapshot> decode_snapshot(core::ByteView plain) {
    auto value = core::cbor::decode(plain, core::cbor::Mode::Lenient);
    if (!value) return fail(value.error());
    const auto* map = value->as_map();
    if (!map) return fail(Error::Format);
    core::cbor::Fields fields({"format", "pair", "records", "root"},
                              core::cbor::Fields::Keys::TextOrBytes);
    Snapshot out;
    for (const auto& [key, v] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(Error::Format);
        if (*slot == 0) {
            auto format = store_format_byte(v);
            if (!format) return fail(Error::Format);
            out.format = *format;
        } else if (*slot == 1) {
            // A null pair reads like a missing one: `out.pair` stays empty and the records are
            // still read. This is what the encoder writes when it is given no pair.
            if (v.is_absent()) continue;
            auto pair = store_read_pair(v);
            if (!pair) return fail(pair.error());
            out.pair = std::move(*pair);
        } else if (*slot == 2) {
            if (auto read = read_list(v, out.records, store_read_record); !read)
                return fail(read.error());
        } else if (*slot == 3) {
            if (v.is_absent()) continue;
            auto root = store_read_root(v);
            if (!root) return fail(root.error());
            out.root = *root;
        }
    }
    // Only `format` and `records` are required. An empty store still has both, since its records
    // are written as an array of length 0.
    if (!fields.seen_all({0, 2})) return fail(Error::Format);
    return out;
}

core::Result<Journal> decode_journal(core::ByteView plain) {
    auto value = core::cbor::decode(plain, core::cbor::Mode::Lenient);
    if (!value) return fail(value.error());
    const auto* map = value->as_map();
    if (!map) return fail(Error::Format);
    core::cbor::Fields fields({"format", "uploads"}, core::cbor::Fields::Keys::TextOrBytes);
    Journal out;
    for (const auto& [key, v] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(Error::Format);
        if (*slot == 0) {
            auto format = store_format_byte(v);
            if (!format) return fail(Error::Format);
            out.format = *format;
        } else if (*slot == 1) {
            // Uploads keep the order of the array, and one bad entry refuses the whole journal.
            if (auto read = read_list(v, out.uploads, store_read_upload); !read)
                return fail(read.error());
        }
    }
    if (!fields.seen_all({0, 1})) return fail(Error::Format);
    return out;
}

}  // namespace ridez_desktop::syncfolder::cbor_form
