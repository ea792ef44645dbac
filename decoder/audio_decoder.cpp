#include "decoder/audio_decoder.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "common/cpu.h"
#include "common/memory.h"
#include "decoder/audio_tables.h"
#include "decoder/bit_reader.h"

namespace mpeg1::decoder {

namespace {

constexpr std::int32_t clampToInt32(std::int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

constexpr std::int32_t clampToSample(std::int32_t v) {
  return v > 32767 ? 32767 : v < -32768 ? -32768 : v;
}

// The nearest whole value (halves up), kept within the 16-bit range.
std::int32_t roundToSample(double v) {
  const double r = std::floor(v + 0.5);
  return r > 32767 ? 32767 : (r < -32768 ? -32768 : static_cast<std::int32_t>(r));
}

// Bytes of valid data from the active position to the end of the buffer's data.
std::int32_t bytesAvailable() {
  const std::int32_t words = activeBits.wordsLeft > 0 ? activeBits.wordsLeft : 0;
  return words * 4 - activeBits.bitOffset / 8;
}

// Consumes `bits` bits, any number.
void skipMany(std::int64_t bits) {
  while (bits >= 32) {
    skipBits(32);
    bits -= 32;
  }
  if (bits > 0) skipBits(static_cast<int>(bits));
}

// The allocation table for the header's rate, sampling rate and mode, chosen by the bit rate per
// channel. The listed combinations get the tables the standard gives them; the ones it does not
// list (one channel at 224 kbit/s and more, two at 32, 48, 56 or 80 kbit/s, which encoders do
// write) get the table of the nearest listed per-channel rate, as other decoders read them. None
// only for the free format, which has no frame length.
const AllocationTable* selectTable(const AudioDecoder& d) {
  int p = kLayer2BitRates[d.bitRateIndex & 15];
  if (p <= 0) return nullptr;
  if (d.mode != 3) p /= 2;
  if (p <= 48) return d.samplingIndex == 2 ? &kAllocationD : &kAllocationC;
  if (p <= 80) return &kAllocationA;
  return d.samplingIndex == 1 ? &kAllocationA : &kAllocationB;
}

// The header parse on the active position.
Status parseHeaderHere(AudioDecoder& d) {
  if (activeBits.wordsLeft <= 2) {
    if (Status st = refillAudio()) return st;
  }
  d.syncword = static_cast<std::int16_t>(getBits(12));
  if (d.syncword != 0xFFF) return kStatusAudioNoSync;
  d.id = static_cast<std::int16_t>(getBits(1));
  if (d.id != 1) return kStatusAudioNoSync;
  d.layer = static_cast<std::int16_t>(getBits(2));
  if (d.layer != 2) return kStatusAudioNotLayer2;
  d.protectionBit = static_cast<std::int16_t>(getBits(1));
  d.bitRateIndex = static_cast<std::int16_t>(getBits(4));
  if (d.bitRateIndex == 15) return kStatusAudioBadBitRate;
  d.samplingIndex = static_cast<std::int16_t>(getBits(2));
  d.padding = static_cast<std::int16_t>(getBits(1));
  getBits(1);  // private_bit
  d.mode = static_cast<std::int16_t>(getBits(2));
  d.modeExtension = static_cast<std::int16_t>(getBits(2));
  d.markFlag = static_cast<std::int16_t>(getBits(1));
  d.copyFlag = static_cast<std::int16_t>(getBits(1));
  d.emphasis = static_cast<std::int16_t>(getBits(2));
  if (d.protectionBit == 0) d.crc = static_cast<std::uint16_t>(getBits(16));
  // A reserved sampling rate and the free format have no frame length: both are refused here,
  // so that the open-time scan already stops at them.
  if (d.samplingIndex == 3) return kStatusAudioReservedRate;
  if (selectTable(d) == nullptr) return kStatusAudioRateForMode;
  return kOk;
}

// Makes sure the `n` body bytes of the frame are in the buffer. The refill's status only matters
// when the bytes are still missing after it: the last frame of a stream may end exactly where
// the data ends.
Status ensureBody(std::int32_t n) {
  if (bytesAvailable() > n) return kOk;
  Status st = refillAudio();
  if (bytesAvailable() >= n) return kOk;
  return st != kOk ? st : kStatusAudioInputEnded;
}

// 2 x 2^(-index / 3), the scale factors of index 0..62 (63 is not a valid index).
constexpr double kExactScaleFactors[64] = {
    2, 1.5874010519681996, 1.2599210498948732, 1, 0.79370052598409979, 0.6299605249474366, 0.5,
    0.39685026299204984, 0.3149802624737183, 0.25, 0.19842513149602492, 0.15749013123685915,
    0.125, 0.099212565748012488, 0.078745065618429561, 0.0625, 0.049606282874006244,
    0.03937253280921478, 0.03125, 0.024803141437003122, 0.01968626640460739, 0.015625,
    0.012401570718501561, 0.0098431332023036951, 0.0078125, 0.006200785359250777,
    0.0049215666011518501, 0.00390625, 0.0031003926796253885, 0.0024607833005759251, 0.001953125,
    0.0015501963398126943, 0.0012303916502879625, 0.0009765625, 0.00077509816990634713,
    0.00061519582514398127, 0.00048828125, 0.00038754908495317356, 0.00030759791257199063,
    0.000244140625, 0.00019377454247658678, 0.00015379895628599532, 0.0001220703125,
    9.6887271238293391e-05, 7.6899478142997658e-05, 6.103515625e-05, 4.8443635619146695e-05,
    3.8449739071498829e-05, 3.0517578125e-05, 2.4221817809573375e-05, 1.9224869535749391e-05,
    1.52587890625e-05, 1.2110908904786687e-05, 9.6124347678746954e-06, 7.62939453125e-06,
    6.0554544523933437e-06, 4.8062173839373477e-06, 3.814697265625e-06, 3.0277272261966719e-06,
    2.4031086919686739e-06, 1.9073486328125e-06, 1.5138636130983359e-06, 1.2015543459843369e-06,
    0};

// The frame body's bits, read from a copy of the active position: the compiler can then keep
// the position in registers across the stores of samples, which it must otherwise assume may
// change it. The same reads as getBits: most significant first, never past the valid words
// (behind them the buffer holds zero guard words).
class BodyBits {
 public:
  BodyBits()
      : pos_(activeBits.wordPos), left_(activeBits.wordsLeft), offset_(activeBits.bitOffset) {}
  ~BodyBits() {
    activeBits.wordPos = pos_;
    activeBits.wordsLeft = left_;
    activeBits.bitOffset = offset_;
  }
  BodyBits(const BodyBits&) = delete;
  BodyBits& operator=(const BodyBits&) = delete;

  // The next n bits, 1..32.
  std::uint32_t get(int n) {
    const std::uint64_t pair = (std::uint64_t{pos_[0]} << 32) | pos_[1];
    const auto v = static_cast<std::uint32_t>((pair << offset_) >> (64 - n));
    // Without branches: where a word ends is no pattern a predictor can learn.
    offset_ += n;
    const std::int32_t wrap = offset_ >> 5;  // 0 or 1
    offset_ &= 31;
    const std::int32_t step = wrap & static_cast<std::int32_t>(left_ > 0);
    pos_ += step;
    left_ -= step;
    return v;
  }

 private:
  std::uint32_t* pos_;
  std::int32_t left_;
  std::int32_t offset_;
};

// The standard reconstruction's requantised values (2v - (n - 1)) / n, the n levels spread
// evenly over -1..1, for the classes of up to 1,023 levels: the same divisions, made once. The
// classes above take the division per sample.
class ExactLevels {
 public:
  ExactLevels() : values_{}, start_{}, grouped_{} {
    int at = 0;
    for (int q = 1; q <= kTabled; ++q) {
      start_[q] = at;
      const QuantClass& c = kQuantClasses[q];
      for (std::uint32_t v = 0; v < (1u << c.digitBits); ++v) values_[at++] = level(v, c.levels);
    }
    for (int q = 1; q <= kTabled; ++q) {
      const QuantClass& c = kQuantClasses[q];
      if (!c.grouped) continue;
      double(*g)[3] = grouped_ + groupedStart(c.levels);
      const auto n = static_cast<std::uint32_t>(c.levels);
      for (std::uint32_t code = 0; code < n * n * n; ++code) {
        const std::uint32_t v[3] = {code % n, code / n % n, code / n / n};
        for (int i = 0; i < 3; ++i) g[code][i] = values_[start_[q] + v[i]];
      }
    }
  }
  // The values of class q by digit, every digit of its width (beyond the levels too: damage), or
  // none above class 11. No code gives a digit beyond the width: an ungrouped code is as wide,
  // and the digits of a grouped code (levels 3, 5, 9; 5, 7, 10 bits) stay below 4, 8, 16.
  const double* of(int q) const { return q <= kTabled ? values_ + start_[q] : nullptr; }
  // The three values of each code below levels^3 of the grouped class of 3, 5 or 9 levels.
  const double (*groupedOf(int levels) const)[3] {
    const int at = groupedStart(levels);
    return at < 0 ? nullptr : grouped_ + at;
  }
  static double level(std::uint32_t v, int n) { return (2.0 * v - (n - 1)) / n; }

 private:
  static constexpr int kTabled = 11;  // classes 1..11: digits of 2 to 10 bits, 2,068 values
  static int groupedStart(int levels) {
    return levels == 3 ? 0 : levels == 5 ? 27 : levels == 9 ? 27 + 125 : -1;
  }
  double values_[2068];
  std::int32_t start_[kTabled + 1];
  double grouped_[27 + 125 + 729][3];
};

const ExactLevels& exactLevels() {
  static const ExactLevels levels;
  return levels;
}

// The fast reconstruction's dequantised values (C x (s + D)) >> 15 of the classes of up to 1,023
// levels for every digit of their width: the same integer operations, made once. A digit's bits
// above the width are shifted out of the 16-bit sample s, so the table is indexed by its low bits
// whatever a damaged code gives. For the grouped classes also the three values of each code (a
// damaged code beyond levels^3 - 1 is split by division and takes the digits' values).
class FastLevels {
 public:
  FastLevels() : values_{}, start_{}, grouped_{} {
    int at = 0;
    for (int q = 1; q <= kTabled; ++q) {
      start_[q] = at;
      const QuantClass& c = kQuantClasses[q];
      for (std::uint32_t v = 0; v < (1u << c.digitBits); ++v) values_[at++] = value(c, v);
    }
    for (int q = 1; q <= kTabled; ++q) {
      const QuantClass& c = kQuantClasses[q];
      if (!c.grouped) continue;
      std::int32_t(*g)[3] = grouped_ + groupedStart(c.levels);
      const auto n = static_cast<std::uint32_t>(c.levels);
      for (std::uint32_t code = 0; code < n * n * n; ++code) {
        const std::uint32_t v[3] = {code % n, code / n % n, code / n / n};
        for (int i = 0; i < 3; ++i) g[code][i] = values_[start_[q] + v[i]];
      }
    }
  }
  // The values of class q by a digit's low bits, or none above class 11.
  const std::int32_t* of(int q) const { return q <= kTabled ? values_ + start_[q] : nullptr; }
  // The three values of each code below levels^3 of the grouped class of 3, 5 or 9 levels.
  const std::int32_t (*groupedOf(int levels) const)[3] {
    const int at = groupedStart(levels);
    return at < 0 ? nullptr : grouped_ + at;
  }
  // In 64 bits: the table also holds digits no code can give (6 and 7 of the 5 levels), whose
  // sums pass 2^31; every digit a code gives has the 32-bit value.
  static std::int32_t value(const QuantClass& c, std::uint32_t v) {
    const std::int32_t s = static_cast<std::int32_t>((v << (16 - c.digitBits)) & 65535u) - 32768;
    return static_cast<std::int32_t>((std::int64_t{c.c} * s + c.cd) >> 15);
  }

 private:
  static constexpr int kTabled = 11;  // classes 1..11: digits of 2 to 10 bits, 2,068 values
  static int groupedStart(int levels) {
    return levels == 3 ? 0 : levels == 5 ? 27 : levels == 9 ? 27 + 125 : -1;
  }
  std::int32_t values_[2068];
  std::int32_t start_[kTabled + 1];
  std::int32_t grouped_[27 + 125 + 729][3];
};

const FastLevels& fastLevels() {
  static const FastLevels levels;
  return levels;
}

// The digits of a grouped code, first sample lowest. The tables hold every code below
// levels^3; one beyond (damage) is divided all the same, its last digit then not below the base.
[[gnu::always_inline]] inline void splitGrouped(std::uint32_t code, const QuantClass& c,
                                                std::uint32_t v[3]) {
  const auto base = static_cast<std::uint32_t>(c.levels);
  v[0] = code % base;
  v[1] = code / base % base;
  v[2] = code / base / base;
}

// The three codes of an ungrouped class: adjacent, so one or two reads in place of three.
[[gnu::always_inline]] inline void readUngrouped(BodyBits& bits, const QuantClass& c,
                                                 std::uint32_t v[3]) {
  const int b = c.codeBits;
  const std::uint32_t mask = (1u << b) - 1;
  if (3 * b <= 32) {
    const std::uint32_t w = bits.get(3 * b);
    v[0] = w >> (2 * b);
    v[1] = (w >> b) & mask;
    v[2] = w & mask;
  } else {
    const std::uint32_t w = bits.get(2 * b);
    v[0] = w >> b;
    v[1] = w & mask;
    v[2] = bits.get(b);
  }
}


// One coded subband of a frame, as its samples are read.
struct CodedSubband {
  const QuantClass* quant;
  std::uint32_t codes;     // a grouped class's codes in the tables: levels^3
  std::uint32_t mask;      // a digit's bits the tables are indexed by
  const std::int32_t* fast;               // fast values by digit, or none (FastLevels)
  const std::int32_t (*fastGrouped)[3];   // a grouped class's three fast values by code
  const double* exact;                    // standard values by digit, or none (ExactLevels)
  const double (*exactGrouped)[3];        // a grouped class's three standard values by code
  std::int32_t scale[2][3];  // by channel (the second only for `both`) and part
  double exactScale[2][3];
  std::int32_t* out;         // slot 0 of the subband in the first channel
  double* exactOut;
  std::int8_t ch;            // the first channel
  std::int8_t sb;
  bool both;                 // coded once for both channels: the second at the channel stride
};

// Zeroes the subbands of a frame's slots that held values and are not coded in this frame; the
// others are written or zero already. `held` becomes this frame's coded subbands.
template <typename T>
void clearUncoded(T (&slots)[2][36][32], std::uint32_t held[2], const CodedSubband* coded,
                  int count) {
  std::uint32_t now[2] = {0, 0};
  for (int n = 0; n < count; ++n) {
    const std::uint32_t bit = 1u << coded[n].sb;
    now[coded[n].ch] |= bit;
    if (coded[n].both) now[1] |= bit;
  }
  for (int ch = 0; ch < 2; ++ch) {
    for (std::uint32_t stale = held[ch] & ~now[ch]; stale != 0; stale &= stale - 1) {
      const int sb = std::countr_zero(stale);
      for (int t = 0; t < 36; ++t) slots[ch][t][sb] = 0;
    }
    held[ch] = now[ch];
  }
}

// The three values of a coded subband's next code: a grouped code's from its table (`grouped`),
// others digit by digit.
template <typename T, typename Digit>
[[gnu::always_inline]] inline void readValues(BodyBits& bits, const CodedSubband& e,
                                              const T (*grouped)[3], T x[3], Digit digit) {
  const QuantClass& c = *e.quant;
  std::uint32_t v[3];
  if (c.grouped) {
    const std::uint32_t code = bits.get(c.codeBits);
    if (code < e.codes) {
      for (int i = 0; i < 3; ++i) x[i] = grouped[code][i];
      return;
    }
    splitGrouped(code, c, v);
  } else {
    readUngrouped(bits, c, v);
  }
  for (int i = 0; i < 3; ++i) x[i] = digit(v[i]);
}

// The samples of a frame, three a subband at a time in the stream's order, dequantised and
// scaled (as readBody says) into the reconstruction's slots: 32 values a slot, 36 slots a
// channel.
template <bool kStandard>
void readSamples(BodyBits& bits, const CodedSubband* coded, int count) {
  constexpr int kChannel = 36 * 32;
  for (int t0 = 0; t0 < 36; t0 += 3) {
    const int part = t0 / 12;
    for (int n = 0; n < count; ++n) {
      const CodedSubband& e = coded[n];
      if constexpr (!kStandard) {
        std::int32_t m[3];
        readValues(bits, e, e.fastGrouped, m, [&e](std::uint32_t v) {
          return e.fast ? e.fast[v & e.mask] : FastLevels::value(*e.quant, v);
        });
        std::int32_t* out = e.out + 32 * t0;
        for (int i = 0; i < 3; ++i) out[32 * i] = (e.scale[0][part] * m[i]) >> 15;
        if (e.both)
          for (int i = 0; i < 3; ++i) out[kChannel + 32 * i] = (e.scale[1][part] * m[i]) >> 15;
      } else {
        double x[3];
        readValues(bits, e, e.exactGrouped, x, [&e](std::uint32_t v) {
          return e.exact ? e.exact[v & e.mask] : ExactLevels::level(v, e.quant->levels);
        });
        double* out = e.exactOut + 32 * t0;
        for (int i = 0; i < 3; ++i) out[32 * i] = x[i] * e.exactScale[0][part];
        if (e.both)
          for (int i = 0; i < 3; ++i) out[kChannel + 32 * i] = x[i] * e.exactScale[1][part];
      }
    }
  }
}

// The frame body: allocation, scale-factor selection, scale factors and samples, scaled as they
// are read. `nch` is 1 or 2; `bound` is the first subband coded once for both channels (joint
// stereo), or sblimit.
//
// Scaling: every product fits 32 bits for any code: a dequantised value shifted right by 15 is
// at most 2^16 in size and a scale factor at most 2^15. Single-channel frames scale exactly like
// two-channel ones: taking four bits off the scale factor first, as a cheaper form would, costs
// about 10 dB of signal-to-noise ratio and silences quiet subbands. A subband coded for both
// channels takes each channel's own factor. The standard reconstruction's values are the
// requantised value exactly times the scale factor exactly.
Status readBody(AudioDecoder& d, const AllocationTable& t, int nch, int bound) {
  BodyBits bits;
  const int sblimit = t.sblimit;
  for (int sb = 0; sb < bound; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      d.allocation[ch][sb] = static_cast<std::int16_t>(bits.get(t.nbal[sb]));
  for (int sb = bound; sb < sblimit; ++sb) {
    const auto a = static_cast<std::int16_t>(bits.get(t.nbal[sb]));
    d.allocation[0][sb] = a;
    d.allocation[1][sb] = a;
  }

  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      if (d.allocation[ch][sb] != 0) d.scaleSelect[ch][sb] = static_cast<std::int16_t>(bits.get(2));

  for (int sb = 0; sb < sblimit; ++sb) {
    for (int ch = 0; ch < nch; ++ch) {
      if (d.allocation[ch][sb] == 0) continue;
      // The selection says which of the three parts share a transmitted index.
      int index[3];
      switch (d.scaleSelect[ch][sb]) {
        case 0:
          index[0] = static_cast<int>(bits.get(6));
          index[1] = static_cast<int>(bits.get(6));
          index[2] = static_cast<int>(bits.get(6));
          break;
        case 1:
          index[0] = index[1] = static_cast<int>(bits.get(6));
          index[2] = static_cast<int>(bits.get(6));
          break;
        case 2:
          index[0] = index[1] = index[2] = static_cast<int>(bits.get(6));
          break;
        default:
          index[0] = static_cast<int>(bits.get(6));
          index[1] = index[2] = static_cast<int>(bits.get(6));
          break;
      }
      for (int j = 0; j < 3; ++j) {
        d.scaleFactor[ch][j][sb] = kScaleFactors[index[j]];
        d.scaleIndex[ch][j][sb] = static_cast<std::int8_t>(index[j]);
      }
    }
  }

  // The coded subbands in the order their samples come, each with its class (checked once),
  // where its samples go and their scale factors by part.
  const FastLevels& fast = fastLevels();
  const ExactLevels& exact = exactLevels();
  CodedSubband coded[64];
  int count = 0;
  for (int sb = 0; sb < sblimit; ++sb) {
    const int channels = sb < bound ? nch : 1;
    for (int ch = 0; ch < channels; ++ch) {
      const int a = d.allocation[ch][sb];
      if (a == 0) continue;
      const int q = t.classes[sb][a];
      if (q < 1 || q > 17) return kStatusAudioBadClass;
      CodedSubband& e = coded[count++];
      e.quant = &kQuantClasses[q];
      // A subband coded once for both channels takes each channel's own factor.
      e.both = sb >= bound;
      const int first = e.both ? 0 : ch;
      for (int c = 0; c < 1 + e.both; ++c)
        for (int j = 0; j < 3; ++j) {
          e.scale[c][j] = d.scaleFactor[first + c][j][sb];
          e.exactScale[c][j] = kExactScaleFactors[d.scaleIndex[first + c][j][sb] & 63];
        }
      e.fast = fast.of(q);
      e.fastGrouped = fast.groupedOf(e.quant->levels);
      e.exactGrouped = exact.groupedOf(e.quant->levels);
      const auto n = static_cast<std::uint32_t>(e.quant->levels);
      e.codes = e.quant->grouped ? n * n * n : 0;
      e.exact = exact.of(q);
      e.mask = (1u << e.quant->digitBits) - 1;
      e.out = &d.samples[first][0][sb];
      e.exactOut = &d.exactSamples[first][0][sb];
      e.ch = static_cast<std::int8_t>(first);
      e.sb = static_cast<std::int8_t>(sb);
    }
  }

  // Each reconstruction forms only its own values: the other's synthesis does not run.
  if (d.standard) {
    clearUncoded(d.exactSamples, d.heldExactSubbands, coded, count);
    readSamples<true>(bits, coded, count);
  } else {
    clearUncoded(d.samples, d.heldSubbands, coded, count);
    readSamples<false>(bits, coded, count);
  }
  return kOk;
}

// Synthesis of all 36 slots into interleaved PCM of the decoder's output bits.
void writePcm(AudioDecoder& d, int nch, std::uint8_t* out) {
  const AudioKernels& kernels = *d.kernels;
  std::int32_t pcm[2][32];
  const bool wide = d.outputBits != 8;
  for (int slot = 0; slot < 36; ++slot) {
    for (int ch = 0; ch < nch; ++ch) {
      if (d.standard) {
        kernels.synthesizeExactSamples(d.exactHistory[ch], d.exactSamples[ch][slot], pcm[ch]);
      } else {
        kernels.synthesize(d.history[ch], d.samples[ch][slot], pcm[ch]);
      }
    }
    if (wide && nch == 2) {
      kernels.interleaveStereo(pcm[0], pcm[1], out);
      out += 128;
      continue;
    }
    for (int j = 0; j < 32; ++j) {
      for (int ch = 0; ch < nch; ++ch) {
        const std::int32_t v = clampToSample(pcm[ch][j]);
        if (wide) {
          const auto u = static_cast<std::uint16_t>(v);
          *out++ = static_cast<std::uint8_t>(u & 0xFF);
          *out++ = static_cast<std::uint8_t>(u >> 8);
        } else {
          *out++ = static_cast<std::uint8_t>((v >> 8) + 128);
        }
      }
    }
  }
}

}  // namespace

std::int32_t dequantise(int q, std::uint32_t v, int b) {
  const QuantClass& c = kQuantClasses[q];
  const std::int32_t s = static_cast<std::int32_t>((v << (16 - b)) & 65535u) - 32768;
  return c.c * s + c.cd;
}

// ---- Synthesis -----------------------------------------------------------------------------

void synthesizeReference(std::int32_t history[1024], const std::int32_t subbands[32],
                         std::int32_t out[32]) {
  std::memmove(history + 64, history, 960 * sizeof(std::int32_t));
  for (int i = 0; i < 64; ++i) {
    std::int64_t sum = 0;
    for (int k = 0; k < 30; ++k) {
      if (subbands[k] == 0) continue;
      sum += (std::int64_t{kSynthesisMatrix[i][k]} * subbands[k]) >> 2;
    }
    history[i] = clampToInt32(sum >> 13);
  }
  std::int64_t u[512];
  for (int r = 0; r < 8; ++r)
    for (int j = 0; j < 32; ++j) {
      u[64 * r + j] = history[128 * r + j];
      u[64 * r + 32 + j] = history[128 * r + 96 + j];
    }
  for (int n = 0; n < 512; ++n) u[n] *= kSynthesisWindow[n];
  for (int j = 0; j < 32; ++j) {
    std::int64_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += u[j + 32 * i];
    out[j] = clampToInt32(sum >> 15);
  }
}

// The production kernels give the same values as the reference with less work. The matrix's
// coefficients are multiples of four, so each term's shift loses nothing and the sums are exact
// integers that may be formed in any order; that allows three folds of the matrix, all exact:
//   row 32 - i is the negation of row i (row 16 is zero),
//   row 96 - i equals row i for i = 33..47,
//   column 31 - k is column k, negated in the odd rows.
// The history is a ring, so the newest 64 values go in front without moving the others.

namespace {

// cos(m pi / 64) for m = 0..32.
constexpr double kExactCosine[33] = {
    1, 0.99879545620517241, 0.99518472667219693, 0.98917650996478101, 0.98078528040323043,
    0.97003125319454397, 0.95694033573220882, 0.94154406518302081, 0.92387953251128674,
    0.90398929312344334, 0.88192126434835505, 0.85772861000027212, 0.83146961230254524,
    0.80320753148064494, 0.77301045336273699, 0.74095112535495911, 0.70710678118654757,
    0.67155895484701833, 0.63439328416364549, 0.59569930449243347, 0.55557023301960229,
    0.51410274419322166, 0.47139673682599781, 0.4275550934302822, 0.38268343236508984,
    0.33688985339222005, 0.29028467725446233, 0.24298017990326398, 0.19509032201612833,
    0.14673047445536175, 0.09801714032956077, 0.049067674327418126, 0};

constexpr double exactCosine(int m) {
  m %= 128;
  double sign = 1;
  if (m > 64) m = 128 - m;
  if (m > 32) {
    m = 64 - m;
    sign = -1;
  }
  return sign * kExactCosine[m];
}

// The matrix row of lane l of block b.
constexpr int blockRow(int b, int l) { return b == 0 ? l : 33 + l; }

SynthesisTables makeSynthesisTables() {
  SynthesisTables t{};
  for (int b = 0; b < 2; ++b)
    for (int k = 0; k < 16; ++k)
      for (int l = 0; l < 16; ++l) {
        const int i = blockRow(b, l);
        t.matrix[b][k][l] = kSynthesisMatrix[i][k] / 4;
        t.exactMatrix[b][k][l] = exactCosine((16 + i) * (2 * k + 1));
      }
  constexpr int kOddRows[16] = {1, 5, 3, 7, 9, 13, 11, 15, 33, 37, 35, 39, 41, 45, 43, 47};
  constexpr int kEvenRows[16] = {0, 4, 8, 12, 36, 40, 44, 48, 2, 6, 10, 14, 34, 38, 42, 46};
  for (int l = 0; l < 16; ++l) {
    for (int k = 0; k < 16; ++k) t.oddRows[k][l] = kSynthesisMatrix[kOddRows[l]][k] / 4;
    for (int k = 0; k < 8; ++k) t.evenRows[k][l] = kSynthesisMatrix[kEvenRows[l]][k] / 4;
  }
  for (int n = 0; n < 512; ++n) {
    t.window[n] = kSynthesisWindow[n];
    // The window's integers are the window exactly, in units of 2^-16.
    t.exactWindow[n] = kSynthesisWindow[n] * (32768.0 / 65536.0);
  }
  return t;
}

// The floor of a whole-number sum scaled by a power of two, kept within the 32-bit range: the
// arithmetic shift and saturation of the integer form.
double floorClamped(double x) {
  return std::floor(x > 2147483647.0 ? 2147483647.0 : (x < -2147483648.0 ? -2147483648.0 : x));
}

// Subband k and its mirror 31 - k folded: the sum for the even rows, the difference for the odd
// ones. Subbands 30 and 31 carry nothing in Layer II.
template <typename T, typename S>
void foldSubbands(const S subbands[32], T even[16], T odd[16]) {
  for (int k = 0; k < 16; ++k) {
    const T lo = static_cast<T>(subbands[k]);
    const T hi = 31 - k < 30 ? static_cast<T>(subbands[31 - k]) : T{0};
    even[k] = lo + hi;
    odd[k] = lo - hi;
  }
}

}  // namespace

const SynthesisTables& synthesisTables() {
  static const SynthesisTables tables = makeSynthesisTables();
  return tables;
}

void synthesizePlain(SynthesisHistory& h, const std::int32_t subbands[32], std::int32_t out[32]) {
  const SynthesisTables& t = synthesisTables();
  h.offset = (h.offset - 64) & 1023;
  double* v = h.v + h.offset;
  double fold[2][16];
  foldSubbands(subbands, fold[0], fold[1]);
  for (int b = 0; b < 2; ++b)
    for (int l = 0; l < 16; ++l) {
      const int i = blockRow(b, l);
      const double* f = fold[i & 1];
      double x = 0;
      for (int k = 0; k < 16; ++k) x += t.matrix[b][k][l] * f[k];
      if (b == 0) {
        v[i] = floorClamped(x * 0x1p-13);
        v[32 - i] = floorClamped(-x * 0x1p-13);
      } else {
        v[i] = v[96 - i] = floorClamped(x * 0x1p-13);
      }
    }
  v[16] = 0;

  double acc[32] = {};
  for (int r = 0; r < 8; ++r) {
    const double* a = h.v + ((h.offset + 128 * r) & 1023);
    const double* b = h.v + ((h.offset + 128 * r + 96) & 1023);
    const double* wa = t.window + 64 * r;
    const double* wb = wa + 32;
    for (int j = 0; j < 32; ++j) acc[j] += a[j] * wa[j] + b[j] * wb[j];
  }
  for (int j = 0; j < 32; ++j) out[j] = static_cast<std::int32_t>(floorClamped(acc[j] * 0x1p-15));
}

// The filter's definition with the fast kernel's folds (exact for the matrix's symmetry).
void synthesizeExactPlain(ExactSynthesisHistory& h, const double subbands[32], double out[32]) {
  const SynthesisTables& t = synthesisTables();
  h.offset = (h.offset - 64) & 1023;
  double* v = h.v + h.offset;
  double fold[2][16];
  foldSubbands(subbands, fold[0], fold[1]);
  for (int b = 0; b < 2; ++b)
    for (int l = 0; l < 16; ++l) {
      const int i = blockRow(b, l);
      const double* f = fold[i & 1];
      double x = 0;
      for (int k = 0; k < 16; ++k) x += t.exactMatrix[b][k][l] * f[k];
      if (b == 0) {
        v[i] = x;
        v[32 - i] = -x;
      } else {
        v[i] = v[96 - i] = x;
      }
    }
  v[16] = 0;
  double acc[32] = {};
  for (int r = 0; r < 8; ++r) {
    const double* a = h.v + ((h.offset + 128 * r) & 1023);
    const double* b = h.v + ((h.offset + 128 * r + 96) & 1023);
    const double* wa = t.exactWindow + 64 * r;
    const double* wb = wa + 32;
    for (int j = 0; j < 32; ++j) acc[j] += a[j] * wa[j] + b[j] * wb[j];
  }
  for (int j = 0; j < 32; ++j) out[j] = acc[j];
}

void roundSamplesPlain(const double in[32], std::int32_t out[32]) {
  for (int j = 0; j < 32; ++j) out[j] = roundToSample(in[j]);
}

void interleaveStereoPlain(const std::int32_t left[32], const std::int32_t right[32],
                           std::uint8_t* out) {
  for (int j = 0; j < 32; ++j) {
    const auto l = static_cast<std::uint16_t>(clampToSample(left[j]));
    const auto r = static_cast<std::uint16_t>(clampToSample(right[j]));
    out[4 * j] = static_cast<std::uint8_t>(l & 0xFF);
    out[4 * j + 1] = static_cast<std::uint8_t>(l >> 8);
    out[4 * j + 2] = static_cast<std::uint8_t>(r & 0xFF);
    out[4 * j + 3] = static_cast<std::uint8_t>(r >> 8);
  }
}

namespace {

void synthesizeExactSamplesPlain(ExactSynthesisHistory& h, const double subbands[32],
                                 std::int32_t out[32]) {
  double exact[32];
  synthesizeExactPlain(h, subbands, exact);
  roundSamplesPlain(exact, out);
}

constexpr AudioKernels kPlainAudioKernels = {synthesizePlain, synthesizeExactPlain,
                                             synthesizeExactSamplesPlain, roundSamplesPlain,
                                             interleaveStereoPlain};

}  // namespace

const AudioKernels& referenceAudioKernels() { return kPlainAudioKernels; }

const AudioKernels* avx2AudioKernels() {
  return cpu::detected() >= cpu::Level::avx2 ? builtAvx2AudioKernels() : nullptr;
}

const AudioKernels& audioKernels() {
  static const AudioKernels& chosen =
      *cpu::choose(&kPlainAudioKernels, sse2AudioKernels(), avx2AudioKernels());
  return chosen;
}

void synthesize(SynthesisHistory& h, const std::int32_t subbands[32], std::int32_t out[32]) {
  audioKernels().synthesize(h, subbands, out);
}

void synthesizeExact(ExactSynthesisHistory& h, const double subbands[32], double out[32]) {
  audioKernels().synthesizeExact(h, subbands, out);
}

// ---- The decoder ---------------------------------------------------------------------------

Status createAudioDecoder(std::int32_t bufferBytes, platform::FileHandle file,
                          std::int16_t outputBits, AudioDecoder** out) {
  *out = nullptr;
  void* block = memAlloc(sizeof(AudioDecoder));
  if (!block) return kStatusNoMemory;
  auto* d = new (block) AudioDecoder;
  std::memset(d->history, 0, sizeof d->history);
  std::memset(d->exactHistory, 0, sizeof d->exactHistory);
  std::memset(d->samples, 0, sizeof d->samples);
  std::memset(d->exactSamples, 0, sizeof d->exactSamples);
  d->outputBits = outputBits == 8 ? 8 : 16;
  d->kernels = &audioKernels();
  if (createStreamInput(d->input, file, bufferBytes, StreamSide::Audio) != kOk) {
    d->~AudioDecoder();
    memFree(block);
    return kStatusNoMemory;
  }
  loadPosition(d->input);
  const Status st = parseHeaderHere(*d);
  savePosition(d->input);
  if (st != kOk) {
    destroyAudioDecoder(d);
    return st;
  }
  *out = d;
  return kOk;
}

void destroyAudioDecoder(AudioDecoder* decoder) {
  if (!decoder) return;
  destroyStreamInput(decoder->input);
  decoder->~AudioDecoder();
  memFree(decoder);
}

Status parseFrameHeader(AudioDecoder* decoder) {
  loadPosition(decoder->input);
  const Status st = parseHeaderHere(*decoder);
  savePosition(decoder->input);
  return st;
}

std::int32_t frameLength(const AudioDecoder* d) {
  const std::int32_t rate = kAudioSampleRates[d->samplingIndex & 3];
  const std::int32_t kbps = kLayer2BitRates[d->bitRateIndex & 15];
  if (rate == 0 || kbps <= 0) return 0;
  return kbps * 1000 * 1152 / rate / 8 + (d->padding ? 1 : 0);
}

std::int32_t frameBodyBytes(const AudioDecoder* d) {
  const std::int32_t length = frameLength(d);
  if (length == 0) return 0;
  return length - (d->protectionBit == 0 ? 6 : 4);
}

Status decodeFrame(AudioDecoder* d, std::uint8_t* out, bool parseHeader) {
  loadPosition(d->input);
  Status st = kOk;
  if (parseHeader) st = parseHeaderHere(*d);
  const std::int32_t n = frameBodyBytes(d);
  const AllocationTable* table = selectTable(*d);
  if (st == kOk && table == nullptr) st = kStatusAudioRateForMode;
  if (st == kOk) st = ensureBody(n);
  if (st == kOk) {
    const std::int64_t start = bitPosition();
    const int nch = d->mode == 3 ? 1 : 2;
    int bound = table->sblimit;
    if (d->mode == 1 && 4 * d->modeExtension + 4 < bound) bound = 4 * d->modeExtension + 4;
    st = readBody(*d, *table, nch, bound);
    if (st == kOk) {
      // Ancillary data up to the end of the frame is stepped over.
      const std::int64_t rest = std::int64_t{8} * n - (bitPosition() - start);
      if (rest > 0) skipMany(rest);
      writePcm(*d, nch, out);
    }
  }
  savePosition(d->input);
  return st;
}

Status skipFrame(AudioDecoder* d) {
  loadPosition(d->input);
  const std::int32_t n = frameBodyBytes(d);
  Status st = kOk;
  if (bytesAvailable() <= n) {
    refillAudio();
    if (bytesAvailable() < n) st = kStatusAudioInputEnded;
  }
  if (st == kOk) {
    skipMany(std::int64_t{8} * n);
    st = parseHeaderHere(*d);
  }
  savePosition(d->input);
  return st;
}

std::int32_t audioSampleRate(const AudioDecoder* d) { return kAudioSampleRates[d->samplingIndex & 3]; }

std::int32_t audioBitRate(const AudioDecoder* d) {
  const std::int32_t kbps = kLayer2BitRates[d->bitRateIndex & 15];
  return kbps < 0 ? -1 : kbps * 1000;
}

const AllocationTable* allocationTableFor(const AudioDecoder* d) { return selectTable(*d); }

bool audioRateListedForMode(const AudioDecoder* d) {
  const int kbps = kLayer2BitRates[d->bitRateIndex & 15];
  if (kbps <= 0) return false;
  if (d->mode == 3) return kbps <= 192;
  return kbps == 64 || kbps >= 96;
}

std::int32_t audioChannels(const AudioDecoder* d) { return d->mode == 3 ? 1 : 2; }

std::int32_t audioFrameBytes(const AudioDecoder* d) {
  return kSamplesPerFrame * audioChannels(d) * (d->outputBits == 8 ? 1 : 2);
}

}  // namespace mpeg1::decoder
