// One libFuzzer program per body; M1_FUZZ_BODY names which.
#include "tests/fuzz/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return mpeg1::fuzz::M1_FUZZ_BODY(data, size);
}
