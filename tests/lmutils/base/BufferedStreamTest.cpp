/*
 * Exercises a buffering stream laid over LoggedStream, an in-memory inner stream whose log shows
 * which reads and writes get past the buffer. Read tests check that whole blocks are loaded and
 * reused; write tests check when buffered bytes are handed over and that the position counts them
 * before that. Two randomised tests compare the stream with a plain string, and the others cover
 * errors, a stream without an inner one and late init. The inner stream is declared before the
 * buffered one, so it outlives a destructor that may still write to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lmutils/base/PBufferedStream.h"
#include "tests/lmutils/base/ErrorText.h"

namespace LmUtils {
namespace {

using LmUtilsTest::text;

// An inner stream over a growable byte vector that records every read and write it serves, and fails the
// operations a test asks it to.
class LoggedStream : public PStream {
 public:
  using PStream::WriteBuffer;

  ErrorCode Open() override {
    ++openCount;
    return ErrorCode();
  }
  ErrorCode Close() override {
    // A failed close leaves openCount as it was, so IsOpened still answers as before.
    if (failClose) return ErrorCode("LoggedStream::Close", 5, "close failed");
    --openCount;
    return ErrorCode();
  }
  ErrorCode Flush() override {
    ++flushes;
    return ErrorCode();
  }
  ErrorCode Write(const void* data, int32_t count, int32_t& written) override {
    // Logged before the failure check, so a refused write shows up in the log as well.
    log.push_back("write " + std::to_string(count) + "@" + std::to_string(position));
    if (failWrite) {
      written = 0;
      return ErrorCode("LoggedStream::Write", 7, "write failed");
    }
    if (bytes.size() < static_cast<size_t>(position + count)) bytes.resize(position + count);
    memcpy(bytes.data() + position, data, count);
    position += count;
    written = count;
    return ErrorCode();
  }
  ErrorCode WriteBuffer(const char* t) override { return WriteBuffer(t, static_cast<int32_t>(strlen(t))); }
  ErrorCode Read(void* data, int32_t count, int32_t& read) override {
    log.push_back("read " + std::to_string(count) + "@" + std::to_string(position));
    // Clamped to the bytes left: at or past the end the read succeeds with a count of 0, which is
    // how the buffered stream meets the end of the data.
    read = static_cast<int32_t>(std::min<int64_t>(count, std::max<int64_t>(0, GetSize() - position)));
    memcpy(data, bytes.data() + position, read);
    position += read;
    return ErrorCode();
  }
  ErrorCode Seek(int64_t to) override {
    position = to;
    return ErrorCode();
  }
  ErrorCode SeekOff(int64_t offset) override { return Seek(position + offset); }
  ErrorCode SeekEnd(int64_t offset) override { return Seek(GetSize() + offset); }
  int64_t GetSize() override { return static_cast<int64_t>(bytes.size()); }
  int64_t GetPosition() override { return position; }
  int IsEOF() override { return position >= GetSize(); }
  int32_t IsOpened() override { return openCount; }

  std::string content() const { return std::string(bytes.begin(), bytes.end()); }

  std::vector<uint8_t> bytes;
  int64_t position = 0;
  std::vector<std::string> log;
  bool failWrite = false;
  bool failClose = false;
  int flushes = 0;
};

void fill(LoggedStream& inner, const std::string& content) {
  inner.bytes.assign(content.begin(), content.end());
}

TEST(PBufferedStream, ReadModeRefillsWholeAlignedBlocks) {
  LoggedStream inner;
  fill(inner, "0123456789");
  PBufferedStream s(PBufferedStream::kModeRead, &inner, 4);
  char out[16] = {};
  int32_t read = 0;
  ASSERT_EQ(s.Read(out, 3, read).head, nullptr);
  EXPECT_EQ(std::string(out, read), "012");
  // Position 6 lies in the block that starts at 4. The refill therefore reads 4@4 rather than 4@6,
  // and the copy starts two bytes into the block. The last block yields only 2 bytes, which ends
  // the request for 10 at "6789" without a further inner read.
  ASSERT_EQ(s.Seek(6).head, nullptr);
  ASSERT_EQ(s.Read(out, 10, read).head, nullptr);
  EXPECT_EQ(std::string(out, read), "6789");
  EXPECT_EQ(inner.log, (std::vector<std::string>{"read 4@0", "read 4@4", "read 4@8"}));
  EXPECT_TRUE(s.IsEOF());
  EXPECT_EQ(s.GetPosition(), 10);

  // A seek back into the loaded block is served from the buffer.
  ASSERT_EQ(s.Seek(9).head, nullptr);
  ASSERT_EQ(s.Read(out, 1, read).head, nullptr);
  EXPECT_EQ(out[0], '9');
  EXPECT_EQ(inner.log.size(), 3u);
}

TEST(PBufferedStream, ReadModeMatchesTheInnerBytesAnywhere) {
  std::string content(1000, 0);
  // i * 7 alone repeats every 256 bytes, exactly four blocks of 64. The i / 13 term breaks that
  // period, so data from a wrong block cannot pass for the right one.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 13);
  LoggedStream inner;
  fill(inner, content);
  PBufferedStream s(PBufferedStream::kModeRead, &inner, 64);
  // The fixed seed makes each run take the same steps, so a failure can be repeated.
  std::mt19937 random(5);
  for (int step = 0; step < 300; ++step) {
    // Modulo 1001 lets the position be 1000, the very end, where a read must give 0 bytes. Counts
    // up to 199 span several blocks of 64. Every third step does not seek, so the read goes on
    // from where the last one stopped.
    const int64_t at = random() % 1001;
    const int32_t count = static_cast<int32_t>(random() % 200);
    if (step % 3 == 0) {
      ASSERT_EQ(s.Seek(at).head, nullptr);
    } else if (step % 3 == 1) {
      ASSERT_EQ(s.SeekOff(at - s.GetPosition()).head, nullptr);
    }
    const int64_t from = s.GetPosition();
    std::vector<char> out(count + 1);
    // Starts at -1 so that a Read which leaves the count unset fails the comparison, even where 0
    // bytes are expected.
    int32_t read = -1;
    ASSERT_EQ(s.Read(out.data(), count, read).head, nullptr);
    const int64_t expected = std::clamp<int64_t>(static_cast<int64_t>(content.size()) - from, 0, count);
    ASSERT_EQ(read, expected) << "at " << from;
    ASSERT_EQ(std::string(out.data(), read), content.substr(std::min<int64_t>(from, 1000), read));
    ASSERT_EQ(s.GetPosition(), from + read);
  }
}

TEST(PBufferedStream, WriteModeHandsOverFullBuffers) {
  LoggedStream inner;
  {
    PBufferedStream s(PBufferedStream::kModeWrite, &inner, 4);
    int32_t written = 0;
    ASSERT_EQ(s.Write("abcdefghij", 10, written).head, nullptr);
    EXPECT_EQ(written, 10);
    // Ten bytes fill the buffer of 4 twice. "ij" stays behind, yet both the written count and the
    // position already include it.
    EXPECT_EQ(inner.log, (std::vector<std::string>{"write 4@0", "write 4@4"}));
    EXPECT_EQ(inner.content(), "abcdefgh");
    EXPECT_EQ(s.GetPosition(), 10);
  }
  // The last two bytes reach the inner stream at destruction.
  EXPECT_EQ(inner.content(), "abcdefghij");
}

TEST(PBufferedStream, WriteModeOverwritesInsideTheBufferWithoutTheInnerStream) {
  LoggedStream inner;
  PBufferedStream s(PBufferedStream::kModeWrite, &inner, 8);
  int32_t written = 0;
  ASSERT_EQ(s.Write("abcdef", 6, written).head, nullptr);
  ASSERT_EQ(s.Seek(1).head, nullptr);
  ASSERT_EQ(s.Write("XY", 2, written).head, nullptr);
  EXPECT_TRUE(inner.log.empty());
  // Overwriting bytes 1 and 2 moves the position back to 3 but must not shorten the buffered data:
  // bufLen stays 6, or the flush would lose "def".
  EXPECT_EQ(s.bufLen, 6u);
  EXPECT_EQ(s.GetPosition(), 3);
  ASSERT_EQ(s.Flush().head, nullptr);
  EXPECT_EQ(inner.content(), "aXYdef");
  EXPECT_EQ(inner.flushes, 1);
  // Writing goes on where the position is, which the flush did not move.
  ASSERT_EQ(s.Write("Z", 1, written).head, nullptr);
  // There is no Flush between writing the Z and the content check below: by the time GetSize has
  // answered, the Z is in the inner stream.
  EXPECT_EQ(s.GetSize(), 6);
  EXPECT_EQ(inner.content(), "aXYZef");
}

TEST(PBufferedStream, WriteModeMatchesAPlainWriteAnywhere) {
  LoggedStream inner;
  std::string model;
  std::mt19937 random(11);
  {
    PBufferedStream s(PBufferedStream::kModeWrite, &inner, 16);
    int64_t position = 0;
    for (int step = 0; step < 300; ++step) {
      if (step % 5 == 0) {
        // The + 1 allows a seek to the very end and keeps the modulo valid while the model is
        // still empty.
        position = random() % (model.size() + 1);
        ASSERT_EQ(s.Seek(position).head, nullptr);
      } else if (step % 17 == 0) {
        // Bytes still in the buffer belong to the size here: the end must be that of the model,
        // not of what the inner stream has received so far.
        ASSERT_EQ(s.SeekEnd(0).head, nullptr);
        position = static_cast<int64_t>(model.size());
      }
      // Pieces of 0 to 39 bytes against a buffer of 16 cover empty writes, writes that fit and
      // writes that pass through several buffers.
      std::string piece(random() % 40, 0);
      for (char& c : piece) c = static_cast<char>('a' + random() % 26);
      int32_t written = 0;
      ASSERT_EQ(s.Write(piece.data(), static_cast<int32_t>(piece.size()), written).head, nullptr);
      // Grow first, since replace only swaps existing characters: a piece reaching past the end
      // extends the model, one inside it overwrites in place.
      if (model.size() < position + piece.size()) model.resize(position + piece.size());
      model.replace(position, piece.size(), piece);
      position += written;
      ASSERT_EQ(s.GetPosition(), position);
    }
    // Close has to hand over the rest itself, and the destructor that follows must not disturb the
    // content.
    ASSERT_EQ(s.Close().head, nullptr);
  }
  EXPECT_EQ(inner.content(), model);
}

TEST(PBufferedStream, CloseReportsTheCloseErrorBeforeTheFlushError) {
  LoggedStream inner;
  PBufferedStream s(PBufferedStream::kModeWrite, &inner, 4);
  int32_t written = 0;
  ASSERT_EQ(s.Write("ab", 2, written).head, nullptr);
  // Set only after the write: its 2 bytes fit the buffer of 4, so the failure first appears when
  // Close flushes. The inner stream is closed in spite of it, and both errors come back chained,
  // the close error in front.
  inner.failWrite = true;
  inner.failClose = true;
  EXPECT_EQ(text(s.Close()), "[LoggedStream::Close] 5: close failed | [LoggedStream::Write] 7: write failed");
}

TEST(PBufferedStream, WithoutAnInnerStreamNothingWorks) {
  PBufferedStream s;
  char buffer[4];
  int32_t count = 0;
  const struct {
    ErrorCode error;
    const char* where;
  } cases[] = {
      {s.Open(), "PBufferedStream::Open"},
      {s.Close(), "PBufferedStream::Close"},
      {s.Flush(), "PBufferedStream::Flush"},
      {s.Write("a", 1, count), "PBufferedStream::Write"},
      {s.Read(buffer, 1, count), "PBufferedStream::Read"},
      {s.Seek(0), "PBufferedStream::Seek"},
      {s.SeekOff(1), "PBufferedStream::Seek"},
      {s.SeekEnd(0), "PBufferedStream::SeekEnd"},
  };
  // SeekOff appears in the table under Seek, because it reports its error from there.
  for (const auto& c : cases) EXPECT_EQ(text(c.error), std::string("[") + c.where + "] -1: Not initialized");
  EXPECT_EQ(s.IsOpened(), 0);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_TRUE(s.IsEOF());
}

TEST(PBufferedStream, InitGivesAnEmptyStreamItsInnerStream) {
  LoggedStream inner;
  fill(inner, "hello");
  PBufferedStream s;
  s.init(PBufferedStream::kModeRead, &inner, 2);
  EXPECT_EQ(s.bufferSize, 2u);
  ASSERT_EQ(s.Open().head, nullptr);
  EXPECT_EQ(s.IsOpened(), 1);
  EXPECT_FALSE(s.IsEOF());
  char out[8];
  int32_t read = 0;
  ASSERT_EQ(s.Read(out, 8, read).head, nullptr);
  EXPECT_EQ(std::string(out, read), "hello");
  EXPECT_TRUE(s.IsEOF());
  // Seeking back from the end clears the end-of-file state: 5 - 2 = 3, and the next read gives the
  // last two bytes.
  ASSERT_EQ(s.SeekEnd(-2).head, nullptr);
  EXPECT_EQ(s.GetPosition(), 3);
  ASSERT_EQ(s.Read(out, 8, read).head, nullptr);
  EXPECT_EQ(std::string(out, read), "lo");
  EXPECT_EQ(text(s.Truncate()), "[PStream::Truncate] -1: Not implemented");
}

TEST(PBufferedStream, NegativeCountsAreRefused) {
  LoggedStream inner;
  fill(inner, "abc");
  PBufferedStream reader(PBufferedStream::kModeRead, &inner, 4);
  char out[4];
  int32_t count = 0;
  EXPECT_EQ(text(reader.Read(out, -2, count)), "[PBufferedStream::Read] -1: Invalid read size (-2)");
  PBufferedStream writer(PBufferedStream::kModeWrite, &inner, 4);
  EXPECT_EQ(text(writer.Write(out, -2, count)), "[PBufferedStream::Write] -1: Invalid write size (-2)");
  // Both refusals come before any access to the inner stream, which the two streams share.
  EXPECT_TRUE(inner.log.empty());
}

}  // namespace
}  // namespace LmUtils
