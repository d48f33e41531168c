#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "upload/part_buffer.hpp"

using ridez_desktop::upload::PartBuffer;
using ridez_desktop::upload::PartBuffers;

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

TEST(PartBuffer, APoolHandsBackWhatPartsLetGoOf) {
    std::shared_ptr<PartBuffer> kept;
    {
        PartBuffers pool;
        auto first = pool.take(5000);
        const auto* memory = first->span().data();
        first.reset();
        // A smaller part reuses the buffer, sized to itself.
        auto second = pool.take(300);
        EXPECT_EQ(second->span().data(), memory);
        EXPECT_EQ(second->span().size(), 300u);
        // While it is held, or when it is too small, a part gets another.
        auto third = pool.take(300);
        EXPECT_NE(third->span().data(), memory);
        second.reset();
        EXPECT_NE(pool.take(6000)->span().data(), memory);
        kept = std::move(third);
    }
    // A buffer held past its pool still works, and is freed on its own.
    kept->span()[299] = 1;
    EXPECT_EQ(kept->span()[299], 1);
}

}  // namespace
