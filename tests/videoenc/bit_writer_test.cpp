#include "dsp/bit_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/memory.h"
#include "common/status.h"
#include "common/workers.h"
#include "platform/fault_hook.h"
#include "video_test_support.h"

namespace mpeg1::videoenc {
namespace {

using testing::readAll;
using testing::tempPath;

// A writer on a fresh file; finish() closes both and returns the file's bytes.
class WriterFile {
 public:
  explicit WriterFile(const std::string& name) : path_(tempPath(name)) {
    file_ = platform::fileCreate(path_.c_str());
    writer_ = dsp::BitWriter::create(file_);
  }
  ~WriterFile() {
    if (writer_) writer_->close();
    platform::fileClose(file_);
    std::remove(path_.c_str());
  }
  dsp::BitWriter* operator->() { return writer_; }
  dsp::BitWriter* get() { return writer_; }
  std::vector<std::uint8_t> finish(std::uint16_t* status = nullptr) {
    const std::uint16_t s = writer_->close();
    writer_ = nullptr;
    if (status) *status = s;
    platform::fileClose(file_);
    file_ = platform::kNoFile;
    return readAll(path_);
  }
  std::size_t fileBytesSoFar() { return readAll(path_).size(); }

 private:
  std::string path_;
  platform::FileHandle file_;
  dsp::BitWriter* writer_;
};

TEST(BitWriter, FieldsComeOutMostSignificantBitFirst) {
  struct Case {
    std::vector<std::pair<std::uint32_t, int>> fields;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {{{0x1, 1}, {0x0, 1}, {0x3, 2}}, {0xB0}},                     // 1011 then zero padding
      {{{0x000001B3, 32}}, {0x00, 0x00, 0x01, 0xB3}},                // a start code in one call
      {{{0xFFFFFFFF, 4}, {0, 4}}, {0xF0}},                           // wider values are cut
      {{{0xABC, 12}, {0xD, 4}, {0x5, 3}}, {0xAB, 0xCD, 0xA0}},       // 13-bit... partial byte
      {{{0x7, 3}, {0x12345678, 32}, {0x1, 1}}, {0xE2, 0x46, 0x8A, 0xCF, 0x10}},  // straddles a word
      {{{0x5, 0}, {0x1, 1}}, {0x80}},                                // a count of 0 adds nothing
  };
  int i = 0;
  for (const Case& c : cases) {
    WriterFile w("fields" + std::to_string(i++));
    for (const auto& [value, n] : c.fields) w->putBits(value, n);
    EXPECT_EQ(w.finish(), c.bytes) << "case " << i - 1;
  }
}

TEST(BitWriter, CountsSurviveWordAndChunkBoundaries) {
  WriterFile w("boundaries");
  w->putBits(0, 0);
  EXPECT_EQ(w->pendingBits(), 0);
  EXPECT_EQ(w->sectionBits(), 0);
  // 32,767 bits, then a 32-bit field that straddles the first chunk's end.
  for (int i = 0; i < 1023; ++i) w->putBits(0, 32);
  w->putBits(0x7FFFFFFF, 31);
  w->putBits(0x80000001u, 32);
  EXPECT_EQ(w->pendingBits(), 32767 + 32);
  const auto bytes = w.finish();
  ASSERT_EQ(bytes.size(), (32767u + 32u + 7u) / 8u);
  // Bits 32736.. are 31 ones, then 1, then 30 zeros, then 1 (the straddling field).
  testing::BitReader r(bytes);
  r.bits(32736);
  EXPECT_EQ(r.bits(31), 0x7FFFFFFFu);
  EXPECT_EQ(r.bits(1), 1u);  // high bit of the straddling field, end of chunk one
  EXPECT_EQ(r.bits(31), 1u);  // its low bits at the start of chunk two
}

TEST(BitWriter, AFieldThatExactlyFillsAChunkLeavesAnEmptyTail) {
  WriterFile w("exactchunk");
  for (int i = 0; i < 1024; ++i) w->putBits(0xA5A5A5A5u, 32);
  EXPECT_EQ(w->pendingBits(), 32768);
  w->alignToByte();  // the empty tail's word is free, so nothing is added
  EXPECT_EQ(w->pendingBits(), 32768);
  const auto bytes = w.finish();
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(bytes[0], 0xA5);
  EXPECT_EQ(bytes[4095], 0xA5);
}

TEST(BitWriter, PeriodicFlushWrites64ChunksOnceMoreThan2097152BitsArePending) {
  WriterFile w("flush");
  for (int i = 0; i < 65536; ++i) w->putBits(0x12345678, 32);  // exactly 2,097,152 bits
  EXPECT_EQ(w.fileBytesSoFar(), 0u);
  EXPECT_EQ(w->pendingBits(), 2097152);
  w->putBits(1, 1);
  EXPECT_EQ(w.fileBytesSoFar(), 262144u);
  EXPECT_EQ(w->pendingBits(), 1);
  EXPECT_EQ(w->sectionBits(), 2097153);  // flushing does not touch the section count
  const auto bytes = w.finish();
  ASSERT_EQ(bytes.size(), 262145u);
  EXPECT_EQ(bytes[262140], 0x12);
  EXPECT_EQ(bytes[262143], 0x78);
  EXPECT_EQ(bytes[262144], 0x80);
}

TEST(BitWriter, CloseWritesPartialBytesWithZeroLowBits) {
  struct Case {
    int bits;
    std::size_t bytes;
  };
  for (const Case c : {Case{13, 2}, Case{1, 1}, Case{8, 1}, Case{31, 4}, Case{33, 5}, Case{0, 0}}) {
    WriterFile w("close" + std::to_string(c.bits));
    for (int i = 0; i < c.bits; ++i) w->putBits(1, 1);
    const auto bytes = w.finish();
    ASSERT_EQ(bytes.size(), c.bytes) << c.bits;
    if (c.bits % 8) {
      EXPECT_EQ(bytes.back() & ((1 << (8 - c.bits % 8)) - 1), 0) << c.bits;
    }
  }
}

TEST(BitWriter, AlignToByteAndSectionBits) {
  WriterFile w("align");
  w->alignToByte();
  EXPECT_EQ(w->pendingBits(), 0);
  w->putBits(0x1F, 5);
  w->alignToByte();
  EXPECT_EQ(w->pendingBits(), 8);
  w->alignToByte();
  EXPECT_EQ(w->pendingBits(), 8);
  EXPECT_EQ(w->sectionBits(), 8);  // alignment bits count
  w->resetSectionBits();
  w->putBits(3, 2);
  EXPECT_EQ(w->sectionBits(), 2);
  EXPECT_EQ(w.finish(), (std::vector<std::uint8_t>{0xF8, 0xC0}));
}

// A picture's bits are appended to the stream's writer word by word, merged at any bit position:
// the file, the counts and the batches to the file must be those of putting the same fields
// there one by one. Offsets at and around word, chunk and batch edges; lengths within one word,
// across chunks, and chunks of the source that end inside a word.
TEST(BitWriter, AppendedBitsAreThoseOfTheSameFieldsPutInPlace) {
  struct Case {
    std::int64_t before;  // bits in the destination first
    std::int32_t appended;
  };
  const Case cases[] = {
      {0, 0},          {0, 1},          {0, 32},        {0, 33},        {5, 31},
      {8, 32768},      {31, 32769},     {32, 70000},    {32735, 64},    {32736, 100},
      {32767, 40000},  {32768, 32},     {65535, 5000},  {2097152 - 40, 200},
      {2097152 - 64, 64}, {2097152 - 63, 65}, {2097152 - 32, 96}, {2097152 + 3, 100000},
      // At byte boundaries that are not word boundaries, bits that end inside a byte, end a batch
      // exactly, or fill several batches.
      {8, 13},         {16, 32768 + 7}, {24, 5000000}, {2097152 - 24, 24}, {2097152 - 24, 25},
      {2097152 - 8, 4194304},           {2097152 + 16, 2097152 - 8},     {1000, 2097152 + 9},
  };
  // One picture writer for every case, emptied between them as the jobs' writers are: its chunks
  // come back for the next picture, whatever they held.
  dsp::BitWriter* picture = dsp::BitWriter::createInMemory();
  ASSERT_NE(picture, nullptr);
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(i));
    // The fields: a pattern of widths 1..32 whose bits differ from word to word.
    std::vector<std::pair<std::uint32_t, int>> fields;
    std::uint32_t v = 0x9E3779B9u + static_cast<std::uint32_t>(i);
    for (std::int32_t left = c.appended; left > 0;) {
      v = v * 1664525u + 1013904223u;
      int n = 1 + static_cast<int>(v >> 27);
      if (n > left) n = left;
      fields.emplace_back(v, n);
      left -= n;
    }
    picture->clear();
    for (const auto& [value, n] : fields) picture->putBits(value, n);
    WriterFile appended("append_a" + std::to_string(i));
    WriterFile direct("append_d" + std::to_string(i));
    for (WriterFile* w : {&appended, &direct})
      for (std::int64_t left = c.before; left > 0; left -= 32)
        (*w)->putBits(0xC3A55A3Cu, left < 32 ? static_cast<int>(left) : 32);
    appended->resetSectionBits();
    direct->resetSectionBits();
    appended->append(*picture);
    for (const auto& [value, n] : fields) direct->putBits(value, n);
    EXPECT_EQ(appended->pendingBits(), direct->pendingBits());
    EXPECT_EQ(appended->sectionBits(), c.appended);
    EXPECT_EQ(appended.fileBytesSoFar(), direct.fileBytesSoFar());  // the same batches
    appended->putBits(0x5, 3);  // the writer goes on where the appended bits end
    direct->putBits(0x5, 3);
    EXPECT_EQ(appended.finish(), direct.finish());
    ++i;
  }
  dsp::BitWriter::discard(picture);
}

