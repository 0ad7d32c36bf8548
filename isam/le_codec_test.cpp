/*
 * Checks that the store and load helpers put each integer's least significant byte first, whatever
 * the host, and read back every value they wrote, including zero, all ones and the top bit alone.
 */
#include "isam/le_codec.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(LeCodec, PinsTheBytes) {
  std::array<std::uint8_t, 6> b{};
  isam::store_u32(b.data(), 0x04030201u);
  EXPECT_EQ(b, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 0, 0}));
  // Writing at offset 4 must leave the four bytes stored before it as they are.
  isam::store_u16(b.data() + 4, 0x0061);
  EXPECT_EQ(b[4], 0x61);
  EXPECT_EQ(b[5], 0x00);
  EXPECT_EQ(isam::load_u32(b.data()), 0x04030201u);
  EXPECT_EQ(isam::load_u16(b.data() + 4), 0x0061);
}

TEST(LeCodec, RoundTripsExtremes) {
  std::array<std::uint8_t, 4> b{};
  for (std::uint32_t v : {0u, 0xFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    isam::store_u32(b.data(), v);
    EXPECT_EQ(isam::load_u32(b.data()), v);
  }
  isam::store_u16(b.data(), 0xFFFF);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(isam::load_u16(b.data()), 0xFFFF);
}

}  // namespace
