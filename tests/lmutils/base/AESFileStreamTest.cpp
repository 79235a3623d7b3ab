/*
 * Checks the Rijndael cipher and the encrypted file stream that uses it. The cipher tests go from
 * single blocks with known answers to wider blocks, chaining and misuse. The stream tests write
 * data.xaes through PAESFileStream in a temporary directory, then look at the raw bytes or read
 * them back through a second stream. They pin down the format, an 8-byte header with magic and
 * plain length followed by independently encrypted 16-byte blocks, and the order of calls: a key
 * before data moves, an open before access, and no seeking while writing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lmutils/base/PAESFileStream.h"
#include "lmutils/base/Rijndael.h"
#include "platform/win32/TestHooks.h"
#include "tests/lmutils/base/ErrorText.h"

namespace LmUtils {
namespace {

namespace fs = std::filesystem;

using LmUtilsTest::text;

// Takes two digits at a time. Testing digits[i] before digits[i + 1] keeps the loop from reading
// past the terminator, and a lone last digit is dropped. std::stoi throws if a pair does not start
// with a hex digit.
std::vector<uint8_t> hex(const char* digits) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; digits[i] != 0 && digits[i + 1] != 0; i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(digits + i, 2), nullptr, 16)));
  return bytes;
}

// Byte i holds i modulo 256, so in short runs a byte's value is its own position, which the seek
// tests use to see where a read began. The 1 << 20 case repeats the run from 0 to 255 4096 times.
std::vector<uint8_t> counting(int n) {
  std::vector<uint8_t> bytes(n);
  for (int i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// The AES examples of FIPS-197 (appendix C, and the appendix B cipher example).
TEST(Rijndael, EncryptsAndDecryptsTheStandardVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> key = hex(c.key), plain = hex(c.plain), expected = hex(c.cipher);
    const uint8_t chain[16] = {};
    CRijndael cipher;
    cipher.setupKey(key.data(), chain, static_cast<int>(key.size()), 16);
    // For 16-byte blocks the round count follows the key length: 16, 24 and 32 bytes give 10, 12
    // and 14 rounds.
    EXPECT_EQ(cipher.rounds, 6 + static_cast<int>(key.size()) / 4);
    std::vector<uint8_t> out(16), back(16);
    cipher.encryptBlock(plain.data(), out.data());
    EXPECT_EQ(out, expected) << c.key;
    cipher.decrypt(out.data(), back.data(), 16, CRijndael::kECB);
    EXPECT_EQ(back, plain) << c.key;
  }
}

// The byte-wise path of the wider blocks is the same cipher: with 16-byte blocks it meets the standard
// vectors too, and with 24- and 32-byte blocks decryption undoes encryption for every key length.
TEST(Rijndael, ByteWisePathMeetsTheVectorsAndInvertsWiderBlocks) {
  const std::vector<uint8_t> plain = hex("00112233445566778899aabbccddeeff");
  const char* keys[] = {"000102030405060708090a0b0c0d0e0f",
                        "000102030405060708090a0b0c0d0e0f1011121314151617",
                        "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"};
  const char* ciphers[] = {"69c4e0d86a7b0430d8cdb78070b4c55a", "dda97ca4864cdfe06eaf70a0ec0d7191",
                           "8ea2b7ca516745bfeafc49904b496089"};
  for (int k = 0; k < 3; ++k) {
    const std::vector<uint8_t> key = hex(keys[k]);
    // Calling the detail functions directly puts 16-byte blocks through the byte-wise path,
    // whichever path CRijndael itself would take for that size.
    const std::vector<uint8_t> schedule =
        detail::rijndaelKeySchedule(key.data(), static_cast<int>(key.size()), 16);
    // The schedule holds one 16-byte round key for each round and one more for the initial key
    // addition. A 16-byte key has 10 rounds, so this is 16 * 11 = 176 bytes; a 32-byte key gives
    // 16 * 15 = 240.
    EXPECT_EQ(schedule.size(), 16u * (7 + key.size() / 4));
    std::vector<uint8_t> out(16), back(16);
    detail::rijndaelEncryptBlock(schedule, 16, plain.data(), out.data());
    EXPECT_EQ(out, hex(ciphers[k]));
    detail::rijndaelDecryptBlock(schedule, 16, out.data(), back.data());
    EXPECT_EQ(back, plain);
  }
  // Sized for the largest case, a 32-byte key and two 32-byte blocks; the shorter cases use the
  // front of each. The front of the data also serves as the chain block, which ECB does not use.
  const std::vector<uint8_t> key = counting(32), data = counting(64);
  for (int keyLength : {16, 24, 32}) {
    for (int blockSize : {24, 32}) {
      CRijndael cipher;
      cipher.setupKey(key.data(), data.data(), keyLength, blockSize);
      // The longer of key and block sets the round count: a 16-byte key with 32-byte blocks gives
      // 6 + 32 / 4 = 14, the same as a 32-byte key.
      EXPECT_EQ(cipher.rounds, 6 + std::max(keyLength, blockSize) / 4);
      std::vector<uint8_t> out(blockSize * 2), back(blockSize * 2);
      cipher.encrypt(data.data(), out.data(), out.size(), CRijndael::kECB);
      EXPECT_NE(memcmp(out.data(), data.data(), out.size()), 0);
      // Different plain blocks give different cipher blocks, and a one-bit change of the key changes them.
      EXPECT_NE(memcmp(out.data(), out.data() + blockSize, blockSize), 0);
      cipher.decrypt(out.data(), back.data(), back.size(), CRijndael::kECB);
      EXPECT_EQ(memcmp(back.data(), data.data(), back.size()), 0) << keyLength << " " << blockSize;
      std::vector<uint8_t> otherKey = key;
      // The flipped bit has to be in the last byte this key length uses. Changing byte 31 while 16
      // bytes are in use would leave the cipher as it was.
      otherKey[keyLength - 1] ^= 1;
      CRijndael other;
      other.setupKey(otherKey.data(), data.data(), keyLength, blockSize);
      std::vector<uint8_t> otherOut(blockSize);
      other.encryptBlock(data.data(), otherOut.data());
      EXPECT_NE(memcmp(otherOut.data(), out.data(), blockSize), 0);
    }
  }
}

// Known answers of the wider blocks: Brian Gladman's Rijndael test vectors (key 2b7e1516..., plain
// 3243f6a8..., each cut to the key and block length), as published with the Bouncy Castle test suite
// (RijndaelTest).
TEST(Rijndael, WiderBlocksMeetThePublishedVectors) {
  const char* key = "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe";
  const char* plain = "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8";
  struct Case {
    int keyLength;
    int blockSize;
    const char* cipher;
  };
  const Case cases[] = {
      {16, 24, "b24d275489e82bb8f7375e0d5fcdb1f481757c538b65148a"},
      {24, 24, "725ae43b5f3161de806a7c93e0bca93c967ec1ae1b71e1cf"},
      {32, 24, "0ebacf199e3315c2e34b24fcc7c46ef4388aa475d66c194c"},
      {16, 32, "7d15479076b69a46ffb3b3beae97ad8313f622f67fedb487de9f06b9ed9c8f19"},
      {24, 32, "5d7101727bb25781bf6715b0e6955282b9610e23a43c2eb062699f0ebf5887b2"},
      {32, 32, "a49406115dfb30a40418aafa4869b7c6a886ff31602a7dd19c889dc64f7e4e7a"},
  };
  const std::vector<uint8_t> keyBytes = hex(key), plainBytes = hex(plain);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.keyLength << ", block " << c.blockSize);
    const std::vector<uint8_t> expected = hex(c.cipher);
    // A table entry with a digit pair too many or too few stops here, before it could look like a
    // cipher error.
    ASSERT_EQ(static_cast<int>(expected.size()), c.blockSize);
    const std::vector<uint8_t> chain(static_cast<size_t>(c.blockSize), 0);
    CRijndael cipher;
    cipher.setupKey(keyBytes.data(), chain.data(), c.keyLength, c.blockSize);
    std::vector<uint8_t> out(static_cast<size_t>(c.blockSize)), back(static_cast<size_t>(c.blockSize));
    cipher.encryptBlock(plainBytes.data(), out.data());
    EXPECT_EQ(out, expected);
    cipher.decryptBlock(out.data(), back.data());
    EXPECT_EQ(back, std::vector<uint8_t>(plainBytes.begin(), plainBytes.begin() + c.blockSize));
  }
}

// CBC and CFB keep one running chain across calls, started from the chain block of setupKey.
TEST(Rijndael, ChainingModesContinueOneChainAndInvert) {
  const std::vector<uint8_t> key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::vector<uint8_t> iv = hex("000102030405060708090a0b0c0d0e0f");
  const std::vector<uint8_t> plain = counting(48);
  for (int mode : {CRijndael::kCBC, CRijndael::kCFB}) {
    // The chain is state inside the object and moves on with each call, so each sequence needs its
    // own instance: one call over 48 bytes, the same bytes as 16 + 32, and a decryption that
    // starts from the initial chain again.
    CRijndael whole, split, back;
    whole.setupKey(key.data(), iv.data());
    split.setupKey(key.data(), iv.data());
    back.setupKey(key.data(), iv.data());
    std::vector<uint8_t> a(48), b(48), c(48);
    whole.encrypt(plain.data(), a.data(), 48, mode);
    split.encrypt(plain.data(), b.data(), 16, mode);
    split.encrypt(plain.data() + 16, b.data() + 16, 32, mode);
    EXPECT_EQ(a, b) << mode;
    back.decrypt(a.data(), c.data(), 48, mode);
    EXPECT_EQ(c, plain) << mode;
    // CBC's first block is E(plain XOR iv); CFB's is E(iv) XOR plain.
    CRijndael ecb;
    // encryptBlock works on the single block and leaves the chain out, so the chaining step can be
    // redone by hand here and compared with the mode's first block.
    ecb.setupKey(key.data(), iv.data());
    uint8_t first[16];
    if (mode == CRijndael::kCBC) {
      uint8_t mixed[16];
      for (int i = 0; i < 16; ++i) mixed[i] = plain[i] ^ iv[i];
      ecb.encryptBlock(mixed, first);
    } else {
      ecb.encryptBlock(iv.data(), first);
      for (int i = 0; i < 16; ++i) first[i] ^= plain[i];
    }
    EXPECT_EQ(memcmp(first, a.data(), 16), 0) << mode;
  }
}

TEST(Rijndael, MisuseThrowsWithItsMessage) {
  // Turns the outcome into a string, so that a call which fails to throw shows up as "no
  // exception" in the comparison.
  auto message = [](auto&& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  const uint8_t key[32] = {}, chain[32] = {};
  uint8_t buffer[32] = {};
  CRijndael cipher;
  EXPECT_EQ(message([&] { cipher.encryptBlock(buffer, buffer); }), "Not Initialized");
  EXPECT_EQ(message([&] { cipher.decrypt(buffer, buffer, 16, 0); }), "Not Initialized");
  EXPECT_EQ(message([&] { cipher.xorBlock(buffer, buffer); }), "Not Initialized");
  EXPECT_EQ(message([&] { cipher.setupKey(nullptr, chain, 16, 16); }), "No key");
  // The argument checks run on an object that has never been set up, and each of these calls is
  // refused. 20 is a multiple of 4 but is neither a valid key length nor a valid block length.
  EXPECT_EQ(message([&] { cipher.setupKey(key, chain, 20, 16); }), "Bad key len");
  EXPECT_EQ(message([&] { cipher.setupKey(key, chain, 16, 20); }), "Bad block len");
  cipher.setupKey(key, chain, 16, 16);
  EXPECT_EQ(message([&] { cipher.encrypt(buffer, buffer, 15, 0); }),
            "The input data is not a multiple of the right size");
  // A length of 0 is refused with the same message, although it is a multiple of 16, so callers
  // have to skip empty input themselves.
  EXPECT_EQ(message([&] { cipher.decrypt(buffer, buffer, 0, 0); }),
            "The input data is not a multiple of the right size");
}

// The same bytes as the key of the last standard vector above.
const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

class AESFileStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name into its argument, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/kyx-aesstream-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    Win32Test::setDriveRoot(root_);
    unsetenv("SystemDrive");
  }
  void TearDown() override {
    // The drive mapping outlives the fixture object, so it is reset before the directory it points
    // to is removed; each test gets a new directory.
    Win32Test::setDriveRoot("");
    fs::remove_all(root_);
  }

  // Reads in binary mode so that no byte is translated. A file that cannot be opened gives an
  // empty string and no error.
  std::string contents(const std::string& name) {
    std::ifstream in(root_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces the whole file. The temporary stream is destroyed at the end of the statement, which
  // flushes and closes it, so the bytes are in place for the next open.
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
  }

  // The ASSERT macros need a void function and leave only this helper, so a test goes on after a
  // failure here. An empty vector is a valid input and must report 0 bytes written. The file is
  // complete only after Close, which stores the padded last block and the length.
  void writeFile(const std::vector<uint8_t>& plain, const uint8_t* key = kKey) {
    PAESFileStream s;
    s.setKey(key);
    ASSERT_EQ(text(s.Create("C:\\data.xaes", PFileStream::kCreateAlways)), "No error");
    ASSERT_NE(s.IsOpened(), 0);
    int32_t written = -1;
    ASSERT_EQ(text(s.Write(plain.data(), static_cast<int32_t>(plain.size()), written)), "No error");
    EXPECT_EQ(written, static_cast<int32_t>(plain.size()));
    ASSERT_EQ(text(s.Close()), "No error");
  }

  // Opens data.xaes for reading; the error of Open.
  ErrorCode openForReading(PAESFileStream& s, const uint8_t* key = kKey) {
    s.setKey(key);
    // The access mode has to be set explicitly, because a stream left at its defaults is in
    // read/write mode, which Open refuses.
    s.SetParams("C:\\data.xaes", PFileStream::kAccessRead, 1, 0);
    return s.Open();
  }

  std::string root_;
};

TEST_F(AESFileStream, WrittenDataReadsBackForEveryLength) {
  for (int n : {0, 1, 15, 16, 17, 1 << 20}) {
    const std::vector<uint8_t> plain = counting(n);
    writeFile(plain);
    const std::string file = contents("data.xaes");
    // The plain length is rounded up to whole blocks behind the 8-byte header: 0 bytes give 8, 1
    // and 16 both give 24, and 17 gives 40.
    ASSERT_EQ(file.size(), 8u + 16u * ((n + 15) / 16)) << n;
    EXPECT_EQ(file.substr(0, 4), "XAES");
    uint32_t stored = 0;
    memcpy(&stored, file.data() + 4, 4);
    EXPECT_EQ(stored, static_cast<uint32_t>(n));

    PAESFileStream s;
    ASSERT_EQ(text(openForReading(s)), "No error") << n;
    EXPECT_EQ(s.GetSize(), n);
    // Asks for 5 bytes more than exist. The read has to stop at the plain length without an error,
    // and must not hand out the zeros that pad the last block.
    std::vector<uint8_t> back(n + 5);
    int32_t read = -1;
    ASSERT_EQ(text(s.Read(back.data(), n + 5, read)), "No error");
    ASSERT_EQ(read, n);
    back.resize(n);
    EXPECT_TRUE(back == plain) << n;
    EXPECT_EQ(text(s.Read(back.data(), 1, read)), "No error");
    EXPECT_EQ(read, 0);
    EXPECT_EQ(text(s.Close()), "No error");
  }
}

// Three bytes give one block whose plain form is those bytes and 13 zeros, encrypted with the key alone.
TEST_F(AESFileStream, FileLayoutIsHeaderAndIndependentBlocks) {
  writeFile({0x61, 0x62, 0x63});
  const std::string file = contents("data.xaes");
  ASSERT_EQ(file.size(), 24u);
  // The length is passed explicitly because the string would otherwise end at the first zero byte,
  // after the 3. The length field is stored with its low byte first.
  EXPECT_EQ(file.substr(0, 8), std::string("XAES\x03\0\0\0", 8));
  uint8_t plain[16] = {0x61, 0x62, 0x63}, expected[16];
  CRijndael cipher;
  const uint8_t chain[16] = {};
  cipher.setupKey(kKey, chain);
  cipher.encryptBlock(plain, expected);
  EXPECT_EQ(memcmp(file.data() + 8, expected, 16), 0);

  // Written in pieces, the same bytes give the same file.
  PAESFileStream s;
  s.setKey(kKey);
  ASSERT_EQ(s.Create("C:\\data.xaes", PFileStream::kCreateAlways).head, nullptr);
  int32_t written = 0;
  // Bytes have to be held back until a block is full or the stream is closed. If each call padded
  // its own byte, the file would have three blocks instead of one.
  for (uint8_t byte : {0x61, 0x62, 0x63}) ASSERT_EQ(s.Write(&byte, 1, written).head, nullptr);
  ASSERT_EQ(s.Close().head, nullptr);
  EXPECT_EQ(contents("data.xaes"), file);
}

TEST_F(AESFileStream, ReadsAndSeeksAtPlainPositions) {
  writeFile(counting(40));
  PAESFileStream s;
  ASSERT_EQ(openForReading(s).head, nullptr);
  uint8_t out[100];
  int32_t read = 0;
  // Position 20 is 4 bytes into the second block, so the stream has to decrypt from 16 and skip.
  // The one-byte read after it must go on at 30 inside the same block.
  ASSERT_EQ(s.Seek(20).head, nullptr);
  ASSERT_EQ(s.Read(out, 10, read).head, nullptr);
  ASSERT_EQ(read, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 20 + i);
  ASSERT_EQ(s.Read(out, 1, read).head, nullptr);
  EXPECT_EQ(out[0], 30);
  EXPECT_EQ(s.GetPosition(), 31);

  // This read crosses the block boundary at 32 and ends inside the padded last block: 40 - 30 = 10
  // bytes, however many were asked for.
  ASSERT_EQ(s.Seek(30).head, nullptr);
  ASSERT_EQ(s.Read(out, 100, read).head, nullptr);
  ASSERT_EQ(read, 10);
  EXPECT_EQ(out[9], 39);
  ASSERT_EQ(s.Read(out, 100, read).head, nullptr);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(s.IsEOF(), 1);

  // The offset counts from the plain length, 40 - 3 = 37, and not from the 48 bytes of stored
  // blocks.
  ASSERT_EQ(s.SeekEnd(-3).head, nullptr);
  ASSERT_EQ(s.Read(out, 100, read).head, nullptr);
  ASSERT_EQ(read, 3);
  EXPECT_EQ(out[0], 37);
  ASSERT_EQ(s.Seek(5).head, nullptr);
  // Moves relative to the current position: 5 + 12 = 17, which is in the next block.
  ASSERT_EQ(s.SeekOff(12).head, nullptr);
  ASSERT_EQ(s.Read(out, 1, read).head, nullptr);
  EXPECT_EQ(out[0], 17);

  // After a seek the stream refuses to write.
  EXPECT_EQ(text(s.Write(out, 1, read)),
            "[PAESFileStream::Write] -1: Seeking is not supported in write mode");
}

TEST_F(AESFileStream, SeekEndOnAPartialLastBlockLandsAtThePlainEnd) {
  writeFile(counting(20));
  PAESFileStream s;
  ASSERT_EQ(openForReading(s).head, nullptr);
  // The 20 bytes take up 32 in the file, so an end taken from the stored blocks would give 32
  // here.
  ASSERT_EQ(s.SeekEnd(0).head, nullptr);
  EXPECT_EQ(s.GetPosition(), 20);
}

TEST_F(AESFileStream, DamagedOrForeignFilesFailToOpen) {
  writeFile(counting(17));
  const std::string good = contents("data.xaes");
  struct Case {
    std::string bytes;
    std::string error;
  };
  std::string header17 = good.substr(0, 8);
  // The stored length is 4294967281. Rounded up to whole blocks it is 4294967296, and the header
  // makes it 4294967304, the size in the expected message. The sum needs 64 bits: cut to 32 it
  // would match this 8-byte file, and Open would accept it.
  std::string huge = std::string("XAES\xf1\xff\xff\xff", 8);  // a length whose 32-bit size wraps to 8
  const Case cases[] = {
      {good.substr(0, 24), "[PAESFileStream::Open] -1: Mismatched AES file size - expected 40, got 24"},
      {good.substr(0, 39), "[PAESFileStream::Open] -1: Mismatched AES file size - expected 40, got 39"},
      {"XAEZ" + good.substr(4), "[PAESFileStream::Open] -1: Incorrect magic header"},
      {"XAE", "[PStream::ReadBuffer] -1: Expected 8 bytes, got 3"},
      {huge, "[PAESFileStream::Open] -1: Mismatched AES file size - expected 4294967304, got 8"},
  };
  for (const Case& c : cases) {
    // Each case replaces the file, so the bytes in good have to be taken before the loop. The
    // 3-byte case fails while the header is being read, before its magic can be compared.
    put("data.xaes", c.bytes);
    PAESFileStream s;
    EXPECT_EQ(text(openForReading(s)), c.error);
  }
}

// A wrong key decrypts to other bytes: the format carries no check of the key, so the reader cannot say more.
TEST_F(AESFileStream, AWrongKeyReadsOtherBytes) {
  const std::vector<uint8_t> plain = counting(32);
  writeFile(plain);
  uint8_t otherKey[16];
  memcpy(otherKey, kKey, 16);
  otherKey[15] ^= 1;
  PAESFileStream s;
  // Opening succeeds because magic and length are stored unencrypted, so nothing in the header
  // depends on the key.
  ASSERT_EQ(openForReading(s, otherKey).head, nullptr);
  std::vector<uint8_t> back(32);
  int32_t read = 0;
  ASSERT_EQ(s.Read(back.data(), 32, read).head, nullptr);
  EXPECT_EQ(read, 32);
  EXPECT_NE(back, plain);
}

TEST_F(AESFileStream, UseOutOfOrderFails) {
  uint8_t byte = 1;
  int32_t n = 0;
  {
    PAESFileStream s;
    // The key is checked before the open state: this stream has neither, and the message names the
    // key. Once the key is set, the same call complains about the file instead.
    EXPECT_EQ(text(s.Write(&byte, 1, n)), "[PAESFileStream::Write] -1: Key is not set");
    EXPECT_EQ(text(s.Close()), "[PAESFileStream::Close] -1: Key is not set");
    s.setKey(kKey);
    EXPECT_EQ(text(s.Write(&byte, 1, n)), "[PAESFileStream::Write] -1: File instance not opened");
    EXPECT_EQ(text(s.Read(&byte, 1, n)), "[PAESFileStream::Read] -1: File instance not opened");
    EXPECT_EQ(text(s.Open()), "[PAESFileStream::Open] -1: Read/write mode is not supported");
    ASSERT_EQ(s.Create("C:\\data.xaes", PFileStream::kCreateAlways).head, nullptr);
    // Even a seek to the start, which would move nothing, is refused while writing.
    EXPECT_EQ(text(s.Seek(0)), "[PAESFileStream::Seek] -1: Seeking is not supported in write mode");
    EXPECT_EQ(text(s.SeekOff(0)), "[PAESFileStream::SeekOff] -1: Seeking is not supported in write mode");
    EXPECT_EQ(text(s.SeekEnd(0)), "[PAESFileStream::SeekEnd] -1: Seeking is not supported in write mode");
    ASSERT_EQ(s.Close().head, nullptr);
    EXPECT_EQ(text(s.Write(&byte, 1, n)), "[PAESFileStream::Write] -1: File is closed");
    // Closing a second time is not an error, unlike writing after the close just above.
    EXPECT_EQ(text(s.Close()), "No error");
  }
  // Closed without a write: the 8-byte file.
  EXPECT_EQ(contents("data.xaes"), std::string("XAES\0\0\0\0", 8));
  {
    PAESFileStream s;
    s.SetParams("C:\\data.xaes", PFileStream::kAccessRead, 1, 0);
    // Open needs no key, since the header is not encrypted; the missing key is reported by the
    // first read.
    ASSERT_EQ(s.Open().head, nullptr);
    EXPECT_EQ(text(s.Read(&byte, 1, n)), "[PAESFileStream::Read] -1: Key is not set");
  }
  // Write mode through SetParams and Open ().
  {
    PAESFileStream s;
    s.setKey(kKey);
    s.SetParams("C:\\data.xaes", PFileStream::kAccessWrite, 1, PFileStream::kCreateAlways);
    ASSERT_EQ(s.Open().head, nullptr);
    // There is no Close here: the stream goes out of scope with one byte of the second block
    // pending. The size of 17 read back below shows that the destructor completes the file.
    ASSERT_EQ(s.Write("abcdefghijklmnopq", 17, n).head, nullptr);
  }
  PAESFileStream s;
  ASSERT_EQ(openForReading(s).head, nullptr);
  EXPECT_EQ(s.GetSize(), 17);
}

// An inner file that takes only so many bytes.
class ShortFile : public PFileStream {
 public:
  // Counts down over all writes to the inner file, so the header uses up room as well as the
  // blocks.
  int32_t room = 0;
  // Passes on no more than the room left and returns the base class's result. The shortfall shows
  // only in written, so the caller has to compare it with the count it asked for.
  ErrorCode Write(const void* data, int32_t count, int32_t& written) override {
    const int32_t n = count < room ? count : room;
    room -= n;
    return PFileStream::Write(data, n, written);
  }
};

// Once a block could not be stored the file is incomplete: later writes fail, and closing reports the loss
// without storing a fill block or a length that would make the file look whole.
TEST_F(AESFileStream, AFailedBlockWriteIsNeverReportedAsSuccess) {
  ShortFile inner;
  // Enough for the header, the first block and 5 bytes of the second, so the failure comes in the
  // middle of a block.
  inner.room = 8 + 16 + 5;
  {
    PAESFileStream s;
    // The stream's own inner file is deleted by hand because the pointer is about to be replaced.
    // With ownsInner false the stream will not delete the local object, which is declared outside
    // this scope so that it outlives the stream.
    delete s.inner;
    s.inner = &inner;
    s.ownsInner = false;
    s.setKey(kKey);
    ASSERT_EQ(s.Create("C:\\data.xaes", PFileStream::kCreateAlways).head, nullptr);
    const std::vector<uint8_t> plain = counting(40);
    int32_t written = 0;
    EXPECT_EQ(text(s.Write(plain.data(), 40, written)), "[PStream::WriteBuffer] -1: 5 of 16 bytes written");
    // Counts the plain bytes taken in and not those stored: 16 for the block that was written and
    // 16 for the one that failed. The last 8 of the 40 were never taken.
    EXPECT_EQ(written, 32);
    EXPECT_EQ(text(s.Write(plain.data(), 1, written)), "[PAESFileStream::Write] -1: An earlier write failed");
    EXPECT_EQ(text(s.Close()), "[PAESFileStream::Close] -1: An earlier write failed: the file is incomplete");
    // Close reports the error but still closes the inner file, so the handle is not left open.
    EXPECT_EQ(inner.IsOpened(), 0);
  }
  EXPECT_EQ(contents("data.xaes").size(), 8u + 16u + 5u);
  PAESFileStream s;
  // The length was never stored, so the header still says 0. That calls for a file of 8 bytes, and
  // the 29 present make Open refuse it.
  EXPECT_EQ(text(openForReading(s)),
            "[PAESFileStream::Open] -1: Mismatched AES file size - expected 8, got 29");
}

}  // namespace
}  // namespace LmUtils
