// Every version of the Layer II synthesis kernels, one level a case, bit for bit
// against the definition (the fast synthesis) or the plain version (the standard synthesis and
// the conversions), on random and extreme inputs. Real streams through each version are in
// audio_peer_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "decoder/audio_decoder.h"
#include "tests/kernel_levels.h"

namespace mpeg1::decoder {
namespace {

// Each level's table; the fast synthesis's plain version is held to the definition too.
class AudioKernelLevels : public ::testing::TestWithParam<cpu::Level> {
 protected:
  void SetUp() override {
    kernels_ = GetParam() == cpu::Level::reference
                   ? &referenceAudioKernels()
                   : mpeg1::testing::pick(GetParam(), sse2AudioKernels(), avx2AudioKernels());
    if (!kernels_) GTEST_SKIP() << mpeg1::testing::missing(GetParam());
  }
  const AudioKernels* kernels_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Levels, AudioKernelLevels,
                         ::testing::Values(cpu::Level::reference, cpu::Level::sse2,
                                           cpu::Level::avx2),
                         mpeg1::testing::levelName);

TEST(AudioKernels, TheTableInUseIsTheActiveLevels) {
  const AudioKernels* want =
      cpu::choose(&referenceAudioKernels(), sse2AudioKernels(), avx2AudioKernels());
  EXPECT_EQ(&audioKernels(), want) << cpu::name(cpu::active());
}

// Subband inputs of one slot: a kind of signal, drawn afresh for each slot.
enum class Fill { random, sparse, fullScale, alternating, silence, int32Extremes, stepOnOff };

struct FillCase {
  const char* what;
  Fill fill;
  std::int32_t limit;
};

void fillSlot(const FillCase& c, int slot, std::mt19937& rng, std::int32_t s[32]) {
  std::uniform_int_distribution<std::int32_t> value(-c.limit, c.limit);
  for (int k = 0; k < 32; ++k) {
    switch (c.fill) {
      case Fill::random: s[k] = value(rng); break;
      case Fill::sparse: s[k] = rng() % 5 == 0 ? value(rng) : 0; break;
      // The largest value the scaling can give, in every band, positive or negative by slot.
      case Fill::fullScale: s[k] = (slot / 7) % 2 ? c.limit : -c.limit; break;
      case Fill::alternating: s[k] = ((slot + k) & 1) ? c.limit : -c.limit; break;
      case Fill::silence: s[k] = 0; break;
      case Fill::int32Extremes: {
        const std::int32_t pick[] = {std::numeric_limits<std::int32_t>::max(),
                                     std::numeric_limits<std::int32_t>::min(), -1, 1, 0};
        s[k] = pick[rng() % 5];
        break;
      }
      case Fill::stepOnOff: s[k] = (slot % 40) < 20 ? c.limit : 0; break;
    }
  }
}

const FillCase kFills[] = {
    {"quiet", Fill::random, 64},
    {"full scale random", Fill::random, 65536},
    {"sparse", Fill::sparse, 40000},
    {"full scale constant", Fill::fullScale, 65536},
    {"alternating signs", Fill::alternating, 65536},
    {"silence", Fill::silence, 0},
    {"step on and off", Fill::stepOnOff, 65536},
    // Beyond any stream: the 32-bit saturation of the history and of the output.
    {"beyond any stream", Fill::random, 1 << 24},
    {"32-bit extremes", Fill::int32Extremes, 0},
};

TEST_P(AudioKernelLevels, FastSynthesisIsTheDefinition) {
  for (const FillCase& c : kFills) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(77);
    std::vector<std::int32_t> linear(1024, 0);
    SynthesisHistory ring{};
    // Far enough for the ring to wrap several times.
    for (int slot = 0; slot < 300; ++slot) {
      std::int32_t s[32];
      fillSlot(c, slot, rng, s);
      std::int32_t want[32], got[32];
      synthesizeReference(linear.data(), s, want);
      kernels_->synthesize(ring, s, got);
      for (int j = 0; j < 32; ++j) ASSERT_EQ(got[j], want[j]) << "slot " << slot << " j " << j;
    }
  }
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_P(AudioKernelLevels, StandardSynthesisIsThePlainOneToTheBit) {
  const AudioKernels& plain = referenceAudioKernels();
  for (const FillCase& c : kFills) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(78);
    // b through the version's synthesis, r through its synthesis with rounding (the decoder's
    // call), which must give the plain synthesis's values rounded by the plain rounding.
    ExactSynthesisHistory a{}, b{}, r{};
    for (int slot = 0; slot < 300; ++slot) {
      std::int32_t s[32];
      fillSlot(c, slot, rng, s);
      double in[32];
      // Full scale 1.0 is 2^16 in the integer form; negative zero where the integer is 0 and
      // the slot odd, so that signed zeros go through both versions too.
      for (int k = 0; k < 32; ++k)
        in[k] = s[k] == 0 && (slot & 1) ? -0.0 : s[k] / 65536.0 + (rng() % 3) * 1e-7;
      double want[32], got[32];
      plain.synthesizeExact(a, in, want);
      kernels_->synthesizeExact(b, in, got);
      for (int j = 0; j < 32; ++j)
        ASSERT_TRUE(sameBits(got[j], want[j]))
            << "slot " << slot << " j " << j << ": " << got[j] << " vs " << want[j];
      std::int32_t wantSamples[32], gotSamples[32];
      plain.roundSamples(want, wantSamples);
      kernels_->synthesizeExactSamples(r, in, gotSamples);
      for (int j = 0; j < 32; ++j)
        ASSERT_EQ(gotSamples[j], wantSamples[j]) << "slot " << slot << " j " << j;
    }
    ASSERT_EQ(a.offset, b.offset);
    ASSERT_EQ(a.offset, r.offset);
    for (int n = 0; n < 1024; ++n) {
      ASSERT_TRUE(sameBits(a.v[n], b.v[n])) << n;
      ASSERT_TRUE(sameBits(a.v[n], r.v[n])) << n;
    }
  }
}

TEST_P(AudioKernelLevels, RoundingAndInterleavingAreThePlainOnes) {
  const AudioKernels& plain = referenceAudioKernels();
  // Halves both ways, the ends of the 16-bit range and beyond, tiny and signed zeros.
  const double edges[] = {0.5,      -0.5,     1.5,     -1.5,     2.4999999, -2.5000001, 32766.5,
                          32767.4,  32767.5,  40000.7, -32767.5, -32768.4,  -32768.5,  -40000.2,
                          0.0,      -0.0,     1e-300,  -1e-300,  1e12,      -1e12,
                          0.49999999999999994};
  std::mt19937 rng(79);
  std::uniform_real_distribution<double> wide(-40000.0, 40000.0);
  for (int round = 0; round < 200; ++round) {
    double in[32];
    for (int j = 0; j < 32; ++j)
      in[j] = round == 0 ? edges[j % (sizeof edges / sizeof edges[0])]
                         : (rng() % 4 == 0 ? std::floor(wide(rng)) + 0.5 : wide(rng));
    std::int32_t want[32], got[32];
    plain.roundSamples(in, want);
    kernels_->roundSamples(in, got);
    for (int j = 0; j < 32; ++j) ASSERT_EQ(got[j], want[j]) << in[j];

    std::int32_t left[32], right[32];
    std::uniform_int_distribution<std::int32_t> sample(-70000, 70000);
    for (int j = 0; j < 32; ++j) {
      left[j] = j == 0 ? std::numeric_limits<std::int32_t>::min() : sample(rng);
      right[j] = j == 0 ? std::numeric_limits<std::int32_t>::max() : sample(rng);
    }
    std::uint8_t a[128 + 8], b[128 + 8];
    std::memset(a, 0xA5, sizeof a);
    std::memset(b, 0xA5, sizeof b);
    plain.interleaveStereo(left, right, a);
    kernels_->interleaveStereo(left, right, b);
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace mpeg1::decoder
