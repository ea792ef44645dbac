// Every version of the standard reconstruction's kernels this build has, for tests that hold
// each one to the same rules.
#pragma once

#include <vector>

#include "dsp/reconstruction.h"

namespace mpeg1::dsp::testing {

struct Version {
  const char* name;
  const ReconstructionKernels* kernels;
};

inline std::vector<Version> versions() {
  std::vector<Version> v{{"reference", &referenceReconstruction()}};
  if (sse2Reconstruction()) v.push_back({"sse2", sse2Reconstruction()});
  return v;
}

}  // namespace mpeg1::dsp::testing
