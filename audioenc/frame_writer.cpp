#include "audioenc/frame_writer.h"

namespace mpeg1::audioenc {
namespace {

constexpr std::int32_t kBitRates[15] = {0,      32000,  48000,  56000,  64000,
                                        80000,  96000,  112000, 128000, 160000,
                                        192000, 224000, 256000, 320000, 384000};

// Both writers: the channels are visited inside every subband loop, left before right.
std::uint16_t writeFrame(const FrameLayout& frame, const ChannelFrame* ch, int channels,
                         dsp::BitWriter* w) {
  const AllocationTable& table = *frame.table;
  const int sblimit = table.sblimit;
  int bits = 0;

  writeFrameHeader(*frame.header, w);
  bits += 32;

  int code[32];
  for (int sb = 0; sb < sblimit; ++sb) {
    const AllocationCode a = allocationCode(table, frame.nlevels[sb], sb);
    code[sb] = a.code;
    for (int c = 0; c < channels; ++c) {
      w->putBits(static_cast<std::uint32_t>(a.code), a.nbal);
      bits += a.nbal;
    }
  }

  for (int sb = 0; sb < sblimit; ++sb) {
    if (!code[sb]) continue;
    for (int c = 0; c < channels; ++c) {
      w->putBits(static_cast<std::uint32_t>(ch[c].scfsi[sb]), 2);
      bits += 2;
    }
  }

  for (int sb = 0; sb < sblimit; ++sb) {
    if (!code[sb]) continue;
    for (int c = 0; c < channels; ++c) {
      const std::int16_t(*index)[32] = ch[c].scaleFactorIndex;
      const int scfsi = ch[c].scfsi[sb];
      w->putBits(static_cast<std::uint32_t>(index[0][sb]), 6);
      if (scfsi == 0) w->putBits(static_cast<std::uint32_t>(index[1][sb]), 6);
      if (scfsi != 2) w->putBits(static_cast<std::uint32_t>(index[2][sb]), 6);
      bits += 6 * scaleFactorsCarried(scfsi);
    }
  }

  for (int g = 0; g < kSlots / 3; ++g)
    for (int sb = 0; sb < sblimit; ++sb) {
      if (!code[sb]) continue;
      for (int c = 0; c < channels; ++c) {
        const SampleCodes s = sampleCodes(frame.nlevels[sb], ch[c].quantised[sb] + 3 * g);
        for (int i = 0; i < s.count; ++i) w->putBits(s.code[i], s.width);
        bits += s.count * s.width;
      }
    }
  return static_cast<std::uint16_t>(bits);
}

}  // namespace

int bitrateIndexOf(std::int32_t totalBitRate) {
  for (int i = 1; i < 15; ++i)
    if (kBitRates[i] == totalBitRate) return i;
  return 0;
}

void setFrameHeader(FrameHeader* h, std::int32_t bitRatePerChannel, std::int32_t sampleRate,
                    int mode) {
  h->syncword = 0xFFF;
  h->id = 1;
  h->layer = 2;
  h->protectionBit = 1;
  h->bitrateIndex = static_cast<std::uint8_t>(
      bitrateIndexOf(mode == kModeStereo ? 2 * bitRatePerChannel : bitRatePerChannel));
  h->samplingFrequency = sampleRate == 48000 ? 1 : sampleRate == 32000 ? 2 : 0;
  h->privateBit = 0;
  h->mode = static_cast<std::uint8_t>(mode);
  h->modeExtension = 0;
  h->copyright = 0;
  h->original = 0;
  h->emphasis = 0;
}

void writeFrameHeader(const FrameHeader& h, dsp::BitWriter* w) {
  w->putBits(h.syncword, 12);
  w->putBits(h.id, 1);
  w->putBits(h.layer, 2);
  w->putBits(h.protectionBit, 1);
  w->putBits(h.bitrateIndex, 4);
  w->putBits(h.samplingFrequency, 2);
  w->putBits(h.paddingBit, 1);
  w->putBits(h.privateBit, 1);
  w->putBits(h.mode, 2);
  w->putBits(h.modeExtension, 2);
  w->putBits(h.copyright, 1);
  w->putBits(h.original, 1);
  w->putBits(h.emphasis, 2);
}

std::uint16_t writeFrameMono(const FrameLayout& frame, const ChannelFrame& channel,
                             dsp::BitWriter* writer) {
  return writeFrame(frame, &channel, 1, writer);
}

std::uint16_t writeFrameStereo(const FrameLayout& frame, const ChannelFrame& left,
                               const ChannelFrame& right, dsp::BitWriter* writer) {
  const ChannelFrame both[2] = {left, right};
  return writeFrame(frame, both, 2, writer);
}

int frameBitCount(const FrameLayout& frame, const ChannelFrame* ch, int channels) {
  const AllocationTable& table = *frame.table;
  int bits = 32;
  for (int sb = 0; sb < table.sblimit; ++sb) {
    bits += channels * table.nbal[sb];
    if (!allocationCode(table, frame.nlevels[sb], sb).code) continue;
    const SampleCodeFormat f = sampleCodeFormat(frame.nlevels[sb]);
    const int sampleBits = (f.grouped ? 12 : kSlots) * f.width;
    for (int c = 0; c < channels; ++c)
      bits += 2 + 6 * scaleFactorsCarried(ch[c].scfsi[sb]) + sampleBits;
  }
  return bits;
}

}  // namespace mpeg1::audioenc
