#include "videoenc/motion_search.h"

#include <algorithm>
#include <cstring>

#include "videoenc/dsp.h"
#include "videoenc/encoder_state.h"
#include "videoenc/pair_bound.h"

namespace mpeg1::videoenc {
namespace {

inline int floorHalf(int v) { return v >> 1; }  // arithmetic: floor(v / 2)

inline int stepOf(const VideoEncoder& e) { return e.fullPel ? 2 : 1; }

// The whole pel at or above and left of where a vector puts the macroblock's first pel, and the
// half-pel step from there (halfPelArea's half).
inline const std::uint8_t* wholePelArea(const PictureStore* s, int y0, int x0, MotionVector m) {
  return s->sourceY + static_cast<std::intptr_t>(y0 + floorHalf(m.v)) * s->width + x0 +
         floorHalf(m.h);
}
inline int halfOf(MotionVector m) { return (m.v & 1) * 2 + (m.h & 1); }

// The first pel of a vector's area in the plane its half-pel step selects, for a reference whose
// half-pel planes are made (halfPelValid).
inline const std::uint8_t* planeArea(const PictureStore* s, int y0, int x0, MotionVector m) {
  const std::intptr_t offset =
      static_cast<std::intptr_t>(y0 + floorHalf(m.v)) * s->width + x0 + floorHalf(m.h);
  const bool hv = m.v & 1, hh = m.h & 1;
  const std::uint8_t* plane = hv ? (hh ? s->halfHV : s->halfV) : (hh ? s->halfH : s->sourceY);
  return plane + offset;
}

// The next step of the logarithmic search after step f.
inline int nextStep(int f, int s) {
  if (f <= s) return 0;
  int next = (f + 1) / 2;
  if (s == 2 && (next & 1)) ++next;
  return next;
}

// The candidates of one step are gathered first and scored together: scoreStep(candidates, n,
// &best) returns the index of the first candidate with the lowest score below best (lowering
// best to it), or -1, exactly as scoring them one after another would; score(m, limit) scores
// the start vector.
//
// A caller that discards every result not below `cutoff` lets the last step and the start vector
// stop at it: their scores only decide the result, not where the search goes next, and at the
// cutoff or above the result is discarded whatever it is. The result below the cutoff, vector
// and score, is the one the full search gives.
template <class StepScore, class Score>
std::int32_t logarithmicSearch(const VideoEncoder& e, const SearchWindow& win,
                               MotionVector* vector, StepScore scoreStep, Score score,
                               std::int32_t cutoff = kNoScore) {
  const int s = stepOf(e);
  MotionVector centre{0, 0};
  std::int32_t best = kNoScore;
  int f = (e.searchRange + 1) / 2;
  if (s == 2 && (f & 1)) ++f;
  bool centreScored = false;
  MotionVector candidates[9];
  for (; f >= s; f = nextStep(f, s)) {
    const int vEnd = win.vmax < centre.v + f + 1 ? win.vmax : centre.v + f + 1;
    const int hEnd = win.hmax < centre.h + f + 1 ? win.hmax : centre.h + f + 1;
    int n = 0;
    for (int i = -1; i <= 1; ++i) {
      const int v = centre.v + i * f;
      if (v < win.vmin || v >= vEnd) continue;
      for (int j = -1; j <= 1; ++j) {
        const int h = centre.h + j * f;
        if (h < win.hmin || h >= hEnd) continue;
        // The centre's score is the best so far once it has been scored: it cannot win again.
        if (i == 0 && j == 0 && centreScored) continue;
        candidates[n++] = {static_cast<std::int16_t>(v), static_cast<std::int16_t>(h)};
      }
    }
    const bool last = nextStep(f, s) < s;
    std::int32_t limit = last && cutoff < best ? cutoff : best;
    const int winner = n > 0 ? scoreStep(candidates, n, &limit) : -1;
    if (winner >= 0) {
      centre = candidates[winner];
      best = limit;
    }
    centreScored = true;
  }
  const std::int32_t startScore =
      win.contains(*vector) ? score(*vector, cutoff < best ? cutoff : best) : kNoScore;
  if (best < startScore) {
    *vector = centre;
    return best;
  }
  return startScore;
}

// The logarithmic search against the rounded average of a fixed prediction and each candidate's
// area, with a cutoff as logarithmicSearch has; target and fixed are 16-byte aligned copies.
std::int32_t interpolatedSearch(const VideoEncoder& e, const SearchWindow& win,
                                const std::uint8_t* target, const std::uint8_t* fixed,
                                const PictureStore* s, int y0, int x0, MotionVector* vector,
                                std::int32_t cutoff) {
  const auto& kernels = dsp();
  const auto planeStep = [&](const MotionVector* candidates, int n, std::int32_t* best) {
    const std::uint8_t* areas[9];
    for (int k = 0; k < n; ++k) areas[k] = planeArea(s, y0, x0, candidates[k]);
    return kernels.bestAverageCandidate(target, fixed, areas, n, s->width, best);
  };
  const auto madeStep = [&](const MotionVector* candidates, int n, std::int32_t* best) {
    const std::uint8_t* areas[9];
    std::uint8_t halves[9];
    bool whole = true;
    for (int k = 0; k < n; ++k) {
      halves[k] = static_cast<std::uint8_t>(halfOf(candidates[k]));
      areas[k] = wholePelArea(s, y0, x0, candidates[k]);
      whole = whole && halves[k] == 0;
    }
    return whole ? kernels.bestAverageCandidate(target, fixed, areas, n, s->width, best)
                 : kernels.bestAverageHalfCandidate(target, fixed, areas, halves, n, s->width, best);
  };
  const auto score = [&](MotionVector m, std::int32_t limit) {
    alignas(16) std::uint8_t made[256];
    const Area a = predictionArea(s, y0, x0, m, made);
    return kernels.sad16Average(target, fixed, a.pels, a.stride, limit);
  };
  // Whole-pel search reads the plane's own pels either way.
  if (s->halfPelValid || e.fullPel) return logarithmicSearch(e, win, vector, planeStep, score, cutoff);
  return logarithmicSearch(e, win, vector, madeStep, score, cutoff);
}

// The logarithmic search of a whole-pixel macroblock whose every reachable vector lies inside the
// window: no candidate is ever clipped, so each step scores the same offsets from its centre in
// every search, and the joint search, which runs one search per forward vector, works them out
// once per macroblock.
struct StepPlan {
  static constexpr int kMaxSteps = 8;
  int steps;
  int count[kMaxSteps];
  MotionVector delta[kMaxSteps][9];
  std::intptr_t offset[kMaxSteps][9];  // the delta as a distance in the source plane
};

bool planInteriorSearch(const VideoEncoder& e, const SearchWindow& win, std::int32_t stride,
                        StepPlan* plan) {
  const int s = stepOf(e);
  plan->steps = 0;
  if (s != 2) return false;
  int f = (e.searchRange + 1) / 2;
  if (f & 1) ++f;
  int reach = 0;
  for (; f >= s; f = nextStep(f, s)) {
    if (plan->steps == StepPlan::kMaxSteps) return false;
    const int k = plan->steps++;
    int n = 0;
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j) {
        if (i == 0 && j == 0 && k > 0) continue;
        plan->delta[k][n] = {static_cast<std::int16_t>(i * f), static_cast<std::int16_t>(j * f)};
        plan->offset[k][n] = static_cast<std::intptr_t>(i * f / 2) * stride + j * f / 2;
        ++n;
      }
    plan->count[k] = n;
    reach += f;
  }
  return win.vmin <= -reach && reach < win.vmax && win.hmin <= -reach && reach < win.hmax;
}

// interpolatedSearch by a plan: the same candidates in the same order, the same outcome, and the
// same use of the cutoff.
std::int32_t plannedInterpolatedSearch(const StepPlan& plan, const SearchWindow& win,
                                       const std::uint8_t* target, const std::uint8_t* fixed,
                                       const PictureStore* s, int y0, int x0,
                                       MotionVector* vector, std::int32_t cutoff) {
  const auto& kernels = dsp();
  const std::int32_t stride = s->width;
  MotionVector centre{0, 0};
  const std::uint8_t* centreArea = s->sourceY + static_cast<std::intptr_t>(y0) * stride + x0;
  std::int32_t best = kNoScore;
  const std::uint8_t* areas[9];
  for (int k = 0; k < plan.steps; ++k) {
    const int n = plan.count[k];
    for (int c = 0; c < n; ++c) areas[c] = centreArea + plan.offset[k][c];
    std::int32_t limit = k == plan.steps - 1 && cutoff < best ? cutoff : best;
    const int winner = kernels.bestAverageCandidate(target, fixed, areas, n, stride, &limit);
    if (winner >= 0) {
      best = limit;
      centre.v = static_cast<std::int16_t>(centre.v + plan.delta[k][winner].v);
      centre.h = static_cast<std::int16_t>(centre.h + plan.delta[k][winner].h);
      centreArea = areas[winner];
    }
  }
  std::int32_t startScore = kNoScore;
  if (win.contains(*vector)) {
    alignas(16) std::uint8_t made[256];
    const Area a = predictionArea(s, y0, x0, *vector, made);
    startScore = kernels.sad16Average(target, fixed, a.pels, a.stride, cutoff < best ? cutoff : best);
  }
  if (best < startScore) {
    *vector = centre;
    return best;
  }
  return startScore;
}

std::int32_t phasedFullSearch(const VideoEncoder& e, const std::uint8_t* target,
                              const PictureStore* ref, int y0, int x0, const SearchWindow& win,
                              MotionVector* vector) {
  const int s = stepOf(e), r = e.searchRange;
  const int vEnd = win.vmax < r ? win.vmax : r;
  const int hEnd = win.hmax < r ? win.hmax : r;
  static constexpr int kStart[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};  // A, B, C, D
  static constexpr int kPhase[4] = {0, 1, 2, 3};
  MotionVector winners[4];
  const auto& kernels = dsp();
  for (int p = 0; p < 4; ++p) {
    MotionVector winner{0, 0};
    std::int32_t best = kNoScore;
    for (int v = -r + kStart[p][0] * s; v < vEnd; v += 2 * s) {
      if (v < win.vmin) continue;
      for (int h = -r + kStart[p][1] * s; h < hEnd; h += 2 * s) {
        if (h < win.hmin) continue;
        const MotionVector m{static_cast<std::int16_t>(v), static_cast<std::int16_t>(h)};
        alignas(16) std::uint8_t made[256];
        const Area a = predictionArea(ref, y0, x0, m, made);
        const std::int32_t sad =
            static_cast<std::int16_t>(kernels.sadPhase(target, a.pels, a.stride, kPhase[p], best));
        if (sad < best) {
          best = sad;
          winner = m;
        }
      }
    }
    winners[p] = winner;
  }
  std::int32_t best = win.contains(*vector) ? sadAt(target, ref, y0, x0, *vector, kNoScore) : kNoScore;
  for (const MotionVector& m : winners) {
    const std::int32_t sad = sadAt(target, ref, y0, x0, m, best);
    if (sad < best) {
      best = sad;
      *vector = m;
    }
  }
  return best;
}

std::int32_t sadFull(const std::uint8_t* target, const std::uint8_t* prediction, std::int32_t limit) {
  return dsp().sad16(target, prediction, 16, limit);
}

void average(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t out[256]) {
  for (int i = 0; i < 256; ++i) out[i] = static_cast<std::uint8_t>((a[i] + b[i] + 1) >> 1);
}

}  // namespace

