#include <gtest/gtest.h>

#include "backup/pair.hpp"

namespace ridez_desktop::backup::pair_test_unit {
namespace {

using pair::base;
using pair::rank;

TEST(PairBase, CutsExtensionsAndMarks) {
    const std::pair<const char*, const char*> cases[] = {
        {"IMG_1234.JPG", "IMG_1234"},
        {"IMG_1234.MOV", "IMG_1234"},
        {"IMG_1234.tar.gz", "IMG_1234.tar"},
        {".hidden", ".hidden"},
        {"noext", "noext"},
        {"IMG_1234-edited.jpg", "IMG_1234"},
        {"IMG_1234_EDITED.jpg", "IMG_1234"},
        {"IMG_1234~2.jpg", "IMG_1234"},
        {"IMG_1234~1234.jpg", "IMG_1234~1234"},
        {"IMG_1234_E.jpg", "IMG_1234"},
        {"IMG_E1234.jpg", "IMG_1234"},
        {"IMG_E.jpg", "IMG"},
        {"PXL_20240102_123456789.MP.jpg", "PXL_20240102_123456789"},
        {"PXL_20240102_123456789.RAW-01.MP.COVER.jpg", "PXL_20240102_123456789"},
        {"PXL_20240102_123456789.dng", "PXL_20240102_123456789"},
        {"PXL_20240102_123456789.OTHER.jpg", "PXL_20240102_123456789.OTHER"},
        {"Beach.png", "Beach"},
    };
    for (const auto& [name, base_name] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(base(name), base_name);
    }
}

TEST(PairRank, PrefersEditedStillsThenStillsThenRawsThenVideos) {
    struct Case {
        const char* name;
        bool video;
        int rank;
    };
    const Case cases[] = {
        {"IMG_E1234.HEIC", false, 0}, {"IMG_1234-edited.jpg", false, 0},
        {"IMG_1234.HEIC", false, 1},  {"IMG_1234~2.jpg", false, 1},
        {"IMG_1234.DNG", false, 2},   {"IMG_1234.cr3", false, 2},
        {"IMG_E1234.MOV", true, 3},   {"IMG_1234.MOV", true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rank(c.name, c.video), c.rank);
    }
}

}  // namespace
}  // namespace ridez_desktop::backup::pair_test_unit
