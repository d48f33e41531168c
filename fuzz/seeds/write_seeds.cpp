// Writes the fuzz targets' seed corpus: a few valid values of each reader's
// format made by our own writers, one file per value, under
// <dir>/<target>/<name>. Randomness comes from a counter, so a rerun writes
// the same files. Run by `make fuzz-seeds`.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <plist/plist.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support.hpp"
#include "accounts/records.hpp"
#include "albums/favorites.hpp"
#include "b64/b64.hpp"
#include "backup/store.hpp"
#include "card.hpp"
#include "changes/pending.hpp"
#include "contacts.hpp"
#include "devices.hpp"
#include "family.hpp"
#include "family/kept.hpp"
#include "favorites/record.hpp"
#include "icloud/scan.hpp"
#include "icloud/state.hpp"
#include "notify/kept.hpp"
#include "index/index.hpp"
#include "index/rows.hpp"
#include "json/wiping.hpp"
#include "keys.hpp"
#include "manifest.hpp"
#include "member_card.hpp"
#include "meta.hpp"
#include "notify/body.hpp"
#include "notify/directory.hpp"
#include "notify/key.hpp"
#include "notify/seal.hpp"
#include "notify/sender.hpp"
#include "package/package.hpp"
#include "package/zip/zip.hpp"
#include "padded.hpp"
#include "pairing.hpp"
#include "prim/aead.hpp"
#include "prim/base64.hpp"
#include "queue/queue.hpp"
#include "random.hpp"
#include "recovery.hpp"
#include "sealed/sealed.hpp"
#include "share/kept.hpp"
#include "shell/updates/state.hpp"
#include "share.hpp"
#include "share_chain.hpp"
#include "small.hpp"
#include "syncfolder/pairs.hpp"
#include "syncfolder/store_cbor.hpp"
#include "upload/plan.hpp"
#include "upload/resumable.hpp"
#include "wire/identity.hpp"
#include "wire/quota.hpp"
#include "../../testserver/signer.hpp"

using namespace kovra_ridez_core;
using kovra_fuzz::id_of;
using kovra_fuzz::key_of;
namespace fs = std::filesystem;
namespace rd = ridez_desktop;

namespace {

// Set once by main from its only argument, before the first target function runs; put reads it for
// each file it writes.
fs::path root;

// Writes one seed as root/target/name and ends the run with status 1 if that fails. The stream is
// tested once, after the write: a file that could not be opened has already failed by then, so the
// single test covers both cases. An existing file is truncated, so two seeds of one target that
// share a name leave just the later one, without a message.
void put(const std::string& target, const std::string& name, ByteView bytes) {
    const fs::path dir = root / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
        std::exit(1);
    }
}

// Overload for text seeds. The bytes are those of the view, so a string literal goes in without
// its closing zero.
void put(const std::string& target, const std::string& name, std::string_view text) {
    put(target, name, view(text));
}

// A first byte that picks the target's reader, then the bytes.
Bytes with(std::uint8_t first, ByteView rest) {
    // The view of the by-value parameter is valid just for this call, which is enough because
    // concat returns bytes of its own.
    return concat({ByteView(&first, 1), rest});
}
Bytes with(std::uint8_t first, std::string_view rest) {
    return with(first, view(rest));
}

// The signing keys are a function of the number alone. Code below counts on this: an entry that
// lists identity(2).public_key() can later be signed for with a fresh identity(2).
manifest::SigningIdentity identity(std::uint8_t n) {
    return manifest::SigningIdentity::from_seed(key_of(n));
}

// Takes the value out of a result, or names the failed step on stderr and exits with status 1, so
// a writer that refuses its input stops the run at once. Seeds written before that point stay on
// disk. It returns a value and so does not fit a Result<void>; notify_targets has a helper of its
// own for those.
template <class T>
T must(Result<T> r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "seed writer: %s failed\n", what);
        std::exit(1);
    }
    return std::move(*r);
}

// ---- CBOR records ------------------------------------------------------------

std::vector<std::pair<std::string, Bytes>> metadata_forms() {
    // Three shapes of the same record: a photo with many of the optional fields given, a video
    // with few, and an album that carries a cover, flags and source keys but no size or hash. Each
    // is padded by the real writer, so the returned bytes are the padded form and not the bare
    // map.
    meta::Metadata file;
    file.name = "holiday.jpg";
    file.media_type = "image/jpeg";
    file.size = 123456;
    file.modified_ms = 1'700'000'000'000;
    file.hash = prim::sha256(view(std::string_view("content")));
    file.captured_ms = 1'690'000'000'000;
    file.location = meta::Location{41.01, 28.97};
    file.camera = "Camera X";
    file.width = 4032;
    file.height = 3024;
    file.thumbhash = Bytes{1, 2, 3, 4, 5};
    file.albums = {id_of(0x31), id_of(0x32)};
    meta::Metadata video;
    video.name = "clip.mov";
    video.media_type = "video/quicktime";
    video.size = 99;
    // A time before 1970, so the seeds also hold a negative number in a field that is positive in
    // the other file.
    video.modified_ms = -5;
    video.duration_ms = 1500;
    video.motion = 1;
    meta::Metadata album;
    album.name = "Trip";
    album.media_type = "application/x-album";
    album.cover = id_of(0x33);
    album.flags = 1;
    album.source_keys = {"photos:abc"};
    album.source_name = "Trip 2024";
    std::vector<std::pair<std::string, Bytes>> out;
    for (const auto& [name, m] :
         {std::pair{"file", file}, std::pair{"video", video}, std::pair{"album", album}}) {
        SecretBytes padded;
        // Room for the largest padded form is taken up front, so the buffer need not grow while
        // pad_into fills it.
        padded.reserve(meta::max_padded);
        if (!meta::pad_into(m, padded)) {
            std::fprintf(stderr, "seed writer: pad %s failed\n", name);
            std::exit(1);
        }
        out.emplace_back(name, Bytes(padded.begin(), padded.end()));
    }
    return out;
}

// Builds a contact book through its public calls and returns its plain form. Without the flag it
// holds contact 1 alone. With it there are three: contact 1 is marked verified, contact 2 was seen
// without a name, and contact 3 is seen twice with different keys. Cards are written and read back
// first, because the book takes what read_card returns.
Bytes contact_plain(bool verified) {
    contacts::ContactBook book;
    for (std::uint8_t n = 1; n <= (verified ? 3 : 1); ++n) {
        auto signer = identity(n);
        auto receiving = share::ReceivingKey::from_seed(key_of(n + 10)).public_key();
        auto card_bytes = must(card::make_card(id_of(n), signer, receiving), "card");
        auto card = must(card::read_card(card_bytes), "read card");
        must(book.observe(card, n == 2 ? std::nullopt : std::optional<std::string_view>("Ayşe"),
                          1000 * n),
             "observe");
        if (verified && n == 1) {
            if (!book.mark_verified(card, 5000)) std::exit(1);
        }
        // For n = 3 the second card is signed by identity(23) in place of identity(3), while the
        // account id and the receiving key stay the same. The name changes too, from "Ayşe" to
        // "Ali".
        if (verified && n == 3) {
            // The same account with new keys: a changed mark.
            auto other = must(card::make_card(id_of(n), identity(n + 20), receiving), "card");
            must(book.observe(must(card::read_card(other), "read"), "Ali", 9000), "observe");
        }
    }
    auto plain = must(book.plain(), "book plain");
    return Bytes(plain.begin(), plain.end());
}

// The member card's plain form, read back from what its writer sealed.
Bytes card_plain(const member_card::MemberCard& card) {
    // The writer hands out only sealed cards, so this seals one and opens it again with the key
    // and context rebuilt by hand. Each value below has to agree with what member_card::seal uses;
    // if one drifts, open_blocks fails and must ends the run, so no wrong plain form is written.
    const Key share_key = key_of(40);
    const Id share = id_of(41), account = id_of(42);
    auto sealed =
        must(member_card::seal(share_key, share, account, 1, 1, card, identity(43)), "seal card");
    // The context is the label, the share, the account and two 32-bit numbers. Both numbers are 1
    // because seal was given 1 and 1 above; changing them in one place means changing them in the
    // other.
    Bytes ctx = concat({view(std::string_view("QEL membercard v1")), share, account});
    put_u32(ctx, 1);
    put_u32(ctx, 1);
    // The card key is derived from the share key under the same label text that heads the context,
    // with no salt given.
    const Key card_key =
        keys::derive(share_key, std::nullopt, view(std::string_view("QEL membercard v1")));
    auto plain = must(
        padded::open_blocks({.prefix = 2, .block = 256, .max = 4096}, card_key, sealed.sealed, ctx),
        "open card");
    return Bytes(plain.begin(), plain.end());
}

std::vector<std::pair<std::string, member_card::MemberCard>> cards() {
    member_card::MemberCard empty;
    empty.name = "Deniz";
    // Starts as a copy, so both cards carry the same name and differ only in the device list.
    member_card::MemberCard two = empty;
    two.devices.push_back({.id = id_of(1), .key = identity(1).public_key(), .name = "Laptop"});
    two.devices.push_back({.id = id_of(2), .key = identity(2).public_key(), .name = "Telefon"});
    return {{"name-only", empty}, {"two-devices", two}};
}

// Twelve change records, each with a different operation. The order is part of the contract:
// full_snapshot takes the first three as a folder creation, a rename and a move, and cbor_targets
// picks every third one. Append new records at the end. The seed's file name comes from the
// operation's kind, so a second record of a kind already listed would overwrite the first one's
// file.
std::vector<changes::Pending> pendings() {
    using namespace changes;
    // Filler of 72 bytes, the length wrapped keys have throughout these seeds. Nothing here
    // unwraps it.
    const Bytes wrapped(72, 0xab);
    const Bytes sealed{1, 2, 3, 200};
    // Fills the fields the records have in common. The two defaults fit most of them: the folder
    // creation passes 0 for if_change in place of 7, and the move out of a share is the one record
    // that names a share.
    auto record = [](Op op, std::uint64_t if_change = 7, std::optional<Id> share = std::nullopt) {
        return Pending{1, id_of(1), id_of(0x11), std::move(op), if_change, share};
    };
    return {
        record(op::CreateFolder{id_of(0x40), wrapped, id_of(0x41), sealed}, 0),
        record(op::Rename{"old", "new", id_of(0x41), sealed}),
        record(op::Move{id_of(0x40), id_of(0x42), wrapped}),
        record(op::Trash{id_of(0x43)}),
        record(op::Restore{}),
        record(op::Delete{std::nullopt}),
        record(op::MoveIntoShare{id_of(1), id_of(2), id_of(3), id_of(4), id_of(5), wrapped}),
        record(op::MoveOutOfShare{id_of(1), id_of(3), id_of(4), id_of(5), wrapped}, 7, id_of(2)),
        record(op::Albums{{id_of(1), id_of(2)}, {id_of(3)}, id_of(0x41), sealed}),
        record(op::Cover{std::nullopt, id_of(9), id_of(0x41), sealed}),
        record(op::Mirror{"photos:abc", "Trip", id_of(0x41), sealed}),
        record(op::Hide{true, id_of(0x41), {}}),
    };
}

void cbor_targets() {
    for (const auto& [name, padded] : metadata_forms()) {
        put("meta", name, padded);
        // A padded form begins with a 32-bit length, followed by that many bytes of map and then
        // the padding. The cbor target wants the bare map, so the length and the padding are cut
        // off here; the meta target above gets the whole form.
        put("cbor", "meta-" + name, ByteView(padded).subspan(4, get_u32(padded.data())));
    }
    for (bool verified : {false, true}) {
        const Bytes plain = contact_plain(verified);
        const std::string name = verified ? "three-contacts" : "one-contact";
        put("contacts", name, plain);
        put("cbor", "contacts-" + name, plain);
        // 0x82 is the writer's padding bit 0x80 together with reader 2; the cards below use 0x83,
        // the same bit with reader 3.
        put("padded_plain", "book-" + name, with(0x82, plain));
    }
    for (const auto& [name, card] : cards()) {
        const Bytes map = card_plain(card);
        put("member_card", name, map);
        put("cbor", "card-" + name, map);
        put("padded_plain", "card-" + name, with(0x83, map));
    }
    // Counts the records so that every third one also goes to the cbor target: indexes 0, 3, 6 and
    // 9 of the twelve, which are the folder creation, the trash, the move into a share and the
    // cover.
    std::size_t i = 0;
    for (const auto& p : pendings()) {
        const Bytes bytes = must(p.to_bytes(), "pending");
        const std::string name = std::string(changes::kind_name(p.op));
        put("pending", name, bytes);
        if (i++ % 3 == 0) put("cbor", "pending-" + name, bytes);
    }
}

// ---- signed and sealed records -------------------------------------------------