SearchWindow searchWindow(int y0, int x0, int width, int height, int step) {
  const int extra = step == 2 ? 1 : 0;
  return {-2 * y0, 2 * (height - y0) - 31 + extra, -2 * x0, 2 * (width - x0) - 31 + extra};
}

Area predictionArea(const PictureStore* s, int y0, int x0, MotionVector m,
                    std::uint8_t scratch[256]) {
  const int half = halfOf(m);
  if (s->halfPelValid || half == 0) return {planeArea(s, y0, x0, m), s->width};
  dsp().halfPelArea(wholePelArea(s, y0, x0, m), s->width, half, scratch);
  return {scratch, 16};
}

namespace {
void makeLuma(const PictureStore* s, int y0, int x0, MotionVector m, std::uint8_t out[256]) {
  dsp().halfPelArea(wholePelArea(s, y0, x0, m), s->width, halfOf(m), out);
}
}  // namespace

void predictLuma(const PictureStore* s, int y0, int x0, MotionVector m, std::uint8_t out[256]) {
  if (!s->halfPelValid && halfOf(m) != 0) return makeLuma(s, y0, x0, m, out);
  const std::uint8_t* p = planeArea(s, y0, x0, m);
  const std::intptr_t w = s->width;  // read once: out could alias the store for all it knows
  for (int y = 0; y < 16; ++y) std::memcpy(out + y * 16, p + y * w, 16);
}

