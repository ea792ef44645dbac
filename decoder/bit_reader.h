// The bit reader: bits most significant first from the word buffer of a StreamInput, start codes,
// extension and user data. There is one active position in the whole module: a decoding call
// loads the position saved in its decoder's StreamInput, works, and saves it back before it
// returns, so only one decoding call runs at a time.
//
// Reading never goes outside the valid words: behind them the buffer holds zero guard words, and
// a position that reaches the end of the data stays there, reading zero bits, until a refill
// brings more. Loops over bits therefore test `atEnd()` (or `wordsLeft`) to stop.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "decoder/stream_input.h"

namespace mpeg1::decoder {

// Refill statuses the audio side sees (see stream_input.h).
inline constexpr Status kStatusAudioVideoElementary = 8009;
inline constexpr Status kStatusAudioInputEnded = 8010;

struct BitReaderState {
  std::uint32_t* wordPos = nullptr;  // the current word
  std::int32_t wordsLeft = 0;        // valid words from wordPos (inclusive) to the end of the data
  std::int32_t bitOffset = 0;        // bits of the current word already consumed, 0..31
  StreamInput* input = nullptr;      // whose position is loaded
};

// The module-wide active position.
extern BitReaderState activeBits;

// Copy between an input's saved position and the active one.
void loadPosition(StreamInput& input);
void savePosition(StreamInput& input);

// The next n bits (1..32) as an unsigned number; nothing is consumed.
inline std::uint32_t peekBits(int n) {
  const BitReaderState& s = activeBits;
  std::uint64_t pair = (std::uint64_t{s.wordPos[0]} << 32) | s.wordPos[1];
  return static_cast<std::uint32_t>((pair << s.bitOffset) >> (64 - n));
}

inline bool nextBitsEqual(int n, std::uint32_t value) { return peekBits(n) == value; }

// Steps to the next word; at the end of the data the position stays on the zero guard word.
inline void advanceWord() {
  BitReaderState& s = activeBits;
  if (s.wordsLeft > 0) {
    ++s.wordPos;
    --s.wordsLeft;
  }
}

// Consumes n bits, 0..32.
inline void skipBits(int n) {
  BitReaderState& s = activeBits;
  s.bitOffset += n;
  if (s.bitOffset >= 32) {
    s.bitOffset -= 32;
    advanceWord();
  }
}

inline std::uint32_t getBits(int n) {
  std::uint32_t v = peekBits(n);
  skipBits(n);
  return v;
}

// Consumes 32 bits: a start code that was peeked.
inline void skipWord() { advanceWord(); }

// True when no valid bit is left at the position.
inline bool atEnd() { return activeBits.wordsLeft <= 0; }

// The absolute bit position in the elementary stream; differences stay right across refills.
std::int64_t bitPosition();

// Refills the active input by its side when `minWords` or fewer valid words are left and the
// end has not been reached. Returns the refill's status, or 0 when no refill was needed. Reads
// that must not run past the data (headers, matrices, extension and user data) call it first.
// (The refill itself, by the active input's side, is out of line.)
Status refillActive();
inline Status ensureWords(std::int32_t minWords) {
  if (activeBits.wordsLeft > minWords || activeBits.input->ended) return kOk;
  return refillActive();
}

// True when no start code prefix 00 00 01 can begin in the 8 stream bytes of words[0] and
// words[1]: no two neighbouring bytes of them are zero, nor is the last (whose prefix would run
// into the next word). Coded data has a zero byte in about one word of ten but two neighbouring
// zero bytes almost only at start codes, so searches pass whole pairs of words by this test.
inline bool noPrefixIn(const std::uint32_t* words) {
  const std::uint64_t x = (std::uint64_t{words[0]} << 32) | words[1];  // first byte on top
  constexpr std::uint64_t kHigh = 0x8080808080808080u, kLow = 0x7F7F7F7F7F7F7F7Fu;
  // The top bit of each byte that is zero, exactly (no carry crosses a byte).
  const std::uint64_t zero = ~(((x & kLow) + kLow) | x) & kHigh;
  // zero << 8 lays each byte's flag on the byte before it.
  return ((zero & (zero << 8)) | (zero & 0x80u)) == 0;
}

// Positions the reader at the next start code prefix 00 00 01 (byte aligned): 0, 2001 when the
// data ran out, or a refill status.
Status nextStartCode();

// A new memory block with the bytes up to the next start code prefix (extension or user data),
// or none when there are none or memory is short. `size` receives the count.
std::uint8_t* readDataBytes(std::int32_t* size = nullptr);
// The extra_information_picture bytes behind the extra_bit_picture flags, or none.
std::uint8_t* readExtraInformation(std::int32_t* size = nullptr);

}  // namespace mpeg1::decoder
