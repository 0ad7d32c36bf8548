#include "isam/disk_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

// The grids of the user file (58-byte records: slots from 174) and of its
// index file (512-byte nodes, two members: nodes from 512).
TEST(DiskFormat, SlotGridPlacesSlotsWithinTheLogicalEnd) {
  const isam::Grid g = isam::slot_grid(58, 174 + 3 * 58 - 1);  // three slots handed out
  EXPECT_EQ(g.header_area, 174u);
  struct Case {
    std::uint32_t pos;
    bool start;
    bool within;
  };
  constexpr Case cases[] = {
      {0, false, false},             // the header
      {116, false, false},           // a multiple of 58 inside the header area
      {173, false, false},           // the header area's last byte
      {174, true, true},             // slot 0
      {175, false, false},           // off the grid
      {231, false, false},           // slot 0's last byte
      {232, true, true},             // slot 1
      {290, true, true},             // slot 2, the last byte of which is the logical end
      {348, true, false},            // slot 3: at the logical end + 1
      {406, true, false},            // past the logical end
      {0xFFFFFFFF, false, false},    // the top of the position range
      {0xFFFFFFF0, true, false},     // the last slot start: its end is past 2^32, not wrapped to 41
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g.is_start(c.pos), c.start) << c.pos;
    EXPECT_EQ(g.within(c.pos), c.within) << c.pos;
  }
  EXPECT_TRUE(g.end_on_grid());
  EXPECT_EQ(g.count(), 3u);
  EXPECT_EQ(g.position(2), 290u);
  EXPECT_EQ(g.index_of(290), 2u);
  EXPECT_EQ(g.units_in(0), 0u);
  EXPECT_EQ(g.units_in(174), 0u);
  EXPECT_EQ(g.units_in(231), 0u);
  EXPECT_EQ(g.units_in(232), 1u);
  EXPECT_EQ(g.units_in(std::uint64_t{1} << 32), (0x100000000u - 174) / 58);
}

TEST(DiskFormat, SlotGridEnds) {
  struct Case {
    std::uint32_t logical_end;
    bool on_grid;
    std::uint32_t count;
  };
  constexpr Case cases[] = {
      {0, false, 0},             // inside the header
      {172, false, 0},           // one byte short of the header area
      {173, true, 0},            // a fresh file: the header area and no slot
      {174, false, 0},           // one byte of slot 0
      {230, false, 0},           // slot 0 but its last byte
      {231, true, 1},            // slot 0 whole
      {232, false, 1},
      {0x7FFFFFFF, false, (0x80000000u - 174) / 58},
      {0xFFFFFFFF, false, (0x100000000u - 174) / 58},  // no wrap to an empty file
  };
  for (const Case& c : cases) {
    const isam::Grid g = isam::slot_grid(58, c.logical_end);
    EXPECT_EQ(g.end_on_grid(), c.on_grid) << c.logical_end;
    EXPECT_EQ(g.count(), c.count) << c.logical_end;
  }
  // 128-byte records: one whole slot of header area.
  EXPECT_TRUE(isam::slot_grid(128, 127).end_on_grid());
  EXPECT_TRUE(isam::slot_grid(128, 255).within(128));
  EXPECT_FALSE(isam::slot_grid(128, 255).within(0));
}

TEST(DiskFormat, NodeGridPlacesNodesWithinTheLogicalEnd) {
  const isam::Grid g = isam::node_grid(512, 2, 512 * 3 - 1);  // two nodes after the header area
  EXPECT_EQ(g.header_area, 512u);
  struct Case {
    std::uint32_t pos;
    bool start;
    bool within;
  };
  constexpr Case cases[] = {
      {0, false, false},     // the headers
      {192, false, false},   // past the three headers, inside the area
      {511, false, false},
      {512, true, true},     // node 0
      {513, false, false},
      {768, false, false},   // half a node on
      {1024, true, true},    // node 1, ending at the logical end
      {1536, true, false},   // node 2: at the logical end + 1
      {2048, true, false},
      {0xFFFFFE00, true, false},  // on the grid, at the top of the range
      {0xFFFFFFFF, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g.is_start(c.pos), c.start) << c.pos;
    EXPECT_EQ(g.within(c.pos), c.within) << c.pos;
  }
  EXPECT_TRUE(g.end_on_grid());
  EXPECT_EQ(g.count(), 2u);
  EXPECT_EQ(g.index_of(1024), 1u);
  EXPECT_FALSE(isam::node_grid(512, 2, 1000).end_on_grid());
  EXPECT_EQ(isam::node_grid(512, 2, 1000).count(), 0u);
  EXPECT_TRUE(isam::node_grid(512, 2, 511).end_on_grid());  // a fresh index file
  EXPECT_FALSE(isam::node_grid(512, 2, 510).end_on_grid());
  // Eight members take 576 bytes of headers: the area is two nodes.
  EXPECT_EQ(isam::node_grid(512, 8, 1023).header_area, 1024u);
  EXPECT_TRUE(isam::node_grid(512, 8, 1023).end_on_grid());
}

// A node size that is not a power of two is placed by division, to the same rule.
TEST(DiskFormat, NodeGridOfAnOddNodeSize) {
  const isam::Grid g = isam::node_grid(384, 2, 384 * 3 - 1);
  EXPECT_EQ(g.header_area, 384u);
  EXPECT_FALSE(g.is_start(256));
  EXPECT_TRUE(g.within(384));
  EXPECT_FALSE(g.is_start(512));
  EXPECT_TRUE(g.within(768));
  EXPECT_TRUE(g.is_start(1152));
  EXPECT_FALSE(g.within(1152));
  EXPECT_EQ(g.count(), 2u);
}

TEST(DiskFormat, FreeSlotBytes) {
  std::array<std::uint8_t, 8> slot;
  slot.fill(0x41);
  isam::encode_free_slot(0x00012345, slot.data());
  EXPECT_EQ(slot, (std::array<std::uint8_t, 8>{0xFF, 0x45, 0x23, 0x01, 0x00, 0x41, 0x41, 0x41}));
  isam::FreeSlot f = isam::decode_free_slot(slot.data());
  EXPECT_TRUE(f.marked);
  EXPECT_EQ(f.next_free, 0x00012345u);
  isam::encode_free_slot(0, slot.data());
  EXPECT_EQ(slot, (std::array<std::uint8_t, 8>{0xFF, 0, 0, 0, 0, 0x41, 0x41, 0x41}));
  slot[0] = 0xFE;
  f = isam::decode_free_slot(slot.data());
  EXPECT_FALSE(f.marked);
  EXPECT_EQ(f.next_free, 0u);
}

// The 64 bytes a create writes at the start of the user file (58-byte
// records, 512 bytes of extension, permanent).
TEST(DiskFormat, FreshDataHeaderBytes) {
  const isam::FileHeader h = isam::fresh_data_header(58, 512, 0x02);
  std::array<std::uint8_t, isam::header_size> bytes;
  bytes.fill(0xEE);
  isam::encode_header(h, bytes.data());
  std::array<std::uint8_t, isam::header_size> expected{};
  expected[0] = 0x61;                      // version
  expected[4] = 58;                        // record_length
  expected[6] = 0x00, expected[7] = 0x02;  // extension_size 512
  expected[8] = 0x02;                      // file_mode
  expected[18] = 1;                        // duplicates
  expected[28] = 173;                      // logical_end: the header area's last byte
  expected[32] = 173;                      // physical_end
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(isam::fresh_data_header(128, 0, 0x03).logical_end, 127u);
  EXPECT_EQ(isam::fresh_data_header(128, 0, 0x03).file_mode, 0x03);
}

}  // namespace
