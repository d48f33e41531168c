#include <gtest/gtest.h>

#include <cstdint>

#include "upload/part_buffer.hpp"

using ridez_desktop::upload::PartBuffer;

namespace {

TEST(PartBuffer, EveryByteOfEverySizeIsUsable) {
    // Below a page, a page and a byte, a huge page and a sealed full part,
    // whose tail passes the last huge page.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4097},
                                   std::size_t{2} << 20, (std::size_t{8} << 20) + 32}) {
        SCOPED_TRACE(size);
        PartBuffer buffer(size);
        auto span = buffer.span();
        ASSERT_EQ(span.size(), size);
        for (std::size_t i = 0; i < size; ++i) span[i] = static_cast<std::uint8_t>(i * 31 + 7);
        bool same = true;
        for (std::size_t i = 0; i < size; ++i)
            same = same && span[i] == static_cast<std::uint8_t>(i * 31 + 7);
        EXPECT_TRUE(same);
    }
}

}  // namespace
