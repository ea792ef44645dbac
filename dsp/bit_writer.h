// Bit-field writer onto an open file, most significant bit first. Both encoders write their
// streams through one of these. Bits collect in 4,096-byte chunks and reach the file in batches of
// 262,144 bytes (64 chunks' worth) whenever more than 2,097,152 bits are pending, and the rest at
// close(); each batch is one write, gathered in stream byte order in a block of the writer's (a
// write a chunk costs the kernel several times as much for the same bytes). The pending stream is
// that block's bytes, then the chunks' bits: bits appended at a byte boundary go straight to the
// block.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace mpeg1::dsp {

struct BitChunk {
  BitChunk* next;
  std::uint32_t words[1024];
  std::int32_t bitsLeft;
  std::int32_t freeInWord;
  std::int32_t wordIndex;
};

class BitWriter {
 public:
  // A writer with one empty chunk and its batch block; none when memory is short (the creator
  // reports 5000).
  static BitWriter* create(platform::FileHandle file);
  // A writer that only collects bits (one picture coded on a worker thread), never writing to a
  // file; its bits go on with append(). None when memory is short.
  static BitWriter* createInMemory();

  // Appends the n low bits of value (n = 0..32), most significant first. Inline for the common
  // field that fits in the current word with no batch due; the rest goes through putBitsSlow.
  void putBits(std::uint32_t value, int n) {
    BitChunk* t = tail_;
    if (n > 0 && n < t->freeInWord && n < t->bitsLeft && pendingBits_ + n <= kFlushThreshold) {
      pendingBits_ += n;
      sectionBits_ += n;
      t->bitsLeft -= n;
      t->freeInWord -= n;
      t->words[t->wordIndex] |= (value & ((1u << n) - 1u)) << t->freeInWord;
      return;
    }
    putBitsSlow(value, n);
  }
  // Pending bits past which a file writer sends a batch of chunks to its file.
  static constexpr std::int32_t kFlushThreshold = 2097152;  // 64 chunks
  void alignToByte();
  void resetSectionBits() { sectionBits_ = 0; }
  std::int32_t sectionBits() const { return sectionBits_; }
  std::int32_t pendingBits() const { return pendingBits_; }
  // Sticky: 0, 5000 (a chunk could not be had) or 2000 (a write failed). Never cleared.
  std::uint16_t status() const { return status_; }
  // Writes every pending bit, releases the chunks and the writer; 0 or 2000.
  std::uint16_t close();
  // A file writer's batches go to the file as jobs on `pool`, one at a time and in stream order,
  // while the caller fills the next batch in a second block: the same writes, of the same bytes.
  // A failed write is found when the next batch is due or at close() (sticky 2000 as ever), and
  // nothing is written after it. None: the batches go out on the caller's thread again, once the
  // write under way has ended. The pool must outlive the writes: close() ends them. 5000 (and the
  // batches still written here) when the second block cannot be had.
  std::uint16_t writeBatchesOn(platform::WorkerPool* pool);
  struct BatchWrite;

  // Appends every bit an in-memory writer holds, at this writer's bit position, as if they had
  // been put here.
  void append(const BitWriter& from);
  // Empties an in-memory writer for its next use (its chunks kept for it) and clears its status.
  void clear();
  // Releases an in-memory writer and its chunks; none is allowed.
  static void discard(BitWriter* writer);

 private:
  BitWriter() = default;
  ~BitWriter() = default;
  void putBitsSlow(std::uint32_t value, int n);
  // putBits(words[i], 32) for each of `count` words.
  void putWords(const std::uint32_t* words, std::int32_t count);
  bool periodicFlush();
  BitChunk* newChunk();
  static BitWriter* make(platform::FileHandle file, bool inMemory);
  // Puts `count` words of c in stream byte order at the end of the batch block, which has room.
  void gather(const BitChunk* c, std::int32_t count);
  // Sends the first `bytes` of the batch block to the file, what followed them starting the next
  // block; false when this or the write before it failed.
  bool sendBatch(std::int32_t bytes);
  bool writeBatch();  // all of the block
  // Waits for the write under way, if any; false when it failed.
  bool finishWrite();
  // A file writer's: moves every whole byte the chunks hold to the end of the batch block,
  // leaving the bits of a last partial byte at the start of one chunk.
  void drain();
  // A file writer's at a byte boundary: appends the first `bytes` bytes of the stream held in
  // `words` to the batch block, a batch going to the file each time more bytes follow a full
  // one; false once a write has failed, the bytes from `*done` on not appended.
  bool appendBytes(const std::uint32_t* words, std::int32_t bytes, std::int32_t* done);
  static void freeChunks(BitChunk* c);

  std::int32_t pendingBits_ = 0;
  std::int32_t sectionBits_ = 0;
  platform::FileHandle file_ = platform::kNoFile;
  BitChunk* head_ = nullptr;
  BitChunk* tail_ = nullptr;
  BitChunk* spare_ = nullptr;  // chunks given back, for the next ones needed
  std::uint16_t status_ = 0;
  bool inMemory_ = false;
  std::uint8_t* batch_ = nullptr;  // a file writer's: the bytes of the next write
  std::int32_t batchBytes_ = 0;
  BatchWrite* writes_ = nullptr;  // with a pool: the write under way and the other block
};

}  // namespace mpeg1::dsp