std::int32_t sadAt(const std::uint8_t* target, const PictureStore* s, int y0, int x0,
                   MotionVector m, std::int32_t limit) {
  if (s->halfPelValid || halfOf(m) == 0)
    return dsp().sad16(target, planeArea(s, y0, x0, m), s->width, limit);
  return dsp().sad16Half(target, wholePelArea(s, y0, x0, m), s->width, halfOf(m), limit);
}

std::int32_t searchVector(const VideoEncoder& e, const std::uint8_t* target, const PictureStore* s,
                          int y0, int x0, MotionVector* vector) {
  const SearchWindow win = searchWindow(y0, x0, s->width, s->height, stepOf(e));
  if (e.searchMethod == kSearchPhasedFull) return phasedFullSearch(e, target, s, y0, x0, win, vector);
  const auto& kernels = dsp();
  const auto search = [&](auto score) {
    const auto scoreStep = [&](const MotionVector* candidates, int n, std::int32_t* best) {
      int winner = -1;
      for (int k = 0; k < n; ++k) {
        const std::int32_t sad = score(candidates[k], *best);
        if (sad < *best) {
          *best = sad;
          winner = k;
        }
      }
      return winner;
    };
    return logarithmicSearch(e, win, vector, scoreStep, score);
  };
  if (s->halfPelValid || e.fullPel) {  // whole-pel search reads the plane's own pels either way
    return search([&](MotionVector m, std::int32_t limit) {
      return kernels.sad16(target, planeArea(s, y0, x0, m), s->width, limit);
    });
  }
  return search([&](MotionVector m, std::int32_t limit) {
    return kernels.sad16Half(target, wholePelArea(s, y0, x0, m), s->width, halfOf(m), limit);
  });
}