TEST(BitWriter, NoMemoryForAChunkIsStickyAndLosesOnlyThatField) {
  WriterFile w("nomem");
  for (int i = 0; i < 1023; ++i) w->putBits(0, 32);
  w->putBits(0xFFFF, 16);
  memFailAllocation(1);
  w->putBits(0xFFFFFFFF, 32);  // needs the second chunk
  memFailAllocation(0);
  EXPECT_EQ(w->status(), kStatusNoMemory);
  EXPECT_EQ(w->pendingBits(), 1023 * 32 + 16);
  w->putBits(0x1, 8);  // still fits in the first chunk
  EXPECT_EQ(w->status(), kStatusNoMemory);
  const auto bytes = w.finish();
  ASSERT_EQ(bytes.size(), 4095u);
  EXPECT_EQ(bytes[4092], 0xFF);
  EXPECT_EQ(bytes[4094], 0x01);
}

TEST(BitWriter, CreateFailsCleanlyWithoutMemory) {
  // The writer, its first chunk, its batch block.
  for (int n = 1; n <= 3; ++n) {
    memFailAllocation(n);
    EXPECT_EQ(dsp::BitWriter::create(platform::kNoFile), nullptr) << n;
    memFailAllocation(0);
  }
}

TEST(BitWriter, FailedWritesAreReportedAndNotRetried) {
  // A file opened for reading refuses every write.
  const std::string path = tempPath("readonly");
  platform::fileClose(platform::fileCreate(path.c_str()));
  const platform::FileHandle file = platform::fileOpenRead(path.c_str());
  dsp::BitWriter* w = dsp::BitWriter::create(file);
  for (int i = 0; i < 65537; ++i) w->putBits(0x12345678, 32);
  EXPECT_EQ(w->status(), kStatusFileError);
  for (int i = 0; i < 70000; ++i) w->putBits(0x12345678, 32);
  EXPECT_EQ(w->status(), kStatusFileError);
  EXPECT_EQ(w->close(), kStatusFileError);
  platform::fileClose(file);

  // Bits appended at a byte boundary, more than a batch of them.
  dsp::BitWriter* picture = dsp::BitWriter::createInMemory();
  for (int i = 0; i < 100000; ++i) picture->putBits(0x12345678, 32);
  const platform::FileHandle appendFile = platform::fileOpenRead(path.c_str());
  w = dsp::BitWriter::create(appendFile);
  w->putBits(0xAB, 8);
  w->append(*picture);
  EXPECT_EQ(w->status(), kStatusFileError);
  EXPECT_EQ(w->sectionBits(), 8 + 3200000);  // the bits still count for the picture's size
  w->append(*picture);
  EXPECT_EQ(w->status(), kStatusFileError);
  EXPECT_EQ(w->close(), kStatusFileError);
  platform::fileClose(appendFile);
  dsp::BitWriter::discard(picture);

  // A write that fails only at the close.
  const platform::FileHandle again = platform::fileOpenRead(path.c_str());
  w = dsp::BitWriter::create(again);
  w->putBits(0xFF, 13);
  EXPECT_EQ(w->status(), 0);
  EXPECT_EQ(w->close(), kStatusFileError);
  platform::fileClose(again);
  std::remove(path.c_str());
}

