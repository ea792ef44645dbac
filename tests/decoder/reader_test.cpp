// The import reader: what the open reports, picture reads with clamping and restarts, audio
// reads, and how failures reach the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/memory.h"
#include "common/report.h"
#include "decoder/reader.h"
#include "decoder/stream_input.h"
#include "decoder/video_decoder.h"
#include "tests/decoder/decoder_test_support.h"

using namespace mpeg1;
using namespace mpeg1::decoder;
using decoder_test::MessageLog;
using decoder_test::TempDir;
using decoder_test::VideoStream;

namespace {

// `count` intra pictures of 32 x 16 pels, picture n of grey level 100 + n % 100.
std::vector<std::uint8_t> greyPictures(int count, int rateCode = 3) {
  VideoStream s;
  s.sequence(32, 16, rateCode).group();
  // The last argument is the level relative to 128: picture 5 passes 5 - 28 = -23 and reads back
  // as 105. The `2, 1` is the size in macroblocks of 16 pels, so it must follow the 32 x 16 in the
  // sequence header. The picture number wraps at 1024 because the temporal reference has ten bits.
  for (int n = 0; n < count; ++n) s.flatPicture(1, n % 1024, 2, 1, n % 100 - 28);
  s.end();
  return s.data();
}

// Writes the bytes to a file in its own temporary folder and holds one reader on it. The
// destructor body runs before the members are destroyed, so the reader is closed while `dir_`
// still exists.
class ReaderOnFile {
 public:
  explicit ReaderOnFile(const std::vector<std::uint8_t>& bytes, const char* name = "in.mpg") {
    path = dir_.file(name);
    decoder_test::writeFile(path, bytes);
  }
  ~ReaderOnFile() {
    // Stays false until an open succeeds, so tests that expect a refused file make no end or close
    // calls here and add nothing to the message log.
    if (opened) {
      readerEndStream(&reader, 0);
      readerEndStream(&reader, 1);
      readerClose(&reader);
    }
  }
  int open() {
    opened = readerOpen(&reader, path.c_str(), &info) != 0;
    return opened;
  }
  // The grey level of picture n as read, or -1 when the read fails.
  int grey(int n, ReaderData* out = nullptr) {
    // One byte stands for the whole picture because the test pictures are flat. With `out` the
    // caller takes over the data and must pass it to readerFreeData; without it the data is freed
    // here, after the level has been copied. A failed read leaves `out` as it was.
    ReaderData data{};
    if (!readerRead(&reader, 0, n, &data)) return -1;
    auto* picture = static_cast<DecodedPicture*>(data.data);
    int level = static_cast<const std::uint8_t*>(picture->bits)[0];
    if (out) *out = data;
    else readerFreeData(&reader, 0, &data);
    return level;
  }
  MpegReader reader{};
  ReaderFileInfo info{};
  std::string path;
  bool opened = false;