std::int32_t searchInterpolatedVector(const VideoEncoder& e, const std::uint8_t* target,
                                      const std::uint8_t* fixed, const PictureStore* s, int y0,
                                      int x0, MotionVector* vector) {
  alignas(16) std::uint8_t t[256], f[256];
  std::memcpy(t, target, sizeof t);
  std::memcpy(f, fixed, sizeof f);
  const SearchWindow win = searchWindow(y0, x0, s->width, s->height, stepOf(e));
  return interpolatedSearch(e, win, t, f, s, y0, x0, vector, kNoScore);
}

bool isIntraBetter(const std::uint8_t* target, const std::uint8_t* prediction) {
  std::int32_t e = 0, s2 = 0, s1 = 0;
  for (int i = 0; i < 256; ++i) {
    const std::int32_t x = target[i], d = x - prediction[i];
    e += d * d;
    s2 += x * x;
    s1 += x;
  }
  e >>= 8;
  s2 >>= 8;
  s1 >>= 8;
  return e > 64 && e >= s2 - s1 * s1;
}

bool decidePMacroblock(const VideoEncoder& e, const std::uint8_t* target,
                       const PictureStore* reference, int y0, int x0, MotionVector* vector,
                       std::int32_t* zeroSad) {
  const std::int32_t sad0 = sadAt(target, reference, y0, x0, {0, 0}, kNoScore);
  if (zeroSad) *zeroSad = sad0;
  if (sad0 <= 256) {
    *vector = {0, 0};
    return false;
  }
  searchVector(e, target, reference, y0, x0, vector);
  const std::int32_t found = sadAt(target, reference, y0, x0, *vector, kNoScore);
  if (!keepsFoundVector(sad0, found)) *vector = {0, 0};
  std::uint8_t prediction[256];
  predictLuma(reference, y0, x0, *vector, prediction);
  return isIntraBetter(target, prediction);
}

