#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "backup/mirror.hpp"
#include "backup/walk.hpp"
#include "cloud/cloud.hpp"

namespace mirror_test_unit {

using namespace ridez_desktop::backup;
namespace fs = std::filesystem;

const kovra_ridez_core::Bytes device{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(MirrorFolderKeys, ASubfolderFoundByTheWalkKeysItsAlbumByThisDevice) {
    const auto root = fs::temp_directory_path() / ("mirror_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Trips" / "2023");
    std::ofstream(root / "Trips" / "2023" / "x.jpg") << "x";
    ridez_desktop::cloud::SystemCloud cloud;
    const auto found = walk::walk(root, true, cloud);
    fs::remove_all(root);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].album, "Trips/2023");
    // SHA-256 of the device id's bytes followed by the text, worked out apart.
    EXPECT_EQ(mirror::folder_key(device, *found[0].album),
              "folder:3669ca2e79542d6c16d5e2da7f85f8b537254c467676d707225acf354dce2737");
    kovra_ridez_core::Bytes other = device;
    other[0] = 0;
    EXPECT_NE(mirror::folder_key(other, "Trips/2023"), mirror::folder_key(device, "Trips/2023"));
}

}  // namespace mirror_test_unit