 private:
  TempDir dir_;
};

// Seven pictures at 25 per second last 7 x 40 = 280 ms. `streams` is a bit mask with bit 0 for
// video and bit 1 for audio, so video alone gives 1.
TEST(Reader, VideoElementaryStreamOpensAsVideoOnly) {
  ReaderOnFile f(greyPictures(7));
  ASSERT_EQ(f.open(), 1);
  EXPECT_EQ(f.reader.kind, kReaderVideoOnly);
  EXPECT_EQ(f.reader.video.width, 32);
  EXPECT_EQ(f.reader.video.height, 16);
  EXPECT_EQ(f.reader.video.pictureCount, 7);
  EXPECT_EQ(f.reader.video.pictureRate, 25000);
  EXPECT_EQ(f.reader.audio.frameCount, 0);
  EXPECT_EQ(f.reader.audio.sampleRate, 0);
  EXPECT_EQ(f.reader.audioBits, 16);
  EXPECT_EQ(f.info.streamCount, 1u);
  EXPECT_EQ(f.info.streams, 1);
  EXPECT_EQ(f.info.durationMs, 280);
  EXPECT_EQ(f.info.scale, 100u);
  ReaderStreamInfo audio{};
  // A marker value: a call that filled in or cleared the record would change the 77.
  audio.unitCount = 77;
  EXPECT_EQ(readerStreamInfo(&f.reader, 1, &audio), 1);  // a stream the file lacks: untouched
  EXPECT_EQ(audio.unitCount, 77u);
}

// Rate code 5 is 30 pictures per second. The picture time is cut to whole milliseconds before it
// is multiplied: 1000 / 30 gives 33, and 300 x 33 gives 9900, not the 10000 of the exact rate.
TEST(Reader, DurationsDropTheFractionOfAPictureFirst) {
  ReaderOnFile f(greyPictures(300, 5));
  ASSERT_EQ(f.open(), 1);
  ReaderStreamInfo s{};
  ASSERT_EQ(readerStreamInfo(&f.reader, 0, &s), 1);
  EXPECT_EQ(s.streamType, 0u);
  EXPECT_EQ(s.unitMs, 33);
  EXPECT_EQ(s.durationMs, 9900);
  EXPECT_EQ(s.unitCount, 300u);
  EXPECT_EQ(f.info.durationMs, 9900);
}

// Picture numbers outside the file are clamped to the first or last picture, and the empty log at
// the end shows that this is not reported as a failure. The grey level identifies the picture that
// came back, and `outputCount` shows how far the decoder has run.
TEST(Reader, PictureReadsClampRestartAndRepeat) {
  MessageLog log;
  ReaderOnFile f(decoder_test::systemStream(greyPictures(9)));
  ASSERT_EQ(f.open(), 1);
  EXPECT_EQ(f.reader.video.pictureCount, 9);
  EXPECT_EQ(f.grey(-5), 100);    // picture 0
  EXPECT_EQ(f.grey(9 + 3), 108);  // picture 8
  // Already a step backwards, since the read before it ended on picture 8. The count of 5 below is
  // therefore reached from a restart, not by going on from 8.
  EXPECT_EQ(f.grey(5), 105);
  EXPECT_EQ(f.reader.videoDecoder->outputCount, 5);
  // The same picture again decodes nothing.
  EXPECT_EQ(f.grey(5), 105);
  EXPECT_EQ(f.reader.videoDecoder->outputCount, 5);
  // An earlier one restarts from the beginning.
  EXPECT_EQ(f.grey(2), 102);
  EXPECT_EQ(f.reader.videoDecoder->outputCount, 2);
  EXPECT_TRUE(log.texts().empty());
}

// Checks the picture record and the bitmap header it points to, byte offset by byte offset,
// because the layout itself is what callers rely on.
TEST(Reader, PictureRecordAndBitmap) {
  ReaderOnFile f(greyPictures(3));
  ASSERT_EQ(f.open(), 1);
  ReaderData data{};
  // Passing `&data` keeps the picture alive for the checks below, so this test has to free it
  // itself.
  ASSERT_EQ(f.grey(1, &data), 101);
  EXPECT_EQ(data.dataSize, 48);
  // Picture 1 at 25 per second starts at 1 x 40 ms.
  EXPECT_EQ(data.startMs, 40);
  EXPECT_EQ(data.durationMs, 40);
  auto* p = static_cast<DecodedPicture*>(data.data);
  auto* header = static_cast<const std::uint8_t*>(p->bitmap);
  auto le32 = [&](int at) {
    std::uint32_t v;
    // Copying the four bytes avoids reading a 32-bit value through a byte pointer, which would
    // break the aliasing rules. The value comes out in the byte order of the host.
    std::memcpy(&v, header + at, 4);
    return v;
  };
  EXPECT_EQ(le32(0), 40u);
  EXPECT_EQ(le32(4), 32u);
  EXPECT_EQ(le32(8), 16u);
  // Two 16-bit fields read as one: 1 plane in the low half, 24 bits per pel in the high half.
  EXPECT_EQ(le32(12), 1u | (24u << 16));
  EXPECT_EQ(le32(16), 0u);
  // A row is 32 x 3 = 96 bytes, already a multiple of four, so it needs no padding; 16 rows make
  // 1536 bytes.
  EXPECT_EQ(le32(20), 96u * 16);
  // The pels follow the 40-byte header directly, with no colour table between them, which is why
  // `palette` is null.
  EXPECT_EQ(p->bits, header + 40);
  EXPECT_EQ(p->palette, nullptr);
  // The edges are inclusive: 32 x 16 pels end at column 31 and row 15.
  EXPECT_EQ(p->right, 31);
  EXPECT_EQ(p->bottom, 15);
  EXPECT_EQ(p->fixed1 + p->fixed2 + p->fixed3, 3);
  EXPECT_EQ(p->bitmapHandle, memHandleOf(p->bitmap));
  EXPECT_EQ(readerFreeData(&f.reader, 0, &data), 1);
  EXPECT_EQ(data.data, nullptr);
  // The first free cleared `data.data`, so repeating it succeeds and does not release the block
  // twice.
  EXPECT_EQ(readerFreeData(&f.reader, 0, &data), 1);  // nothing left to free
}

// Five failing calls, each adding one message. The log keeps them in call order, so `codes` must
// list them in the order of the calls above: missing file, null reader on open, file that is not
// MPEG, null reader on read, null reader on close.
TEST(Reader, FailuresShowOneMessageEach) {
  MessageLog log;
  TempDir dir;
  MpegReader reader{};
  ReaderFileInfo info{};
  EXPECT_EQ(readerOpen(&reader, dir.file("missing.mpg").c_str(), &info), 0);
  EXPECT_EQ(readerOpen(nullptr, "x", &info), 0);
  ReaderOnFile notMpeg(std::vector<std::uint8_t>(5000, 0x21), "junk.bin");
  EXPECT_EQ(notMpeg.open(), 0);
  EXPECT_EQ(readerRead(nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(readerClose(nullptr), 0);
  ASSERT_EQ(log.texts().size(), 5u);
  char text[256];
  const int codes[] = {2000, 4000, 2101, 4000, 4000};
  for (int i = 0; i < 5; ++i) {
    loadModuleString(codes[i], text);
    EXPECT_EQ(log.texts()[i], text) << i;
  }
}

// Makes one allocation fail inside a read, first the one for the record and then the one for the
// bitmap, and checks that the same reader can still deliver that picture afterwards.
TEST(Reader, FailedReadFreesItsBlocksAndLeavesTheReaderUsable) {
  MessageLog log;
  ReaderOnFile f(greyPictures(4));
  ASSERT_EQ(f.open(), 1);
  ASSERT_EQ(f.grey(0), 100);
  for (int n = 1; n <= 2; ++n) {  // the record, then the bitmap
    ReaderData data{};
    // A marker value: a failed read must leave the caller's record alone, so 12345 has to survive
    // and `data.data` has to stay null.
    data.dataSize = 12345;
    memFailAllocation(n);
    EXPECT_EQ(readerRead(&f.reader, 0, 2, &data), 0) << n;
    // Switches the forced failure off again before anything else allocates; the read of picture 2
    // after the loop depends on it.
    memFailAllocation(0);
    EXPECT_EQ(data.dataSize, 12345);
    EXPECT_EQ(data.data, nullptr);
  }
  EXPECT_EQ(f.grey(2), 102);
  // Must stop the test when the log is empty, because `back()` on an empty vector is undefined.
  ASSERT_FALSE(log.texts().empty());
  char text[256];
  loadModuleString(5000, text);
  EXPECT_EQ(log.texts().back(), text);
}

// Two pictures of 16 x 16 are followed by a new sequence header of 48 x 32 and one picture of that
// size. The open reports the larger size, so the early pictures are smaller than the reported one.
// The loop asks only that every read succeeds, not for particular levels.
TEST(Reader, LaterLargerSequenceHeaderNeverWritesOutsideTheBitmap) {
  VideoStream s;
  s.sequence(16, 16).group().flatPicture(1, 0, 1, 1, 10).flatPicture(1, 1, 1, 1, 20);
  s.sequence(48, 32).group().flatPicture(1, 2, 3, 2, 30).end();
  ReaderOnFile f(s.data());
  ASSERT_EQ(f.open(), 1);
  EXPECT_EQ(f.reader.video.width, 48);  // the last sequence header's size
  for (int n = 0; n < f.reader.video.pictureCount; ++n) EXPECT_GE(f.grey(n), 0) << n;
}

}  // namespace

namespace {

// Reads the answer through the pointer on each call, so a test can change its variable between
// reads without registering the question again.
int answerWith(void* context) { return *static_cast<int*>(context); }

class ReaderAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!decoder_test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  }
  // The question is set without naming a reader, so it would outlast the test, and its context
  // points to a local variable of the test body. Clearing it keeps later tests from calling
  // through a dangling pointer.
  void TearDown() override { setSampleSizeQuestion(nullptr, nullptr); }
  // A file made by ffmpeg from `inputs` and `options`.
  std::string make(const std::string& name, const std::string& arguments) {
    std::string path = dir.file(name);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns a string.
    EXPECT_EQ(decoder_test::run("ffmpeg -v error -y " + arguments + " \"" + path + "\""), 0);
    return path;
  }
  TempDir dir;
};

TEST_F(ReaderAudio, SystemStreamWithAudioOpensAsVideoAndAudio) {
  std::string path = make("av.mpg",
                          "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
                          "sine=frequency=440:sample_rate=44100 -t 2 -c:v mpeg1video -c:a mp2 "
                          "-b:a 128k -ac 2 -f mpeg");
  MpegReader reader{};
  ReaderFileInfo info{};
  ASSERT_EQ(readerOpen(&reader, path.c_str(), &info), 1);
  EXPECT_EQ(reader.kind, kReaderVideoAndAudio);
  // Bits 0 and 1 are both set: video and audio.
  EXPECT_EQ(info.streams, 3);
  EXPECT_EQ(info.streamCount, 2u);
  EXPECT_EQ(reader.audio.sampleRate, 44100);
  EXPECT_EQ(reader.audio.layer, 2);
  EXPECT_EQ(reader.audio.bitRate, 128000);
  // Two seconds are 88200 samples, or 76.6 frames of 1152. A lower bound leaves room for what the
  // encoder adds at the ends.
  EXPECT_GE(reader.audio.frameCount, 76);
  EXPECT_EQ(reader.audio.sampleCount, reader.audio.frameCount * 1152);
  ReaderStreamInfo s{};
  ASSERT_EQ(readerStreamInfo(&reader, 1, &s), 1);
  EXPECT_EQ(s.streamType, 1u);
  // 1152 / 44100 s is 26.12 ms, cut to 26. The start times below are multiples of the cut value,
  // so frame 2 starts at 52.
  EXPECT_EQ(s.unitMs, 26);
  EXPECT_EQ(s.unitCount, static_cast<std::uint32_t>(reader.audio.frameCount));
  for (int i = 0; i < 3; ++i) {
    ReaderData data{};
    ASSERT_EQ(readerRead(&reader, 1, i, &data), 1);
    EXPECT_EQ(data.dataSize, 20);
    EXPECT_EQ(data.startMs, 26 * i);
    auto* audio = static_cast<DecodedAudio*>(data.data);
    // 1152 samples x 2 channels x 2 bytes.
    EXPECT_EQ(audio->byteCount, 4608);
    EXPECT_EQ(audio->format->formatTag, 1);
    EXPECT_EQ(audio->format->channels, 2);
    EXPECT_EQ(audio->format->samplesPerSecond, 44100u);
    EXPECT_EQ(audio->format->blockAlign, 4);
    // 44100 samples x 4 bytes for each block of two 16-bit channels.
    EXPECT_EQ(audio->format->averageBytesPerSecond, 176400u);
    EXPECT_EQ(audio->format->bitsPerSample, 16);
    EXPECT_EQ(audio->formatHandle, memHandleOf(audio->format));
    readerFreeData(&reader, 1, &data);
  }
  EXPECT_EQ(readerEndStream(&reader, 1), 1);
  // The video is still there to read after the audio.
  ReaderData picture{};
  ASSERT_EQ(readerRead(&reader, 0, 3, &picture), 1);
  readerFreeData(&reader, 0, &picture);
  readerEndStream(&reader, 0);
  EXPECT_EQ(readerClose(&reader), 1);
}

// Mono audio with no video. Also checks that the sample size comes from the registered question,
// and that a cancelled question leaves the reader able to ask again on the next read.
TEST_F(ReaderAudio, AudioAloneOpensAsAudioOnlyAndTheQuestionSetsTheSampleSize) {
  std::string path = make("mono.mp2",
                          "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:a mp2 "
                          "-b:a 64k -ac 1 -f mp2");
  MessageLog log;
  MpegReader reader{};
  ReaderFileInfo info{};
  ASSERT_EQ(readerOpen(&reader, path.c_str(), &info), 1);
  EXPECT_EQ(reader.kind, kReaderAudioOnly);
  EXPECT_EQ(info.streams, 2);
  // Mode 3 in the frame header is single channel.
  EXPECT_EQ(reader.audio.mode, 3);
  ReaderStreamInfo s0{}, s1{};
  ASSERT_EQ(readerStreamInfo(&reader, 0, &s0), 1);
  ASSERT_EQ(readerStreamInfo(&reader, 1, &s1), 1);
  // With no video in the file, stream 0 describes the audio too, so both stream numbers give the
  // same type and count.
  EXPECT_EQ(s0.streamType, 1u);
  EXPECT_EQ(s1.unitCount, s0.unitCount);
  EXPECT_EQ(s1.unitMs, 24);

  int answer = 0;  // cancel: the read fails without a message
  setSampleSizeQuestion(answerWith, &answer);
  ReaderData data{};
  EXPECT_EQ(readerRead(&reader, 1, 0, &data), 0);
  EXPECT_TRUE(log.texts().empty());
  // The same frame is now read with 8-bit samples: 1152 samples x 1 channel x 1 byte gives the
  // 1152 bytes below.
  answer = 8;
  ASSERT_EQ(readerRead(&reader, 1, 0, &data), 1);
  auto* audio = static_cast<DecodedAudio*>(data.data);
  EXPECT_EQ(audio->byteCount, 1152);
  EXPECT_EQ(audio->format->bitsPerSample, 8);
  EXPECT_EQ(audio->format->blockAlign, 1);
  readerFreeData(&reader, 1, &data);
  // Reading picture 0 of a file without video is ignored.
  ReaderData none{};
  EXPECT_EQ(readerRead(&reader, 0, 0, &none), 1);
  EXPECT_EQ(none.data, nullptr);
  readerEndStream(&reader, 1);
  EXPECT_EQ(readerClose(&reader), 1);
}

}  // namespace

