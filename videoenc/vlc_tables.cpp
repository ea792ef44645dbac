#include "videoenc/vlc_tables.h"

namespace mpeg1::videoenc {

const Vlc kAddressIncrement[34] = {
    {0, 0},     {0x1, 1},   {0x3, 3},   {0x2, 3},   {0x3, 4},   {0x2, 4},   {0x3, 5},
    {0x2, 5},   {0x7, 7},   {0x6, 7},   {0xB, 8},   {0xA, 8},   {0x9, 8},   {0x8, 8},
    {0x7, 8},   {0x6, 8},   {0x17, 10}, {0x16, 10}, {0x15, 10}, {0x14, 10}, {0x13, 10},
    {0x12, 10}, {0x23, 11}, {0x22, 11}, {0x21, 11}, {0x20, 11}, {0x1F, 11}, {0x1E, 11},
    {0x1D, 11}, {0x1C, 11}, {0x1B, 11}, {0x1A, 11}, {0x19, 11}, {0x18, 11}};

namespace {
// Magnitudes 1..16 of motion_code without their sign bit.
constexpr Vlc kMotionMagnitude[17] = {
    {0x1, 1},  {0x1, 2},  {0x1, 3},  {0x1, 4},  {0x3, 6},  {0x5, 7},  {0x4, 7},
    {0x3, 7},  {0xB, 9},  {0xA, 9},  {0x9, 9},  {0x11, 10}, {0x10, 10}, {0xF, 10},
    {0xE, 10}, {0xD, 10}, {0xC, 10}};
constexpr Vlc motion(int m) {
  if (m == 0) return kMotionMagnitude[0];
  const Vlc c = kMotionMagnitude[m < 0 ? -m : m];
  return {static_cast<std::uint16_t>((c.code << 1) | (m < 0 ? 1 : 0)),
          static_cast<std::uint16_t>(c.length + 1)};
}
}  // namespace

const Vlc kMotionCode[33] = {
    motion(-16), motion(-15), motion(-14), motion(-13), motion(-12), motion(-11), motion(-10),
    motion(-9),  motion(-8),  motion(-7),  motion(-6),  motion(-5),  motion(-4),  motion(-3),
    motion(-2),  motion(-1),  motion(0),   motion(1),   motion(2),   motion(3),   motion(4),
    motion(5),   motion(6),   motion(7),   motion(8),   motion(9),   motion(10),  motion(11),
    motion(12),  motion(13),  motion(14),  motion(15),  motion(16)};

const Vlc kCodedBlockPattern[64] = {
    {0, 0},      {0x0B, 5},   {0x09, 5},   {0x0D, 6},   {0x0D, 4},   {0x17, 7},   {0x13, 7},
    {0x1F, 8},   {0x0C, 4},   {0x16, 7},   {0x12, 7},   {0x1E, 8},   {0x13, 5},   {0x1B, 8},
    {0x17, 8},   {0x13, 8},   {0x0B, 4},   {0x15, 7},   {0x11, 7},   {0x1D, 8},   {0x11, 5},
    {0x19, 8},   {0x15, 8},   {0x11, 8},   {0x0F, 6},   {0x0F, 8},   {0x0D, 8},   {0x03, 9},
    {0x0F, 5},   {0x0B, 8},   {0x07, 8},   {0x07, 9},   {0x0A, 4},   {0x14, 7},   {0x10, 7},
    {0x1C, 8},   {0x0E, 6},   {0x0E, 8},   {0x0C, 8},   {0x02, 9},   {0x10, 5},   {0x18, 8},
    {0x14, 8},   {0x10, 8},   {0x0E, 5},   {0x0A, 8},   {0x06, 8},   {0x06, 9},   {0x12, 5},
    {0x1A, 8},   {0x16, 8},   {0x12, 8},   {0x0D, 5},   {0x09, 8},   {0x05, 8},   {0x05, 9},
    {0x0C, 5},   {0x08, 8},   {0x04, 8},   {0x04, 9},   {0x07, 3},   {0x0A, 5},   {0x08, 5},
    {0x0C, 6}};

const Vlc kDcSizeLuma[9] = {{0x4, 3}, {0x0, 2},  {0x1, 2},  {0x5, 3},  {0x6, 3},
                            {0xE, 4}, {0x1E, 5}, {0x3E, 6}, {0x7E, 7}};
const Vlc kDcSizeChroma[9] = {{0x0, 2},  {0x1, 2},  {0x2, 2},  {0x6, 3},  {0xE, 4},
                              {0x1E, 5}, {0x3E, 6}, {0x7E, 7}, {0xFE, 8}};

namespace {
// dct_coeff_next codes by run and level, with the sign bit (0) appended.
constexpr Vlc kRun0[41] = {
    {0, 0},       {0x6, 3},     {0x8, 5},     {0xA, 6},     {0xC, 8},     {0x4C, 9},
    {0x42, 9},    {0x14, 11},   {0x3A, 13},   {0x30, 13},   {0x26, 13},   {0x20, 13},
    {0x34, 14},   {0x32, 14},   {0x30, 14},   {0x2E, 14},   {0x3E, 15},   {0x3C, 15},
    {0x3A, 15},   {0x38, 15},   {0x36, 15},   {0x34, 15},   {0x32, 15},   {0x30, 15},
    {0x2E, 15},   {0x2C, 15},   {0x2A, 15},   {0x28, 15},   {0x26, 15},   {0x24, 15},
    {0x22, 15},   {0x20, 15},   {0x30, 16},   {0x2E, 16},   {0x2C, 16},   {0x2A, 16},
    {0x28, 16},   {0x26, 16},   {0x24, 16},   {0x22, 16},   {0x20, 16}};
constexpr Vlc kRun1[19] = {
    {0, 0},     {0x6, 4},   {0xC, 7},   {0x4A, 9},  {0x18, 11}, {0x36, 13}, {0x2C, 14},
    {0x2A, 14}, {0x3E, 16}, {0x3C, 16}, {0x3A, 16}, {0x38, 16}, {0x36, 16}, {0x34, 16},
    {0x32, 16}, {0x26, 17}, {0x24, 17}, {0x22, 17}, {0x20, 17}};
constexpr Vlc kRun2[6] = {{0, 0}, {0xA, 5}, {0x8, 8}, {0x16, 11}, {0x28, 13}, {0x28, 14}};
constexpr Vlc kRun3[5] = {{0, 0}, {0xE, 6}, {0x48, 9}, {0x38, 13}, {0x26, 14}};
constexpr Vlc kRun4[4] = {{0, 0}, {0xC, 6}, {0x1E, 11}, {0x24, 13}};
constexpr Vlc kRun5[4] = {{0, 0}, {0xE, 7}, {0x12, 11}, {0x24, 14}};
constexpr Vlc kRun6[4] = {{0, 0}, {0xA, 7}, {0x3C, 13}, {0x28, 17}};
constexpr Vlc kRun7[3] = {{0, 0}, {0x8, 7}, {0x2A, 13}};
constexpr Vlc kRun8[3] = {{0, 0}, {0xE, 8}, {0x22, 13}};
constexpr Vlc kRun9[3] = {{0, 0}, {0xA, 8}, {0x22, 14}};
constexpr Vlc kRun10[3] = {{0, 0}, {0x4E, 9}, {0x20, 14}};
constexpr Vlc kRun11[3] = {{0, 0}, {0x46, 9}, {0x34, 17}};
constexpr Vlc kRun12[3] = {{0, 0}, {0x44, 9}, {0x32, 17}};
constexpr Vlc kRun13[3] = {{0, 0}, {0x40, 9}, {0x30, 17}};
constexpr Vlc kRun14[3] = {{0, 0}, {0x1C, 11}, {0x2E, 17}};
constexpr Vlc kRun15[3] = {{0, 0}, {0x1A, 11}, {0x2C, 17}};
constexpr Vlc kRun16[3] = {{0, 0}, {0x10, 11}, {0x2A, 17}};
constexpr Vlc kRun17[2] = {{0, 0}, {0x3E, 13}};
constexpr Vlc kRun18[2] = {{0, 0}, {0x34, 13}};
constexpr Vlc kRun19[2] = {{0, 0}, {0x32, 13}};
constexpr Vlc kRun20[2] = {{0, 0}, {0x2E, 13}};
constexpr Vlc kRun21[2] = {{0, 0}, {0x2C, 13}};
constexpr Vlc kRun22[2] = {{0, 0}, {0x3E, 14}};
constexpr Vlc kRun23[2] = {{0, 0}, {0x3C, 14}};
constexpr Vlc kRun24[2] = {{0, 0}, {0x3A, 14}};
constexpr Vlc kRun25[2] = {{0, 0}, {0x38, 14}};
constexpr Vlc kRun26[2] = {{0, 0}, {0x36, 14}};
constexpr Vlc kRun27[2] = {{0, 0}, {0x3E, 17}};
constexpr Vlc kRun28[2] = {{0, 0}, {0x3C, 17}};
constexpr Vlc kRun29[2] = {{0, 0}, {0x3A, 17}};
constexpr Vlc kRun30[2] = {{0, 0}, {0x38, 17}};
constexpr Vlc kRun31[2] = {{0, 0}, {0x36, 17}};
}  // namespace

const CoefficientRun kCoefficientRuns[32] = {
    {41, kRun0},  {19, kRun1},  {6, kRun2},   {5, kRun3},   {4, kRun4},   {4, kRun5},
    {4, kRun6},   {3, kRun7},   {3, kRun8},   {3, kRun9},   {3, kRun10},  {3, kRun11},
    {3, kRun12},  {3, kRun13},  {3, kRun14},  {3, kRun15},  {3, kRun16},  {2, kRun17},
    {2, kRun18},  {2, kRun19},  {2, kRun20},  {2, kRun21},  {2, kRun22},  {2, kRun23},
    {2, kRun24},  {2, kRun25},  {2, kRun26},  {2, kRun27},  {2, kRun28},  {2, kRun29},
    {2, kRun30},  {2, kRun31}};

// The default intra matrix of ISO/IEC 11172-2, read along the zig-zag scan.
const std::int16_t kIntraMatrixScan[64] = {
    8, 16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27,
    27, 27, 26, 26, 26, 26, 27, 27, 27, 29, 29, 29, 34, 34, 34, 29,
    29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38, 37, 35, 35, 34,
    35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};

}  // namespace mpeg1::videoenc
