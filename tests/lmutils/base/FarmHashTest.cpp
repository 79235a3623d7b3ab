#include "lmutils/base/FarmHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace LmUtils {
namespace {

// Expected values of FarmHash 1.1's Hash64 on x86-64 with SSE4.1/SSE4.2 (the farmhashte form), for the first
// n bytes of a fixed byte pattern. The lengths cover every branch: 0-16, 17-32, 33-64, 65-96 and 97-256 bytes
// and the long path of 257-511 bytes, then the vector path from 512 bytes with and without a tail.
std::vector<char> patternBytes() {
  std::vector<char> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(((i * 131 + 7) ^ (i >> 8)) & 0xff);
  return bytes;
}

TEST(FarmHash64, MatchesFarmHashForEveryLengthRange) {
  struct Case {
    size_t length;
    uint64_t hash;
  };
  const Case cases[] = {
      {0, 0x9ae16a3b2f90404fULL},    {1, 0x57821efdee1b7472ULL},    {2, 0xb09f4e41bd9664ddULL},
      {3, 0xbeedf37b20babe01ULL},    {4, 0x78e5c39592d63067ULL},    {7, 0x04dd505220c44e7eULL},
      {8, 0xc19f34cbc54f4865ULL},    {9, 0x80aee4d0d63a7ecaULL},    {15, 0x390ab3fd476b7830ULL},
      {16, 0x08b48f7ec30e084eULL},   {17, 0xe8255d05f537d5f5ULL},   {31, 0x27c23ea18dbddfc4ULL},
      {32, 0xeff8e4a51615d6dfULL},   {33, 0x8b513ff822953899ULL},   {63, 0x63e5cb5e537f661eULL},
      {64, 0x4b82f44bd08ae2edULL},   {65, 0x90863e13b7c6ee93ULL},   {95, 0x6c10f90f6718fbbcULL},
      {96, 0xee49360b79ec7fcdULL},   {97, 0x507403ac24195d02ULL},   {128, 0x1c164782a87793e4ULL},
      {255, 0xc217dd93ce682059ULL},  {256, 0x289bc8766d49012dULL},  {257, 0xfd2653e4b0db3747ULL},
      {300, 0x22d6d2d2dea67119ULL},  {511, 0xb66fb8192dd92255ULL},  {512, 0x63b2d97ea4471a06ULL},
      {513, 0x68ee6804546e97c4ULL},  {767, 0xbdf517fbac10a998ULL},  {768, 0x8ea05f584302df11ULL},
      {769, 0x8f18a3b6d6769f36ULL},  {1000, 0x42069c9284b1836bULL}, {1024, 0xedad5301c8b324f8ULL},
      {2047, 0x92fc833ec27d0fadULL}, {4000, 0x7a5da7b091062de8ULL},
  };
  const std::vector<char> bytes = patternBytes();
  for (const Case& c : cases) {
    EXPECT_EQ(farmHash64(bytes.data(), c.length), c.hash) << "length " << c.length;
    // The form for processors without SSE4.1 gives the same values.
    EXPECT_EQ(detail::farmHash64Portable(bytes.data(), c.length), c.hash) << "length " << c.length;
  }
}

TEST(FarmHash64, HashesKeyTextsWithoutTheirTerminator) {
  struct Case {
    const char* key;
    uint64_t hash;
  };
  const Case cases[] = {
      {"a", 0xb3454265b6df75e3ULL},
      {"lumorevision", 0xacb046d0a0271e1eULL},
      {"hello world", 0x588fb7478bd6b01bULL},
      {"The quick brown fox jumps over the lazy dog", 0x073893414011cae3ULL},
  };
  for (const Case& c : cases) EXPECT_EQ(farmHash64(c.key, strlen(c.key)), c.hash) << c.key;
}

}  // namespace
}  // namespace LmUtils