namespace {

// `count` Layer II frames of silence (every allocation 0) at 128 kbit/s, 48 kHz, stereo: 384
// bytes each, with a CRC behind each header when `crc` is set. `head` replaces the header bytes.
std::vector<std::uint8_t> silentFrames(int count, bool crc,
                                       std::vector<std::uint8_t> head = {}) {
  // The lowest bit of the second byte is clear when a CRC follows, hence 0xFC with and 0xFD
  // without. 0x84 holds rate index 8 (128 kbit/s) and the code for 48 kHz, which gives 144 x
  // 128000 / 48000 = 384 bytes per frame.
  if (head.empty()) head = {0xFF, static_cast<std::uint8_t>(crc ? 0xFC : 0xFD), 0x84, 0x00};
  std::vector<std::uint8_t> out;
  for (int i = 0; i < count; ++i) {
    // The length stays 384 whatever `head` says, so a replaced header may announce a different
    // frame size. The check word is left zero like the rest of the frame.
    std::vector<std::uint8_t> frame(384, 0);
    std::copy(head.begin(), head.end(), frame.begin());
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// A packet of stream `id` with a presentation time stamp (90 kHz) and the payload.
void appendStampedPacket(std::vector<std::uint8_t>& out, int id, std::int64_t pts,
                         const std::uint8_t* payload, std::size_t n) {
  // The length field counts what follows it: five bytes of time stamp or stuffing, then the
  // payload. It has 16 bits, so `n` must not exceed 65530.
  const std::size_t length = n + 5;
  // A pack header comes before each packet, with clock and rate both zero and only the fixed and
  // marker bits set.
  out.insert(out.end(), {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1});
  out.insert(out.end(), {0, 0, 1, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(length >> 8),
                         static_cast<std::uint8_t>(length)});
  if (pts >= 0) {
    // The 33 bits are split 3, 15 and 15, each part closed by a marker bit of 1; the 2 in the top
    // half byte says that only a presentation time follows. For 90000 the bytes are 21 00 05 BF
    // 21.
    out.insert(out.end(), {static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)),
                           static_cast<std::uint8_t>(pts >> 22),
                           static_cast<std::uint8_t>(((pts >> 14) & 0xFE) | 1),
                           static_cast<std::uint8_t>(pts >> 7),
                           static_cast<std::uint8_t>(((pts << 1) & 0xFE) | 1)});
  } else {
    // Five bytes, as many as a time stamp takes, so `length` holds for both branches.
    out.insert(out.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F});  // stuffing, no time stamp
  }
  out.insert(out.end(), payload, payload + n);
}

