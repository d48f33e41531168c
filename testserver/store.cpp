/*
 * Turns the server's state and its upload desk into one JSON document and back, and keeps that
 * document on disk. The writing helpers and the reading ones mirror each other and must agree on
 * key names, because a key read with at() makes the load fail when it is missing. Saving builds
 * the whole text in memory before it replaces the file; loading rebuilds the derived indexes and
 * turns exceptions into an error text. Neither direction takes the state's mutex, so the caller
 * has to keep other threads away meanwhile.
 */
#include "store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "prim/base64.hpp"

namespace ridez_testserver {

namespace core = kovra_ridez_core;
using json = nlohmann::json;

namespace {

constexpr const char* file_name = "state.json";
// Lies in the same folder as the real file, so the final rename stays within one filesystem and
// can replace the target in a single step.
constexpr const char* temp_name = "state.json.tmp";

std::string b64(core::ByteView b) {
    return core::prim::base64url(b);
}

// Throws when the value is not a string or does not decode; Store::load catches both and reports
// them as an unreadable state file.
Bytes unb64(const json& v) {
    auto raw = core::prim::from_base64url(v.get<std::string>());
    if (!raw) throw std::runtime_error("bad base64url");
    return std::move(*raw);
}

json optional_text(const std::optional<std::string>& v) {
    return v ? json(*v) : json();
}

std::optional<std::string> read_optional(const json& v) {
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
}

// Unlike Node::record, this writes every field of a deleted node too, so a removal record comes
// back whole after a restart.
json node_to_json(const Node& n) {
    return json{{"id", n.id},
                {"deleted", n.deleted},
                {"parent", optional_text(n.parent)},
                {"kind", n.kind},
                {"wrappedKey", n.wrapped_key},
                {"metaVersion", n.meta_version},
                {"metadata", n.metadata},
                {"currentVersion", optional_text(n.current_version)},
                {"trashed", n.trashed},
                {"change", n.change},
                {"changedBy", n.changed_by},
                {"author", n.author},
                {"createdAt", n.created_at}};
}

Node node_from_json(const json& j) {
    Node n;
    n.id = j.at("id");
    n.deleted = j.at("deleted");
    n.parent = read_optional(j.at("parent"));
    n.kind = j.at("kind");
    n.wrapped_key = j.at("wrappedKey");
    n.meta_version = j.at("metaVersion");
    n.metadata = j.at("metadata");
    n.current_version = read_optional(j.at("currentVersion"));
    n.trashed = j.at("trashed");
    n.change = j.at("change");
    n.changed_by = j.at("changedBy");
    n.author = j.at("author");
    n.created_at = j.at("createdAt");
    return n;
}

// The listed keys and the change feed are left out, because account_from_json rebuilds them from
// the links and the nodes.
json account_to_json(const Account& a) {
    json links = json::array();
    for (const auto& l : a.links) links.push_back(b64(l));
    json nodes = json::array();
    for (const auto& [id, n] : a.nodes) nodes.push_back(node_to_json(n));
    json fingerprints = json::object();
    for (const auto& [fp, h] : a.fingerprints)
    {
        fingerprints[fp] = {{"node", h.node}, {"version", h.version}};
        // Written only when set; the reader takes a missing key as false.
        if (h.malformed) fingerprints[fp]["malformed"] = true;
    }
    return json{{"id", a.id},
                {"username", a.username},
                {"passwordSalt", b64(a.password_salt)},
                {"passwordHash", b64(a.password_hash)},
                {"identity", optional_text(a.identity)},
                {"recovery", optional_text(a.recovery)},
                {"links", std::move(links)},
                {"changeSeq", a.change_seq},
                {"pairing", a.pairing},
                {"nodes", std::move(nodes)},
                {"fingerprints", std::move(fingerprints)},
                {"quota", a.quota},
                {"quotaFixed", a.quota_fixed}};
}

Account account_from_json(const json& j) {
    Account a;
    a.id = j.at("id");
    a.username = j.at("username");
    a.password_salt = unb64(j.at("passwordSalt"));
    a.password_hash = unb64(j.at("passwordHash"));
    a.identity = read_optional(j.at("identity"));
    a.recovery = read_optional(j.at("recovery"));
    for (const auto& l : j.at("links")) a.links.push_back(unb64(l));
    // Needs the links read above. An account without links passes with an empty set, while a chain
    // that fails to verify stops the whole load.
    if (!a.relist())
        throw std::runtime_error("the device chain of " + a.username + " does not verify");
    a.change_seq = j.at("changeSeq");
    a.pairing = j.at("pairing").get<std::map<std::string, std::string>>();
    for (const auto& jn : j.at("nodes")) {
        Node n = node_from_json(jn);
        // Has to come before the move below, which empties the node. The feed holds one id per
        // change number, so if two nodes carried the same number, the later one would take the
        // entry.
        a.feed[n.change] = n.id;
        a.nodes[n.id] = std::move(n);
    }
    for (const auto& [fp, h] : j.at("fingerprints").items())
        a.fingerprints[fp] = Holder{h.at("node"), h.at("version"), h.value("malformed", false)};
    a.quota = j.at("quota");
    a.quota_fixed = j.value("quotaFixed", false);
    return a;
}

// Part file names inside the desk's folder are kept relative to it.
json files_to_json(const json& files, const std::filesystem::path& dir) {
    json out = json::object();
    for (const auto& [role, list] : files.items()) {
        json names = json::array();
        for (const auto& f : list) {
            const std::filesystem::path path = f.get<std::string>();
            const auto rel = path.lexically_relative(dir);
            // The comparison is on the text of the paths alone. With the folder /srv/t,
            // /srv/t/parts/a becomes parts/a, whereas /srv/x/b gives ../x/b, which starts with
            // ".." and is therefore kept as the full path. An empty result means that no relative
            // form exists.
            const bool inside = !rel.empty() && *rel.begin() != "..";
            names.push_back(inside ? rel.string() : path.string());
        }
        out[role] = std::move(names);
    }
    return out;
}

json files_from_json(const json& files, const std::filesystem::path& dir) {
    json out = json::object();
    for (const auto& [role, list] : files.items()) {
        json paths = json::array();
        for (const auto& f : list) {
            const std::filesystem::path path = f.get<std::string>();
            // Joined to the folder being loaded now, not the one it was saved from: parts/a read
            // from /mnt/copy becomes /mnt/copy/parts/a.
            paths.push_back(path.is_relative() ? (dir / path).string() : path.string());
        }
        out[role] = std::move(paths);
    }
    return out;
}

// Open uploads and stored versions with the presigned tokens handed out for
// them. The parts an upload holds are the part files on disk; the test
// switches, tampering and the log of parts taken start afresh.
json desk_to_json(const uploads::Desk& d) {
    json ups = json::array();
    for (const auto& [id, up] : d.uploads) {
        json objects = json::object();
        for (const auto& [role, o] : up.objects)
            objects[role] = {{"size", o.size}, {"parts", o.parts}};
        ups.push_back({{"id", up.id},
                       {"account", up.account},
                       {"node", up.node},
                       {"version", up.version},
                       {"parent", optional_text(up.parent)},
                       {"objects", std::move(objects)},
                       {"goneCode", optional_text(up.gone_code)},
                       {"completed", up.completed}});
    }
    json tokens = json::object();
    for (const auto& [token, at] : d.tokens)
        tokens[token] = {std::get<0>(at), std::get<1>(at), std::get<2>(at)};
    // In the order they were stored, which the listing of versions follows.
    std::vector<std::pair<std::uint64_t, const std::string*>> order;
    // Pointers to the map's keys stay valid here, since the map is not changed while the list is
    // in use.
    for (const auto& [id, v] : d.versions) order.emplace_back(v.stored, &id);
    // Pairs compare by the stored number first. That number is not written itself; only the order
    // of the array carries it to the next run.
    std::ranges::sort(order);
    json versions = json::array();
    for (const auto& [stored, id] : order) {
        const uploads::Version& v = d.versions.at(*id);
        // A copy, so that shortening the file names leaves the running desk's record with its full
        // paths.
        json record = v.record;
        if (record.contains("files")) record["files"] = files_to_json(record["files"], d.dir());
        versions.push_back({{"id", *id}, {"node", v.node}, {"record", std::move(record)}});
    }
    return json{{"uploads", std::move(ups)},
                {"tokens", std::move(tokens)},
                {"versions", std::move(versions)},
                {"downloads", d.downloads},
                {"thumbs", d.thumbs}};
}

// Fills the desk in place and throws on the first bad entry, by which time earlier uploads may
// already be open in it.
void desk_from_json(const json& j, uploads::Desk& d) {
    for (const auto& ju : j.at("uploads")) {
        uploads::Upload up;
        up.id = ju.at("id");
        up.account = ju.at("account");
        up.node = ju.at("node");
        up.version = ju.at("version");
        up.parent = read_optional(ju.at("parent"));
        up.gone_code = read_optional(ju.at("goneCode"));
        up.completed = ju.at("completed");
        for (const auto& [role, jo] : ju.at("objects").items()) {
            uploads::Object o;
            o.size = jo.at("size");
            o.parts = jo.at("parts");
            // Checked before the loop, so that a damaged count cannot set off a huge number of
            // file lookups.
            if (o.parts > uploads::max_parts) throw std::runtime_error("too many parts");
            std::error_code ec;
            // Part numbers start at 1. With a count of 3 and only the files for 1 and 3 present,
            // the held set becomes {1, 3}. The error_code form makes a failed lookup count as
            // absent instead of throwing.
            for (std::uint32_t n = 1; n <= o.parts; ++n)
                if (std::filesystem::is_regular_file(d.part_file(up.id, role, n), ec))
                    o.held.insert(n);
            up.objects[role] = std::move(o);
        }
        d.open(std::move(up));
    }
    // The three positions are those desk_to_json wrote: two texts, then a number.
    for (const auto& [token, at] : j.at("tokens").items())
        d.tokens[token] = {at.at(0).get<std::string>(), at.at(1).get<std::string>(),
                           at.at(2).get<std::uint32_t>()};
    for (const auto& jv : j.at("versions")) {
        uploads::Version v;
        v.node = jv.at("node");
        v.record = jv.at("record");
        if (v.record.contains("files"))
            v.record["files"] = files_from_json(v.record["files"], d.dir());
        // Called in array order, which is the order the versions were first stored in, so the
        // entries must not be regrouped on the way.
        d.keep(jv.at("id"), std::move(v));
    }
    d.downloads = j.at("downloads").get<std::map<std::string, std::string>>();
    d.thumbs = j.at("thumbs").get<std::map<std::string, std::string>>();
}

// Reads errno at the time of the call, so it has to run before close, which may overwrite the
// cause.
std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

// An empty text means success, also when there is no state file yet. After an error the state and
// the desk may be partly filled, so the caller should not go on with them.
std::string Store::load(State& state, uploads::Desk& desk) const {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) return "cannot make " + dir_.string() + ": " + ec.message();
    // Asked for on a folder that already existed too, because the state file holds the signer seed
    // and the sessions.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    std::ifstream in(dir_ / file_name, std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    try {
        const json j = json::parse(text.str());
        const Bytes seed = unb64(j.at("signer"));
        // The length is compared before the key is built from the bytes, and the signing identity
        // is then derived from that key, so the two stay in step.
        if (seed.size() != state.signer_seed.size()) return "bad signer seed in the state file";
        state.signer_seed = core::Key(seed);
        state.signer.emplace(core::manifest::SigningIdentity::from_seed(state.signer_seed));
        for (const auto& ja : j.at("accounts")) {
            Account a = account_from_json(ja);
            const std::string name = a.username;
            state.accounts[name] = std::move(a);
        }
        state.sessions = j.at("sessions").get<std::unordered_map<std::string, std::string>>();
        state.nonces = j.at("nonces").get<std::unordered_map<std::string, std::uint64_t>>();
        // Optional: a file without this member loads its accounts and leaves the desk as it was.
        if (j.contains("desk")) desk_from_json(j.at("desk"), desk);
    } catch (const std::exception& e) {
        return std::string("unreadable state file: ") + e.what();
    }
    return {};
}

