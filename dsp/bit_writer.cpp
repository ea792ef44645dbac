#include "dsp/bit_writer.h"

#include <cstring>
#include <new>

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

// A batch's bytes at most: chunks are gathered while fewer than kFlushThreshold bits are, so the
// last one gathered can pass it by up to a whole chunk.
constexpr std::int32_t kBatchBytes = kFlushThreshold / 8 + kChunkBits / 8;

}  // namespace

void BitWriter::gather(const BitChunk* c, std::int32_t count) {
  std::uint8_t* out = batch_ + batchBytes_;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint32_t v = toBigEndian(c->words[i]);
    std::memcpy(out + 4 * i, &v, 4);
  }
  batchBytes_ += 4 * count;
}

bool BitWriter::writeBatch() {
  const std::int32_t bytes = batchBytes_;
  batchBytes_ = 0;
  return bytes == 0 || platform::fileWrite(file_, batch_, bytes) == bytes;
}

BitChunk* BitWriter::newChunk() {
  auto* c = static_cast<BitChunk*>(memAllocZeroed(1, sizeof(BitChunk)));
  if (!c) return nullptr;
  c->next = nullptr;
  c->bitsLeft = kChunkBits;
  c->freeInWord = 32;
  c->wordIndex = 0;
  return c;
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

void BitWriter::append(const BitWriter& from) {
  for (const BitChunk* c = from.head_; c; c = c->next) {
    const std::int32_t used = kChunkBits - c->bitsLeft;
    const std::int32_t words = used / 32, rest = used % 32;
    putWords(c->words, words);
    if (rest) putBits(c->words[words] >> (32 - rest), rest);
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
  for (BitChunk* c = head_->next; c;) {
    BitChunk* next = c->next;
    memFree(c);
    c = next;
  }
  BitChunk* h = head_;
  for (std::uint32_t& word : h->words) word = 0;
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
  for (BitChunk* c = w->head_; c;) {
    BitChunk* next = c->next;
    memFree(c);
    c = next;
  }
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
  std::int32_t written = 0;
  BitChunk* c = head_;
  // The tail, being filled, never goes out here.
  while (c && c != tail_ && written < kFlushThreshold) {
    if (!chunkEmpty(c)) {
      const std::int32_t words = c->wordIndex + 1;
      gather(c, words);
      written += words * 32;
    }
    c = c->next;
  }
  if (!writeBatch()) return false;
  // Release what went out; the first chunk not written becomes the head.
  while (head_ != c) {
    BitChunk* next = head_->next;
    memFree(head_);
    head_ = next;
  }
  pendingBits_ -= written;
  return true;
}

void BitWriter::alignToByte() {
  const int r = tail_->freeInWord % 8;
  if (r) putBits(0, r);
}

std::uint16_t BitWriter::close() {
  // A failed batch left the file incomplete: write nothing more.
  std::uint16_t result = status_ == kStatusFileError ? kStatusFileError : 0;
  std::int32_t m = result ? 0 : pendingBits_;
  if (m > 0 && !batch_) result = kStatusFileError;  // an in-memory writer has no file
  for (BitChunk* c = head_; c && m > 0 && result == 0; c = c->next) {
    if (chunkEmpty(c)) continue;
    // What is left of the stream fits in a batch or two: gathered, written when full.
    if (batchBytes_ + 4 * 1024 > kBatchBytes && !writeBatch()) result = kStatusFileError;
    if (result) break;
    std::int32_t partialWord = c->wordIndex;
    if (m >= 32) {
      std::int32_t w = c->wordIndex + 1;
      if (w * 32 > m) w = c->wordIndex;
      gather(c, w);
      m -= 32 * w;
      partialWord = w;
    }
    if (m > 0 && m < 32 && partialWord <= 1023) {
      const std::uint32_t word = c->words[partialWord];
      for (int shift = 24; m > 0; shift -= 8, m -= 8)
        batch_[batchBytes_++] = static_cast<std::uint8_t>(word >> shift);
    }
  }
  if (result == 0 && batch_ && !writeBatch()) result = kStatusFileError;
  for (BitChunk* c = head_; c;) {
    BitChunk* next = c->next;
    memFree(c);
    c = next;
  }
  head_ = tail_ = nullptr;
  memFree(batch_);
  batch_ = nullptr;
  this->~BitWriter();
  memFree(this);
  return result;
}

}  // namespace mpeg1::dsp