// A system stream of the video in one stamped packet, then the audio in packets of 1,000 bytes,
// the first stamped at `audioPts` (or none when negative).
std::vector<std::uint8_t> stampedSystemStream(const std::vector<std::uint8_t>& video,
                                              std::int64_t videoPts,
                                              const std::vector<std::uint8_t>& audio,
                                              std::int64_t audioPts) {
  std::vector<std::uint8_t> out;
  // The whole video goes into one packet, so it has to fit the 16-bit length field.
  appendStampedPacket(out, 0xE0, videoPts, video.data(), video.size());
  for (std::size_t at = 0; at < audio.size(); at += 1000) {
    // The last packet takes what is left: 20 silent frames are 7680 bytes, sent as seven packets
    // of 1000 and one of 680.
    const std::size_t n = std::min<std::size_t>(1000, audio.size() - at);
    appendStampedPacket(out, 0xC0, at == 0 ? audioPts : -1, audio.data() + at, n);
  }
  out.insert(out.end(), {0, 0, 1, 0xB9});
  return out;
}

}  // namespace

// Each kind of foreign file must be refused with the message for its own status. All cases share
// the default name `in.mpg`, so the answer has to come from the bytes and not from the extension.
TEST(ReaderKinds, FilesThatAreNotMpeg1AreNamedForWhatTheyAre) {
  // The sequence header is followed by an extension start code (B5), which marks the stream as
  // MPEG-2.
  std::vector<std::uint8_t> mpeg2Video = {0, 0, 1, 0xB3, 0x02, 0x00, 0x10, 0x14, 0xFF, 0xFF, 0xE0, 0x18,
                                          0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01};
  std::vector<std::uint8_t> transport(188 * 3, 0);
  // Transport packets are 188 bytes long and each starts with the sync byte 0x47.
  for (int i = 0; i < 3; ++i) transport[188 * i] = 0x47;
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    Status status;
  } cases[] = {
      {"a PNG picture", {png, png + 8}, kStatusNotMpeg},
      {"an empty file", {}, kStatusEmptyFile},
      {"an MPEG-2 program stream", {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8}, kStatusMpeg2},
      {"an MPEG-2 video stream", mpeg2Video, kStatusMpeg2},
      {"MPEG-2 Layer II audio", silentFrames(20, false, {0xFF, 0xF5, 0x84, 0x00}), kStatusMpeg2},
      {"MP3 with a tag", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}, kStatusLayer3Audio},
      {"MP3 without a tag", silentFrames(20, false, {0xFF, 0xFB, 0x90, 0x00}), kStatusLayer3Audio},
      {"Layer I audio", silentFrames(20, false, {0xFF, 0xFF, 0x84, 0x00}), kStatusLayer1Audio},
      {"a transport stream", transport, kStatusTransportStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageLog log;
    ReaderOnFile f(c.bytes);
    EXPECT_EQ(f.open(), 0);
    // Has to stop the test on a wrong count, since `texts()[0]` is read below.
    ASSERT_EQ(log.texts().size(), 1u);
    char text[256];
    loadModuleString(c.status, text);
    EXPECT_EQ(log.texts()[0], text);
  }
  // A folder, which some systems open for reading.
  MessageLog log;
  TempDir dir;
  MpegReader reader{};
  ReaderFileInfo info{};
  EXPECT_EQ(readerOpen(&reader, dir.file("").c_str(), &info), 0);
  ASSERT_EQ(log.texts().size(), 1u);
  char text[256];
  loadModuleString(kStatusIsDirectory, text);
  EXPECT_EQ(log.texts()[0], text);
}

