/*
 * Exercises the CBOR form of a resumable upload record: its fixed key layout, the foreign forms
 * its reader accepts or refuses, and what the sealed file shows on disk. Each test starts from the
 * record built by full(); those about odd input edit its value tree through edited() and read the
 * result back. The helpers look entries up by text key, so an edit that turns keys into byte
 * strings has to come after such lookups. The last test also takes the record through the sealer
 * and a temporary file.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cbor.hpp"
#include "sealed/sealed.hpp"
#include "upload/resumable.hpp"

namespace resumable_test_unit {

using namespace ridez_desktop::upload;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;
using kovra_ridez_core::Error;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
namespace cbor = kovra_ridez_core::cbor;
using cbor::Value;

namespace {

Id id_of(std::uint8_t n) {
    Id id;
    id.fill(n);
    return id;
}

// The bytes vary with the position, so a key that is shifted, cut or reordered no longer compares
// equal. For n = 0x10 the first bytes are 0x10, then 0x10 ^ 29 = 0x0d; products above 255 wrap in
// the cast.
Key key_of(std::uint8_t n) {
    Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(n ^ (i * 29));
    return k;
}

SmallObject small_object(const char* role, std::uint8_t key, std::uint64_t size, bool sent) {
    return SmallObject{role, key_of(key), size, sent};
}

// The shared fixture. parent stays unset while the other optional fields are filled, so both the
// null form and the present form pass through each round trip. The plan bytes are 0xc8, above 23,
// so as CBOR array elements each takes two bytes (0x18 0xc8) and not one. Expected values
// elsewhere, such as the null at index 3, depend on these choices.
Resumable full() {
    Resumable r;
    r.upload = "up-1";
    r.node = id_of(1);
    r.version = id_of(2);
    r.base = id_of(3);
    r.if_change = 77;
    r.name = "photo.jpg";
    r.size = 123'456;
    r.modified_ms = 1'700'000'000'000;
    r.node_key = key_of(0x10);
    r.content_key = key_of(0x20);
    r.plan = Bytes(150, 0xc8);
    r.progress = Bytes{'Q', 'E', 'L', 'S', 1, 1};
    r.started_ms = 1'700'000'500'000;
    r.small = {small_object("preview", 0x30, 5000, true), small_object("thumb", 0x40, 900, false)};
    r.media = MediaFacts{Bytes{1, 2, 3}, 640, 480, std::nullopt};
    return r;
}

// The record's map with `edit` applied to its entries.
Value edited(const Resumable& r, const std::function<void(Value::Map&)>& edit) {
    // to_cbor gives a tree of its own, so the edit never reaches the record and each case begins
    // from an unedited map.
    Value v = r.to_cbor();
    edit(*v.mutable_map());
    return v;
}

// A key that is not text reads as an empty string, so drop and at do not find keys stored as byte
// strings.
std::string key_text(const Value& key) {
    const auto* t = key.as_text();
    return t ? std::string(t->begin(), t->end()) : std::string();
}

// Removes each entry with that text key; a key that is not there leaves the map as it was.
void drop(Value::Map& m, std::string_view key) {
    std::erase_if(m, [&](const Value::Entry& e) { return key_text(e.key) == key; });
}

// The key must be present as text, since the search result is dereferenced without comparing it to
// end(). The reference points into the vector of entries, so use it before adding or removing any.
Value& at(Value::Map& m, std::string_view key) {
    return std::find_if(m.begin(), m.end(),
                        [&](const Value::Entry& e) { return key_text(e.key) == key; })
        ->value;
}

TEST(Resumable, WritesSixteenKeysInOrderAndReadsBack) {
    const Resumable r = full();
    const Value v = r.to_cbor();
    const auto* m = v.as_map();
    // Fatal on purpose of the loop below, which indexes all 16 entries. An absent optional is
    // written as null and not left out, so the count and the positions stay fixed; later tests
    // rely on index 8 being modified_ms and 14 being small.
    ASSERT_EQ(m->size(), 16u);
    const char* order[] = {"upload",      "node",       "version",     "parent",
                           "base",        "if_change",  "name",        "size",
                           "modified_ms", "node_key",   "content_key", "plan",
                           "progress",    "started_ms", "small",       "media"};
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(key_text((*m)[i].key), order[i]);
    EXPECT_TRUE((*m)[3].value.is_null());  // no parent
    EXPECT_TRUE((*m)[1].value.is(Value::Type::Array));
    EXPECT_TRUE((*m)[11].value.is(Value::Type::Array));

    const auto bytes = r.to_bytes();
    EXPECT_EQ(bytes[0], 0xb0);  // a map of 16
    auto back = Resumable::from_bytes(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
    // Strict encoding: our bytes are the one encoding of the value.
    EXPECT_TRUE(cbor::decode(bytes, cbor::Mode::Strict));
}

TEST(Resumable, FieldForms) {
    struct Case {
        const char* what;
        std::function<void(Value::Map&)> edit;
        std::function<void(const Resumable&)> check;  // empty: must not read
    };
    const Resumable base = full();
    // Each row is one departure from the written form. Ids, keys and blobs may come as byte
    // strings or as arrays of integers, but lengths must match exactly (15 or 33 bytes fail) and
    // an element of 256 is refused, not cut down to a byte. Times may lie before 1970, here one
    // day: 24 * 60 * 60 * 1000 = 86'400'000 ms; a size may not be negative. A missing small list
    // is empty, yet a null one is an error.
    const Case cases[] = {
        {"no small key reads as an empty list", [](Value::Map& m) { drop(m, "small"); },
         [](const Resumable& r) { EXPECT_TRUE(r.small.empty()); }},
        {"a node as a byte string of 16",
         [](Value::Map& m) { at(m, "node") = Value::bytes(id_of(1)); },
         [](const Resumable& r) { EXPECT_EQ(r.node, id_of(1)); }},
        {"a node of 15 elements",
         [](Value::Map& m) { at(m, "node") = Value::byte_array(Bytes(15, 1)); }, nullptr},
        {"a content key of 33 bytes",
         [](Value::Map& m) { at(m, "content_key") = Value::bytes(Bytes(33, 1)); }, nullptr},
        {"an array element above 255",
         [](Value::Map& m) { at(m, "plan").mutable_array()->push_back(Value::uint(256)); },
         nullptr},
        {"plan and progress as byte strings",
         [](Value::Map& m) {
             at(m, "plan") = Value::bytes(Bytes(3, 9));
             at(m, "progress") = Value::bytes(Bytes(2, 8));
         },
         [](const Resumable& r) {
             EXPECT_EQ(r.plan, Bytes(3, 9));
             EXPECT_EQ(r.progress, Bytes(2, 8));
         }},
        {"an unknown key is skipped",
         [](Value::Map& m) {
             m.push_back({Value::text("later"), Value::uint(1)});
         },
         [&](const Resumable& r) { EXPECT_EQ(r, base); }},
        {"keys in reverse order, some as byte strings",
         [](Value::Map& m) {
             // Entry order must not matter, and neither must the type of the key. The ten keys of
             // even length, such as node and started_ms, become byte strings while the six odd
             // ones, such as version and small, stay text, so one map mixes both.
             std::reverse(m.begin(), m.end());
             for (auto& e : m)
                 if (key_text(e.key).size() % 2 == 0) {
                     const auto t = key_text(e.key);
                     e.key = Value::bytes(kovra_ridez_core::view(t));
                 }
         },
         [&](const Resumable& r) { EXPECT_EQ(r, base); }},
        {"a key given twice, once as bytes",
         [](Value::Map& m) {
             // The text key from full() is still there, so the reader sees name twice in two
             // types. It has to treat them as the same key and refuse the record, not let one of
             // them win.
             m.push_back({Value::bytes(kovra_ridez_core::view("name")), Value::text("x")});
         },
         nullptr},
        {"optional values as undefined",
         [](Value::Map& m) {
             // Null is already covered by the unset parent in full(); here undefined has to mean
             // absent as well.
             for (auto key : {"upload", "parent", "base", "progress", "media"})
                 at(m, key) = Value::undefined();
         },
         [](const Resumable& r) {
             EXPECT_FALSE(r.upload || r.parent || r.base || r.progress || r.media);
         }},
        {"optional keys left out",
         [](Value::Map& m) {
             for (auto key : {"upload", "parent", "base", "progress", "media"}) drop(m, key);
         },
         [](const Resumable& r) {
             EXPECT_FALSE(r.upload || r.parent || r.base || r.progress || r.media);
         }},
        {"a negative modified time",
         [](Value::Map& m) { at(m, "modified_ms") = Value::integer(-86'400'000); },
         [](const Resumable& r) { EXPECT_EQ(r.modified_ms, -86'400'000); }},
        {"a negative size", [](Value::Map& m) { at(m, "size") = Value::integer(-1); }, nullptr},
        {"a name that is bytes",
         [](Value::Map& m) { at(m, "name") = Value::bytes(kovra_ridez_core::view("a")); }, nullptr},
        {"small as null", [](Value::Map& m) { at(m, "small") = Value::null(); }, nullptr},
        {"an empty map", [](Value::Map& m) { m.clear(); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Resumable::from_cbor(edited(base, c.edit));
        if (!c.check) {
            // Must be fatal: error() may only be asked of a result that holds no value. It ends
            // the whole test, so the rows after a wrongly accepted one do not run.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), Error::Format);
        } else {
            ASSERT_TRUE(r);
            c.check(*r);
        }
    }
}

TEST(Resumable, EveryRequiredKeyIsRequired) {
    // These ten are the required ones. The remaining six (upload, parent, base, progress, small
    // and media) may be missing, as the cases above show.
    for (auto key : {"node", "version", "if_change", "name", "size", "modified_ms", "node_key",
                     "content_key", "plan", "started_ms"}) {
        auto r = Resumable::from_cbor(edited(full(), [&](Value::Map& m) { drop(m, key); }));
        EXPECT_FALSE(r) << key;
    }
}

TEST(Resumable, WrittenBackInOurFormOnly) {
    // A byte-string node and an unknown key come back as an array and gone.
    Value v = edited(full(), [](Value::Map& m) {
        at(m, "node") = Value::bytes(id_of(1));
        m.push_back({Value::text("extra"), Value::text("kept?")});
    });
    auto r = Resumable::from_cbor(v);
    ASSERT_TRUE(r);
    const auto bytes = r->to_bytes();
    // Reading normalises: the bytes equal those of a record that never had the odd forms, so an
    // unknown key does not survive a read and a write.
    EXPECT_EQ(bytes, full().to_bytes());
    Resumable empty_small = full();
    empty_small.small.clear();
    const Value written = empty_small.to_cbor();
    // The empty list is written as an empty array. Leaving it out would shift the later index, and
    // null would be refused on the way back in.
    EXPECT_EQ((*written.as_map())[14].value, Value::array());
    // Before 1970: CBOR's negative form (major type 1).
    Resumable old = full();
    old.modified_ms = -1;
    const Value w = old.to_cbor();
    EXPECT_TRUE((*w.as_map())[8].value.is(Value::Type::Negative));
    EXPECT_EQ(Resumable::from_bytes(old.to_bytes())->modified_ms, -1);
}

TEST(Resumable, ReadsIndefiniteLengthsOfOtherWriters) {
    // {_ "node": ...}: the lenient reader takes what another writer may send.
    const auto definite = full().to_bytes();
    Bytes indefinite{0xbf};
    // Only the first byte is replaced. A map of fewer than 24 entries keeps its count in that byte
    // (0xa0 + 16 = 0xb0), so skipping one byte lands on the first key. 0xbf opens a map of open
    // length and 0xff closes it. A 17th key would still fit, a 24th would not.
    indefinite.insert(indefinite.end(), definite.begin() + 1, definite.end());
    indefinite.push_back(0xff);
    auto r = Resumable::from_bytes(indefinite);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, full());
    Bytes trailing(definite.begin(), definite.end());
    // A zero byte is a complete CBOR item, the integer 0, so this checks that the record must use
    // up the whole input.
    trailing.push_back(0);
    EXPECT_FALSE(Resumable::from_bytes(trailing));
}

TEST(Resumable, OwnersOptionalAndKeyedStates) {
    EXPECT_TRUE(to_cbor(std::optional<Resumable>{}).is_null());
    // Two layers: the outer result says whether the value could be read, the inner optional
    // whether there is a state. Null and undefined read well and give no state, while a number
    // fails in the outer layer.
    EXPECT_FALSE(*optional_from_cbor(Value::null()));
    EXPECT_FALSE(*optional_from_cbor(Value::undefined()));
    EXPECT_EQ(**optional_from_cbor(full().to_cbor()), full());
    EXPECT_FALSE(optional_from_cbor(Value::uint(1)));

    Resumable first = full();
    Resumable second = full();
    second.name = "second";
    // Given out of order to show that the written keys are sorted by byte value: B is 0x42, a is
    // 0x61, b is 0x62.
    ResumableMap states{{"b", first}, {"a", second}, {"B", first}};
    const Value v = to_cbor(states);
    const auto* m = v.as_map();
    ASSERT_EQ(m->size(), 3u);
    EXPECT_EQ(key_text((*m)[0].key), "B");
    EXPECT_EQ(key_text((*m)[1].key), "a");
    EXPECT_EQ(key_text((*m)[2].key), "b");
    EXPECT_EQ(*map_from_cbor(v), states);

    // The later of two states under one key is kept.
    Value::Map twice;
    // Built by hand because the entry list holds both pairs. Unlike a repeated field inside one
    // record, which is refused, a repeated state key is accepted.
    twice.push_back({Value::text("k"), first.to_cbor()});
    twice.push_back({Value::text("k"), second.to_cbor()});
    auto read = map_from_cbor(Value::map(twice));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at("k").name, "second");
}

TEST(Resumable, CopiesAreDeep) {
    const Resumable r = full();
    Resumable copy = r;
    // Flipping a bit always changes the byte, whatever it held. If a copy shared storage with its
    // source, r would change too and the comparison with a fresh full() would fail.
    copy.content_key[0] ^= 0x01;
    copy.plan[0] ^= 0x01;
    copy.small[0].key[0] ^= 0x01;
    EXPECT_EQ(r, full());
    EXPECT_NE(copy, r);
}

// The upload journal keeps states only inside its sealed file: neither key,
// the plan nor the file name may show in the bytes on disk.
TEST(Resumable, SealedStateHoldsNothingInTheClear) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("resumable-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "uploads.qel";
    Resumable state = full();
    state.name = "very-secret-name.jpg";
    ResumableMap states{{"entry", state}};
    kovra_ridez_core::SecretBytes plain;
    cbor::SecretWriter(plain).value(to_cbor(states));
    const ridez_desktop::sealed::Sealer sealer(key_of(0x77), id_of(9));
    ASSERT_TRUE(sealer.write(path, ridez_desktop::sealed::label::uploads, plain));

    std::ifstream in(path, std::ios::binary);
    const Bytes disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without this the searches below would pass on an empty file and prove nothing.
    ASSERT_FALSE(disk.empty());
    auto absent = [&](ByteView needle, const char* what) {
        EXPECT_EQ(std::search(disk.begin(), disk.end(), needle.begin(), needle.end()), disk.end())
            << what;
    };
    // The CBOR forms as well as the raw bytes.
    absent(state.node_key.view(), "node key");
    absent(state.content_key.view(), "content key");
    absent(state.small[0].key.view(), "small-object key");
    // A raw search would miss a key written as an integer array, because elements above 23 gain a
    // 0x18 prefix: the fourth byte of this key, 0x47, is written as 0x18 0x47.
    absent(cbor::encode(Value::byte_array(state.node_key.view())), "node key as CBOR");
    absent(cbor::encode(Value::byte_array(state.content_key.view())), "content key as CBOR");
    absent(ByteView(state.plan).first(16), "plan");
    absent(kovra_ridez_core::view(state.name), "name");

    auto opened = sealer.read(path, ridez_desktop::sealed::label::uploads,
                              ridez_desktop::sealed::limit::uploads);
    ASSERT_TRUE(opened);
    auto v = cbor::decode(*opened, cbor::Mode::Lenient);
    ASSERT_TRUE(v);
    // Full equality with the state shows that the searches above looked at a file that really
    // holds it.
    EXPECT_EQ(map_from_cbor(*v)->at("entry"), state);
    std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace resumable_test_unit
