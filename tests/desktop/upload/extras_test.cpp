/*
 * Checks how the extras of an upload are made and recorded. Renders and a version id go into
 * Extras::create, which yields a sealed preview and thumbnail, the plain thumbnail and the media
 * facts, and the tests open, reseal and save that result. The later tests take the saved records
 * through CBOR, editing the encoded map by position to see which changes the readers accept. The
 * helpers give fixed input, so differences between two runs come from the randomness used in
 * sealing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cbor.hpp"
#include "core/random_sources.hpp"
#include "random.hpp"
#include "small.hpp"
#include "upload/extras.hpp"

namespace extras_test_unit {

using namespace ridez_desktop::upload;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::Error;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
namespace cbor = kovra_ridez_core::cbor;
using cbor::Value;

namespace {

Id version_id() {
    Id id;
    id.fill(0x5e);
    return id;
}

// The fillers differ, 0xd8 against 0xd9, so a preview stored in the thumbnail's place would show.
// Only the preview's length can be chosen, which lets one test pass the size limit while the
// thumbnail stays small.
ridez_desktop::render::Renders renders(std::size_t preview_size = 3000) {
    ridez_desktop::render::Renders r;
    r.preview = Bytes(preview_size, 0xd8);
    r.thumb = Bytes(700, 0xd9);
    r.thumbhash = Bytes{0x11, 0x22, 0x33};
    r.width = 4032;
    r.height = 3024;
    return r;
}

// Expected sealed length: the plain bytes, 40 more, and 16 for each chunk of 4 MiB begun. Adding
// 4'194'303 before dividing rounds up, and max counts one chunk for empty input. 3000 bytes make
// one chunk, so 3000 + 40 + 16 = 3056.
std::uint64_t sealed_size(std::uint64_t plain) {
    const std::uint64_t chunks = std::max<std::uint64_t>(1, (plain + 4'194'303) / 4'194'304);
    return plain + 40 + 16 * chunks;
}

TEST(Extras, MadeFromRenders) {
    auto extras = Extras::create(renders(), version_id());
    ASSERT_TRUE(extras);
    ASSERT_EQ(extras->small.size(), 2u);
    const Small& preview = extras->small[0];
    const Small& thumb = extras->small[1];
    EXPECT_EQ(preview.role, Representation::Preview);
    EXPECT_EQ(thumb.role, Representation::Thumb);
    EXPECT_EQ(preview.size, sealed_size(3000));
    EXPECT_EQ(preview.sealed.size(), preview.size);
    EXPECT_EQ(thumb.size, sealed_size(700));
    EXPECT_FALSE(preview.sent || thumb.sent);
    // Each object has a key of its own, so the thumbnail's key does not open the preview.
    EXPECT_FALSE(preview.key == thumb.key);
    // Sealed with the version id: the thumbnail reader refuses another id.
    auto opened = kovra_ridez_core::small::open_small_object(thumb.key, version_id(), thumb.sealed);
    ASSERT_TRUE(opened);
    const Bytes plain = renders().thumb;
    // The form with both end iterators compares lengths too, so a cut or padded plaintext fails.
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plain.begin(), plain.end()));
    Id other = version_id();
    // One flipped bit in the id is enough for the opening to fail, though key and bytes are right.
    other[0] ^= 1;
    EXPECT_FALSE(kovra_ridez_core::small::open_small_object(thumb.key, other, thumb.sealed));
    EXPECT_EQ(extras->thumb, renders().thumb);
    EXPECT_EQ(extras->media, (MediaFacts{Bytes{0x11, 0x22, 0x33}, 4032, 3024, std::nullopt}));

    // Sealing again gives other bytes of the same length.
    auto again = Extras::create(renders(), version_id());
    // Renders and id are the same in both calls, so equal bytes would mean that key or nonce had
    // been reused.
    EXPECT_NE(again->small[0].sealed, preview.sealed);
    EXPECT_EQ(again->small[0].size, preview.size);
}

TEST(Extras, WhatGoesWithoutSmallObjects) {
    // No renders is a success with nothing in it, not an error: the upload can go on without
    // extras.
    auto none = Extras::create(std::nullopt, version_id());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->small.empty());
    EXPECT_FALSE(none->thumb || none->media);

    auto no_hash = renders();
    // The hash is optional by itself. Without it both small objects and the width and height
    // remain.
    no_hash.thumbhash.reset();
    auto without = Extras::create(no_hash, version_id());
    EXPECT_EQ(without->small.size(), 2u);
    EXPECT_EQ(without->media, (MediaFacts{std::nullopt, 4032, 3024, std::nullopt}));

    // A video's running time goes with its shape.
    auto video = renders();
    video.duration_ms = 2'000;
    EXPECT_EQ(Extras::create(video, version_id())->media->duration_ms, 2'000u);

    // A preview whose sealed form would pass 16 MiB costs the extras only.
    auto huge = Extras::create(renders(16 * 1024 * 1024), version_id());
    ASSERT_TRUE(huge);
    // The plain preview is exactly 16 MiB, or 4 chunks, so by sealed_size it seals to 40 + 64 =
    // 104 bytes over. The thumbnail would fit, yet it is dropped too: the extras go together or
    // not at all.
    EXPECT_TRUE(huge->small.empty());
    EXPECT_FALSE(huge->thumb || huge->media);
}

TEST(Extras, NoKeyWithoutRandomness) {
    kovra_ridez_core::test_support::FailingSource failing;
    // Declared after the source it is given, so it is destroyed before it.
    kovra_ridez_core::random::ScopedSource scoped(failing);
    auto extras = Extras::create(renders(), version_id());
    ASSERT_FALSE(extras);
    EXPECT_EQ(extras.error(), TransferError(ridez_desktop::api::ApiError::core(Error::Random)));
}

TEST(Extras, SavedFormsKeepOrderKeysAndSizes) {
    auto extras = Extras::create(renders(), version_id());
    extras->small[1].sent = true;
    // With the sealed bytes gone, the saved size has to come from the size field and not from the
    // length of the buffer.
    extras->small[1].sealed.clear();
    const auto saved = extras->saved();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0],
              (SmallObject{"preview", extras->small[0].key, extras->small[0].size, false}));
    EXPECT_EQ(saved[1], (SmallObject{"thumb", extras->small[1].key, extras->small[1].size, true}));
}

TEST(SmallObject, RecordForms) {
    Key key;
    // The product wraps at 256: index 25 gives 250, index 26 gives 260 - 256 = 4. The key thus
    // mixes bytes below 24 with larger ones, which CBOR writes at different lengths.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 10);
    const SmallObject object{"preview", key, 5000, false};
    const Bytes bytes = cbor::encode(object.to_cbor());
    // {"role": "preview", "key": [0, 10, ... 200 (two bytes), ...], ...}
    const Bytes start{0xa4, 0x64, 'r',  'o', 'l', 'e', 0x67, 'p',  'r',  'e',  'v', 'i',
                      'e',  'w',  0x63, 'k', 'e', 'y', 0x98, 0x20, 0x00, 0x0a, 0x14};
    EXPECT_TRUE(std::equal(start.begin(), start.end(), bytes.begin()));
    // Key bytes under 24 take one byte of CBOR (0, 10, 20, 4, 14), the other
    // 27 two: 20 bytes up to the key array's head, 59 of key, 14 of size and sent.
    EXPECT_EQ(bytes.size(), 93u);
    EXPECT_EQ(*SmallObject::from_cbor(object.to_cbor()), object);

    // An edit changes the encoded map in place, where the entries stand as role 0, key 1, size 2
    // and sent 3. The flag reads says whether from_cbor must still accept the map.
    struct Case {
        const char* what;
        std::function<void(Value::Map&)> edit;
        bool reads;
    };
    // Captures by copy, because the returned closure is run after this call has ended.
    auto set = [](std::size_t at, Value v) { return [at, v](Value::Map& m) { m[at].value = v; }; };
    const Case cases[] = {
        {"keys in the order sent, size, key, role",
         [](Value::Map& m) { std::reverse(m.begin(), m.end()); }, true},
        {"the key as a byte string", set(1, Value::bytes(key.view())), true},
        {"an unknown key",
         [](Value::Map& m) {
             m.push_back({Value::text("x"), Value::null()});
         },
         true},
        {"size missing", [](Value::Map& m) { m.erase(m.begin() + 2); }, false},
        {"role missing", [](Value::Map& m) { m.erase(m.begin()); }, false},
        {"role given twice",
         [](Value::Map& m) {
             // The second role is a valid one, so the refusal is due to the repetition and not to
             // the value.
             m.push_back({Value::text("role"), Value::text("thumb")});
         },
         false},
        {"a role that is not text", set(0, Value::uint(1)), false},
        {"a key of 31 bytes", set(1, Value::byte_array(Bytes(31, 1))), false},
        {"a size that is negative", set(2, Value::integer(-5)), false},
        {"a sent that is a number", set(3, Value::uint(1)), false},
    };
    for (const auto& c : cases) {
        // Encoded anew for each case, so that edits do not add up.
        Value v = object.to_cbor();
        c.edit(*v.mutable_map());
        auto r = SmallObject::from_cbor(v);
        EXPECT_EQ(r.has_value(), c.reads) << c.what;
        if (c.reads) {
            EXPECT_EQ(*r, object) << c.what;
        }
    }
}

TEST(MediaFacts, RecordForms) {
    const MediaFacts facts{Bytes{9, 8}, 10, 20, std::nullopt};
    Value v = facts.to_cbor();
    const auto* m = v.as_map();
    ASSERT_EQ(m->size(), 3u);
    EXPECT_EQ((*m)[0].key, Value::text("width"));
    EXPECT_EQ((*m)[1].key, Value::text("height"));
    EXPECT_EQ((*m)[2].key, Value::text("thumbhash"));
    EXPECT_EQ((*m)[2].value, Value::byte_array(Bytes{9, 8}));
    EXPECT_EQ(*MediaFacts::from_cbor(v), facts);
    // A missing hash is written as null and keeps its place as third entry, while a missing
    // duration leaves no entry.
    EXPECT_TRUE(
        (*MediaFacts{std::nullopt, 1, 2, std::nullopt}.to_cbor().as_map())[2].value.is_null());

    Value no_hash = v;
    // The hash is the last of the three entries. Absent, and undefined below, both read as no
    // hash.
    no_hash.mutable_map()->pop_back();
    EXPECT_EQ(*MediaFacts::from_cbor(no_hash), (MediaFacts{std::nullopt, 10, 20, std::nullopt}));
    Value undefined_hash = v;
    (*undefined_hash.mutable_map())[2].value = Value::undefined();
    EXPECT_EQ(*MediaFacts::from_cbor(undefined_hash),
              (MediaFacts{std::nullopt, 10, 20, std::nullopt}));
    Value no_height = v;
    // Entry 1 is the height, which has no default: a record without it is refused.
    no_height.mutable_map()->erase(no_height.mutable_map()->begin() + 1);
    EXPECT_FALSE(MediaFacts::from_cbor(no_height));
    // 2^32 is the first value that 32 bits cannot hold. It is refused rather than cut to 0.
    Value wide = v;
    (*wide.mutable_map())[0].value = Value::uint(std::uint64_t{1} << 32);
    EXPECT_FALSE(MediaFacts::from_cbor(wide));

    // A video's running time follows the three; a saved upload of a still
    // keeps the three alone.
    const MediaFacts video{Bytes{9, 8}, 10, 20, 2'500};
    Value timed = video.to_cbor();
    ASSERT_EQ(timed.as_map()->size(), 4u);
    EXPECT_EQ((*timed.as_map())[3].key, Value::text("duration"));
    EXPECT_EQ((*timed.as_map())[3].value, Value::uint(2'500));
    EXPECT_EQ(*MediaFacts::from_cbor(timed), video);
    Value null_time = timed;
    (*null_time.mutable_map())[3].value = Value::null();
    EXPECT_EQ(*MediaFacts::from_cbor(null_time), facts);
    Value text_time = timed;
    (*text_time.mutable_map())[3].value = Value::text("2500");
    EXPECT_FALSE(MediaFacts::from_cbor(text_time));
    // An empty list of small objects is valid, but null does not stand for one.
    EXPECT_TRUE(small_from_cbor(Value::array())->empty());
    EXPECT_FALSE(small_from_cbor(Value::null()));
}

}  // namespace

}  // namespace extras_test_unit