TEST(ReaderKinds, LayerTwoWithOrWithoutCrcOpensAsAudio) {
  for (bool crc : {false, true}) {
    SCOPED_TRACE(crc);
    ReaderOnFile f(silentFrames(20, crc), "a.mp2");
    ASSERT_EQ(f.open(), 1);
    EXPECT_EQ(f.reader.kind, kReaderAudioOnly);
    EXPECT_EQ(f.reader.audio.frameCount, 20);
    EXPECT_EQ(f.reader.details.audioCrc, crc ? 1 : 0);
    EXPECT_EQ(f.reader.details.audioListed, 1);
    EXPECT_EQ(f.reader.details.container, kKindAudioElementary);
    ReaderData data{};
    ASSERT_EQ(readerRead(&f.reader, 1, 0, &data), 1);
    EXPECT_EQ(static_cast<DecodedAudio*>(data.data)->byteCount, 4608);
    readerFreeData(&f.reader, 1, &data);
  }
}

// The third header byte 0x04 has rate index 0, which means free format: the header gives no bit
// rate. With no video to fall back on, the open fails.
TEST(ReaderKinds, FreeFormatAudioAloneIsRefusedWithItsOwnMessage) {
  MessageLog log;
  ReaderOnFile f(silentFrames(20, false, {0xFF, 0xFD, 0x04, 0x00}), "free.mp2");
  EXPECT_EQ(f.open(), 0);
  ASSERT_EQ(log.texts().size(), 1u);
  char text[256];
  loadModuleString(8004, text);
  EXPECT_EQ(log.texts()[0], text);
}

