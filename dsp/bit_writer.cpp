#include "dsp/bit_writer.h"

#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/memory.h"
#include "common/status.h"

namespace mpeg1::dsp {
namespace {

constexpr std::int32_t kChunkBits = 32768;
constexpr std::int32_t kFlushThreshold = BitWriter::kFlushThreshold;

inline std::uint32_t toBigEndian(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

inline bool chunkEmpty(const BitChunk* c) { return c->freeInWord == 32 && c->wordIndex == 0; }

// The bytes of one batch to the file: what 64 full chunks hold.
constexpr std::int32_t kWriteBytes = kFlushThreshold / 8;
// The batch block's bytes at most: the pending stream, which a batch leaves at no more than
// kFlushThreshold bits and a field of up to 32 bits can pass; a chunk's room besides.
constexpr std::int32_t kBatchBytes = kWriteBytes + kChunkBits / 8;

}  // namespace

void BitWriter::gather(const BitChunk* c, std::int32_t count) {
  std::uint8_t* out = batch_ + batchBytes_;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint32_t v = toBigEndian(c->words[i]);
    std::memcpy(out + 4 * i, &v, 4);
  }
  batchBytes_ += 4 * count;
}

struct BitWriter::BatchWrite {
  platform::WorkerJob work;  // first: the write is found from it
  platform::FileHandle file;
  const std::uint8_t* bytes;
  std::int32_t count;
  bool ok;
  bool underWay;
  platform::WorkerPool* pool;
  std::uint8_t* block;  // the batch block not being filled
};

namespace {
void runBatchWrite(platform::WorkerJob* work) {
  auto* w = reinterpret_cast<BitWriter::BatchWrite*>(work);
  w->ok = platform::fileWrite(w->file, w->bytes, w->count) == w->count;
}
}  // namespace

bool BitWriter::finishWrite() {
  BatchWrite* w = writes_;
  if (!w || !w->underWay) return true;
  platform::workerPoolWaitFor(w->pool, &w->work);
  w->underWay = false;
  return w->ok;
}

bool BitWriter::sendBatch(std::int32_t bytes) {
  const std::int32_t left = batchBytes_ - bytes;
  // The write before this one first, whatever this one is: in stream order, and none after a
  // failed one.
  bool ok = finishWrite();
  if (ok && bytes > 0 && writes_) {
    BatchWrite* w = writes_;
    std::uint8_t* const full = batch_;
    batch_ = w->block;
    w->block = full;
    std::memcpy(batch_, full + bytes, static_cast<std::size_t>(left));
    batchBytes_ = left;
    w->work = platform::WorkerJob{runBatchWrite, nullptr, 0, nullptr};
    w->file = file_;
    w->bytes = full;
    w->count = bytes;
    w->ok = false;
    w->underWay = true;
    platform::workerPoolSubmit(w->pool, &w->work);
    return true;
  }
  if (ok && bytes > 0) ok = platform::fileWrite(file_, batch_, bytes) == bytes;
  std::memmove(batch_, batch_ + bytes, static_cast<std::size_t>(left));
  batchBytes_ = left;
  return ok;
}

bool BitWriter::writeBatch() { return sendBatch(batchBytes_); }

std::uint16_t BitWriter::writeBatchesOn(platform::WorkerPool* pool) {
  if (inMemory_) return 0;
  if (!finishWrite()) status_ = kStatusFileError;
  if (!pool) {
    if (writes_) memFree(writes_->block);
    memFree(writes_);
    writes_ = nullptr;
    return 0;
  }
  if (writes_) {
    writes_->pool = pool;
    return 0;
  }
  auto* w = static_cast<BatchWrite*>(memAlloc(sizeof(BatchWrite)));
  std::uint8_t* block = w ? static_cast<std::uint8_t*>(memAlloc(kBatchBytes)) : nullptr;
  if (!block) {
    memFree(w);
    return kStatusNoMemory;
  }
  new (w) BatchWrite{};
  w->pool = pool;
  w->block = block;
  writes_ = w;
  return 0;
}

BitChunk* BitWriter::newChunk() {
  BitChunk* c = spare_;
  if (c) {
    spare_ = c->next;
  } else {
    c = static_cast<BitChunk*>(memAlloc(sizeof(BitChunk)));
    if (!c) return nullptr;
  }
  // Only the word being filled needs to start empty: each word after it is set when reached.
  c->words[0] = 0;
  c->next = nullptr;
  c->bitsLeft = kChunkBits;
  c->freeInWord = 32;
  c->wordIndex = 0;
  return c;
}

void BitWriter::freeChunks(BitChunk* c) {
  while (c) {
    BitChunk* next = c->next;
    memFree(c);
    c = next;
  }
}

BitWriter* BitWriter::make(platform::FileHandle file, bool inMemory) {
  void* mem = memAlloc(sizeof(BitWriter));
  if (!mem) return nullptr;
  auto* w = new (mem) BitWriter();
  w->file_ = file;
  w->inMemory_ = inMemory;
  w->head_ = w->tail_ = w->newChunk();
  if (w->head_ && !inMemory) w->batch_ = static_cast<std::uint8_t*>(memAlloc(kBatchBytes));
  if (!w->head_ || (!inMemory && !w->batch_)) {
    memFree(w->head_);
    memFree(mem);
    return nullptr;
  }
  return w;
}

BitWriter* BitWriter::create(platform::FileHandle file) { return make(file, false); }

BitWriter* BitWriter::createInMemory() { return make(platform::kNoFile, true); }

void BitWriter::drain() {
  BitChunk* t = tail_;
  for (BitChunk* c = head_; c != t;) {
    // Every chunk before the tail is full. The block has room: the pending stream fits.
    if (batchBytes_ + kChunkBits / 8 > kBatchBytes && !writeBatch()) status_ = kStatusFileError;
    gather(c, 1024);
    BitChunk* next = c->next;
    c->next = spare_;
    spare_ = c;
    c = next;
  }
  head_ = t;
  const std::int32_t words = t->wordIndex;
  if (batchBytes_ + 4 * words + 4 > kBatchBytes && !writeBatch()) status_ = kStatusFileError;
  gather(t, words);
  const int used = 32 - t->freeInWord;  // 0..31 bits in the word being filled
  std::uint32_t word = t->words[words];
  for (int k = used / 8; k > 0; --k, word <<= 8) batch_[batchBytes_++] = static_cast<std::uint8_t>(word >> 24);
  t->words[0] = word;
  t->wordIndex = 0;
  t->freeInWord = 32 - used % 8;
  t->bitsLeft = kChunkBits - used % 8;
}

bool BitWriter::appendBytes(const std::uint32_t* words, std::int32_t bytes, std::int32_t* done) {
  std::int32_t i = 0;
  while (i < bytes) {
    if (batchBytes_ >= kWriteBytes) {
      // More follows a full batch: the point where putting the same bits would send it.
      if (!writeBatch()) {
        *done = i;
        return false;
      }
      pendingBits_ -= kFlushThreshold;
    }
    std::int32_t take = kWriteBytes - batchBytes_;
    if (take > bytes - i) take = bytes - i;
    std::uint8_t* out = batch_ + batchBytes_;
    std::int32_t k = 0;
    for (; k < take && ((i + k) & 3); ++k) out[k] = static_cast<std::uint8_t>(words[(i + k) >> 2] >> (24 - 8 * ((i + k) & 3)));
    const std::uint32_t* in = words + ((i + k) >> 2);
#if defined(__SSE2__)
    // Four words at a time, each turned to stream byte order (its 16-bit halves swapped, then the
    // bytes of each half); the lines ahead asked for early, as they come from the caches of the
    // workers that coded the picture.
    for (; k + 16 <= take; k += 16) {
      _mm_prefetch(reinterpret_cast<const char*>(in) + 512, _MM_HINT_T0);
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
      v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
      in += 4;
    }
#endif
    for (; k + 4 <= take; k += 4) {
      const std::uint32_t v = toBigEndian(*in++);
      std::memcpy(out + k, &v, 4);
    }
    for (; k < take; ++k) out[k] = static_cast<std::uint8_t>(words[(i + k) >> 2] >> (24 - 8 * ((i + k) & 3)));
    batchBytes_ += take;
    pendingBits_ += 8 * take;
    sectionBits_ += 8 * take;
    i += take;
  }
  *done = bytes;
  return true;
}

void BitWriter::append(const BitWriter& from) {
  // A picture's bits start at a byte boundary of the stream: there, whole bytes go straight to
  // the batch block, shifted by no bit. Elsewhere (and once a write has failed, when nothing more
  // goes to the file) they are merged into the chunks word by word.
  const bool bytewise = !inMemory_ && status_ != kStatusFileError && tail_->freeInWord % 8 == 0;
  if (bytewise) drain();
  for (const BitChunk* c = from.head_; c; c = c->next) {
    const std::int32_t used = kChunkBits - c->bitsLeft;
    const std::uint32_t* at = c->words;
    std::int32_t left = used;  // bits of c from `at` on still to append
    // Only while the chunks hold nothing: the block's bytes come before their bits.
    if (bytewise && status_ != kStatusFileError && head_ == tail_ && chunkEmpty(tail_)) {
      std::int32_t done = 0;
      if (!appendBytes(c->words, used / 8, &done)) status_ = kStatusFileError;
      // What is left: the bits of a last partial byte, or whatever a failed write left over.
      at = c->words + done / 4;
      left = used - 8 * done;
      const int skip = 8 * (done % 4);  // bits of at[0] already appended
      if (skip && left > 0) {
        const int n = 32 - skip < left ? 32 - skip : left;
        putBits(at[0] >> (32 - skip - n), n);
        ++at;
        left -= n;
      }
    }
    const std::int32_t words = left / 32, rest = left % 32;
    putWords(at, words);
    if (rest) putBits(at[words] >> (32 - rest), rest);
  }
}

void BitWriter::putWords(const std::uint32_t* words, std::int32_t count) {
  while (count > 0) {
    BitChunk* t = tail_;
    // Whole words that fit with a bit of the tail to spare and no batch due: the same as
    // putBits(word, 32) for each, merged at the tail's bit position in one pass. The word that
    // would end the chunk or pass the batch threshold goes through putBits.
    std::int32_t n = (t->bitsLeft - 1) / 32;
    const std::int32_t beforeBatch = (kFlushThreshold - pendingBits_) / 32;
    if (!inMemory_ && n > beforeBatch) n = beforeBatch;
    if (n > count) n = count;
    if (n <= 0) {
      putBits(*words++, 32);
      --count;
      continue;
    }
    const int f = t->freeInWord;  // 1..32: unchanged by whole words
    std::uint32_t* out = t->words + t->wordIndex;
    if (f == 32) {
      for (std::int32_t i = 0; i < n; ++i) out[i] = words[i];
      out[n] = 0;
    } else {
      std::uint32_t carry = out[0];
      for (std::int32_t i = 0; i < n; ++i) {
        out[i] = carry | (words[i] >> (32 - f));
        carry = words[i] << f;
      }
      out[n] = carry;
    }
    t->wordIndex += n;
    t->bitsLeft -= 32 * n;
    pendingBits_ += 32 * n;
    sectionBits_ += 32 * n;
    words += n;
    count -= n;
  }
}

void BitWriter::clear() {
  BitChunk* h = head_;
  if (BitChunk* rest = h->next) {
    tail_->next = spare_;
    spare_ = rest;
  }
  h->words[0] = 0;
  h->next = nullptr;
  h->bitsLeft = kChunkBits;
  h->freeInWord = 32;
  h->wordIndex = 0;
  tail_ = h;
  pendingBits_ = sectionBits_ = 0;
  status_ = 0;
}

void BitWriter::discard(BitWriter* w) {
  if (!w) return;
  w->writeBatchesOn(nullptr);
  freeChunks(w->head_);
  freeChunks(w->spare_);
  memFree(w->batch_);
  w->~BitWriter();
  memFree(w);
}

void BitWriter::putBitsSlow(std::uint32_t value, int n) {
  if (n <= 0) return;
  if (n < 32) value &= (1u << n) - 1u;
  pendingBits_ += n;
  sectionBits_ += n;
  BitChunk* t = tail_;
  if (n < t->bitsLeft) {
    t->bitsLeft -= n;
    if (n < t->freeInWord) {
      t->words[t->wordIndex] |= value << (t->freeInWord - n);
      t->freeInWord -= n;
    } else {
      const int k = n - t->freeInWord;
      t->words[t->wordIndex] |= value >> k;
      ++t->wordIndex;
      t->words[t->wordIndex] = k ? value << (32 - k) : 0;
      t->freeInWord = 32 - k;
    }
  } else {
    const int k = n - t->bitsLeft;
    BitChunk* c = newChunk();
    if (!c) {
      // The field is lost; the owner sees the sticky status at its next check.
      pendingBits_ -= n;
      sectionBits_ -= n;
      status_ = kStatusNoMemory;
      return;
    }
    t->words[1023] |= k < 32 ? value >> k : 0;
    t->bitsLeft = 0;
    t->freeInWord = 0;
    t->next = c;
    tail_ = c;
    c->words[0] = k ? value << (32 - k) : 0;
    c->bitsLeft -= k;
    c->freeInWord -= k;
  }
  // After a failed write the file is incomplete: no further batch is tried, and the owner stops
  // at its next check.
  if (pendingBits_ > kFlushThreshold && !inMemory_ && status_ != kStatusFileError && !periodicFlush())
    status_ = kStatusFileError;
}

bool BitWriter::periodicFlush() {
  // More than a batch is pending, so the block then holds a whole one; the bits of a last partial
  // byte stay in the chunk.
  drain();
  if (status_ == kStatusFileError) return false;
  if (!sendBatch(kWriteBytes)) return false;
  pendingBits_ -= kFlushThreshold;
  return true;
}

void BitWriter::alignToByte() {
  const int r = tail_->freeInWord % 8;
  if (r) putBits(0, r);
}

std::uint16_t BitWriter::close() {
  // A failed batch left the file incomplete: write nothing more.
  std::uint16_t result = status_ == kStatusFileError ? kStatusFileError : 0;
  const std::int32_t m = result ? 0 : pendingBits_;
  if (m > 0 && !batch_) result = kStatusFileError;  // an in-memory writer has no file
  if (result == 0 && batch_) {
    // What is left of the stream fits in the block; a last partial byte with zero low bits.
    drain();
    if (head_->freeInWord != 32) batch_[batchBytes_++] = static_cast<std::uint8_t>(head_->words[0] >> 24);
    if (status_ == kStatusFileError || !writeBatch()) result = kStatusFileError;
  }
  // The last batch's write has ended before its block goes.
  if (!finishWrite()) result = kStatusFileError;
  if (writes_) memFree(writes_->block);
  memFree(writes_);
  writes_ = nullptr;
  freeChunks(head_);
  freeChunks(spare_);
  head_ = tail_ = spare_ = nullptr;
  memFree(batch_);
  batch_ = nullptr;
  this->~BitWriter();
  memFree(this);
  return result;
}

}  // namespace mpeg1::dsp