void predictB(const PictureStore* forward, const PictureStore* backward, int y0, int x0, int type,
              MotionVector f, MotionVector b, std::uint8_t out[256]) {
  if (type == kPredictForward) {
    predictLuma(forward, y0, x0, f, out);
  } else if (type == kPredictBackward) {
    predictLuma(backward, y0, x0, b, out);
  } else {
    std::uint8_t pf[256], pb[256];
    predictLuma(forward, y0, x0, f, pf);
    predictLuma(backward, y0, x0, b, pb);
    average(pf, pb, out);
  }
}

namespace {

// The reach of the logarithmic search from its centre at (0, 0), in half-pels.
int searchReach(const VideoEncoder& e) {
  const int s = stepOf(e);
  int f = (e.searchRange + 1) / 2;
  if (s == 2 && (f & 1)) ++f;
  int reach = 0;
  for (; f >= s; f = nextStep(f, s)) reach += f;
  return reach;
}

// The rectangle of a plane that the 16 x 16 areas of whole-pel vectors within `radius`
// half-pels of the macroblock at (y0, x0) cover, limited to the plane.
struct Rectangle {
  int top, bottom, left, right;
};
Rectangle areasWithin(const PictureStore* s, int y0, int x0, int radius) {
  const int r = radius / 2;
  return {y0 - r < 0 ? 0 : y0 - r, y0 + r + 15 < s->height ? y0 + r + 15 : s->height - 1,
          x0 - r < 0 ? 0 : x0 - r, x0 + r + 15 < s->width ? x0 + r + 15 : s->width - 1};
}

// Every forward vector of the range, each with the best backward vector the logarithmic search
// finds against the average; the pair replaces the decision when it beats *best, so *best is
// each search's cutoff.
void jointSearch(const VideoEncoder& e, const std::uint8_t* target, const PictureStore* forward,
                 const PictureStore* backward, int y0, int x0, std::int32_t* best, BDecision* d) {
  const int s = stepOf(e), r = e.searchRange;
  const SearchWindow win = searchWindow(y0, x0, forward->width, forward->height, s);
  const int vEnd = win.vmax < r ? win.vmax : r;
  const int hEnd = win.hmax < r ? win.hmax : r;
  alignas(16) std::uint8_t alignedTarget[256], fixed[256];
  std::memcpy(alignedTarget, target, sizeof alignedTarget);
  StepPlan plan;
  const bool planned = planInteriorSearch(e, win, backward->width, &plan);
  // A forward vector whose areas' sums show that it cannot beat the best pair so far is not
  // searched (pair_bound.h): the decision is the same. Whole-pel searches only (even steps and
  // range), whose areas are the plane's own pels. The backward areas a search reaches lie within
  // its reach of the macroblock; its start vector, the forward vector, within the range.
  std::int16_t targetParts[16];
  partSums(alignedTarget, 16, targetParts);
  PairBound bound(targetParts);
  PlaneParts forwardParts, backwardParts;
  const Rectangle fr = areasWithin(forward, y0, x0, r);
  const Rectangle br = areasWithin(backward, y0, x0, std::max(searchReach(e), r));
  const bool bounded =
      s == 2 && r % 2 == 0 &&
      forwardParts.fill(forward->sourceY, forward->width, fr.top, fr.bottom, fr.left, fr.right) &&
      backwardParts.fill(backward->sourceY, backward->width, br.top, br.bottom, br.left, br.right);
  if (bounded) {
    std::int16_t least[16], largest[16];
    backwardParts.partRanges(br.top, br.bottom - 15, br.left, br.right - 15, least, largest);
    bound.addBackward(least, largest);
  }
  // Where the bound leaves out none of the first 64 forward vectors (noise, say), it is not
  // asked about the rest: a vector it is not asked about is searched, which is always right.
  bool asking = bounded, paidOff = false;
  int trials = 64;
  for (int v = -r; v < vEnd; v += s) {
    if (v < win.vmin) continue;
    for (int h = -r; h < hEnd; h += s) {
      if (h < win.hmin) continue;
      const MotionVector fv{static_cast<std::int16_t>(v), static_cast<std::int16_t>(h)};
      if (asking) {
        std::int16_t parts[16];
        forwardParts.parts(y0 + v / 2, x0 + h / 2, parts);
        if (bound.cannotBeat(parts, *best)) {
          paidOff = true;
          continue;
        }
        asking = paidOff || --trials > 0;
      }
      predictLuma(forward, y0, x0, fv, fixed);
      MotionVector bv = fv;
      const std::int32_t score =
          planned
              ? plannedInterpolatedSearch(plan, win, alignedTarget, fixed, backward, y0, x0, &bv,
                                          *best)
              : interpolatedSearch(e, win, alignedTarget, fixed, backward, y0, x0, &bv, *best);
      if (score < *best) {
        *best = score;
        d->type = kPredictInterpolated;
        d->forward = fv;
        d->backward = bv;
      }
    }
  }
}

}  // namespace