// The start offset is the audio time minus the video time in 90 kHz ticks, so it is positive when
// the audio starts late: 180000 - 90000 = 90000 is one second. The clock has 33 bits, so from 2^33
// - 900 to 900 is 1800 ticks forward, or 20 ms. No offset is reported when the audio has no time
// stamp or when the gap is implausible for the length of the streams.
TEST(ReaderDetailsTest, ExactRateStructureAndTimeStamps) {
  struct Case {
    const char* what;
    int rateCode;
    std::int32_t numerator, denominator;
    std::int64_t videoPts, audioPts;
    bool known;
    std::int64_t offset;
  } cases[] = {
      {"audio 1 s late at 23.976", 1, 24000, 1001, 90000, 180000, true, 90000},
      {"audio 0.5 s early at 29.97", 4, 30000, 1001, 90000, 45000, true, -45000},
      {"together at 25", 3, 25, 1, 3600, 3600, true, 0},
      {"the clock wraps between them at 60", 8, 60, 1, (std::int64_t{1} << 33) - 900, 900, true, 1800},
      {"audio without time stamps at 59.94", 7, 60000, 1001, 90000, -1, false, 0},
      // 6 pictures and 20 frames last under a second: an hour's offset is damage.
      {"an hour apart", 3, 25, 1, 90000, 90000 + 3600 * 90000LL, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReaderOnFile f(stampedSystemStream(greyPictures(6, c.rateCode), c.videoPts, silentFrames(20, false),
                                       c.audioPts));
    ASSERT_EQ(f.open(), 1);
    EXPECT_EQ(f.reader.kind, kReaderVideoAndAudio);
    const ReaderDetails& d = f.reader.details;
    EXPECT_EQ(d.container, kKindSystem);
    EXPECT_EQ(d.rateNumerator, c.numerator);
    EXPECT_EQ(d.rateDenominator, c.denominator);
    // Index 1 is the intra type, the one greyPictures passes for all six pictures.
    EXPECT_EQ(d.pictureTypes[1], 6);
    EXPECT_EQ(d.groupCount, 1);
    EXPECT_EQ(d.longestGroup, 6);
    EXPECT_EQ(d.audioBytes, 20 * 384);
    std::int64_t ticks = 12345;
    EXPECT_EQ(readerStartOffset(&f.reader, &ticks), c.known);
    // The offset is compared only where one is expected. The braces keep the macro's own if and
    // else from pairing with this `if`.
    if (c.known) { EXPECT_EQ(ticks, c.offset); }
  }
}

// The same free format audio that makes an open fail on its own is only dropped when there is
// video beside it. The reason is kept as a message number in `details.audioLeftOut`, and nothing
// is shown to the user.
TEST(ReaderDetailsTest, UndecodableAudioBesideVideoIsLeftOut) {
  MessageLog log;
  ReaderOnFile f(stampedSystemStream(greyPictures(6), 90000,
                                     silentFrames(20, false, {0xFF, 0xFD, 0x04, 0x00}), 90000));
  ASSERT_EQ(f.open(), 1);
  EXPECT_EQ(f.reader.kind, kReaderVideoOnly);
  EXPECT_EQ(f.info.streams, 1);
  EXPECT_EQ(f.reader.details.audioLeftOut, 8004);
  EXPECT_TRUE(log.texts().empty());
  EXPECT_GE(f.grey(5), 0);
}
