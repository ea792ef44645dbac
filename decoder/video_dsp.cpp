// Reference versions of the picture decoder's kernels, and the choice of the kernels in use.
#include "decoder/video_dsp.h"

#include <array>
#include <cstring>

#include "common/cpu.h"

namespace mpeg1::decoder {

namespace {

// Products and sums of the transform wrap around in 32 bits, as the SSE2 version's do, so that
// both give the same result even for coefficients no valid stream holds.
inline std::int32_t wrap(std::int64_t v) {
  // Keeps the low 32 bits; the cast goes through unsigned types so that the cut is modular: 2^31
  // becomes -2^31.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Factors of the transform in 13-bit fixed point, that is times 8192: 0.541196 * 8192 = 4433.5,
// held as 4433.
constexpr std::int32_t kC0_298 = 2446;
constexpr std::int32_t kC0_390 = 3196;
constexpr std::int32_t kC0_541 = 4433;
constexpr std::int32_t kC0_765 = 6270;
constexpr std::int32_t kC0_899 = 7373;
constexpr std::int32_t kC1_175 = 9633;
constexpr std::int32_t kC1_501 = 12299;
constexpr std::int32_t kC1_847 = 15137;
constexpr std::int32_t kC1_961 = 16069;
constexpr std::int32_t kC2_053 = 16819;
constexpr std::int32_t kC2_562 = 20995;
constexpr std::int32_t kC3_072 = 25172;

// One 8-point pass: out[i * step] from in[i * step], before the final rounding shift.
inline void transform8(const std::int32_t d[8], std::int32_t out[8]) {
  // Even half. The product z1 is shared by t2 and t3, so the rotation of d[2] and d[6] takes three
  // multiplications instead of four.
  std::int64_t z1 = wrap(std::int64_t{d[2] + d[6]} * kC0_541);
  std::int32_t t2 = wrap(z1 - std::int64_t{d[6]} * kC1_847);
  std::int32_t t3 = wrap(z1 + std::int64_t{d[2]} * kC0_765);
  // Times 8192 brings d[0] and d[4] to the scale of the products they are added to.
  std::int32_t t0 = wrap(std::int64_t{d[0] + d[4]} * 8192);
  std::int32_t t1 = wrap(std::int64_t{d[0] - d[4]} * 8192);
  std::int32_t e10 = wrap(std::int64_t{t0} + t3);
  std::int32_t e13 = wrap(std::int64_t{t0} - t3);
  std::int32_t e11 = wrap(std::int64_t{t1} + t2);
  std::int32_t e12 = wrap(std::int64_t{t1} - t2);

  // Odd half. z5 is shared in the same way, and r1 to r4 each feed two of the four sums o0 to o3.
  std::int64_t q1 = d[7] + d[1];
  std::int64_t q2 = d[5] + d[3];
  std::int64_t q3 = d[7] + d[3];
  std::int64_t q4 = d[5] + d[1];
  std::int32_t z5 = wrap((q3 + q4) * kC1_175);
  std::int32_t o0 = wrap(std::int64_t{d[7]} * kC0_298);
  std::int32_t o1 = wrap(std::int64_t{d[5]} * kC2_053);
  std::int32_t o2 = wrap(std::int64_t{d[3]} * kC3_072);
  std::int32_t o3 = wrap(std::int64_t{d[1]} * kC1_501);
  std::int32_t r1 = wrap(q1 * -kC0_899);
  std::int32_t r2 = wrap(q2 * -kC2_562);
  std::int32_t r3 = wrap(q3 * -kC1_961 + z5);
  std::int32_t r4 = wrap(q4 * -kC0_390 + z5);
  o0 = wrap(std::int64_t{o0} + r1 + r3);
  o1 = wrap(std::int64_t{o1} + r2 + r4);
  o2 = wrap(std::int64_t{o2} + r2 + r3);
  o3 = wrap(std::int64_t{o3} + r1 + r4);

  // Outputs i and 7 - i have the same even part and take the odd part with opposite signs.
  out[0] = wrap(std::int64_t{e10} + o3);
  out[7] = wrap(std::int64_t{e10} - o3);
  out[1] = wrap(std::int64_t{e11} + o2);
  out[6] = wrap(std::int64_t{e11} - o2);
  out[2] = wrap(std::int64_t{e12} + o1);
  out[5] = wrap(std::int64_t{e12} - o1);
  out[3] = wrap(std::int64_t{e13} + o0);
  out[4] = wrap(std::int64_t{e13} - o0);
}

// `second` is the offset of the sample to average with, 0 for a plain copy. An offset of 1 reads a
// ninth column and one of `stride` a ninth row, so these must be readable. The average truncates:
// 10 and 13 give 11.
void fetchBlockReference(std::uint8_t* pred, const std::uint8_t* ref, std::int32_t stride,
                         std::int32_t second) {
  for (int r = 0; r < 8; ++r, ref += stride, pred += 8) {
    for (int c = 0; c < 8; ++c)
      pred[c] = second ? static_cast<std::uint8_t>((ref[c] + ref[c + second]) >> 1) : ref[c];
  }
}

// `pred` holds four consecutive 8x8 blocks, not a 16x16 raster: top left, top right, bottom left,
// bottom right. Block 3 is read at ref + 8 * stride + 8 and stored at pred + 192.
void fetchMacroblockReference(std::uint8_t* pred, const std::uint8_t* ref, std::int32_t stride,
                              std::int32_t second) {
  for (int b = 0; b < 4; ++b)
    fetchBlockReference(pred + 64 * b, ref + (b >> 1) * 8 * stride + (b & 1) * 8, stride, second);
}

void averageBlockReference(std::uint8_t* pred, const std::uint8_t* other) {
  for (int i = 0; i < 64; ++i) pred[i] = static_cast<std::uint8_t>((pred[i] + other[i]) >> 1);
}

// A null `residual` means a plain copy of the prediction. `pred` is packed eight bytes to a row,
// while `dst` advances by the plane's stride.
void putBlockReference(std::uint8_t* dst, std::int32_t stride, const std::uint8_t* pred,
                       const std::int16_t* residual) {
  for (int r = 0; r < 8; ++r, dst += stride, pred += 8) {
    for (int c = 0; c < 8; ++c)
      dst[c] = residual ? clipPel(residual[r * 8 + c] + pred[c]) : pred[c];
  }
}

void putMacroblockReference(std::uint8_t* dst, std::int32_t stride, const std::uint8_t* pred) {
  for (int b = 0; b < 4; ++b)
    putBlockReference(dst + (b >> 1) * 8 * stride + (b & 1) * 8, stride, pred + 64 * b, nullptr);
}

// Predicts straight into the plane from one reference, or from two when `b` is not null; all three
// pointers advance by the same stride.
void predictSpanReference(std::uint8_t* dst, std::int32_t stride, const std::uint8_t* a,
                          std::int32_t secondA, const std::uint8_t* b, std::int32_t secondB,
                          std::int32_t width, std::int32_t rows) {
  for (std::int32_t r = 0; r < rows; ++r, dst += stride, a += stride, b = b ? b + stride : b) {
    for (std::int32_t c = 0; c < width; ++c) {
      // Each direction is truncated before the two are averaged, as fetching and then
      // averageBlockReference would do: 10 and 13 in `a` give 11, and with 14 in `b` the result is
      // (11 + 14) >> 1 = 12.
      std::int32_t v = secondA ? (a[c] + a[c + secondA]) >> 1 : a[c];
      if (b) v = (v + (secondB ? (b[c] + b[c + secondB]) >> 1 : b[c])) >> 1;
      dst[c] = static_cast<std::uint8_t>(v);
    }
  }
}

void putIntraReference(std::uint8_t* dst, std::int32_t stride, const std::int16_t* block) {
  for (int r = 0; r < 8; ++r, dst += stride)
    for (int c = 0; c < 8; ++c) dst[c] = clipPel(block[r * 8 + c]);
}

void convertPictureReference(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                             std::int32_t lumaStride, std::int32_t width, std::int32_t height,
                             std::uint8_t* rgb, std::int32_t rgbStride) {
  const std::int32_t chromaStride = lumaStride / 2;
  for (std::int32_t i = 0; i < height; ++i) {
    // Rows are written bottom-up: picture row 0 lands in the last output row. Padding beyond 3 *
    // width bytes is left untouched.
    std::uint8_t* out = rgb + static_cast<std::ptrdiff_t>(height - 1 - i) * rgbStride;
    const std::uint8_t* yRow = y + static_cast<std::ptrdiff_t>(i) * lumaStride;
    const std::uint8_t* cbRow = cb + static_cast<std::ptrdiff_t>(i / 2) * chromaStride;
    const std::uint8_t* crRow = cr + static_cast<std::ptrdiff_t>(i / 2) * chromaStride;
    for (std::int32_t j = 0; j < width; ++j, out += 3) {
      // One chroma sample serves a 2x2 group of luma samples, without interpolation.
      const std::int32_t u = cbRow[j / 2], v = crRow[j / 2];
      // Sums carry 8 fraction bits, and the rounding half is already in the tables. Bytes go out
      // in the order blue, green, red.
      const std::int32_t y256 = yRow[j] << 8;
      out[0] = clipPel((y256 + kCbToBlue[u]) >> 8);
      out[1] = clipPel((y256 + kCbToGreen[u] + kCrToGreen[v]) >> 8);
      out[2] = clipPel((y256 + kCrToRed[v]) >> 8);
    }
  }
}

// round(d * 256 * num / den), halves away from zero, plus `half`.
constexpr std::int32_t colourEntry(int i, std::int64_t num, std::int64_t den, std::int32_t half) {
  // 64 bits are needed: 128 * 256 * 1772000 is about 5.8e10. For 1.402, i = 129 gives 358.912,
  // rounded to 359, plus 128 = 487; i = 127 gives -359 + 128 = -231.
  std::int64_t x = std::int64_t{i - 128} * 256 * num;
  std::int64_t q = x >= 0 ? (x + den / 2) / den : -((-x + den / 2) / den);
  return static_cast<std::int32_t>(q) + half;
}

template <std::int64_t Num, std::int64_t Den, std::int32_t Half>
constexpr std::array<std::int32_t, 256> colourTable() {
  std::array<std::int32_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = colourEntry(i, Num, Den, Half);
  return t;
}

// Row k is the transform's output for coefficient k alone at 2048, which is 2^11, so a later shift
// by 11 scales it to another level.
struct SingleTable {
  std::int16_t v[64][64];
  SingleTable() {
    for (int k = 0; k < 64; ++k) {
      std::int16_t block[64] = {};
      block[k] = 2048;
      inverseTransformReference(block);
      std::memcpy(v[k], block, sizeof block);
    }
  }
};

}  // namespace

// Indexed by the chroma sample, with 128 as neutral. Green sums two tables, so just one of them
// carries the rounding half; giving it to both would add it twice.
const std::array<std::int32_t, 256> kCrToRed = colourTable<1402000, 1000000, 128>();
const std::array<std::int32_t, 256> kCbToGreen = colourTable<-344136, 1000000, 128>();
const std::array<std::int32_t, 256> kCrToGreen = colourTable<-714136, 1000000, 0>();
const std::array<std::int32_t, 256> kCbToBlue = colourTable<1772000, 1000000, 128>();

// Works in place, rows first and then columns.
void inverseTransformReference(std::int16_t block[64]) {
  std::int32_t d[8], out[8];
  // Rows: a row whose AC inputs are all zero is its DC times 4 everywhere.
  for (int r = 0; r < 8; ++r) {
    std::int16_t* row = block + 8 * r;
    bool acZero = true;
    for (int i = 1; i < 8; ++i) acZero = acZero && row[i] == 0;
    if (acZero) {
      // The shortcut changes no result: the full pass gives (dc * 8192 + 1024) >> 11, and for dc =
      // 3 that is 25600 >> 11 = 12.
      std::int16_t dc = static_cast<std::int16_t>(row[0] * 4);
      for (int i = 0; i < 8; ++i) row[i] = dc;
      continue;
    }
    for (int i = 0; i < 8; ++i) d[i] = row[i];
    transform8(d, out);
    // Shifting by 11 rather than 13 keeps two extra fraction bits for the column pass.
    for (int i = 0; i < 8; ++i) row[i] = static_cast<std::int16_t>(wrap(std::int64_t{out[i]} + 1024) >> 11);
  }
  for (int c = 0; c < 8; ++c) {
    for (int i = 0; i < 8; ++i) d[i] = block[8 * i + c];
    transform8(d, out);
    // 18 is the 13 bits of the factors, the 2 kept by the rows and 3 for the division by 8; 131072
    // is half of 2^18. A lone DC of 20 is 80 after the rows, then (655360 + 131072) >> 18 = 3.
    for (int i = 0; i < 8; ++i)
      block[8 * i + c] = static_cast<std::int16_t>(wrap(std::int64_t{out[i]} + 131072) >> 18);
  }
}

const std::int16_t* singleCoefficientTable() {
  // Built on the first call, which the language makes safe between threads.
  static const SingleTable table;
  return &table.v[0][0];
}

// Overwrites all of `block`, whatever it held; k must be 0 to 63. A lone DC gives a flat block and
// needs no table.
void singleCoefficientTransform(std::int16_t block[64], int k, std::int32_t c) {
  if (k == 0) {
    std::int16_t v = static_cast<std::int16_t>(c >= 0 ? (c + 4) >> 3 : (c - 3) >> 3);
    for (int j = 0; j < 64; ++j) block[j] = v;
    return;
  }
  const std::int16_t* t = singleCoefficientTable() + 64 * k;
  // The shift rounds down, so small negative products become -1 and the result can differ from
  // inverseTransformReference.
  for (int j = 0; j < 64; ++j) block[j] = static_cast<std::int16_t>(wrap(std::int64_t{c} * t[j]) >> 11);
}

const VideoDsp& referenceVideoDsp() {
  // The initialisers are positional: their order must match the members of VideoDsp.
  static const VideoDsp dsp{inverseTransformReference, fetchBlockReference,
                            fetchMacroblockReference,  averageBlockReference,
                            putBlockReference,         putMacroblockReference,
                            predictSpanReference,      putIntraReference,
                            convertPictureReference};
  return dsp;
}

const VideoDsp* avx2VideoDsp() {
  const VideoDsp* sse2 = sse2VideoDsp();
  const ConvertPictureFn convert = builtAvx2ColourConversion();
  const InverseTransformFn transform = builtAvx2InverseTransform();
  const PredictSpanFn span = builtAvx2SpanPrediction();
  // Every part must be present, since the table below copies the SSE2 one and replaces three
  // kernels.
  if (!sse2 || !convert || !transform || !span || cpu::detected() < cpu::Level::avx2)
    return nullptr;
  // Initialised once, and only after the checks above have passed, so `sse2` is not null when it
  // is copied.
  static const VideoDsp dsp = [&] {
    VideoDsp t = *sse2;
    t.convertPicture = convert;
    t.inverseTransform = transform;
    t.predictSpan = span;
    return t;
  }();
  return &dsp;
}

const VideoDsp& chooseVideoDsp() {
  // The reference table is never null, whereas the other two candidates can be.
  return *cpu::choose(&referenceVideoDsp(), sse2VideoDsp(), avx2VideoDsp());
}

}  // namespace mpeg1::decoder