// Batches written on a pool's thread while the caller fills the next block: the same file, and
// after a failed write (the n-th) nothing more is written, the failure found by the close at the
// latest; both as when every batch goes out on the caller's thread.
TEST(BitWriter, BatchesWrittenOnAPoolAreTheSameWrites) {
  platform::WorkerPool* pool = nullptr;
  ASSERT_EQ(startWorkers(2, &pool), kOk);
  dsp::BitWriter* picture = dsp::BitWriter::createInMemory();
  ASSERT_NE(picture, nullptr);
  std::uint32_t v = 12345;
  for (int i = 0; i < 90000; ++i) {
    v = v * 1664525u + 1013904223u;
    picture->putBits(v, 1 + static_cast<int>(v >> 27));
  }
  for (const long failing : {0L, 1L, 2L, 4L}) {
    std::vector<std::uint8_t> files[2];
    std::uint16_t statuses[2] = {};
    for (int onPool = 0; onPool < 2; ++onPool) {
      SCOPED_TRACE("write " + std::to_string(failing) + (onPool ? " on the pool" : " here"));
      WriterFile w("pool" + std::to_string(onPool));
      if (onPool) w->writeBatchesOn(pool);
      platform::fileFailWrite(failing);  // that write alone: the writer must send none after it
      for (int k = 0; k < 6; ++k) {  // pictures at byte boundaries, headers between
        w->putBits(0x1B8, 32);
        w->append(*picture);
      }
      w->putBits(0x5, 3);
      files[onPool] = w.finish(&statuses[onPool]);
      platform::fileFailWrite(0);
      EXPECT_EQ(statuses[onPool], failing ? kStatusFileError : 0);
    }
    EXPECT_EQ(files[0], files[1]);
    // The batches before the failing one are in the file whole, nothing after them.
    const std::size_t expected = failing ? 262144u * static_cast<std::size_t>(failing - 1) : files[0].size();
    EXPECT_EQ(files[0].size(), expected);
  }
  dsp::BitWriter::discard(picture);
  stopWorkers(pool);
}

}  // namespace
}  // namespace mpeg1::videoenc