void signed_targets() {
    // One identity signs for the account and another for the device. The device key is identity(2)
    // and the manifest names device id_of(2), the same pairing of number and key the device chain
    // below uses.
    const auto id_key = identity(1), device_key = identity(2);
    manifest::Manifest m;
    m.account_id = id_of(0xa0);
    m.node_id = id_of(0xb2);
    m.version_id = id_of(0xc3);
    stream::Header h;
    // The stream header carries the version's own id, so the version id has to be set on the
    // manifest before the header is built and turned into bytes.
    h.id = m.version_id;
    h.nonce_prefix.fill(0x5a);
    m.header = h.bytes();
    m.size = 10;
    m.parts = 1;
    m.mac.fill(0x77);
    m.device_id = id_of(2);
    m.created_ms = 1'700'000'000'000;
    put("manifest", "version", must(m.sign(id_key, device_key), "manifest"));
    // The restored manifest is derived from the first one under a new version id and a time
    // 100'000 ms, or 100 seconds, later. It goes through sign_restored and not sign, so the target
    // gets both signed forms.
    auto restored = must(m.restored(id_of(0xc4), id_of(2), 1'700'000'100'000), "restored");
    put("manifest", "restored", must(restored.sign_restored(id_key, device_key), "restore sign"));

    // The request draws its random values from the counting source main installs, which keeps the
    // text the same from run to run as long as the code before this draws the same amount.
    const auto receiving = share::ReceivingKey::from_seed(key_of(9));
    auto pending =
        must(pairing::request(id_of(0x11), id_of(0x22), identity(4).public_key(), receiving,
                              view(std::string_view("Laptop")), 1'700'000'000'000),
             "pairing request");
    {
        // Raw text behind 0xff; else the 80 bytes the text carries, then edits.
        const std::string_view text(pending.text.data(), pending.text.size());
        put("pairing_text", "text", with(0xff, text));
        // Two blanks in front and a line end behind, as text copied or scanned by hand may have;
        // the 0xff in front makes the target take it raw, without adding blanks of its own.
        put("pairing_text", "text-spaced", with(0xff, "  " + std::string(text) + "\n"));
        auto raw = prim::from_base64url(text.substr(text.find(':') + 1));
        // The text has to carry exactly 16 bytes of id, 32 of digest and 32 of key, 80 in all,
        // because the target reads a fixed 80-byte payload. A text of another size would shift
        // each byte behind it, so the run stops instead.
        if (!raw || raw->size() != 80) std::exit(1);
        // The first byte also chooses the target's white space: 3 % 6 = 3 puts a tab, blank and
        // line end in front, and 3 / 6 % 6 = 0 puts nothing behind. The last byte is left for the
        // edit step.
        put("pairing_text", "built", concat({Bytes{3}, *raw, Bytes{0}}));
        // Here 8 % 6 = 2 puts a line feed in front and 8 / 6 % 6 = 1 a blank behind. The five
        // bytes after the payload are what the edit step reads.
        put("pairing_text", "built-flipped", concat({Bytes{8}, *raw, Bytes{1, 0, 0, 40, 0x20}}));
    }

    // identity_card: mode, account, then overrides.
    put("identity_card", "unchanged", with(0, ByteView(id_of(0x31))));
    put("identity_card", "resigned",
        concat({Bytes{0x09}, id_of(0x31), Bytes{1, 5, 16}, id_of(0x32)}));
    put("identity_card", "weak-key", concat({Bytes{0x0d}, id_of(0x31), Bytes{0}, Bytes(32, 0)}));
    // pairing_request: mode, name length, name, time offset, then overrides.
    put("pairing_request", "untouched", Bytes{0x20, 6, 'L', 'a', 'p', 't', 'o', 'p', 3});
    // Mode 2 seals a new name. The input reads as a request for the three-byte name "PC1", a time
    // offset of 0, then the four-byte name "New!" and a 1; since 1 % 2 is 1, the new name is
    // sealed with pairing::max_name as its limit. The target then cuts the record back to its
    // head, appends the result and recomputes the digest.
    put("pairing_request", "resealed-name",
        Bytes{0x02, 3, 'P', 'C', '1', 0, 4, 'N', 'e', 'w', '!', 1});
    // Mode 1 overrides fields. After an empty name and a zero time offset, the 1 asks for 1 % 4 +
    // 1 = 2 overrides. The first takes field 7, the eight bytes at offset 1301, and fills it with
    // 1 to 8. That uses up the input, so the target's loop ends before a second override.
    put("pairing_request", "override", Bytes{0x01, 0, 0, 1, 7, 1, 2, 3, 4, 5, 6, 7, 8});

    // chain_link: raw chains from our writers (mode 1) and signed-mode shapes.
    auto raw_chain = [](const std::vector<Bytes>& links, std::uint8_t chain_byte) {
        // Mode 1, the chain's byte, then each link behind a 16-bit length with the high byte
        // first: a link of 300 bytes gets 1, 44. The chain byte must be the one the chain's id was
        // made from, as with id_of(0x61) and 0x61 below. A link has to stay under 65'536 bytes, or
        // its length would lose the upper bits.
        Bytes out{1, chain_byte};
        for (const auto& l : links) {
            out.push_back(static_cast<std::uint8_t>(l.size() >> 8));
            out.push_back(static_cast<std::uint8_t>(l.size()));
            append(out, l);
        }
        return out;
    };
    {
        const Id chain = id_of(0x61);
        // Seals the device labels. The same key, chain id and device id go into each call, so a
        // label belongs to one device of one chain.
        const Key account_key = key_of(60);
        // Device n always has the id id_of(n) and the key of identity(n), which is what lets
        // identity(2) sign the later links as the device that the first link lists.
        auto entry = [&](std::uint8_t n) {
            return devices::DeviceEntry{
                .id = id_of(n),
                .key = identity(n).public_key(),
                .label = must(devices::seal_label(account_key, chain, id_of(n),
                                                  view(std::string_view("Laptop"))),
                              "label")};
        };
        // The first link is signed by identity(50) and lists device 2. The two links after it are
        // signed by device 2: one adds device 3, the next removes it again.
        std::vector<Bytes> links = {
            must(devices::start(chain, identity(50), entry(2)), "devices start")};
        // append works on a verified list and not on raw links, so the chain is verified again
        // after each new link. Appending the removal to the older list would build on a state in
        // which device 3 does not exist yet.
        auto list = must(devices::verify(chain, links, std::nullopt), "devices verify");
        links.push_back(
            must(devices::append(list, chain, devices::Add{entry(3)}, identity(2)), "add"));
        list = must(devices::verify(chain, links, std::nullopt), "devices verify");
        links.push_back(
            must(devices::append(list, chain, devices::Remove{id_of(3)}, identity(2)), "remove"));
        put("chain_link", "devices", raw_chain(links, 0x61));
    }
    {
        // A share chain of two links: the first names the owner's account and key, the second adds
        // an editor and is signed by the owner's identity(60). As with the devices, the start is
        // verified first because append needs the verified state.
        const Id share = id_of(0x62);
        std::vector<Bytes> links = {
            must(share_chain::start(share, id_of(0xa0), identity(60), id_of(0xb0)), "share start")};
        auto s = must(share_chain::verify(share, links, std::nullopt), "share verify");
        links.push_back(
            must(share_chain::append(s,
                                     share_chain::Add{{.role = share_chain::Role::Editor,
                                                       .account = id_of(0xa1),
                                                       .key = identity(61).public_key()}},
                                     identity(60)),
                 "share add"));
        put("chain_link", "share", raw_chain(links, 0x62));
    }
    {
        // Signed mode, devices kind: genesis with a device entry whose key is spliced in.
        Bytes body(32 + 50, 0);
        // The 82-byte body leaves its first 32 bytes zero and puts the device's 16-byte id right
        // behind them, at offset 32.
        std::copy_n(id_of(2).begin(), 16, body.begin() + 32);
        // The body's size goes into one byte behind a literal zero for the high byte. That is
        // right only while the body stays under 256 bytes; it is 82 here.
        Bytes s{0, 0x63, 0, 0x40, 0, static_cast<std::uint8_t>(body.size())};
        append(s, body);
        // The upper six bits hold 48, the offset at which the id that began at 32 ends, and the
        // low two bits hold 1. As 48 << 2 is 192, the result 193 still fits the byte; an offset of
        // 64 or more would not.
        s.push_back((48 << 2) | 1);
        put("chain_link", "signed-devices", s);
        // Family kind: genesis of account and key, then an added member.
        Bytes f{0, 0x64, 1, 0, 0, 48};
        // The 48 bytes announced in the line above are the 16-byte account id followed by 32 zero
        // bytes for the key.
        append(f, id_of(0xa0));
        append(f, Bytes(32, 0));
        Bytes add(48, 0);
        std::copy_n(id_of(0xa1).begin(), 16, add.begin());
        // The second link of the family seed: a control byte, then a 16-bit length of 48 and the
        // member's 48 bytes, laid out like the first body with the account in front.
        f.push_back(static_cast<std::uint8_t>(0x40 | (2 << 2)));
        f.push_back(0);
        f.push_back(48);
        append(f, add);
        // Same packing as in the devices seed: 16 in the upper six bits, where the account id ends
        // and the key's place begins, and 2 in the low two.
        f.push_back((16 << 2) | 2);
        put("chain_link", "signed-family", f);
    }

    // stream_header: a raw small object, a small object to edit, a stream.
    {
        // A counter of its own inside a block, so the object's random bytes start from a fresh
        // source and do not depend on how much the code above has drawn.
        kovra_fuzz::CountingSource counter;
        random::ScopedSource scoped(counter);
        auto obj = must(
            small::seal_small_object(key_of(1), id_of(5), view(std::string_view("preview bytes"))),
            "small object");
        put("stream_header", "raw-small-object", with(0, obj));
    }
    put("stream_header", "small-object", Bytes{1, 5, 'h', 'e', 'l', 'l', 'o', 0});
    put("stream_header", "one-chunk", Bytes{2, 0, 4, 'd', 'a', 't', 'a', 0});
    put("stream_header", "reordered", Bytes{2, 0, 2, 'a', 'b', 1, 4, 0});
    // stream_chunks: shape (two or three chunks), the last chunk, then edits.
    put("stream_chunks", "two", Bytes{0, 4, 'd', 'a', 't', 'a', 0});
    put("stream_chunks", "three-reordered", Bytes{1, 2, 'a', 'b', 1, 4, 0, 1});
}

// ---- the desktop's readers -------------------------------------------------------

