/*
 * Checks how a file's digest decides whether it is uploaded again. `library_map` indexes the known
 * files by digest, and `decide` compares a new digest first with an earlier candidate and then
 * with that map. `lookup_texts` turns digests into the text form used for lookups.
 */
#include "backup/dedupe.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace dedupe_test_unit {

namespace dedupe = ridez_desktop::backup::dedupe;
using dedupe::Digest;
using dedupe::Id;
using kovra_ridez_core::feed::LocalNode;

Digest digest_of(std::uint8_t b) {
    Digest d{};
    d.fill(b);
    return d;
}

LocalNode node(Id id, std::optional<Digest> digest, bool folder = false) {
    LocalNode n;
    n.id = id;
    n.folder = folder;
    n.metadata.hash = digest;
    return n;
}

// Bytes after the given head stay zero, so `id_from({5})` is 05 followed by zeros.
Id id_from(std::initializer_list<std::uint8_t> head) {
    Id id{};
    std::copy(head.begin(), head.end(), id.begin());
    return id;
}

TEST(DedupeMapTest, TheSmallestIdOfEqualDigestsInEitherOrderAndOnlyFilesWithDigests) {
    const Id high = id_from({0x02, 0x00});
    Id low = id_from({0x01});
    // Every byte of `low` after the first is larger than the one in `high`, so only a comparison
    // that starts at the first byte finds 01 ff… smaller than 02 00….
    std::fill(low.begin() + 1, low.end(), 0xff);
    for (bool reversed : {false, true}) {
        std::vector<LocalNode> nodes{node(high, digest_of(1)), node(low, digest_of(1)),
                                     node(id_from({9}), digest_of(2), true), node(id_from({8}), std::nullopt)};
        if (reversed) std::reverse(nodes.begin(), nodes.end());
        const auto map = dedupe::library_map(nodes);
        // Four nodes give one entry: the two equal digests share it, and neither the folder,
        // though it has a digest, nor the file without one gets in.
        ASSERT_EQ(map.size(), 1u) << reversed;
        EXPECT_EQ(map.at(digest_of(1)), low) << reversed;
    }
}

TEST(DedupeDecideTest, EarlierCandidateThenLibraryThenNew) {
    const auto map = dedupe::library_map({node(id_from({5}), digest_of(1))});
    // An earlier candidate counts only when it has a digest equal to the new one. Otherwise the
    // map is asked, as in the second row, where digest 1 is found under id 5.
    struct Case {
        const char* what;
        Digest digest;
        std::optional<dedupe::Earlier> earlier;
        dedupe::Decision want;
    };
    const std::vector<Case> cases{
        {"earlier wins over the map", digest_of(1), dedupe::Earlier{id_from({7}), digest_of(1)},
         dedupe::Same{id_from({7})}},
        {"earlier without digest", digest_of(1), dedupe::Earlier{id_from({7}), std::nullopt},
         dedupe::InLibrary{id_from({5})}},
        {"earlier of other content", digest_of(3), dedupe::Earlier{id_from({7}), digest_of(1)}, dedupe::New{}},
        {"in the library", digest_of(1), std::nullopt, dedupe::InLibrary{id_from({5})}},
        {"nowhere", digest_of(2), std::nullopt, dedupe::New{}},
        {"empty map, earlier matches", digest_of(4), dedupe::Earlier{id_from({7}), digest_of(4)},
         dedupe::Same{id_from({7})}},
    };
    for (const auto& c : cases) {
        // The row is picked by its text, so renaming it would quietly run it with the filled map.
        // The expression makes a temporary, which the reference keeps alive for the loop's body.
        const auto& m = std::string_view(c.what) == "empty map, earlier matches" ? dedupe::LibraryMap{} : map;
        EXPECT_EQ(dedupe::decide(c.digest, c.earlier, m), c.want) << c.what;
    }
}

TEST(DedupeLookupTest, FingerprintsGoAsUnpaddedBase64Url) {
    Digest f{};
    f[0] = 0xfb;
    f[1] = 0xff;
    const auto texts = dedupe::lookup_texts({f, digest_of(0)});
    ASSERT_EQ(texts.size(), 2u);
    // The bytes fb ff 00 split into the 6-bit values 62, 63, 60 and 0, written "-", "_", "8" and
    // "A". A digest of 32 bytes takes 43 characters, so 40 times "A" follow the first three.
    EXPECT_EQ(texts[0], "-_8" + std::string(40, 'A'));
    EXPECT_EQ(texts[1], std::string(43, 'A'));
}

}  // namespace dedupe_test_unit
