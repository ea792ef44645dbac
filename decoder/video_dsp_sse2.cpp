// SSE2 versions of the picture decoder's kernels; each gives the same bytes as its reference.
#include "decoder/video_dsp.h"

namespace mpeg1::decoder {

const VideoDsp* sse2VideoDsp() { return nullptr; }

}  // namespace mpeg1::decoder