void json_targets() {
    using nlohmann::json;
    // Ids and keys appear in the records as base64 text. The wrapped key and the sealed metadata
    // are filler of a fitting length: the JSON readers get to see their form, and no seed here
    // opens them.
    const std::string node_id = rd::b64::encode(id_of(0x11));
    const std::string parent = rd::b64::encode(id_of(0x12));
    const std::string wrapped = rd::b64::encode(Bytes(72, 0xab));
    const std::string sealed_meta = rd::b64::encode(Bytes(104, 0x5c));
    const json node = {{"id", node_id},
                       {"parent", parent},
                       {"kind", "file"},
                       {"wrappedKey", wrapped},
                       {"metaVersion", rd::b64::encode(id_of(0x13))},
                       {"metadata", sealed_meta},
                       {"currentVersion", rd::b64::encode(id_of(0x14))},
                       {"trashed", false},
                       {"deleted", false},
                       {"change", 17},
                       {"changedBy", rd::b64::encode(id_of(0x15))},
                       {"author", "00000000-0000-4000-8000-000000000001"},
                       {"createdAt", "2024-05-01T10:00:00Z"}};
    // A deleted node is a tombstone: its id, the flag and the change number, with none of the
    // fields a live node has.
    const json deleted = {{"id", rd::b64::encode(id_of(0x16))}, {"deleted", true}, {"change", 18}};
    // Puts the reader's byte in front of the dumped JSON. In the braced values below, a list
    // becomes an object only if each element is itself a pair headed by a string; otherwise it
    // becomes an array. So {node, deleted} is an array of two, and a single object in a list needs
    // one more pair of braces around it.
    auto body = [](std::uint8_t kind, const json& v) { return with(kind, v.dump()); };
    put("json_records", "changes",
        body(1, {{"nodes", {node, deleted}}, {"last", 18}, {"more", false}}));
    put("json_records", "nodes", body(2, {{"nodes", {node}}}));
    put("json_records", "node", body(3, {{"node", node}}));
    put("json_records", "favorites",
        body(0xE0, {{"error", "changed"}, {"revision", 5}, {"sealed", rd::b64::encode(Bytes(4136, 0x3c))}}));
    // The same reader byte as the seed above with a quite different answer: no sealed value, just
    // a waiting time, and one that is a fraction and not a whole number.
    put("json_records", "favorites-wait", body(0xE0, {{"retryAfter", 0.2}}));
    rd::wire::IdentityBody ib{
        rd::b64::encode(identity(1).public_key()),
        rd::b64::encode(share::ReceivingKey::from_seed(key_of(2)).public_key()),
        rd::b64::encode(Bytes(72, 1)), rd::b64::encode(Bytes(72, 2))};
    put("json_records", "identity", with(4, ib.to_bytes()));
    put("json_records", "session",
        body(5, {{"account", "00000000-0000-4000-8000-000000000001"},
                 {"username", "deniz"},
                 {"device", rd::b64::encode(id_of(0x21))},
                 {"listed", true}}));
    put("json_records", "device-links",
        body(6, {{"links",
                  {{{"seq", 0}, {"link", rd::b64::encode(Bytes(170, 3))}},
                   {{"seq", 1}, {"link", rd::b64::encode(Bytes(180, 4))}}}}}));
    rd::wire::Quota q;
    // 1 << 30 still fits a plain int. A larger size has to start from a 64-bit operand, as 1 << 31
    // and beyond do not fit one.
    q.limit = 1 << 30;
    q.used = 12345;
    q.plan = "family";
    q.family = rd::wire::FamilyQuota{"fam", "owner", 1 << 30, 10, 5, false};
    q.grace = rd::wire::Grace{"2025-01-01T00:00:00Z", 1 << 20};
    q.grant = rd::wire::Grant{"plus", {"Artı", "Plus"}, 1 << 30, 5, "2026-01-01T00:00:00+03:00"};
    put("json_records", "quota", with(7, *rd::json::write(q.to_json())));
    put("json_records", "fingerprints",
        body(8, {{"found",
                  {{{"fingerprint", "abc"},
                    {"node", node},
                    {"version", rd::b64::encode(id_of(0x14))},
                    {"inTrash", false}}}}}));
    rd::accounts::PublicAccount account{"deniz", "deniz@kovra.com", "active"};
    put("json_records", "account", with(9, *rd::json::write(account.to_json())));
    rd::accounts::AppSession session{"token-text", account};
    const auto kept = rd::json::dump_secret(session.to_json());
    put("json_records", "app-session", with(10, std::string_view(kept)));
    // One address is given and the other is an explicit null, which a reader has to tell apart
    // from a key that is absent.
    put("json_records", "preview-version",
        body(0xEE, {{"urls", {{"preview", "https://objects.test/p"}, {"thumb", nullptr}}},
                    {"manifest", rd::b64::encode(Bytes(293, 5))},
                    {"previewKey", rd::b64::encode(Bytes(72, 6))},
                    {"share", rd::b64::encode(id_of(0x22))}}));
    put("json_records", "error", body(11, {{"error", "over_quota"}, {"scope", "member"}}));
    // Mixes each kind of JSON value in one small tree: negative and fractional numbers, null, a
    // boolean, text outside ASCII and an empty object.
    put("json_records", "nested",
        body(0, {{"a", {1, -2, 3.5, nullptr, true, "x\u00e7"}}, {"b", json::object()}}));

    // event_stream: no piece sizes, then the body.
    std::string events = ": keep-alive\n\nretry: 3000\n\nevent: connected\ndata: {}\n\n";
    // The body built so far holds a comment line, a retry hint and an event with an empty object;
    // the lines below add one event for each further shape of data.
    events += "event: change\ndata: {\"last\": 12}\n\n";
    events +=
        "event: share\ndata: {\"share\":\"" + rd::b64::encode(id_of(0x31)) + "\",\"last\":4}\n\n";
    // Four events that differ only in name, each with a small JSON body that carries a sequence
    // number.
    for (const char* name : {"devices", "shares", "family", "favorites"})
        events += std::string("event: ") + name + "\ndata: {\"seq\": 3}\n\n";
    events += "event: notice\ndata: {\"b\":\"" + rd::b64::encode(Bytes(1401, 9)) + "\"}\n\n";
    put("event_stream", "all-events", with(0, events));
    // The 3 announces three piece sizes, 5, 17 and 1, so the body arrives cut up in odd places. It
    // uses CR LF line ends, and its data is spread over two data lines; joined with a line feed,
    // as event streams do, they give {"last" and : 1}, which together are one valid JSON object.
    put("event_stream", "in-pieces",
        concat({Bytes{3, 5, 17, 1},
                view(std::string_view("event: change\r\ndata: {\"last\"\r\ndata: : 1}\r\n\r\n"))}));

    // texts: reader byte, then the text.
    put("texts", "retry-after", with(0, std::string_view("120")));
    put("texts", "header", with(1, std::string_view("Retry-After: 30\r\n")));
    // Kept as a string because it is used twice: inside a token, and bare as the claims seed.
    const std::string claims = json{
        {"v", 1},
        {"aud", "zevivadozi"},
        {"sub", "00000000-0000-4000-8000-000000000001"},
        {"name", "deniz"},
        {"dk", rd::b64::encode(Bytes(32, 0x42))},
        {"exp", 1'800'000'000}}.dump();
    // The claims in base64, a dot, and 64 bytes of filler where the signature stands. The form is
    // right, but no key signed it.
    put("texts", "token",
        with(2, rd::b64::encode(view(claims)) + "." + rd::b64::encode(Bytes(64, 7))));
    put("texts", "claims", with(3, claims));
    // The same claims for a second audience, with two more entries: the operation and the list of
    // methods. The inner {"pwd", "otp"} comes out as an array, since its elements are plain texts
    // and not pairs.
    const std::string step_up = json{
        {"v", 1},
        {"aud", "zevivadozi/step-up"},
        {"sub", "00000000-0000-4000-8000-000000000001"},
        {"name", "deniz"},
        {"dk", rd::b64::encode(Bytes(32, 0x42))},
        {"exp", 1'800'000'000},
        {"op", "purge"},
        {"amr", {"pwd", "otp"}}}.dump();
    put("texts", "step-up-claims", with(3, step_up));
    // Gathers the unusual parts of a date-time in one text: 29 February of a leap year, a
    // lower-case t, second 60, six fraction digits, an offset of 14 hours and a bracketed zone
    // name.
    put("texts", "date",
        with(4, std::string_view("2024-02-29t23:59:60.123456+14:00[Europe/Istanbul]")));
    // The plainest counterpart: the start of 1970, with a blank in place of the T and Z for the
    // offset.
    put("texts", "date-z", with(4, std::string_view("1970-01-01 00:00:00Z")));
    put("texts", "base64url", with(5, rd::b64::encode(id_of(0x77))));
    put("texts", "uuid", with(5, std::string_view("0F0E0D0C-0B0A-4908-8706-050403020100")));
    put("texts", "device-name",
        with(6, std::string_view("{\"k\":\"desktop\",\"n\":\"Deniz\u2019s laptop\"}")));
    // Reader 6 gets the name in two spellings: above as an object with short keys, here as an
    // array whose place tells kind from name.
    put("texts", "device-name-array", with(6, std::string_view("[\"desktop\",\"PC\"]")));
    put("texts", "machine-info",
        with(7, std::string_view("PRETTY_HOSTNAME=\"Deniz's PC\"\nCHASSIS=laptop\n")));
    // Held in a variable because the view passed on below only points into the words.
    const auto words = recovery::to_words(key_of(3));
    put("texts", "recovery-words", with(8, ByteView(words.data(), words.size())));
    put("texts", "bip39-words",
        with(8, std::string_view("abandon abandon abandon abandon abandon abandon abandon abandon "
                                 "abandon abandon abandon about")));
}

// share_wire: the record's byte (as the target's switch counts them), then the body.
void share_wire_targets() {
    using nlohmann::json;
    // One share with its optional parts filled in, the family block included, so that a seed
    // reaches the readers of those parts. It is used alone, in a list, in an answer and in the
    // details below.
    const json share = {{"id", rd::b64::encode(id_of(0x41))},
                        {"owner", "00000000-0000-4000-8000-000000000001"},
                        {"root", rd::b64::encode(id_of(0x42))},
                        {"role", "editor"},
                        {"view", "accepted"},
                        {"state", "active"},
                        {"available", true},
                        {"keyVersion", 2},
                        {"chainSeq", 3},
                        {"last", 40},
                        {"memberCount", 2},
                        {"updatedAt", "2026-12-01T10:00:00Z"},
                        {"family",
                         {{"id", rd::b64::encode(id_of(0x43))},
                          {"space", "album"},
                          {"scope", "chosen"},
                          {"closingUntil", "2027-01-01T00:00:00Z"}}}};
    // The root has no parent and no wrapped key. Its creation time is a number of milliseconds
    // here, while json_targets writes the same moment, 10:00 on 1 May 2024 in UTC, as text.
    const json root = {{"id", rd::b64::encode(id_of(0x42))},
                       {"kind", "folder"},
                       {"metaVersion", rd::b64::encode(id_of(0x44))},
                       {"metadata", rd::b64::encode(Bytes(104, 0x5c))},
                       {"trashed", false},
                       {"change", 40},
                       {"changedBy", rd::b64::encode(Bytes(32, 7))},
                       {"createdAt", 1714557600000}};
    // Copied from the root and then changed, so the child inherits fields such as the metadata and
    // change number. Since it is a copy, the root used in later seeds keeps its own values.
    json child = root;
    child["id"] = rd::b64::encode(id_of(0x45));
    child["kind"] = "file";
    child["parent"] = rd::b64::encode(id_of(0x42));
    child["wrappedKey"] = rd::b64::encode(Bytes(72, 0xab));
    child["currentVersion"] = rd::b64::encode(id_of(0x46));
    // Taken after the child is complete, so it is the child with one more flag. Moving this line
    // up would leave out the parent, key and version.
    json entered = child;
    entered["entered"] = true;
    // The counterpart of a deleted node for a share: the id, a change number and the flag that the
    // node left.
    const json left = {{"id", rd::b64::encode(id_of(0x47))}, {"change", 41}, {"left", true}};
    const json card = {{"account", "00000000-0000-4000-8000-000000000002"},
                       {"revision", 1},
                       {"sealed", rd::b64::encode(Bytes(120, 0x31))},
                       {"signature", rd::b64::encode(Bytes(64, 0x32))}};
    auto body = [](std::uint8_t kind, const json& v) { return with(kind, v.dump()); };
    put("share_wire", "list", body(0, {{"seq", 7}, {"shares", {share}}, {"more", false}}));
    put("share_wire", "answer", body(1, {{"share", share}}));
    put("share_wire", "details",
        body(2, {{"share", share},
                 {"members",
                  {{{"account", "00000000-0000-4000-8000-000000000002"},
                    {"role", "editor"},
                    {"usedBytes", 1024},
                    {"pending", false}}}}}));
    put("share_wire", "links",
        body(3, {{"links",
                  {{{"seq", 0}, {"link", rd::b64::encode(Bytes(170, 3))}},
                   {{"seq", 1}, {"link", rd::b64::encode(Bytes(180, 4))}}}}}));
    put("share_wire", "key",
        body(4, {{"keyVersion", 2}, {"sealedKey", rd::b64::encode(Bytes(80, 0x21))}}));
    put("share_wire", "cards", body(5, {{"cards", {card}}}));
    put("share_wire", "card-changed", body(6, {{"card", card}}));
    put("share_wire", "directory",
        body(7, {{"account", "00000000-0000-4000-8000-000000000002"},
                 {"signingKey", rd::b64::encode(Bytes(32, 0x51))},
                 {"receivingKey", rd::b64::encode(Bytes(32, 0x52))},
                 {"card", rd::b64::encode(Bytes(140, 0x53))}}));
    put("share_wire", "contacts",
        body(8, {{"revision", 4}, {"sealed", rd::b64::encode(Bytes(90, 0x61))}}));
    // Carries the three shapes a change list can hold in these seeds: a full node, one that
    // entered and one that left. The last number, 41, is the highest change among them, that of
    // the node that left.
    put("share_wire", "changes", body(9, {{"nodes", {root, entered, left}}, {"last", 41}, {"more", true}}));
    put("share_wire", "children", body(10, {{"nodes", {child}}, {"more", false}}));
    put("share_wire", "root", body(11, {{"node", root}}));
    put("share_wire", "left", body(12, left));
    put("share_wire", "share", body(13, share));
    // A bare account id and not JSON, with upper-case digits to exercise the reader's handling of
    // case.
    put("share_wire", "account", with(14, std::string_view("0A0B0C0D-0000-4000-8000-00000000000F")));
}

// The family's records (json_records from 0xF0), date-time texts and refused
// replies (family_iso_ms: below 0x80 a text, from 0x80 a status and a body).
void family_targets() {
    using nlohmann::json;
    const std::string owner = "00000000-0000-4000-8000-000000000001";
    const json space = {{"share", rd::b64::encode(id_of(0x41))},
                        {"root", rd::b64::encode(id_of(0x42))}};
    // An answer with the optional parts given. The two members differ on purpose: the owner has
    // only a state and a joining time, the second one has limits, use and a leaving date. Both
    // spaces point at the same share and root, which is enough for a reader that looks at the
    // form.
    const json family = {
        {"id", rd::b64::encode(id_of(0x40))},
        {"owner", owner},
        {"role", "member"},
        {"state", "active"},
        {"plan", {{"code", "family-2tb"}, {"state", "active"}, {"endsAt", "2027-01-01T00:00:00Z"}}},
        {"chainSeq", 3},
        {"spaces", {{"album", space}, {"folder", space}}},
        {"pool", {{"limit", 1000}, {"used", 850}, {"reserved", 50}, {"readOnly", false}}},
        {"members",
         {{{"account", owner}, {"state", "owner"}, {"joinedAt", "2024-03-01T12:30:05.123Z"}},
          {{"account", "00000000-0000-4000-8000-000000000002"},
           {"state", "member"},
           {"limit", 100},
           {"used", 10},
           {"reserved", 5},
           {"spacesUsed", 2},
           {"leavingUntil", "2026-03-05T00:00:00Z"}}}},
        {"me", {{"state", "member"}, {"limit", 100}, {"used", 10}}},
        {"createdAt", "2024-03-01T12:30:05Z"}};
    auto body = [](std::uint8_t kind, const json& v) { return with(kind, v.dump()); };
    put("json_records", "family-answer",
        body(0xf0, {{"seq", 5},
                    {"family", family},
                    {"invitations",
                     {{{"family", rd::b64::encode(id_of(0x43))},
                       {"owner", owner},
                       {"invitedAt", "2024-03-01T12:30:05Z"}}}}}));
    put("json_records", "family-reply", body(0xf1, {{"family", family}}));
    // A batch answer in which each item carries its own status: one refused with an error and
    // scope, one accepted with the changed node.
    put("json_records", "family-transfers",
        body(0xf2, {{"items",
                     {{{"status", 409}, {"error", "pool_full"}, {"scope", "family"}},
                      {{"status", 200},
                       {"node", {{"id", rd::b64::encode(id_of(0x44))}, {"change", 9}}}}}}}));
    put("json_records", "family-plans",
        body(0xf3,
             {{"plans", {{{"code", "family-2tb"}, {"bytes", 1 << 30}, {"familyMembers", 6}}}}}));
    put("json_records", "family-links",
        body(0xf4, {{"links", {{{"seq", 0}, {"link", rd::b64::encode(Bytes(120, 5))}}}}}));
    put("json_records", "authors-versions",
        body(0xef, {{"versions",
                     {{{"id", rd::b64::encode(id_of(0x45))}, {"manifest", "bWFuaWZlc3Q="}},
                      {{"id", rd::b64::encode(id_of(0x46))},
                       {"manifest", "bWFuaWZlc3Q="},
                       {"share", rd::b64::encode(id_of(0x41))}}}}}));
    // Written as raw text because a JSON object built in memory cannot hold one key twice. Here
    // "x" appears first as a number and then as an object.
    put("json_records", "family-answer-repeats",
        with(0xf5, std::string_view(R"({"seq":1,"x":1,"x":{"y":2}})")));
    const std::string manifest = rd::b64::encode(Bytes(293, 0x6d));
    put("json_records", "space-version-keys",
        body(0xf6, {{"contentKey", rd::b64::encode(Bytes(72, 0x63))},
                    {"previewKey", rd::b64::encode(Bytes(72, 0x70))},
                    {"manifest", manifest}}));
    // The positional form of a key answer: four elements and no names, with null in the second
    // place. The seed above gives named keys, and both go to the same reader byte.
    put("json_records", "space-version-keys-array",
        body(0xf6, {rd::b64::encode(Bytes(72, 0x63)), nullptr, rd::b64::encode(Bytes(72, 0x74)),
                    manifest}));
    // One list that mixes both spellings of a version, an object with names and a pair by
    // position.
    put("json_records", "space-versions",
        body(0xf7, {{"versions",
                     {{{"id", rd::b64::encode(id_of(0x45))}, {"manifest", manifest}},
                      json::array({rd::b64::encode(id_of(0x46)), manifest})}}}));
    // json::array is spelled out at each level. With plain braces, a list that holds a pair headed
    // by a text would turn into an object, so the id would end up as a key. The intended value is
    // [[[id, manifest]]].
    put("json_records", "space-versions-array",
        body(0xf7, json::array({json::array({json::array({rd::b64::encode(id_of(0x45)), manifest})})})));

    put("family_iso_ms", "date", with(0, std::string_view("2024-03-01T12:30:05.123987Z")));
    // Out-of-range parts behind a leading plus sign: a 30th of February and a second 60, with a
    // one-digit fraction.
    put("family_iso_ms", "date-overflow", with(0, std::string_view("+2023-02-30T23:59:60.5Z")));
    // 0x83 picks the same status as the next seed, so the two differ only in the body: the error's
    // code and the field that goes with it.
    put("family_iso_ms", "switch",
        with(0x83, std::string_view(
                       R"({"error":"family_switch","switchAfter":"2026-03-05T00:00:00Z"})")));
    put("family_iso_ms", "own-plan",
        with(0x83, std::string_view(R"({"error":"own_subscription","provider":"play"})")));
    put("family_iso_ms", "session-gone", with(0x80, std::string_view(R"({"error":"x"})")));
}

void sealed_targets() {
    // sealed_local: label, 16-bit length, content, then edits.
    put("sealed_local", "uploads", Bytes{0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0});
    // Mode 2 picks the third label, sync_pairs, and 0, 3 is the length of "abc". Five bytes for
    // one edit follow, and the closing 0 leaves the label and account as they were sealed.
    put("sealed_local", "flipped", Bytes{2, 0, 3, 'a', 'b', 'c', 1, 0, 0, 10, 1, 0});
    // 0x40: on disk; then edits, the opener, and how it is read (an earlier
    // copy set aside in 0x10, no limit of its own).
    put("sealed_local", "disk-read", Bytes{0x40, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0x10});
    // Read from disk after an edit. The last byte, 0x20, means 0x20 >> 4 & 3 = 2 earlier copies
    // already set aside, and 0x20 % 4 = 0 chooses the plain read. If the edited file does not
    // open, it has to move to state.qel.unreadable.3 and leave the first two alone.
    put("sealed_local", "disk-aside", Bytes{0x41, 0, 3, 'a', 'b', 'c', 1, 0, 0, 1, 1, 0, 0x20});
    // No edit, then 0x06: 6 % 4 = 2 chooses the checked read, and bit 4 makes the target read a
    // size limit from the input. That limit is 0, 1, a single byte, so the file is larger than
    // allowed and the target does not expect its content back.
    put("sealed_local", "disk-checked", Bytes{0x40, 0, 2, 'o', 'k', 0, 0, 0x06, 0, 1});
    {
        // A fresh counter within this block, so the sealed file's random bytes do not change when
        // an earlier target draws more or less than before.
        kovra_fuzz::CountingSource counter;
        random::ScopedSource scoped(counter);
        Key k;
        k.span()[0] = 1;
        Id a{};
        a[0] = 2;
        const rd::sealed::Sealer sealer(k, a);
        auto file = sealer.seal(rd::sealed::label::uploads, view(std::string_view("[]")));
        if (!file) std::exit(1);
        put("sealed_local", "raw-file", with(0x80, *file));
    }
    // thumb_cache: mode (0x80: raw file), 16-bit length, picture, then edits.
    put("thumb_cache", "picture", Bytes{0, 0, 4, 0xFF, 0xD8, 0xFF, 0xD9, 0});
    put("thumb_cache", "flipped", Bytes{0, 0, 2, 0xFF, 0xD8, 1, 0, 0, 30, 1});
    // 0x40: put into a cache and read back; 0x20: into a full folder.
    put("thumb_cache", "put", Bytes{0x40, 0, 4, 0xFF, 0xD8, 0xFF, 0xD9, 0, 1});
    put("thumb_cache", "prune", Bytes{0x60, 0, 4, 0xFF, 0xD8, 0xFF, 0xD9, 0, 2});
    {
        kovra_fuzz::CountingSource counter;
        random::ScopedSource scoped(counter);
        Key k;
        k.span()[0] = 1;
        const rd::sealed::Sealer sealer(k, kovra_fuzz::id_of(2));
        auto file = sealer.seal(rd::sealed::label::thumbs, Bytes{0xFF, 0xD8, 0xFF, 0xD9});
        if (!file) std::exit(1);
        put("thumb_cache", "raw-file", with(0x80, *file));
    }
    // padded_plain: reader byte (0x80: the writer's padding), then the form.
    put("padded_plain", "fixed",
        Bytes{0, 4, 'a', 'a', 'd', '!', 1, 0, 2, 0, 0, 1, 0, 5, 'h', 'e', 'l', 'l', 'o'});
    put("padded_plain", "fixed-writer", Bytes{0x80, 0, 1, 0, 'h', 'i'});
    put("padded_plain", "blocks", Bytes{1, 2, 0, 64, 1, 0, 0, 1, 0, 0, 0, 3, 0, 3, 'a', 'b', 'c'});
    put("padded_plain", "label", Bytes{0x84, 'L', 'a', 'p', 't', 'o', 'p'});
    put("padded_plain", "pairing-name", Bytes{5, 1, 0, 0, 8, 0, 6, 'L', 'a', 'p', 't', 'o', 'p'});

    // origin: mode, author, size, device, time, signers, edits, signer, cards.
    put("origin", "own-current", Bytes{0, 0, 0, 10, 0, 0, 0, 0, 1, 0x26, 0, 0});
    put("origin", "own-removed", Bytes{0, 0, 0, 10, 1, 0, 0, 0, 2, 0x27, 0, 1});
    put("origin", "member", Bytes{0, 1, 0,   10,  0,   0,   0,   0, 3, 1, 0,   0,
                                  1, 5, 'D', 'e', 'n', 'i', 'z', 1, 4, 2, 'P', 'C'});
    put("origin", "label",
        Bytes{1, 6, 'L', 'a', 'p', 't', 'o', 'p', 0, 0, 10, 3, 0, 0, 0, 0, 0x23});

    // share_keys: reader byte, then choices.
    put("share_keys", "share-key",
        Bytes{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
              20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 1,  1,  1,  1,  0,  0});
    put("share_keys", "hpke",
        Bytes{1,  4,  'i', 'n', 'f', 'o', 0,  5,  'h', 'e', 'l', 'l', 'o', 32,  1,   2,  3,
              4,  5,  6,   7,   8,   9,   10, 11, 12,  13,  14,  15,  16,  17,  18,  19, 20,
              21, 22, 23,  24,  25,  26,  27, 28, 29,  30,  31,  32,  2,   'i', 'd', 1});
    put("share_keys", "mlkem", Bytes{2, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                     9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1, 0, 0, 5, 1});
    put("share_keys", "xwing", Bytes{3, 7, 7, 7, 7, 7, 7, 7, 7, 1, 0, 2, 0x40, 3});

    // unwraps: mode (kind), key, rep, seed kind, aad, edits, which id differs.
    for (std::uint8_t kind = 0; kind < 5; ++kind) {
        // The kind is the first byte and also shifts the key's filler, from 0x10 for kind 0 up to
        // 0x14 for kind 4, so no two seeds share a key.
        Bytes s{kind};
        append(s, Bytes(32, static_cast<std::uint8_t>(0x10 + kind)));
        // In the order given above: the rep and the seed kind, a three-byte "aad" behind its
        // length, no edits, and no id that differs.
        append(s, Bytes{1, 1, 3, 'a', 'a', 'd', 0, 0});
        put("unwraps", "kind-" + std::to_string(kind), s);
    }

    // feed_entry: structured choices; a few shapes to start from.
    for (std::uint8_t n = 0; n < 4; ++n) {
        // Sixty-four bytes with a different step per shape, cut to eight bits. For n = 2 the step
        // is 5: byte 10 is 10 * 5 + 2 = 52, and byte 60 is 302, which wraps to 46. This gives the
        // target varied choices without a random source.
        Bytes s;
        for (std::uint8_t i = 0; i < 64; ++i)
            s.push_back(static_cast<std::uint8_t>(i * (n + 3) + n));
        put("feed_entry", "shape-" + std::to_string(n), s);
    }
}

void upload_targets() {
    // upload_plan: mode byte (0 raw, 1 planned here, 2 written by hand), then
    // the mode's bytes.
    for (std::size_t size : {0, 5, 300}) {
        // Empty, short and medium content. Byte i is i * 3 cut to eight bits, so byte 100 of the
        // largest one is 300 - 256 = 44.
        Bytes plain(size);
        for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 3);
        // The planner is told the size first and then gets exactly that many bytes, in one update
        // even for the empty content. Finishing uses it up, hence the move.
        auto planner = upload::UploadPlanner::create(upload::Representation::Original, size);
        if (!planner || !planner->update(plain)) std::exit(1);
        auto plan = must(std::move(*planner).finish(key_of(0x51), id_of(3)), "upload plan");
        put("upload_plan", "raw-" + std::to_string(size), with(0, plan.to_bytes()));
        // A progress record belongs to a plan, so it is created from the plan just made and shows
        // the state before anything was sent.
        upload::Progress progress = upload::Progress::create(plan);
        put("upload_plan", "progress-" + std::to_string(size), with(0, progress.to_bytes()));
    }
    put("upload_plan", "planned", Bytes{1, 5, 'h', 'e', 'l', 'l', 'o', 2, 7, 0, 0});
    put("upload_plan", "planned-edited", Bytes{1, 3, 'a', 'b', 'c', 1, 3, 1, 0, 0, 20, 1, 1, 0});
    put("upload_plan", "large", Bytes{2, 12, 3, 2, 0, 1, 0, 9, 0, 0, 0});
    put("upload_plan", "largest", Bytes{2, 0xff, 0x27, 0x0f, 0, 1, 0x27, 0x0f, 0, 0, 0});

    // resumable: reader byte (0 one state, 1 optional state, 2 keyed map), then CBOR.
    rd::upload::Resumable state;
    // An upload under way with its optional parts given: the server's upload id, progress, two
    // small objects of which one is done, and media facts. It is used again below as an optional,
    // in the keyed map and inside a queue entry.
    state.upload = "up-1";
    state.node = id_of(1);
    state.version = id_of(2);
    state.parent = id_of(3);
    state.name = "photo.jpg";
    state.size = 5;
    state.modified_ms = -1000;
    state.node_key = key_of(4);
    state.content_key = key_of(5);
    state.plan = Bytes(150, 0x51);
    state.progress = Bytes(27, 0x53);
    state.started_ms = 1'700'000'000'000;
    state.small = {rd::upload::SmallObject{"preview", key_of(6), 900, true},
                   rd::upload::SmallObject{"thumb", key_of(7), 200, false}};
    state.media = rd::upload::MediaFacts{Bytes{1, 2, 3}, 64, 48, std::nullopt};
    put("resumable", "state", with(0, state.to_bytes()));
    // The other shape: a base version and an if_change number in place of the parent, and no
    // upload id, progress, small objects or media facts. Between the two states, these optional
    // fields are seen both given and absent.
    rd::upload::Resumable version = state;
    version.parent.reset();
    version.base = id_of(8);
    version.if_change = 42;
    version.upload.reset();
    version.progress.reset();
    version.small.clear();
    version.media.reset();
    put("resumable", "version", with(0, version.to_bytes()));
    put("resumable", "optional", with(1, cbor::encode(rd::upload::to_cbor(std::optional(state)))));
    // Reader byte 1, then 0xf6, which is null in CBOR: an optional state with no value.
    put("resumable", "none", Bytes{1, 0xf6});
    // Both states in one map under text keys, so the map reader meets entries whose sets of fields
    // differ.
    put("resumable", "keyed",
        with(2, cbor::encode(
                    rd::upload::to_cbor(rd::upload::ResumableMap{{"a", state}, {"b", version}}))));

    // upload_queue: the journal as the queue writes it.
    rd::queue::Journal journal;
    const auto empty = must(journal.to_bytes(), "journal");
    put("upload_queue", "empty", Bytes(empty.begin(), empty.end()));
    // The entries use the numbers 1 and 3, which leaves a gap at 2, and the next number is above
    // both of them.
    journal.next = 4;
    journal.entries.push_back({1, "/home/ayşe/Belgeler/rapor.pdf", id_of(9), "rapor (2).pdf",
                               std::nullopt, std::string("rapor.pdf")});
    // This entry carries a saved upload state and no original name. The one before it is the
    // reverse: no state, but a name that differs from the one uploaded.
    journal.entries.push_back(
        {3, "/home/ayşe/Uygulama.app", id_of(9), "Uygulama.app", state, std::nullopt});
    const auto written = must(journal.to_bytes(), "journal");
    put("upload_queue", "entries", Bytes(written.begin(), written.end()));
}

// ---- sync pairs -----------------------------------------------------------------

template <class T>
T must_some(std::optional<T> v) {
    // The counterpart of must for writers that answer with an optional. An empty optional gives no
    // reason, so the message cannot say which record it was.
    if (!v) {
        std::fprintf(stderr, "seed writer: a sync store record failed\n");
        std::exit(1);
    }
    return std::move(*v);
}

void sync_store_targets() {
    namespace sf = rd::syncfolder;
    // sync_snapshot and sync_journal: the bodies of a pair's sealed files.
    const auto empty =
        must_some(
        sf::cbor_form::encode_snapshot(std::nullopt, std::span<const sf::Record>(), std::nullopt));
    put("sync_snapshot", "empty", Bytes(empty.begin(), empty.end()));
    sf::Digest digest{};
    digest.fill(0x5a);
    // A folder and a file inside it. The folder has no version, a size of 0 and no digest; the
    // file has all three and a modification time before 1970, at -1500 ms.
    const std::vector<sf::Record> records = {
        {id_of(3), "Belgeler", true, std::nullopt, 0, 1'700'000'000'000, 12, std::nullopt},
        {id_of(4), "Belgeler/rapor.pdf", false, id_of(5), 5, -1500, 13, digest},
    };
    // Unlike the empty snapshot above, which passes neither pair nor root id, this one gives both,
    // so each optional part of the form is written once.
    const auto full = must_some(sf::cbor_form::encode_snapshot(
        sf::Pair{"/home/ayşe/kovra Ridez", id_of(2), false, true, sf::Provider::Icloud, false},
        records, sf::RootId{0x70c85669cfd6b54eULL, 247066, std::nullopt}));
    put("sync_snapshot", "full", Bytes(full.begin(), full.end()));

    const auto no_uploads = must_some(sf::cbor_form::encode_journal({}));
    put("sync_journal", "empty", Bytes(no_uploads.begin(), no_uploads.end()));
    rd::upload::Resumable state;
    state.upload = "up-1";
    state.node = id_of(1);
    state.version = id_of(2);
    state.parent = id_of(3);
    state.name = "rapor.pdf";
    state.size = 5;
    state.node_key = key_of(4);
    state.content_key = key_of(5);
    state.plan = Bytes(150, 0x51);
    state.progress = Bytes(27, 0x53);
    // The open upload is filed under the same path the snapshot's file has, with a state that has
    // a plan and progress but no media facts.
    const std::vector<sf::OpenUpload> uploads = {{"Belgeler/rapor.pdf", state}};
    const auto entries = must_some(sf::cbor_form::encode_journal(uploads));
    put("sync_journal", "entries", Bytes(entries.begin(), entries.end()));

    // sync_pairs: the body of the list of pairs.
    const auto no_pairs = must_some(sf::pairs::encode(sf::pairs::List{}));
    put("sync_pairs", "empty", Bytes(no_pairs.begin(), no_pairs.end()));
    const auto listed =
        must_some(sf::pairs::encode(sf::pairs::List{1, {"main", "0a1b2c3d"}, id_of(6)}));
    put("sync_pairs", "listed", Bytes(listed.begin(), listed.end()));
}

// notify_directory: the plain form of a directory, empty and with people and
// spaces; notice_batches: the kept list of batches, empty and with two.
void notify_targets() {
    namespace dir = notify::directory;
    dir::NotifyDirectory empty(id_of(0x11));
    auto plain = must(empty.plain(), "directory plain");
    put("notify_directory", "empty", ByteView(plain));
    dir::NotifyDirectory full(id_of(0x11));
    // Checks calls that return nothing but success or failure; must cannot take them because it
    // hands back a value.
    auto done = [](Result<void> r) {
        if (r) return;
        std::fprintf(stderr, "seed writer: directory entry failed\n");
        std::exit(1);
    };
    // The two people differ in their optional part: the first has a name and a true flag, the
    // second no name and a false one. The two spaces below likewise come from different origins.
    done(full.set_account(id_of(2), identity(2).public_key(), "Ayşe", true));
    done(full.set_account(id_of(3), identity(3).public_key(), std::nullopt, false));
    done(full.set_space(id_of(4), "Trip", 2, dir::origin_share, dir::mark_none));
    done(full.set_space(id_of(5), "Family album", 1, dir::origin_family, dir::mark_family_album));
    plain = must(full.plain(), "directory plain");
    put("notify_directory", "two-people-two-spaces", ByteView(plain));
    // The directory's plain form is itself CBOR, so the general reader gets the same bytes as a
    // seed.
    put("cbor", "notify-directory", ByteView(plain));

    namespace snd = rd::notify::sender;
    // Writes the batches through the secret writer into a wiping buffer and copies the result into
    // plain bytes, which is the form put takes.
    auto batches_form = [](const snd::Batches& batches) {
        SecretBytes out;
        cbor::SecretWriter w(out);
        batches.write(w);
        return Bytes(out.begin(), out.end());
    };
    put("notice_batches", "none", batches_form({}));
    // A batch still being gathered: it has its times, a count and an item name, and no sequence
    // number is set. Its first, last and opening time are one and the same moment.
    snd::Batch open;
    open.id = id_of(1);
    open.target = {id_of(2), id_of(3), 1, "Trip", std::pair{id_of(4), std::string("Day 1")},
                   id_of(5)};
    open.first_ms = open.last_ms = 1'700'000'000'000;
    open.open_since = open.first_ms;
    open.photos = 3;
    open.item = "a.jpg";
    // A batch with a sequence number and none of the times, with a plain file count and the mixed
    // flag. Its target has only a share and a space kind.
    snd::Batch sent;
    sent.id = id_of(6);
    sent.kind = 2;
    sent.target.share = id_of(7);
    sent.target.space_kind = 2;
    sent.seq = 4;
    sent.files = 9;
    sent.mixed = true;
    put("notice_batches", "open-and-sent", batches_form({{open, sent}}));
}

// favorites_plain: the favorites record's plain form, empty and with two ids
// and an entry of a later version; favorites_stored: the index's record of
// them, before any server copy and with one.
void favorites_targets() {
    using kovra_ridez_core::favorites::Favorites;
    Favorites empty;
    put("favorites_plain", "empty", ByteView(must(empty.plain(), "favorites plain")));
    Favorites two;
    two.ids = {id_of(1), id_of(2)};
    // An entry this version has no field for. It is kept in the extra list, so the seed shows that
    // unknown entries survive a read and a write.
    two.extra.push_back({cbor::Value::text("x"), cbor::Value::uint(7)});
    put("favorites_plain", "two-and-extra", ByteView(must(two.plain(), "favorites plain")));

    namespace fr = rd::favorites::record;
    fr::Stored fresh;
    // The local copy is sealed favorites and not their plain form. This first record has no server
    // copy and leaves the revision alone.
    fresh.local = must(two.seal(key_of(1), id_of(9), 1), "favorites seal");
    put("favorites_stored", "local-only", cbor::encode(fresh.to_value()));
    fr::Stored kept;
    kept.revision = 3;
    // Sealed with the number 3, the same as the revision field set above; the two belong together
    // and should be changed together.
    kept.server = must(empty.seal(key_of(1), id_of(9), 3), "favorites seal");
    kept.trashed = {id_of(4)};
    put("favorites_stored", "server-and-trash", cbor::encode(kept.to_value()));
}

// move_plan: the move's plan, empty and part way through (a copied item, a
// placeholder waiting, a failed one, a folder still to read, a found folder
// and an excluded path); move_stub: a placeholder's name, a zero byte and its
// contents, an XML and a binary property list, and none.
void move_targets() {
    namespace st = rd::icloud::state;
    // Like must, but for a result whose error is a text, which it prints before it exits.
    auto written = [](const st::Plan& plan) {
        auto out = st::write(plan);
        if (!out) {
            std::fprintf(stderr, "seed writer: move plan failed: %s\n", out.error().c_str());
            std::exit(1);
        }
        return Bytes(out->begin(), out->end());
    };
    put("move_plan", "empty", written(st::Plan{}));
    st::Plan plan;
    // Items refer to these roots by index, so their order matters: the failed item further down
    // sets root 1 and means the second entry. The first root also lists two of its own folders,
    // one within the other.
    plan.roots.push_back({"com~apple~CloudDocs", "Cloud Drive", "/home/u/Mobile Documents/com~apple~CloudDocs",
                          {"Photos", "Photos/2024"}});
    plan.roots.push_back({"iCloud~app~notes", "Notes", "/home/u/Mobile Documents/iCloud~app~notes", {}});
    st::PlannedItem copied;
    copied.rel = "Photos/a.jpg";
    copied.size = 1234;
    copied.mtime_ms = 1'700'000'000'000;
    copied.state = st::ItemState::Copied;
    copied.node = id_of(0x31);
    plan.items.push_back(copied);
    // An item that is only a placeholder so far. Its path is the name it will have, b.mov, while
    // the stub field holds the placeholder's full path, where the name gains a leading dot and the
    // ending .icloud. The time of -1 is again a negative one.
    st::PlannedItem stub;
    stub.rel = "Photos/2024/b.mov";
    stub.size = 5'000'000;
    stub.mtime_ms = -1;
    stub.cloud = true;
    stub.stub = "/home/u/Mobile Documents/com~apple~CloudDocs/Photos/2024/.b.mov.icloud";
    plan.items.push_back(stub);
    // The failed item belongs to the second root, is a package, and has its attempts, the time of
    // the next try and an error text given.
    st::PlannedItem failed;
    failed.root = 1;
    failed.rel = "Notes.pages";
    failed.package = true;
    failed.state = st::ItemState::Failed;
    failed.attempts = 5;
    failed.retry_at = 1'700'000'600'000;
    failed.error = "no room";
    plan.items.push_back(failed);
    st::PlannedItem unread;
    unread.rel = "Later";
    unread.cloud = true;
    unread.unread = true;
    plan.items.push_back(unread);
    // Folders are kept under a key made of the root's index and the path, so equal paths in two
    // roots do not collide. This one is "Photos" in root 0.
    plan.folders.emplace(st::folder_key(0, "Photos"), id_of(0x32));
    plan.paused = true;
    plan.excluded.push_back("/home/u/Mobile Documents/com~apple~CloudDocs/Big");
    put("move_plan", "part-way", written(plan));

    // The property list holds a single entry, a file size. The dictionary takes over the number
    // given to it, so freeing the dictionary later frees both.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "NSURLFileSizeKey", plist_new_uint(1234));
    // Builds a name, a zero byte and the contents, then frees the list buffer. The buffer's
    // ownership passes in: each one may be handed over once and must not be touched afterwards.
    // The copy is made before the free, so the returned bytes stand on their own.
    auto stub_of = [](std::string_view name, char* data, std::uint32_t size) {
        Bytes out = concat({view(name), Bytes{0}, ByteView(reinterpret_cast<const std::uint8_t*>(data), size)});
        std::free(data);
        return out;
    };
    char* data = nullptr;
    std::uint32_t size = 0;
    plist_to_xml(dict, &data, &size);
    put("move_stub", "xml", stub_of(".a.txt.icloud", data, size));
    // The old buffer was freed inside stub_of, so the pointer is cleared before it is filled again
    // with the binary form.
    data = nullptr;
    plist_to_bin(dict, &data, &size);
    put("move_stub", "binary", stub_of(".photo.jpg.icloud", data, size));
    // Both forms are made from the same dictionary, so it can be freed only after the second one
    // is written.
    plist_free(dict);
    // A name alone, without even the zero byte, for the case in which the target finds no contents
    // to split off.
    put("move_stub", "no-contents", view(".notes.md.icloud"));
}

// ---- folder trees ---------------------------------------------------------------

// Entries of a folder tree as fuzz/tree.hpp reads them.
// No time given: a plain number, since g++ takes an optional passed down
// through these helpers for one read before it is set.
constexpr std::int64_t no_time = INT64_MIN;
// One entry's head: the kind, with bit 0x80 set if a time follows, then the time in four bytes,
// then the path behind a one-byte length. "a.txt" without a time gives 0, 5 and the five letters.
// The time is narrowed to a signed 32-bit number first, so -86'400 keeps its value as FFFEAE80.
// Paths must stay within 255 bytes and times within 32 bits.
Bytes tree_path(std::uint8_t kind, std::string_view path, std::int64_t time) {
    Bytes out{static_cast<std::uint8_t>(kind | (time != no_time ? 0x80 : 0))};
    if (time != no_time) put_u32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(time)));
    out.push_back(static_cast<std::uint8_t>(path.size()));
    append(out, view(path));
    return out;
}
// A file is kind 0 with its content behind a 16-bit length, high byte first, so the content must
// be shorter than 65'536 bytes.
Bytes tree_file(std::string_view path, ByteView bytes, std::int64_t time = no_time) {
    Bytes out = tree_path(0, path, time);
    out.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(bytes.size()));
    append(out, bytes);
    return out;
}
Bytes tree_file(std::string_view path, std::string_view text, std::int64_t time = no_time) {
    return tree_file(path, view(text), time);
}
// A folder is kind 1 and nothing follows its path. Folders named only as part of a file's path
// need no entry of their own.
Bytes tree_folder(std::string_view path, std::int64_t time = no_time) {
    return tree_path(1, path, time);
}
// A link is kind 2 with its target behind a one-byte length, so the target may have at most 255
// bytes. Links carry no time.
Bytes tree_link(std::string_view path, std::string_view target) {
    Bytes out = tree_path(2, path, no_time);
    out.push_back(static_cast<std::uint8_t>(target.size()));
    append(out, view(target));
    return out;
}
// A named pipe is kind 3: a path that exists but is neither file nor folder, to test that a scan
// does not try to read it.
Bytes tree_pipe(std::string_view path) { return tree_path(3, path, no_time); }

