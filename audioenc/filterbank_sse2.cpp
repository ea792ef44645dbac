// The filterbank with SSE2: four outputs at a time, each lane doing exactly the operations of the
// plain version in the same order (no reassociation, no fused multiply-add), so the results are
// identical to the bit.
#include "audioenc/filterbank.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

namespace mpeg1::audioenc {

void filterBlockSse2(const MatrixingTable& m, float* history, const float* in, float* out) {
  float* x = history;
  std::memmove(x + 32, x, (kHistoryLength - 32) * sizeof(float));
  // x[31 - k] = in[k]: reverse the 32 new samples, four at a time.
  for (int k = 0; k < 32; k += 4) {
    const __m128 v = _mm_loadu_ps(in + k);
    _mm_storeu_ps(x + 28 - k, _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)));
  }

  alignas(16) float y[64];
  for (int i = 0; i < 64; i += 4) {
    const __m128 z0 = _mm_mul_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(kAnalysisWindow + i));
    __m128d lo = _mm_cvtps_pd(z0);
    __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(z0, z0));
    for (int j = 1; j < 8; ++j) {
      const int o = i + 64 * j;
      const __m128 z = _mm_mul_ps(_mm_loadu_ps(x + o), _mm_loadu_ps(kAnalysisWindow + o));
      lo = _mm_add_pd(lo, _mm_cvtps_pd(z));
      hi = _mm_add_pd(hi, _mm_cvtps_pd(_mm_movehl_ps(z, z)));
    }
    _mm_store_ps(y + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }

  __m128 s[8];
  for (int g = 0; g < 8; ++g) s[g] = _mm_setzero_ps();
  for (int k = 0; k < 64; ++k) {
    const __m128 yk = _mm_set1_ps(y[k]);
    const float* row = m.coef[k];
    for (int g = 0; g < 8; ++g) s[g] = _mm_add_ps(s[g], _mm_mul_ps(_mm_loadu_ps(row + 4 * g), yk));
  }
  for (int g = 0; g < 8; ++g) _mm_storeu_ps(out + 4 * g, s[g]);
}

}  // namespace mpeg1::audioenc

#endif