BDecision decideBMacroblock(const VideoEncoder& e, const std::uint8_t* target,
                            const PictureStore* forward, const PictureStore* backward, int y0,
                            int x0, MotionVector startForward, MotionVector startBackward) {
  BDecision d{kPredictForward, startForward, startBackward, false};
  const std::int32_t ef = searchVector(e, target, forward, y0, x0, &d.forward);
  const std::int32_t eb = searchVector(e, target, backward, y0, x0, &d.backward);
  std::uint8_t pf[256], pb[256], pi[256];
  predictLuma(forward, y0, x0, d.forward, pf);
  predictLuma(backward, y0, x0, d.backward, pb);
  const MotionVector foundF = d.forward, foundB = d.backward;
  bool averaged = false;  // pi holds the average of pf and pb

  if (e.bMethod == kBJoint) {
    std::int32_t best = eb < ef ? eb : ef;
    d.type = eb < ef ? kPredictBackward : kPredictForward;
    jointSearch(e, target, forward, backward, y0, x0, &best, &d);
  } else if (e.bMethod == kBRefined) {
    MotionVector refinedBackward = d.backward, refinedForward = d.forward;
    const std::int32_t ea = searchInterpolatedVector(e, target, pf, backward, y0, x0, &refinedBackward);
    const std::int32_t eb2 = searchInterpolatedVector(e, target, pb, forward, y0, x0, &refinedForward);
    MotionVector pairF = d.forward, pairB = refinedBackward;
    std::int32_t score = ea;
    if (eb2 < ea) {
      pairF = refinedForward;
      pairB = d.backward;
      score = eb2;
    }
    if (ef < score) {
      d.type = eb < ef ? kPredictBackward : kPredictForward;
    } else if (eb < score) {
      d.type = kPredictBackward;
    } else {
      d.type = kPredictInterpolated;
      d.forward = pairF;
      d.backward = pairB;
    }
  } else {  // separate
    average(pf, pb, pi);
    averaged = true;
    const std::int32_t ei = sadFull(target, pi, ef < eb ? ef : eb);
    if (ef < ei)
      d.type = eb < ef ? kPredictBackward : kPredictForward;
    else if (eb < ei)
      d.type = kPredictBackward;
    else
      d.type = kPredictInterpolated;
  }
  // The chosen prediction: made already where the vectors are those found first.
  const std::uint8_t* prediction = pi;
  if (d.forward == foundF && d.backward == foundB && d.type != kPredictInterpolated) {
    prediction = d.type == kPredictForward ? pf : pb;
  } else if (d.forward == foundF && d.backward == foundB) {
    if (!averaged) average(pf, pb, pi);
  } else {
    predictB(forward, backward, y0, x0, d.type, d.forward, d.backward, pi);
  }
  d.intra = isIntraBetter(target, prediction);
  return d;
}

bool canSkipB(const VideoEncoder&, const std::uint8_t* target, const PictureStore* forward,
              const PictureStore* backward, int y0, int x0, int type, MotionVector f,
              MotionVector b) {
  const int w = forward->width, h = forward->height;
  const auto inside = [&](MotionVector m) {
    return y0 + (m.v - 1) / 2 >= 0 && y0 + (m.v + 1) / 2 + 15 < h && x0 + (m.h - 1) / 2 >= 0 &&
           x0 + (m.h + 1) / 2 + 15 < w;
  };
  if (type != kPredictBackward && !inside(f)) return false;
  if (type != kPredictForward && !inside(b)) return false;
  std::uint8_t prediction[256];
  predictB(forward, backward, y0, x0, type, f, b, prediction);
  return sadFull(target, prediction, 512) <= 512;
}

}  // namespace mpeg1::videoenc
