/*
 * Runs a table of file names through media_type and expects the part after the last dot to decide,
 * in either case, with application/octet-stream for whatever is not recognised.
 */
#include <gtest/gtest.h>

#include "media/media_type.hpp"

namespace media_type_test_unit {

using ridez_desktop::media::media_type;

TEST(MediaType, NamesMapByTheirLastExtension) {
    // The whole extension has to match: x.jpgx is not taken for a jpg. A name that is only an
    // extension still counts, so .mp4 is a video.
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"Photo.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"archive.tar.gz", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"ends.", "application/octet-stream"},
        {".mp4", "video/mp4"},
        {"clip.MoV", "video/quicktime"},
        {"x.m2ts", "video/mp2t"},
        {"x.heic", "image/heic"},
        {"x.HEIF", "image/heif"},
        {"x.rw2", "image/x-panasonic-rw2"},
        {"notes.md", "text/plain"},
        {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"x.numbers", "application/vnd.apple.numbers"},
        {"x.jpgx", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(media_type(c.name), c.type) << c.name;
}

}  // namespace media_type_test_unit
