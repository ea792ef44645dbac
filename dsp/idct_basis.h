// The accurate inverse transform's basis, shared by its versions so that they multiply by the
// very same numbers: kIdctBasis[y][v] = c(v) / 2 x cos((2y + 1) v pi / 16), c(0) = 1 / sqrt(2),
// c(v) = 1 otherwise, for the outputs y = 0..3 (output 7 - y takes the same values with the odd
// v negated).
#pragma once

namespace mpeg1::dsp {

inline constexpr float kIdctBasis[4][8] = {
    {0.353553391f, 0.490392640f, 0.461939766f, 0.415734806f, 0.353553391f, 0.277785117f,
     0.191341716f, 0.097545161f},
    {0.353553391f, 0.415734806f, 0.191341716f, -0.097545161f, -0.353553391f, -0.490392640f,
     -0.461939766f, -0.277785117f},
    {0.353553391f, 0.277785117f, -0.191341716f, -0.490392640f, -0.353553391f, 0.097545161f,
     0.461939766f, 0.415734806f},
    {0.353553391f, 0.097545161f, -0.461939766f, -0.277785117f, 0.353553391f, 0.415734806f,
     -0.191341716f, -0.490392640f},
};

}  // namespace mpeg1::dsp