std::string Store::save(const State& state, const uploads::Desk& desk) const {
    json accounts = json::array();
    for (const auto& [name, a] : state.accounts) accounts.push_back(account_to_json(a));
    // Built completely before any file is opened, so an exception while serializing leaves the
    // folder untouched.
    const std::string text = json{
        {"signer", b64(state.signer_seed.view())},
        {"accounts", std::move(accounts)},
        {"sessions", state.sessions},
        {"nonces", state.nonces},
        {"desk",
         desk_to_json(desk)}}.dump();

    const std::string temp = (dir_ / temp_name).string();
    // Truncation drops what an interrupted save left behind. The mode 0600 takes effect only when
    // the file is created.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno_text("cannot write " + temp);
    std::size_t done = 0;
    // One write may take only part of the text: if 4096 of 10000 bytes go out, the next turn sends
    // the remaining 5904 from offset 4096. A signal merely repeats the turn, and a result of 0
    // counts as failure so the loop cannot spin.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = errno_text("cannot write " + temp);
            ::close(fd);
            return why;
        }
        done += static_cast<std::size_t>(n);
    }
    // Must precede the rename; otherwise a crash could leave the real name pointing at content
    // that had not reached the disk.
    if (::fsync(fd) != 0) {
        const std::string why = errno_text("cannot sync " + temp);
        ::close(fd);
        return why;
    }
    ::close(fd);
    const std::string target = (dir_ / file_name).string();
    // Up to this point the previous state file is unchanged, so each earlier error return leaves
    // it usable.
    if (::rename(temp.c_str(), target.c_str()) != 0) return errno_text("cannot replace " + target);
    // The rename itself must reach the disk too.
    const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open or sync the folder is not reported, as the new file is already in place
    // under its real name.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace ridez_testserver
