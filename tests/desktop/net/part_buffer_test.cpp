#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "net/part_buffer.hpp"

namespace part_buffer_test_unit {

using ridez_desktop::net::PartBuffer;
using ridez_desktop::net::PartBuffers;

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
        PartBuffers pool(8);
        const auto busy = pool.take(10);  // another part in flight: the pool is not idle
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

TEST(PartBuffer, APoolNeverKeepsMoreThanItsBound) {
    PartBuffers pool(2);
    const auto busy = pool.take(10);
    // Each part is larger than any free buffer: a full pool maps it in place
    // of a free one instead of beside it.
    for (std::size_t size = 4096; size <= (std::size_t{1} << 20); size *= 4) {
        SCOPED_TRACE(size);
        auto part = pool.take(size);
        EXPECT_LE(pool.mapped(), 2u);
        part.reset();
        EXPECT_LE(pool.mapped(), 2u);
    }
    // The free one left is the last and largest.
    auto part = pool.take(std::size_t{1} << 20);
    EXPECT_EQ(pool.mapped(), 2u);

    // More in use than the bound still works; what comes back above it is
    // unmapped.
    auto over = pool.take(100);
    EXPECT_EQ(pool.mapped(), 3u);
    over.reset();
    EXPECT_EQ(pool.mapped(), 2u);
}

TEST(PartBuffer, FreeBuffersGoBackToTheSystemOnceNoneIsInUse) {
    PartBuffers pool(8);
    auto a = pool.take(4096);
    auto b = pool.take(4096);
    a.reset();
    EXPECT_EQ(pool.mapped(), 2u);
    b.reset();
    EXPECT_EQ(pool.mapped(), 0u);
    // And the pool serves again afterwards.
    auto c = pool.take(100);
    EXPECT_EQ(c->span().size(), 100u);
    EXPECT_EQ(pool.mapped(), 1u);
}

}  // namespace

}  // namespace part_buffer_test_unit