// Big-endian numbers and the TIFF, JPEG and QuickTime pieces of a phone's
// still and movie, as far as the facts that pair them go.
void be(Bytes& out, std::uint64_t v, int n) {
    // Writes the n low bytes of v, the most significant first: v = 0x1234 with n = 4 gives 00 00
    // 12 34. Bits above n bytes are dropped without notice.
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// A box's size counts its own eight header bytes, four of size and four of kind, so a body of 8
// bytes is written with size 16. The kind must be exactly four bytes long; it need not be text, as
// phone_movie uses a number there.
Bytes qt_box(std::string_view kind, const Bytes& body) {
    Bytes out;
    be(out, body.size() + 8, 4);
    append(out, view(kind));
    append(out, body);
    return out;
}
// One TIFF directory of (tag, type, value bytes) fields, its values after
// the table; `at` is where it starts in the TIFF.
Bytes tiff_directory(std::uint32_t at,
                     const std::vector<std::tuple<std::uint16_t, std::uint16_t, Bytes>>& fields) {
    // The table and the values are built apart and joined at the end, because each table entry
    // needs the place its value will have.
    Bytes table, values;
    // The values start right after the table: two bytes for the count, twelve per field and four
    // for the next directory's offset. One field in a directory at 8 gives 8 + 2 + 12 + 4 = 26.
    // Offsets count from the same zero point as `at`, so a wrong `at` sends each of them astray.
    std::uint32_t data = at + 2 + 12 * static_cast<std::uint32_t>(fields.size()) + 4;
    be(table, fields.size(), 2);
    for (const auto& [tag, type, value] : fields) {
        be(table, tag, 2);
        be(table, type, 2);
        // The count is in units of the type: type 4 has four-byte numbers, and the other types
        // used here have one byte each.
        be(table, type == 4 ? value.size() / 4 : value.size(), 4);
        // A value of up to four bytes sits in the entry itself, at the left and filled with zeros.
        // A longer one goes behind the table, and the entry holds its offset.
        if (value.size() <= 4) {
            Bytes v = value;
            v.resize(4, 0);
            append(table, v);
        } else {
            be(table, data + values.size(), 4);
            append(values, value);
        }
    }
    // A next-directory offset of zero ends the chain of directories.
    be(table, 0, 4);
    return concat({table, values});
}
// Texts in a TIFF end with a zero byte that counts towards their length, so a date of 19
// characters takes 20 bytes.
Bytes ascii_value(std::string_view text) { return concat({view(text), Bytes{0}}); }

// The smallest JPEG that carries a phone's facts: a start marker, one Exif segment and an end
// marker, with no picture data. An empty content_id leaves out the maker note, which is how an
// edited still without the identifier is made.
Bytes phone_still(std::string_view taken, std::string_view content_id) {
    std::vector<std::tuple<std::uint16_t, std::uint16_t, Bytes>> exif{
        {36867, 2, ascii_value(taken)}};
    if (!content_id.empty()) {
        // The explicit length of 14 keeps the zero bytes inside the literal, which would otherwise
        // end the text early. The note's own directory starts right after it, at 14, and its
        // offsets count from the start of the note and not of the whole TIFF.
        Bytes note = to_bytes(std::string_view("Apple iOS\0\0\x01MM", 14));
        append(note, tiff_directory(static_cast<std::uint32_t>(note.size()),
                                    {{17, 2, ascii_value(content_id)}}));
        exif.emplace_back(37500, 7, note);
    }
    // The header at first points to offset 8, but that is where the Exif directory goes. The four
    // bytes are overwritten below, once the place of the main directory is known.
    Bytes tiff = to_bytes(std::string_view("MM\0*\0\0\0\x08", 8));
    const Bytes exif_dir = tiff_directory(8, exif);
    // The main directory follows the Exif one. With a 19-character date and no content id, the
    // Exif part is 2 + 12 + 4 + 20 = 38 bytes, so the main directory lands at 46.
    const auto ifd0_at = static_cast<std::uint32_t>(8 + exif_dir.size());
    Bytes pointer;
    be(pointer, 8, 4);
    // The pointer is the number 8, the Exif directory's place, and fits into its entry. "Apple"
    // with its zero byte has six bytes and goes behind the table. The fields are listed in rising
    // order of tag, as TIFF wants them.
    const Bytes ifd0 = tiff_directory(ifd0_at, {{271, 2, ascii_value("Apple")}, {34665, 4, pointer}});
    // Puts the real offset over the placeholder, most significant byte first to agree with the
    // "MM" at the start.
    tiff[4] = static_cast<std::uint8_t>(ifd0_at >> 24);
    tiff[5] = static_cast<std::uint8_t>(ifd0_at >> 16);
    tiff[6] = static_cast<std::uint8_t>(ifd0_at >> 8);
    tiff[7] = static_cast<std::uint8_t>(ifd0_at);
    append(tiff, exif_dir);
    append(tiff, ifd0);
    const Bytes payload = concat({view(std::string_view("Exif\0\0", 6)), tiff});
    Bytes out{0xff, 0xd8, 0xff, 0xe1};
    // A JPEG segment's length includes its own two bytes but not the marker. It has 16 bits, so
    // the payload may be at most 65'533 bytes.
    be(out, payload.size() + 2, 2);
    append(out, payload);
    append(out, Bytes{0xff, 0xd9});
    return out;
}

// A movie with no tracks: a type box and a movie box whose metadata holds the content identifier,
// which is what ties it to a still with the same one.
Bytes phone_movie(std::string_view content_id) {
    const std::string key = "com.apple.quicktime.content.identifier";
    Bytes keys{0, 0, 0, 0};
    be(keys, 1, 4);
    // An entry in the key list counts its own size and namespace fields: the 38 characters of the
    // key and 8 more make 46.
    be(keys, key.size() + 8, 4);
    append(keys, view(std::string_view("mdta")));
    append(keys, view(key));
    Bytes value;
    be(value, 1, 4);
    be(value, 0, 4);
    append(value, view(content_id));
    // The item's kind is the number 1 and not a name: it is the place in the key list above,
    // counted from one. Reordering or adding keys means renumbering the items.
    const Bytes item = qt_box(std::string_view("\0\0\0\x01", 4), qt_box("data", value));
    // Eight zero bytes, then the handler's type at offset 8, then zeros up to 24 bytes. The type
    // has to match the namespace used in the key list.
    Bytes hdlr(8, 0);
    append(hdlr, view(std::string_view("mdta")));
    hdlr.resize(24, 0);
    const Bytes meta = qt_box("meta", concat({qt_box("hdlr", hdlr), qt_box("keys", keys),
                                              qt_box("ilst", item)}));
    return concat({qt_box("ftyp", to_bytes(std::string_view("qt  \0\0\0\0", 8))), qt_box("moov", meta)});
}

// move_scan: a provider's folder with files, placeholders (an XML, a binary
// and a broken property list), bundles, passed-over names, a link out and a
// pipe; a file beside its own placeholder; a deep chain of folders with old
// and late times. library_folder: a phone's shot (still, edit, raw and the
// movie its content identifier ties), stills past their slots, lone videos,
// albums, a link out and a pipe named as a picture.
void folder_tree_targets() {
    // Both forms of the placeholder's property list come from one dictionary. They are copied into
    // byte vectors before the C buffers are freed, because each is used in more than one tree.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "NSURLFileSizeKey", plist_new_uint(1234));
    char* xml = nullptr;
    char* bin = nullptr;
    std::uint32_t xml_size = 0, bin_size = 0;
    plist_to_xml(dict, &xml, &xml_size);
    plist_to_bin(dict, &bin, &bin_size);
    plist_free(dict);
    const Bytes xml_stub(xml, xml + xml_size), bin_stub(bin, bin + bin_size);
    std::free(xml);
    std::free(bin);

    // Beside ordinary files the tree has a placeholder whose list is not a list at all, names a
    // scan passes over, a file name with a byte that is not valid UTF-8, and a link to its own
    // folder, which a scan that follows links would never leave.
    put("move_scan", "provider",
        concat({tree_file("a.txt", "hello"), tree_file(".b.txt.icloud", xml_stub),
                tree_file("Docs/.c.pdf.icloud", bin_stub), tree_file(".d.txt.icloud", "no list"),
                tree_file("Report.pages/Index.zip", "0123456789"),
                tree_file("Tool/Contents/Info.plist", "<plist/>"), tree_file("Docs/d.txt", "dd"),
                tree_file("~$lock.docx", "x"), tree_file(".DS_Store", "x"), tree_file("Icon\r", ""),
                tree_file("caf\xc3\xa9/n\xff.txt", "x"), tree_link("out", "../outside"),
                tree_link("Docs/loop", "."), tree_pipe("Docs/pipe.txt"), tree_folder("Empty")}));
    // Each placeholder has a real neighbour with the name it stands for: for "a" that is a file,
    // for "b" a folder.
    put("move_scan", "beside",
        concat({tree_file("x/a", "real"), tree_file("x/.a.icloud", xml_stub),
                tree_folder("x/b"), tree_file("x/.b.icloud", bin_stub)}));
    // Sixty-six nested folders make a path of 132 characters, 137 with the file name, which still
    // fits the one-byte length of an entry. The times go from well before 1970 to 0x7fffffff, the
    // largest an entry can hold.
    std::string deep;
    for (int i = 0; i < 66; ++i) deep += "f/";
    put("move_scan", "deep-and-times",
        concat({tree_file(deep + "x.txt", "deep", -86'400), tree_file("f/f/y.txt", "y", 0x7fffffff),
                tree_folder("f", 1'700'000'000), tree_file("old.txt", "o", -2'000'000'000)}));

    // The still and both movies share one content identifier, while the edited still has none and
    // was taken a second later. The raw file has no readable facts, so only its name ties it to
    // the others. The remaining entries do not belong to the shot.
    put("library_folder", "shot",
        concat({tree_file("IMG_1.JPG", phone_still("2021:07:04 10:15:30", "CID-1")),
                tree_file("IMG_E1.JPG", phone_still("2021:07:04 10:15:31", "")),
                tree_file("IMG_1.DNG", "raw bytes"), tree_file("IMG_1.MOV", phone_movie("CID-1")),
                tree_file("IMG_E1.MOV", phone_movie("CID-1")),
                tree_file("Trips/2023/x.jpg", phone_still("2023:01:01 00:00:00", ""), 1'700'000'000),
                tree_link("Trips/far", "../../outside/far"), tree_pipe("p.jpg"),
                tree_file("notes.txt", "not media"), tree_file(".hidden.jpg", "x")}));
    // Names that differ only in case or in the spelling of the ending, so several files compete
    // for one role. Each one's content is a different digit, which keeps them distinct; the last
    // file is empty.
    put("library_folder", "slots",
        concat({tree_file("a/IMG_2.jpg", "1"), tree_file("a/img_2.JPG", "2"),
                tree_file("a/IMG_2.heic", "3"), tree_file("a/IMG_E2.jpg", "4"),
                tree_file("a/IMG_E2.JPEG", "5"), tree_file("a/IMG_2.CR2", "6"),
                tree_file("a/v.mov", "7"), tree_file("a/V.MOV", "8"), tree_file("a/v_E.mov", "9"),
                tree_file("a/w.mp4", phone_movie("CID-9")), tree_file("a/empty.jpg", "")}));
}

// updates_settings: "updates.json" as the service writes it, with the
// defaults, with a check time and a failure with its detail, and one not read.
void updates_targets() {
    namespace up = kovra_ridez::shell::updates;
    put("updates_settings", "defaults", std::string_view(up::Settings{}.text()));
    up::Settings s;
    s.auto_update = false;
    s.last_check_ms = 1'765'000'000'000;
    // The detail has quotes and a letter outside ASCII, so the writer has to escape it properly
    // for the file to read back.
    s.last_error = up::Failure{up::Code::Failed, "disk \"full\" \u00e9"};
    put("updates_settings", "failed", std::string_view(s.text()));
    // A failure with no detail, with the check time and the switched-off updates kept from the
    // seed above.
    s.last_error = up::Failure{up::Code::Offline, std::nullopt};
    put("updates_settings", "offline", std::string_view(s.text()));
    // Written by hand, since the service's own writer does not produce it: a number where a
    // boolean belongs and a negative check time.
    put("updates_settings", "unread", R"({"auto":1,"lastCheckMs":-5})");
}

// share_kept: the sharing state, empty and with one checked share; an invitation.
void share_kept_targets() {
    namespace sh = rd::share;
    const auto empty = must_some(sh::encode_kept(sh::Kept{}));
    put("share_kept", "empty", Bytes(empty.begin(), empty.end()));
    sh::Kept kept;
    kept.contacts = {{2, Bytes(40, 0x21)}};
    kept.seq = 17;
    // fresh gives a share with its base fields; the lines after it fill in the optional ones, so
    // the seed has a checkpoint, a root key, a seen card, an invitation and a family block.
    auto share = sh::KeptShare::fresh(id_of(1), id_of(2), "02020202-0202-0202-0202-020202020202",
                                      id_of(3));
    share.role = "editor";
    share.view = "accepted";
    share.state = "live";
    share.checkpoint = sh::Checkpoint{4, {9}};
    share.root_key = key_of(4);
    share.see_card(id_of(2), 1);
    share.my_card_devices = {id_of(5)};
    share.invite = sh::Invite{std::nullopt, "Ann", true, "Plans", true, "editor"};
    share.family = {{id_of(6), "chosen"}};
    share.held_until = 1765767600000ull;
    kept.shares.push_back(std::move(share));
    const auto full = must_some(sh::encode_kept(kept));
    put("share_kept", "share", Bytes(full.begin(), full.end()));
    // The share was moved into the list above, so its invitation is read from there and not from
    // the local variable. The dereference is fine because the invitation was set before the move.
    const auto invite = must_some(sh::encode_invite(*kept.shares[0].invite));
    put("share_kept", "invite", Bytes(invite.begin(), invite.end()));
}

// family_kept: the family state, fresh and with an answer, checkpoints and a
// hidden invitation.
void family_kept_targets() {
    namespace fa = rd::family;
    const auto fresh = must_some(fa::encode_kept(fa::Kept{}));
    put("family_kept", "fresh", Bytes(fresh.begin(), fresh.end()));
    fa::wire::FamilyJson family;
    family.id = "BgYGBgYGBgYGBgYGBgYGBg";
    family.owner = "02020202-0202-0202-0202-020202020202";
    family.role = "member";
    family.state = "active";
    family.plan.state = "active";
    // The same sequence number, 3, that the checkpoint below records, so the answer and the
    // checkpoint agree.
    family.chain_seq = 3;
    family.spaces.album = {"AQEBAQEBAQEBAQEBAQEBAQ", "AwMDAwMDAwMDAwMDAwMDAw"};
    family.spaces.folder = {"BAQEBAQEBAQEBAQEBAQEBA", "BQUFBQUFBQUFBQUFBQUFBQ"};
    family.pool = {1000, 850, 50, false};
    fa::wire::MemberJson member;
    member.account = family.owner;
    member.state = "owner";
    member.used = 10;
    family.members = {member};
    family.me = fa::wire::MeJson{"member", 100, 1, 0, 0, "2026-12-22T00:00:00Z"};
    fa::Kept kept;
    // The kept number and the one inside the answer are both 9. The answer takes a copy of the
    // family, and the invitation reuses the owner's account text.
    kept.seq = 9;
    kept.checkpoints = {{id_of(6), fa::Checkpoint{{9}, 3}}};
    kept.answer =
        fa::wire::FamilyAnswer{9, family, {{"BwcHBwcHBwcHBwcHBwcHBw", family.owner, std::nullopt}}};
    kept.hidden = {id_of(7)};
    const auto full = must_some(fa::encode_kept(kept));
    put("family_kept", "family", Bytes(full.begin(), full.end()));
}

// notify_kept: the notice service's state, fresh and with every entry given.
void notify_kept_targets() {
    namespace no = rd::notify;
    const auto fresh = must_some(no::encode_kept(no::Kept{}));
    put("notify_kept", "fresh", Bytes(fresh.begin(), fresh.end()));
    no::Kept kept;
    kept.prefs = {true, true};
    kept.revision = 5;
    // The earlier revision, one below the current 5, with a time seven days (604'800'000 ms) after
    // the batch's first one.
    kept.previous = no::Previous{4, 1'700'604'800'000};
    kept.cards_seen = {{id_of(2), 3}, {id_of(3), 1}};
    no::sender::Batch batch;
    batch.id = id_of(4);
    batch.target.share = id_of(5);
    batch.target.space_kind = 1;
    batch.target.space_name = "Trip";
    batch.seq = 2;
    // The batch covers ten seconds, and its opening time is that of the last item and not of the
    // first.
    batch.first_ms = 1'700'000'000'000;
    batch.last_ms = 1'700'000'010'000;
    batch.open_since = 1'700'000'010'000;
    batch.photos = 3;
    batch.item = "IMG_0001.jpg";
    kept.batches.list.push_back(batch);
    no::settings::Settings mirror;
    mirror.kinds.invites = false;
    mirror.muted = {"BgYGBgYGBgYGBgYGBgYGBg"};
    kept.settings = mirror;
    const auto full = must_some(no::encode_kept(kept));
    put("notify_kept", "full", Bytes(full.begin(), full.end()));
}

// backup_ledger, backup_settings, backup_journal: the backup's records,
// empty and with every field given.
void backup_targets() {
    namespace bk = rd::backup;
    // Shared by the three kinds of backup record, whose writers return either the bytes or a text
    // that says why not.
    const auto bytes_of = [](const std::expected<kovra_ridez_core::SecretBytes, std::string>& s) {
        if (!s) {
            std::fprintf(stderr, "seed writer: a backup record failed: %s\n", s.error().c_str());
            std::exit(1);
        }
        return Bytes(s->begin(), s->end());
    };
    put("backup_ledger", "empty", bytes_of(bk::ledger::write({})));
    bk::ledger::Ledger ledger;
    // A photo entry with every optional part used below given, and a stamp below zero. The paired
    // video is copied from it once the facts are filled in, so it differs only in its key and the
    // video flag.
    bk::ledger::Seen seen;
    seen.key = "apple:0A1B:photo";
    seen.name = "IMG_0001.HEIC";
    seen.size = 2'000'000;
    seen.stamp = -5;
    seen.taken_ms = 1'700'000'000'000;
    seen.albums = {"apple:hidden", "folder:Trips/2023"};
    seen.content_id = "CID-1";
    seen.facts.emplace();
    seen.facts->captured_ms = 1'700'000'000'000;
    seen.facts->camera = "Cam";
    seen.facts->motion = 1;
    auto video = seen;
    video.key = "apple:0A1B:pairedVideo";
    video.video = true;
    // The entries have to be in the ledger before settle and failed, which find them by key. After
    // the three calls the photo is done and tied to a node, and the video has a failure with a
    // text.
    ledger.sync("apple:", {seen, video});
    ledger.settle(seen.key, bk::ledger::State::Done, id_of(3));
    ledger.failed(video.key, "Could not read it.", 1'000, false);
    ledger.album_names = {{"apple:album:1", "Trips"}};
    ledger.favorites_taken = {"0A1B"};
    put("backup_ledger", "full", bytes_of(bk::ledger::write(ledger)));

    put("backup_settings", "defaults", bytes_of(bk::write_settings({})));
    bk::Settings settings;
    // One folder path ends in a slash and one does not, so both spellings are in the seed.
    settings.folders = {"/home/a/Pictures", "/media/card/"};
    settings.paused = settings.library = settings.subfolder_albums = true;
    put("backup_settings", "full", bytes_of(bk::write_settings(settings)));

    put("backup_journal", "empty", bytes_of(bk::write_journal({})));
    bk::Journal journal;
    rd::upload::Resumable r;
    r.upload = "up-1";
    r.node = id_of(4);
    r.version = id_of(5);
    r.parent = id_of(6);
    r.name = "IMG_0001.HEIC";
    r.size = 2'000'000;
    r.plan = Bytes{'Q', 'E', 'L', 'U'};
    r.progress = Bytes{'Q', 'E', 'L', 'S'};
    // Filed under the photo's ledger key, so the journal and the full ledger speak of the same
    // item.
    journal.open.emplace(seen.key, r);
    put("backup_journal", "open", bytes_of(bk::write_journal(journal)));

    // Journals carrying the ledger's changes: none ({"open":{},"ledger":
    // {"upto":0,"entries":{}}}), and the full ledger's with an entry taken
    // out beside them.
    put("backup_journal", "no-changes",
        Bytes{0xa2, 0x64, 'o', 'p', 'e', 'n', 0xa0, 0x66, 'l', 'e', 'd', 'g', 'e', 'r', 0xa2, 0x64, 'u', 'p',
              't', 'o', 0x00, 0x67, 'e', 'n', 't', 'r', 'i', 'e', 's', 0xa0});
    // Runs after the full ledger has been written, because it changes the ledger: with no sources
    // to keep, entries go, and the changes written below contain a removal.
    ledger.keep_sources({});
    kovra_ridez_core::SecretBytes changes;
    // Two ways to fail: the write itself did not work, or it worked and found nothing to write.
    // The second also ends the run, as the seed would otherwise carry no changes.
    if (auto any = bk::ledger::write_changes_to(ledger, 7, changes); !any || !*any) {
        std::fprintf(stderr, "seed writer: the ledger's changes failed\n");
        std::exit(1);
    }
    put("backup_journal", "changes",
        bytes_of(bk::write_journal(journal, kovra_ridez_core::ByteView(changes.data(), changes.size()))));
}

// ---- the local index ----------------------------------------------------------

Bytes slurp(const fs::path& p);

// A snapshot with something in every list: a folder and a file placed, a node
// set aside until its parent comes, held changes, authors and a record of
// another area.
rd::index::rows::Snapshot full_snapshot() {
    namespace rows = rd::index::rows;
    // The rows refer to one another, so the values are not independent: the file's parent is the
    // folder, and the authors and the resync list name rows that exist.
    rows::Snapshot s;
    s.cursor = 42;
    s.checkpoint = rows::Checkpoint{7, {}};
    s.checkpoint->second.fill(0xc7);
    rows::NodeRow folder;
    folder.id = id_of(0x21);
    folder.folder = true;
    folder.wrapped_key = Bytes(72, 0xab);
    folder.meta_version = id_of(0x22);
    folder.metadata.name = "Belgeler";
    folder.metadata.media_type = "inode/directory";
    folder.metadata.modified_ms = 1'700'000'000'000;
    folder.change = 3;
    folder.changed_by.fill(0x31);
    folder.created_ms = 1'700'000'000'000;
    rows::NodeRow file;
    file.id = id_of(0x23);
    file.parent = folder.id;
    file.wrapped_key = Bytes(72, 0xac);
    file.meta_version = id_of(0x24);
    file.metadata.name = "holiday.jpg";
    file.metadata.media_type = "image/jpeg";
    file.metadata.size = 123456;
    file.metadata.modified_ms = 1'700'000'000'000;
    file.metadata.hash = prim::sha256(view(std::string_view("content")));
    file.metadata.location = meta::Location{41.01, 28.97};
    file.metadata.albums = {id_of(0x31)};
    file.current_version = id_of(0x25);
    file.change = 5;
    file.changed_by.fill(0x32);
    // Copied from the file before its own fields are changed, so it has the same parent, name and
    // version under another id and with no creation time.
    rows::NodeRow trashed = file;
    trashed.id = id_of(0x26);
    trashed.trashed = true;
    trashed.created_ms.reset();
    s.nodes = {folder, file, trashed};
    // This node's parent, 0x28, is not among the nodes above, and the same id is in its list of
    // waits. Its metadata is still a block of sealed filler, while the placed nodes have theirs as
    // fields.
    rows::DeferredRow waiting;
    waiting.id = id_of(0x27);
    waiting.parent = id_of(0x28);
    waiting.wrapped_key = Bytes(72, 0xad);
    waiting.meta_version = id_of(0x29);
    waiting.metadata = Bytes(104, 0x5c);
    waiting.change = 9;
    waiting.changed_by.fill(0x33);
    waiting.looped = true;
    waiting.waits = {{id_of(0x28), 8}};
    s.deferred = {waiting};
    s.resync = std::vector<Id>{id_of(0x21), id_of(0x23)};
    s.recovery_stored = true;
    // Taken by position: the first three records must be the folder creation, the rename and the
    // move, because the kind is stated beside the bytes of each row and the two have to agree. The
    // row numbers skip 3 on purpose, and the times rise by one millisecond.
    const auto ps = pendings();
    s.pending = {
        {1, id_of(0x11), rd::changes::ChangeKind::CreateFolder, must(ps[0].to_bytes(), "pending"),
         folder.id, std::nullopt, std::string("Yeni"), 1'700'000'000'000},
        {2, id_of(0x11), rd::changes::ChangeKind::Rename, must(ps[1].to_bytes(), "pending"),
         folder.id, std::nullopt, std::string("new"), 1'700'000'000'001},
        {4, id_of(0x11), rd::changes::ChangeKind::Move, must(ps[2].to_bytes(), "pending"),
         id_of(0x40), id_of(0x42), std::nullopt, 1'700'000'000'002},
    };
    s.authors = {{file.id, id_of(0xa0)}};
    s.authors_seen = true;
    s.signed_authors = {{file.id, id_of(0xa1)}};
    s.meta = {{"uploads", cbor::Value::map({{cbor::Value::text("next"), cbor::Value::uint(3)}})}};
    return s;
}

// The fuzz target's key and owner of its index files.
const Id index_owner = id_of(0x0f);
// Thirty-two bytes counting up from 0x40 if the key has that size, so each byte differs from its
// neighbours and a mix-up of places would show.
Key index_key() {
    Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x40 + i);
    return k;
}

void index_targets() {
    namespace rows = rd::index::rows;
    // The full snapshot again, marked as format 2, so the readers also get a file of an older
    // format. For the sealed form the format is shifted left by one, which gives an even first
    // byte: format 2 becomes 4.
    rows::Snapshot old = full_snapshot();
    old.format = 2;
    const std::vector<std::pair<std::string, rows::Snapshot>> snapshots = {
        {"empty", rows::Snapshot{}}, {"full", full_snapshot()}, {"older-format", old}};
    for (const auto& [name, snapshot] : snapshots) {
        const auto bytes = must(rows::encode(snapshot), "index snapshot");
        const ByteView plain(bytes.data(), bytes.size());
        put("index_snapshot", name, plain);
        // index_file: an even first byte seals the rest under version byte / 2.
        put("index_file", "sealed-" + name,
            with(static_cast<std::uint8_t>(snapshot.format << 1), plain));

        // An odd first byte takes the rest as the whole file: here the file
        // the index itself writes after it opened the sealed snapshot.
        const fs::path work =
            fs::temp_directory_path() / ("seed-index-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same number may have left. A failed run does
        // leave its folder, since std::exit runs no destructors and skips the removal at the end.
        fs::remove_all(work);
        fs::create_directories(work);
        const fs::path path = work / "index.qel";
        {
            // The file by hand: four letters and the format byte, then a nonce, the sealed body
            // and the tag. This order and the additional data below must match what Index::open
            // reads, or the check after opening ends the run.
            Bytes file{'Q', 'E', 'L', 'X', snapshot.format};
            Bytes nonce(prim::xnonce_size);
            // The nonce comes from main's counting source, so it is the same on each run.
            if (!random::fill(nonce)) std::exit(1);
            append(file, nonce);
            // The owner's id is part of the authenticated data, so a file sealed for one owner
            // does not open for another.
            const Bytes ad = concat({view(std::string_view("kovra-ridez index v1")), index_owner});
            // The cipher adds no padding, so the sealed body has exactly the size of the plain
            // text; the tag is kept apart and appended.
            Bytes body(plain.size());
            auto tag = prim::xchacha_seal_to(index_key(), nonce, ad, plain, body);
            if (!tag) std::exit(1);
            append(file, body);
            append(file, ByteView(tag->data(), tag->size()));
            // The stream is a temporary that closes at the end of this statement, so the whole
            // file is on disk before the index opens it.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()),
                       static_cast<std::streamsize>(file.size()));
        }
        // A successful open is not enough. The file must still be at its path and the index must
        // be able to write itself back, since the seed below is the rewritten file and not the one
        // made here.
        auto index = rd::index::Index::open(path, index_owner, index_key());
        if (!index || !fs::exists(path) || !index->persist()) {
            std::fprintf(stderr, "seed writer: index %s failed\n", name.c_str());
            std::exit(1);
        }
        // The first byte is odd, so the target takes the rest as a complete file.
        put("index_file", "file-" + name, with(1, slurp(path)));
        fs::remove_all(work);
    }
}

// ---- package archives --------------------------------------------------------

Bytes slurp(const fs::path& p) {
    // Reads a file whole. One that cannot be opened gives an empty result and no error, so callers
    // make sure the file is there.
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders as needed. The temporary stream closes before the function returns,
// so the file is complete when a caller packs the folder.
void spill(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Fixed times, so a rerun writes the same archives.
void fix_times(const fs::path& root) {
    // Sets the modification time to a fixed second and leaves the access time alone. Links are
    // timed themselves and not followed, so nothing outside the folder is touched. The iterator
    // does not visit the starting folder, which is why it is done separately. The parameter hides
    // the corpus root of the same name.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
    for (const auto& e : fs::recursive_directory_iterator(root))
        ::utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, root.c_str(), times, 0);
}

// Times are fixed first because they end up in the archive. The result is read while the packed
// file's handle is still in scope.
Bytes packed(const fs::path& package, const fs::path& scratch) {
    fix_times(package);
    auto p = rd::package::pack(package, scratch);
    if (!p) {
        std::fprintf(stderr, "seed writer: packing %s failed\n", package.c_str());
        std::exit(1);
    }
    return slurp(p->path());
}

// The same archive with zip64 end records in front of its end record.
Bytes with_zip64_end(Bytes b) {
    // Reads a little-endian number of the given width, as all numbers in a zip file are stored.
    auto le = [&](std::size_t at, int width) {
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
        return v;
    };
    // An end record has at least 22 bytes, so the search starts there and goes back one byte at a
    // time. The signature alone could also occur in a comment, so the comment's length must reach
    // exactly to the end of the file as well. The archive must contain such a record, since
    // nothing else stops the search.
    std::size_t end = b.size() - 22;
    while (le(end, 4) != rd::package::zip::end_signature || end + 22 + le(end + 20, 2) != b.size())
        --end;
    const Bytes comment(b.begin() + static_cast<std::ptrdiff_t>(end) + 22, b.end());
    // The entry count, the directory's size and its offset are saved before the old record is cut
    // off, as they move into the 64-bit record.
    const std::uint64_t count = le(end + 10, 2), size = le(end + 12, 4), offset = le(end + 16, 4);
    Bytes tail;
    auto put_le = [&](std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) tail.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // The 64-bit end record. The 44 is its length without the first twelve bytes, the signature
    // and this number: the whole record has 56. The count is written twice, for this disk and for
    // the total.
    put_le(rd::package::zip::zip64_end_signature, 4), put_le(44, 8), put_le(0x0314, 2);
    put_le(45, 2), put_le(0, 4), put_le(0, 4), put_le(count, 8), put_le(count, 8);
    put_le(size, 8), put_le(offset, 8);
    // The locator says where the 64-bit record starts. That is at `end`, because the new records
    // take the place of the old one.
    put_le(rd::package::zip::zip64_locator_signature, 4), put_le(0, 4), put_le(end, 8);
    put_le(1, 4);
    // The ordinary end record again, with its counts, size and offset at their highest values,
    // which tells a reader to look in the 64-bit record. The three records together have 56 + 20 +
    // 22 = 98 bytes, and the old comment follows them.
    put_le(rd::package::zip::end_signature, 4), put_le(0, 4), put_le(0xFFFF, 2);
    put_le(0xFFFF, 2), put_le(0xFFFFFFFF, 4), put_le(0xFFFFFFFF, 4), put_le(comment.size(), 2);
    b.resize(end);
    append(b, tail);
    append(b, comment);
    return b;
}

void package_targets() {
    const fs::path work =
        fs::temp_directory_path() / ("seed-packages-" + std::to_string(::getpid()));
    fs::remove_all(work);
    // A small application bundle with a nested program, a name outside ASCII and a relative link
    // inside the package, which exercises the parts of packing that a flat folder would not.
    const fs::path app = work / "Tool.app";
    spill(app / "Contents" / "Info.plist", "<plist/>");
    spill(app / "Contents" / "MacOS" / "tool", "#!/bin/sh\n");
    spill(app / "Contents" / "Resources" / "caf\xc3\xa9.txt", "accent");
    fs::create_symlink("MacOS/tool", app / "Contents" / "link");
    const Bytes bundle = packed(app, work / "scratch");
    put("zip", "bundle", bundle);
    put("package_unpack", "bundle", bundle);

    // An iWork document whose index our writer stored: the single-file form.
    const fs::path doc = work / "Talk.key";
    fs::create_directories(doc);
    {
        // The block closes the inner archive before the outer folder is packed, so the packer
        // reads a finished file.
        auto file = rd::package::File::create_new(doc / "Index.zip", 0644);
        if (!file) std::exit(1);
        rd::package::zip::ZipWriter w(std::move(*file));
        rd::package::zip::Entry e;
        e.name = "Index/Document.iwa";
        e.version_needed = 20;
        // The content is stored and not compressed, so both sizes are 3. They and the checksum are
        // set before the local header is written, which comes ahead of the data.
        e.compressed_size = e.uncompressed_size = 3;
        e.crc32 = rd::package::zip::crc32(view(std::string_view("iwa")));
        // The steps have a fixed order: local header, data, central entry with the offset the
        // header was given, end record, close. The chain of conditions stops at the first failure,
        // so the offset is read only if the header was written.
        auto at = w.local(e);
        if (!at || !w.write(view(std::string_view("iwa"))) || !w.central(e, *at) || !w.finish({}) ||
            !w.close())
            std::exit(1);
    }
    spill(doc / "Metadata" / "Properties.plist", "props");
    spill(doc / "preview.jpg", "jpeg");
    put("zip", "iwork", packed(doc, work / "scratch"));

    put("zip", "bundle-zip64-end", with_zip64_end(bundle));
    // An archive with no entries is just an end record: its four-byte signature and 18 zero bytes,
    // 22 in all.
    Bytes empty{0x50, 0x4b, 5, 6};
    empty.resize(22);
    put("zip", "empty", empty);
    fs::remove_all(work);
}

// A 16-bit length, then the bytes.
Bytes sized16(std::string_view text) {
    // High byte first; a text of 300 bytes gets 1, 44. Texts must be shorter than 65'536 bytes.
    Bytes out{static_cast<std::uint8_t>(text.size() >> 8), static_cast<std::uint8_t>(text.size())};
    append(out, view(text));
    return out;
}

void page_and_update_targets() {
    // json_secret: page calls as the page's bridge writes them, and answers
    // as the dispatcher's envelope does.
    rd::json::SecretJson call = rd::json::SecretJson::object();
    call["cmd"] = "sign_in";
    // The password has a quote and a letter outside ASCII, so the seed contains an escape and a
    // multi-byte character within a secret value.
    call["args"] = {{"username", "alice"}, {"password", "p\"w\u00e7"}};
    const auto sign_in = rd::json::dump_secret(call);
    put("json_secret", "sign-in", std::string_view(sign_in.data(), sign_in.size()));
    // The same object is used again: the command and the arguments are replaced whole, so nothing
    // of the sign-in stays in the second seed.
    call["cmd"] = "change";
    call["args"] = {{"action", "trash"}, {"ids", {"AAECAwQFBgcICQoLDA0ODw", "EBESExQVFhcYGRobHB0eHw"}}};
    const auto change = rd::json::dump_secret(call);
    put("json_secret", "change", std::string_view(change.data(), change.size()));
    // Includes 18446744073709551616, which is 2^64 and so one more than a 64-bit unsigned number
    // can hold, next to a fraction, an exponent and the plain literals.
    put("json_secret", "numbers", "[1,-2,3.5,1e3,18446744073709551616,true,null,{}]");

    // minisign: key, signature and message files our signer wrote (mode 3
    // edits the message after the check), and the base64 the manifest carries.
    ridez_testserver::minisign::SigningKey signing;
    {
        // The key pair comes from a fixed seed and the key's id counts up from 1, so the
        // signatures in these seeds do not change between runs.
        std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
        seed.fill(0x42);
        crypto_sign_seed_keypair(signing.public_key.data(), signing.secret_key.data(), seed.data());
        for (std::size_t i = 0; i < signing.id.size(); ++i)
            signing.id[i] = static_cast<std::uint8_t>(i + 1);
    }
    const std::string key_file = signing.public_key_file();
    const std::string message = "#!/bin/sh\necho 0.2.0\n";
    const std::string signature = ridez_testserver::minisign::sign(
        signing, view(message), "timestamp:1765000000\tfile:kovra_ridez\tversion:0.2.0");
    // The last argument switches to the older form, so the same message is signed both ways.
    const std::string legacy = ridez_testserver::minisign::sign(
        signing, view(message), "version:0.2.0", false);
    for (const auto& [name, sig, mode] :
         {std::tuple{"prehashed", signature, 3}, {"legacy", legacy, 3}, {"read", signature, 0}}) {
        Bytes b{static_cast<std::uint8_t>(mode)};
        append(b, sized16(key_file));
        append(b, sized16(sig));
        append(b, sized16(message));
        // Only mode 3 edits the message, so only those seeds carry the bytes that describe an
        // edit; mode 0 ends with the message.
        if (mode == 3) append(b, Bytes{1, 0, 0, 3, 0x20});
        put("minisign", name, b);
    }
    put("minisign", "unwrap", with(1, ridez_testserver::minisign::base64(signature)));
    put("minisign", "version", with(2, "timestamp:1\tversion:1.2.3-rc.1"));

    // update_manifest: running version and status choice, piece size, then
    // the manifest as the update host writes it.
    nlohmann::json manifest{{"version", "1.2.0"}, {"pub_date", "2026-12-14T00:00:00Z"},
                            {"notes", "Fixes"}};
    manifest["platforms"] = nlohmann::json::object();
    manifest["platforms"]["linux-x86_64"] = {
        {"url", "https://updates.example/kovra_ridez-1.2.0"},
        {"signature", ridez_testserver::minisign::base64(signature)}};
    put("update_manifest", "platforms", with(0, concat({Bytes{0x01, 0x00}, view(manifest.dump())})));
    // The other layout of a manifest: address and signature stand at the top level and there is no
    // table of platforms.
    nlohmann::json flat{{"version", "1.2.0"}, {"url", "https://updates.example/p"},
                        {"signature", "c2ln"}};
    put("update_manifest", "flat", with(0, concat({Bytes{0x00, 0x07}, view(flat.dump())})));

    // names: rule, then texts each behind a 16-bit length.
    put("names", "fit", concat({Bytes{0}, sized16("  report\u0007 final/2024.pdf  ")}));
    put("names", "free", concat({Bytes{1}, sized16("Photo.JPG"), Bytes{3, 1}, sized16("photo (4).jpg")}));
    put("names", "conflict",
        concat({Bytes{2}, sized16("notes.txt"), sized16("conflict"), sized16("Laptop"),
                sized16("2025-01-31")}));
    put("names", "compose", concat({Bytes{3}, sized16("Cafe\u0301 \u0130stanbul \u00df")}));
    put("names", "free-sync", concat({Bytes{4}, sized16("a.tar.gz"), sized16("a (2).tar.gz"), Bytes{200}}));
    put("names", "conflict-sync",
        concat({Bytes{5}, sized16("report.txt"), sized16(""), Bytes{0}, sized16("Mac"),
                Bytes{0, 0, 0x40, 0, 0, 0}}));
}

// ---- notices -------------------------------------------------------------------

// A notice plaintext as the sealer lays it out, signed by `signer` unless none.
Bytes notice_plain(const Id& sender, const notify::NoticeBody& body,
                   const manifest::SigningIdentity* signer) {
    // Lays out sender, time, an id, a sequence number, the body's length and the body; that is 16
    // + 8 + 16 + 4 + 2 = 46 bytes before the body. The signature covers just what is there so far,
    // so it is made before anything else is appended. Passing no signer puts zeros of the same
    // length in its place.
    const auto encoded = must(body.encode(), "notice body");
    Bytes plain(sender.begin(), sender.end());
    put_u64(plain, 1'800'000'000'000);
    append(plain, id_of(0x33));
    put_u32(plain, 1);
    put_u16(plain, static_cast<std::uint16_t>(encoded.size()));
    append(plain, encoded);
    if (signer)
        append(plain, signer->sign(notify::signed_message(id_of(0x11), 1, plain)));
    else
        plain.resize(plain.size() + notify::notice_signature_size, 0);
    // Rounds up to a multiple of 256 with zeros: 300 bytes become 512, while exactly 256 stay 256.
    plain.resize((plain.size() + 255) / 256 * 256, 0);
    return plain;
}

void notice_targets() {
    notify::NoticeBody kind_only;
    notify::NoticeBody added;
    added.share = id_of(0x51);
    added.space_kind = 1;
    added.space_name = "Trip";
    added.sub_name = "Day 1";
    added.item_name = "beach.jpg";
    added.photos = 3;
    added.videos = 2;
    added.folder = id_of(0x61);
    added.sender_name = "Ayşe";
    notify::NoticeBody removed;
    removed.kind = notify::NoticeKind::FamilyRemoved;
    removed.family = id_of(0x71);
    removed.member = id_of(0x72);
    removed.until_ms = 1'800'604'800'000;
    // Copied from the full body so that only the four texts change, each to 255 bytes, to see how
    // the writer deals with several long texts at once.
    notify::NoticeBody long_texts = added;
    long_texts.space_name = std::string(255, 'a');
    long_texts.sub_name = std::string(255, 'u');
    long_texts.item_name = std::string(255, 'n');
    long_texts.sender_name = std::string(255, 'g');
    notify::NoticeBody alert;
    alert.kind = notify::NoticeKind::StorageAlert;
    alert.percent = 91;

    // notice_body: 0 then a written body, or 1 then a body description.
    for (const auto& [name, b] : {std::pair{"kind-only", kind_only}, std::pair{"added", added},
                                  std::pair{"removed", removed},
                                  std::pair{"long-texts", long_texts}, std::pair{"alert", alert}})
        put("notice_body", name, with(0, must(b.encode(), "notice body")));
    put("notice_body", "described",
        Bytes{1,    1,    1,    0x51, 0x51, 0x51, 0x51, 0x51, 0x51, 0x51, 0x51, 0x51, 0x51, 0x51,
              0x51, 0x51, 0x51, 0x51, 0x51, 0,    1,    1,    0,    4,    'T',  'r',  'i',  'p'});

    // notify_card: mode, then overrides of the head (offset, length, bytes).
    put("notify_card", "unchanged", Bytes{0});
    // The override reads as offset 21, length 4 and the bytes 0, 0, 0, 2, so a four-byte number in
    // the head becomes 2.
    put("notify_card", "resigned-generation", Bytes{0x05, 0x00, 0x01, 21, 4, 0, 0, 0, 2});
    put("notify_card", "other-account", Bytes{0x01, 0x00, 0x01, 5, 2, 0x42, 0x42});
    put("notify_card", "edited", Bytes{0x0d, 0x00, 0x01, 4, 1, 1, 1, 0, 0, 0x10, 0x10});

    // notice_plain: 0, the size in blocks less one, the plaintext; or 1 and a
    // description of sender, time, seq and body.
    const auto signer = identity(5);
    put("notice_plain", "signed", with(0, with(0, notice_plain(id_of(0x22), added, &signer))));
    // The same signer as in the seed above but another sender id, so the signature belongs to this
    // plaintext and the sender is a different one.
    put("notice_plain", "stranger", with(0, with(0, notice_plain(id_of(0x23), removed, &signer))));
    put("notice_plain", "unsigned-alert", with(0, with(0, notice_plain(Id{}, alert, nullptr))));
    put("notice_plain", "long", with(0, with(3, notice_plain(id_of(0x22), long_texts, &signer))));
    put("notice_plain", "described",
        Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0x51, 1, 1, 1, 3, 1});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    // Has to come before any target function, as put builds its paths from it.
    root = argv[1];
    // One counter serves the targets that do not open a source of their own, so each draw moves on
    // the values the later ones get. Reordering these calls, or drawing more in one of them,
    // changes the seeds written after it; a new target disturbs the least at the end.
    kovra_fuzz::CountingSource counter;
    random::ScopedSource scoped(counter);
    cbor_targets();
    signed_targets();
    json_targets();
    share_wire_targets();
    family_targets();
    sealed_targets();
    upload_targets();
    sync_store_targets();
    share_kept_targets();
    notify_targets();
    favorites_targets();
    move_targets();
    family_kept_targets();
    notify_kept_targets();
    index_targets();
    package_targets();
    page_and_update_targets();
    notice_targets();
    backup_targets();
    folder_tree_targets();
    updates_targets();
    return 0;
}
