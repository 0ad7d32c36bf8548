#include "isam/node_search.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "isam/file_control.h"

namespace isam {
namespace {

// The comparison's result names the first differing byte: k + 1 when the
// first key's byte is greater, -(k + 1) when smaller, bytes unsigned.
TEST(CompareKeys, NamesTheFirstDifferingByte) {
  for (std::uint16_t length : {std::uint16_t{26}, std::uint16_t{14}}) {
    FileControl index{};
    index.header.key_length = length;
    for (int k = 0; k < length; ++k) {
      std::array<std::uint8_t, 64> a{}, b{};
      a.fill('A');
      b.fill('A');
      a[static_cast<std::size_t>(k)] = 0xE9;  // unsigned: above 'z'
      b[static_cast<std::size_t>(k)] = 0x7A;
      if (k + 1 < length) b[static_cast<std::size_t>(k) + 1] = 0x01;  // later bytes do not count
      EXPECT_EQ(compare_keys(a.data(), b.data(), index), k + 1) << "length " << length << " byte " << k;
      EXPECT_EQ(compare_keys(b.data(), a.data(), index), -(k + 1)) << "length " << length << " byte " << k;
    }
    std::array<std::uint8_t, 64> a{}, b{};
    a.fill(' ');
    b.fill(' ');
    b[length] = 'x';  // past the key
    EXPECT_EQ(compare_keys(a.data(), b.data(), index), 0);
  }
}

// Every key length, from one byte to the longest; each key is put at the
// end of its own buffer, so a read past it would be seen by the sanitizer.
TEST(CompareKeys, AgreesWithAByteByByteComparison) {
  std::mt19937 rng(7);
  for (int length = 1; length <= max_key_length; ++length) {
    FileControl index{};
    index.header.key_length = static_cast<std::uint16_t>(length);
    for (int i = 0; i < 2000; ++i) {
      std::vector<std::uint8_t> a(static_cast<std::size_t>(length)), b(a.size());
      for (std::size_t j = 0; j < a.size(); ++j) {
        a[j] = static_cast<std::uint8_t>(rng() % 3 + 0x7F);
        b[j] = static_cast<std::uint8_t>(rng() % 3 + 0x7F);
      }
      int expect = 0;
      for (int j = 0; j < length && expect == 0; ++j)
        if (a[static_cast<std::size_t>(j)] != b[static_cast<std::size_t>(j)])
          expect = a[static_cast<std::size_t>(j)] > b[static_cast<std::size_t>(j)] ? j + 1 : -(j + 1);
      ASSERT_EQ(compare_keys(a.data(), b.data(), index), expect) << "length " << length;
    }
  }
}

}  // namespace
}  // namespace isam
