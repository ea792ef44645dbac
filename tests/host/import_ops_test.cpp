// The import operations on a fake host built here: the refusals of op 1, op 3's description,
// the reuse of op 3's picture by op 1, crop and scaling through the row callback, host picture
// objects, the whole-file import's callback order, and the imported audio's WAVE file. MPEG
// files are made by ffmpeg at test time (tests that need one skip without it).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/memory.h"
#include "decoder/reader.h"
#include "host/import_ops.h"
#include "host/operations.h"
#include "platform/platform.h"

namespace mpeg1::host {
namespace {

// ---- The fake host -----------------------------------------------------------------------------

struct Call {
  // Callbacks are noted under a short word, host services under a hexadecimal tag such as "0x30".
  // Tests look calls up by these strings, so a changed tag must be changed in both places.
  std::string name;
  std::vector<std::int64_t> args;
};

// One call of the row callback. The bytes are a copy without row padding, while the address is the
// pointer as it was passed, which shows whether rows were handed over in place.
struct Delivery {
  std::int32_t bytesPerRow, pixels, rows, bits, first;
  std::vector<std::uint8_t> bytes;
  const std::uint8_t* address;
};

// Everything the plug-in did to its host, in order. The services are plain functions without
// access to the fixture, so they reach this record through the global pointer below.
struct FakeHost {
  std::vector<Call> calls;
  std::vector<Delivery> deliveries;
  std::vector<std::string> messages;
  // The fields in use hold 0x100 plus their own index, so a field passed in the wrong position
  // shows up in the arguments of makePictureHandle.
  std::int32_t pictureRecord[12] = {0x100, 0, 0x102, 0x103, 0, 0, 0, 0, 0, 0x109, 0x10A, 0x10B};
  std::vector<std::uint8_t> pictureMemory = std::vector<std::uint8_t>(1 << 20);
  std::string audioPath;
  platform::FileHandle audioFile = platform::kNoFile;
  // cbStream writes these two into the stream record, and the importer must repeat them in each
  // picture record that follows.
  std::int32_t stream6 = 66, stream7 = 77;

  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const Call& c : calls) n.push_back(c.name);
    return n;
  }
  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const Call& c : calls) n += c.name == name;
    return n;
  }
  // The pointer leads into the calls vector, so it holds until the next call is noted or the list
  // is cleared.
  const Call* last(const std::string& name) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->name == name) return &*it;
    return nullptr;
  }
};

// Set by SetUp and cleared at the very end of TearDown; the functions below use it without a
// check, so none may run outside that span.
FakeHost* host = nullptr;

void note(const char* name, std::vector<std::int64_t> args = {}) {
  host->calls.push_back({name, std::move(args)});
}
// Pointers are stored as integers, so they fit in the same argument list as numbers and can be
// compared with expected addresses.
std::int64_t addr(const void* p) { return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(p)); }

std::int32_t MPEG1_CDECL rowSink(void* rows, std::int32_t bytesPerRow, std::int32_t pixels,
                                 std::int32_t count, std::int32_t bits, std::int32_t first,
                                 std::int32_t, std::int32_t, std::int32_t) {
  // This call announces the rows and brings no pixels; it is noted under its own name and leaves
  // no delivery.
  if (bytesPerRow == 292 && pixels == 0) {
    note("rowBegin", {addr(rows)});
    return 1;
  }
  note("rows", {bytesPerRow, pixels, count, bits, first});
  Delivery d{bytesPerRow, pixels, count, bits, first, {}, static_cast<std::uint8_t*>(rows)};
  // The bytes the pixels really fill, rounded up: 10 pixels of 1 bit take 2 bytes.
  const size_t own = static_cast<size_t>((pixels * bits + 7) / 8);
  const auto* p = static_cast<const std::uint8_t*>(rows);
  // Rows lie bytesPerRow apart, which for a crop handed over in place is the stride of the whole
  // picture, so each row is copied separately.
  for (std::int32_t r = 0; r < count; ++r)
    d.bytes.insert(d.bytes.end(), p + static_cast<size_t>(r) * bytesPerRow,
                   p + static_cast<size_t>(r) * bytesPerRow + own);
  host->deliveries.push_back(std::move(d));
  return 1;
}

void* MPEG1_STDCALL pictureMemory(void* picture) {
  note("0x30", {addr(picture)});
  return host->pictureMemory.data();
}
// The result is a made-up value that the tests look for in the request and in the later place and
// release calls.
void* MPEG1_STDCALL makePictureHandle(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e,
                                      intptr_t f) {
  note("0x38", {a, b, c, d, e, f});
  return reinterpret_cast<void*>(0x5000);
}
std::int32_t MPEG1_STDCALL releasePicture(void* p) {
  note("0x3C", {addr(p)});
  return 1;
}
// Notes the number of bytes announced and hands out the id 4242, which must come back in the audio
// summary. A file that cannot be created is reported as null.
void* MPEG1_STDCALL openAudioFile(std::int32_t* id, std::int32_t bytes) {
  note("0x90", {bytes});
  *id = 4242;
#if defined(_WIN32)
  return nullptr;  // the fake host writes RIFF files on POSIX only
#else
  host->audioFile = platform::fileCreate(host->audioPath.c_str());
  return host->audioFile == platform::kNoFile ? nullptr
                                              : reinterpret_cast<void*>(host->audioFile);
#endif
}
std::int32_t MPEG1_STDCALL closeAudioFile(void* file) {
  note("0x94", {addr(file)});
  // The check keeps a close without an open file from reaching the platform; resetting the handle
  // below does the same for a second close.
  if (host->audioFile != platform::kNoFile) platform::fileClose(host->audioFile);
  host->audioFile = platform::kNoFile;
  return 1;
}
std::int32_t MPEG1_STDCALL fillDescriptor(void* at) {
  note("0xF4", {addr(at)});
  // Writes 112 bytes, so the caller has to pass a block at least that large.
  std::memset(at, 0x11, 112);
  return 1;
}
// Returns the same record as makeIndexedPicture, so what follows the making can be checked alike
// for both.
void* MPEG1_STDCALL makePicture(std::int32_t kind, std::int32_t w, std::int32_t h,
                                std::int32_t xr, std::int32_t yr, void* a) {
  note("0x13C", {kind, w, h, xr, yr, addr(a)});
  return host->pictureRecord;
}
std::int32_t MPEG1_STDCALL copyPixels(void* memory, std::int32_t bits, std::int32_t rowBytes,
                                      std::int32_t, std::int32_t, std::int32_t w, std::int32_t h,
                                      const void* rows) {
  note("0x210", {addr(memory), bits, rowBytes, w, h});
  const size_t n = static_cast<size_t>(rowBytes) * static_cast<size_t>(h);
  // Copies just what fits in the buffer. The call is noted either way, so sizes can still be
  // checked.
  if (n <= host->pictureMemory.size()) std::memcpy(host->pictureMemory.data(), rows, n);
  return 1;
}
// Another made-up handle; the fake keeps no colours, just the calls that set them.
void* MPEG1_STDCALL makeColourTable(std::int32_t four, std::int32_t entries) {
  note("0x214", {four, entries});
  return reinterpret_cast<void*>(0x7000);
}
std::int32_t MPEG1_STDCALL setColour(void* t, std::int32_t i, std::int32_t r, std::int32_t g,
                                     std::int32_t b) {
  note("0x218", {addr(t), i, r, g, b});
  return 1;
}
std::int32_t MPEG1_STDCALL finishColourTable(void* t) {
  note("0x21C", {addr(t)});
  return 1;
}
void* MPEG1_STDCALL makeIndexedPicture(void* t, std::int32_t w, std::int32_t h, std::int32_t bits,
                                       std::int32_t one, std::int32_t xr, std::int32_t yr, void* a) {
  note("0x220", {addr(t), w, h, bits, one, xr, yr, addr(a)});
  return host->pictureRecord;
}

std::int32_t MPEG1_STDCALL cbBegin(void*, const void* r) {
  const auto* b = static_cast<const ImportBeginRecord*>(r);
  // The order here fixes the indexes the tests use: args[0] is the first field and args[3] the
  // address of the file name.
  note("begin", {b->fields[0], b->fields[1], b->fields[5], addr(b->fileName), b->last});
  return 1;
}
std::int32_t MPEG1_STDCALL cbEnd(void*) {
  note("end");
  return 1;
}
std::int32_t MPEG1_STDCALL cbFile(void*, const void* r) {
  const auto* f = static_cast<const ImportFileRecord*>(r);
  // The stream count is args[3]: 2 for a file with video and audio.
  note("file", {f->kind, f->time->durationMs, f->field3, f->streamCount});
  return 1;
}
std::int32_t MPEG1_STDCALL cbFileEnd(void*) {
  note("fileEnd");
  return 1;
}
std::int32_t MPEG1_STDCALL cbStream(void*, const void* r) {
  // One callback serves three kinds of record: 2 opens the picture stream, 3 is a single picture,
  // and the rest are noted as audio. The const is cast away because the host answers a kind 2
  // record by writing into it.
  auto* s = static_cast<ImportStreamRecord*>(const_cast<void*>(r));
  if (s->kind == 2) {
    const auto* u = static_cast<const ImportUnitRecord*>(s->units);
    note("stream", {s->kind, s->time->durationMs, u->count, u->unitMs, u->rateNumerator,
                    u->rateDenominator});
    s->host6 = host->stream6;
    s->host7 = host->stream7;
  } else if (s->kind == 3) {
    const auto* p = static_cast<const ImportPictureUnit*>(s->units);
    note("picture", {p->number, p->host6, p->host7, addr(s->time)});
  } else {
    // The time pointer may be null here and is then noted as -1.
    note("audio", {s->kind, s->time ? s->time->durationMs : -1});
  }
  return 1;
}
std::int32_t MPEG1_STDCALL cbUnitEnd(void*) {
  note("unitEnd");
  return 1;
}
std::int32_t MPEG1_STDCALL cbSummary(void*, const void* r) {
  const auto* a = static_cast<const AudioSummary*>(r);
  note("summary", {a->isPcm, a->sampleRate, a->channels, a->bitsPerSample, a->sampleFrames,
                   a->hostAudioId, a->volume});
  return 1;
}
std::int32_t MPEG1_STDCALL cbPlace(void*, const void* d, void* picture, std::int32_t kind,
                                   const std::int32_t* rect, const double* t, const std::int32_t* r2,
                                   const std::int32_t* r3, std::int32_t zero) {
  const auto* desc = static_cast<void* const*>(d);
  // Pointers that would differ from run to run are reduced to yes or no: whether all three
  // rectangle arguments are the same pointer, and whether each of the two descriptor pointers is
  // set.
  note("place", {addr(picture), kind, rect[0], rect[1], rect[2], rect[3], t[0] == 1.0 && t[4] == 1.0,
                 r2 == rect && r3 == rect, zero, desc[0] != nullptr, desc[1] != nullptr});
  return 1;
}

// Gives every test a host with all services and callbacks filled in and a zeroed request. Which
// mode runs is then up to the test, through the flags, rowSink and callTable.
class ImportTest : public testing::Test {
 protected:
  void SetUp() override {
    host = &fake;
    // Any service not set below is a null pointer, so using one the fake does not provide ends in
    // a crash and not in a silent pass.
    std::memset(&services, 0, sizeof services);
    services.pictureMemory = &pictureMemory;
    services.makePictureHandle = &makePictureHandle;
    services.releasePicture = &releasePicture;
    services.openAudioFile = &openAudioFile;
    services.closeAudioFile = &closeAudioFile;
    services.fillDescriptor = &fillDescriptor;
    services.makePicture = &makePicture;
    services.copyPixels = &copyPixels;
    services.makeColourTable = &makeColourTable;
    services.setColour = &setColour;
    services.finishColourTable = &finishColourTable;
    services.makeIndexedPicture = &makeIndexedPicture;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.handle = reinterpret_cast<void*>(0xC0FFEE);
    callbacks.begin = &cbBegin;
    callbacks.end = &cbEnd;
    callbacks.file = &cbFile;
    callbacks.fileEnd = &cbFileEnd;
    callbacks.stream = &cbStream;
    callbacks.unitEnd = &cbUnitEnd;
    callbacks.audioSummary = &cbSummary;
    callbacks.placePicture = &cbPlace;
    std::memset(&request, 0, sizeof request);
    request.hostServices = &services;
    request.frameBits = frameBits;
    fake.audioPath = testing::TempDir() + "import_ops_test_audio.wav";
    // The lambda captures nothing, so it converts to a plain function pointer; it finds the record
    // through the global instead of the context argument.
    platform::setMessageHook(
        [](void*, const char* caption, const char* text) {
          host->messages.push_back(std::string(caption) + ": " + text);
        },
        nullptr);
  }
  void TearDown() override {
    // The close comes first, while the fake host and the message hook are still in place for
    // anything it calls. With no reader open it simply succeeds.
    closeImportOp(&request);
    platform::setMessageHook(nullptr, nullptr);
    // Disarms a simulated allocation failure that a test left set when an ASSERT returned early,
    // so it cannot hit the next test.
    memFailAllocation(0);
    host = nullptr;
  }

  FakeHost fake;
  HostServices services;
  HostCallbacks callbacks;
  HostRequest request;
  std::uint8_t frameBits[256] = {};
};

// ---- Pictures without a file ---------------------------------------------------------------------

// A bottom-up picture whose every byte tells its row and column.
struct Picture {
  BitmapInfoHeader header{};
  // Four bytes per entry, unlike the three-byte colours of the export side; empty stands for no
  // table.
  std::vector<std::uint8_t> colours;
  std::vector<std::uint8_t> rows;
  Picture(std::int32_t w, std::int32_t h, std::uint16_t bits) {
    header.size = 40;
    header.width = w;
    header.height = h;
    header.planes = 1;
    header.bitCount = bits;
    // Rounded up to four bytes: 37 pixels of 1 bit take 8 bytes, 40 pixels of 24 bits take 120.
    const std::int32_t stride = ((w * bits + 31) / 32) * 4;
    header.sizeImage = static_cast<std::uint32_t>(stride * h);
    rows.resize(static_cast<size_t>(stride) * static_cast<size_t>(h));
    // Seven per row plus one per byte, modulo 256: byte 5 of row 2 holds 19. A shift by a row or
    // by a byte therefore changes the values.
    for (size_t i = 0; i < rows.size(); ++i)
      rows[i] = static_cast<std::uint8_t>(i / static_cast<size_t>(stride) * 7 + i % static_cast<size_t>(stride));
  }
  std::int32_t stride() const { return ((header.width * header.bitCount + 31) / 32) * 4; }
};

// Both edges of the crop are included, so 10 to 19 is ten pixels. The rows are not copied: the
// address is 10 * 3 = 30 bytes into the first row, and the stride stays the picture's own 120.
TEST_F(ImportTest, CropHandsOverTheRectangleInPlaceWithThePictureStride) {
  Picture p(40, 30, 24);
  request.rowSink = &rowSink;
  request.cropLeft = 10;
  request.cropTop = 0;
  request.cropRight = 19;
  request.cropBottom = 9;
  PictureTransfer t;
  t.request = &request;
  ASSERT_EQ(beginPictureTransfer(&t, &p.header, nullptr), 1);
  ASSERT_EQ(deliverPixels(&t, p.rows.data()), 1);
  ASSERT_EQ(fake.deliveries.size(), 1u);
  const Delivery& d = fake.deliveries[0];
  EXPECT_EQ(d.address, p.rows.data() + 30);
  EXPECT_EQ(d.bytesPerRow, p.stride());
  EXPECT_EQ(d.pixels, 10);
  EXPECT_EQ(d.rows, 10);
  EXPECT_EQ(d.bits, 24);
  EXPECT_EQ(fake.names(), (std::vector<std::string>{"rowBegin", "rows"}));
  // The request describes the whole picture, not the rectangle.
  EXPECT_EQ(request.width, 40);
  EXPECT_EQ(request.bitCount2, 24);
  EXPECT_GT(request.xResolution, 0);  // from the display, as decoded pictures have none
}

// With REQ_SCALE the rectangle gives just the size of the result. All 100x100 pixels are reduced
// to 10x10, so cropLeft moves nothing and every tenth pixel of every tenth row is taken.
TEST_F(ImportTest, CropWithScalingResamplesTheWholePicture) {
  Picture p(100, 100, 24);
  request.rowSink = &rowSink;
  request.flags = REQ_SCALE;
  request.cropLeft = 10;
  request.cropRight = 19;
  request.cropBottom = 9;
  PictureTransfer t;
  t.request = &request;
  beginPictureTransfer(&t, &p.header, nullptr);
  ASSERT_EQ(deliverPixels(&t, p.rows.data()), 1);
  ASSERT_EQ(fake.deliveries.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const Delivery& d = fake.deliveries[static_cast<size_t>(i)];
    EXPECT_EQ(d.first, i);
    EXPECT_EQ(d.rows, 1);
    EXPECT_EQ(d.pixels, 10);
    // Scaled rows come one at a time and packed: 10 * 3 = 30 bytes, without padding to 32.
    EXPECT_EQ(d.bytesPerRow, 30);
    // Row 9, 19, ..., and in it pixels 9, 19, ...
    const std::uint8_t* src = p.rows.data() + static_cast<size_t>(10 * i + 9) * static_cast<size_t>(p.stride());
    for (int x = 0; x < 10; ++x)
      for (int b = 0; b < 3; ++b)
        ASSERT_EQ(d.bytes[static_cast<size_t>(3 * x + b)], src[3 * (10 * x + 9) + b]) << x;
  }
}

// A left edge inside a byte cannot be handed over in place, since the host expects the first pixel
// in the top bits. The cases pair edges inside a byte (1 bit from 3, 4 bits from 1) with edges on
// a byte boundary.
TEST_F(ImportTest, CropOfPackedPixelsShiftsRowsToTheFirstPixel) {
  struct Case {
    std::uint16_t bits;
    std::int32_t left;
  } cases[] = {{1, 3}, {1, 8}, {4, 1}, {4, 2}, {8, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits from " << c.left);
    fake.deliveries.clear();
    Picture p(37, 5, c.bits);
    request.rowSink = &rowSink;
    // The same request serves every case, so each field a case depends on is set again.
    request.flags = 0;
    request.cropLeft = c.left;
    request.cropTop = 1;
    request.cropRight = 30;
    request.cropBottom = 3;
    PictureTransfer t;
    t.request = &request;
    beginPictureTransfer(&t, &p.header, nullptr);
    ASSERT_EQ(deliverPixels(&t, p.rows.data()), 1);
    // Pixel by pixel, what the host got is the picture's rectangle.
    std::vector<std::uint8_t> got;
    // Joins the deliveries, so the check holds whether the rows came as one block or one by one.
    for (const Delivery& d : fake.deliveries) got.insert(got.end(), d.bytes.begin(), d.bytes.end());
    // For 1 bit from 3 this is 30 - 3 + 1 = 28 bits, which makes 4 bytes per row.
    const std::int32_t perRow = (30 - c.left + 1) * c.bits;
    const size_t rowOut = static_cast<size_t>((perRow + 7) / 8);
    ASSERT_EQ(got.size(), rowOut * 3);
    for (int y = 0; y < 3; ++y)
      for (std::int32_t bit = 0; bit < perRow; ++bit) {
        // Both sides count bits from the top of each byte. For 4 bits from 1 the first bit wanted
        // is bit 4 of the source row.
        const std::int32_t srcBit = c.left * c.bits + bit;
        const std::uint8_t* row = p.rows.data() + static_cast<size_t>(1 + y) * static_cast<size_t>(p.stride());
        const int want = (row[srcBit / 8] >> (7 - srcBit % 8)) & 1;
        const int have = (got[rowOut * static_cast<size_t>(y) + static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1;
        ASSERT_EQ(have, want) << "row " << y << " bit " << bit;
      }
  }
}

// Each edge is limited separately: -5 to 1000 becomes 0 to 15, sixteen pixels, and rows 6 to 1000
// become 6 and 7. The start address is then six strides of 48 bytes in.
TEST_F(ImportTest, CropReachingOutsideThePictureIsCutToIt) {
  Picture p(16, 8, 24);
  request.rowSink = &rowSink;
  request.cropLeft = -5;
  request.cropTop = 6;
  request.cropRight = 1000;
  request.cropBottom = 1000;
  PictureTransfer t;
  t.request = &request;
  beginPictureTransfer(&t, &p.header, nullptr);
  ASSERT_EQ(deliverPixels(&t, p.rows.data()), 1);
  ASSERT_EQ(fake.deliveries.size(), 1u);
  EXPECT_EQ(fake.deliveries[0].pixels, 16);
  EXPECT_EQ(fake.deliveries[0].rows, 2);
  EXPECT_EQ(fake.deliveries[0].address, p.rows.data() + 6 * p.stride());
}

// Depth and colours together choose how the host picture is made. The same 8 bits are kind 5 with
// a grey ramp but need an indexed picture with any other colours, so both are tried.
TEST_F(ImportTest, HostPictureKindsByDepthAndColourTable) {
  struct Case {
    const char* what;
    std::uint16_t bits;
    int colours;  // 0: none; 2: black and white; 256: grey ramp; -1: other colours
    const char* maker;
    std::int64_t kind;
  } cases[] = {
      {"24 bits", 24, 0, "0x13C", 1},
      {"32 bits", 32, 0, "0x13C", 3},
      {"8-bit grey ramp", 8, 256, "0x13C", 5},
      {"8-bit other colours", 8, -1, "0x220", 10},
      {"1-bit black and white", 1, 2, "0x13C", 6},
      {"4 bits", 4, -1, "0x220", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counts further down are per case, so the calls of the case before must go.
    fake.calls.clear();
    Picture p(8, 4, c.bits);
    // Other colours fill the whole table: 256 entries for 8 bits, 16 for 4 bits.
    const int n = c.colours == -1 ? (1 << c.bits) : c.colours;
    for (int i = 0; i < n; ++i) {
      // The third formula, with green held at 3, gives colours that are not grey: entry 2 is 74,
      // 3, 74. That keeps the table from being taken for a ramp.
      const int v = c.colours == 2 ? 255 * i : c.colours == 256 ? i : (i * 37) & 255;
      p.colours.insert(p.colours.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(c.colours == -1 ? 3 : v),
                                         static_cast<std::uint8_t>(v), 0});
    }
    request.flags = REQ_HOST_OBJECTS;
    request.cropRight = 3;  // ignored in host-object mode
    PictureTransfer t;
    t.request = &request;
    ASSERT_EQ(beginPictureTransfer(&t, &p.header, p.colours.empty() ? nullptr : p.colours.data()), 1);
    EXPECT_FALSE(t.cropped);
    const Call* made = fake.last(c.maker);
    ASSERT_NE(made, nullptr);
    if (c.kind == 10) {
      // An indexed picture takes one setColour call per entry and a single finishing call.
      EXPECT_EQ(fake.count("0x218"), static_cast<size_t>(n));
      EXPECT_EQ(fake.count("0x21C"), 1u);
      EXPECT_EQ(made->args[3], c.bits);
    } else {
      EXPECT_EQ(made->args[0], c.kind);
      // The kinds made through makePicture need no colour table, so none may be started.
      EXPECT_EQ(fake.count("0x214"), 0u);
    }
    // Both makers take this pointer as their last argument; it must lead 0x44 bytes into the
    // request's frameBits block.
    EXPECT_EQ(made->args.back(), addr(frameBits + 0x44));
    // The handle from the picture record's fields 0, 11, 2, 3, 9, 10.
    EXPECT_EQ(fake.last("0x38")->args, (std::vector<std::int64_t>{0x100, 0x10B, 0x102, 0x103, 0x109, 0x10A}));
    EXPECT_EQ(request.hostPicture, reinterpret_cast<void*>(0x5000));
    EXPECT_EQ(request.colourTable, nullptr);  // the module's table went to the host picture
    ASSERT_EQ(deliverPixels(&t, p.rows.data()), 1);
    const Call* copy = fake.last("0x210");
    // The noted arguments are memory, bits, row bytes, width and height, so 3 and 4 are the size.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->args[3], 8);  // the whole width: the crop is ignored
    EXPECT_EQ(copy->args[4], 4);
  }
}

TEST_F(ImportTest, PlacementCentresThePictureAndReleasesIt) {
  Picture p(100, 50, 24);
  request.flags = REQ_HOST_OBJECTS;
  request.callTable = &callbacks;
  PictureTransfer t;
  t.request = &request;
  beginPictureTransfer(&t, &p.header, nullptr);
  // A null origin asks for centring; the picture is 100 wide and 50 high, so the half sizes are
  // 1,270,000 and 635,000.
  EXPECT_EQ(placePicture(&t, nullptr, 10), 1);
  const Call* place = fake.last("place");
  // The last five values expected here are cbPlace's reduced checks: 1 for the two matrix entries,
  // 1 for the shared rectangle pointer, the zero argument, and two zeros because a 24-bit picture
  // comes without descriptors.
  ASSERT_NE(place, nullptr);
  // 100 x 254000 / 10 = 2,540,000 wide, centred.
  EXPECT_EQ(place->args, (std::vector<std::int64_t>{0x5000, 5, 1270000, 635000, -1270000, -635000, 1, 1, 0, 0, 0}));
  // The release has to follow the placing, which still uses the handle. The request's pointer is
  // cleared afterwards, so the picture is not released a second time.
  EXPECT_EQ(fake.names().back(), "0x3C");
  EXPECT_EQ(request.hostPicture, nullptr);
  // Outside host-object mode nothing is placed.
  PictureTransfer rows;
  request.flags = 0;
  request.rowSink = &rowSink;
  rows.request = &request;
  beginPictureTransfer(&rows, &p.header, nullptr);
  EXPECT_EQ(placePicture(&rows, nullptr, 10), 0);
}

// A 1-bit picture goes over as kind 2, not 5, and both descriptor pointers are set although the
// host is asked to fill just one.
TEST_F(ImportTest, OnePixelPicturesGetDescriptorsFilledByTheHost) {
  Picture p(16, 2, 1);
  p.colours = {0, 0, 0, 0, 255, 255, 255, 0};
  request.flags = REQ_HOST_OBJECTS;
  request.callTable = &callbacks;
  PictureTransfer t;
  t.request = &request;
  beginPictureTransfer(&t, &p.header, p.colours.data());
  // With an origin the rectangle starts there: the right edge is 1000 + 406400 = 407400 and the
  // other vertical edge 2000 - 50800 = -48800.
  const std::int32_t origin[2] = {1000, 2000};
  placePicture(&t, origin, 10);
  EXPECT_EQ(fake.count("0xF4"), 1u);
  const Call* place = fake.last("place");
  ASSERT_NE(place, nullptr);
  EXPECT_EQ(place->args[1], 2);
  EXPECT_EQ(place->args[2], 1000);
  EXPECT_EQ(place->args[4], 1000 + 16 * 254000 / 10);
  EXPECT_EQ(place->args[5], 2000 - 2 * 254000 / 10);
  EXPECT_EQ(place->args[9], 1);
  EXPECT_EQ(place->args[10], 1);
}

// ---- Op 1, 3 and 6 on files -------------------------------------------------------------------------

bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// Files made once per run by ffmpeg.
const std::string& fixture(const std::string& name) {
  // Remembers failures too, as an empty path, so ffmpeg is not started again by each test that
  // wants the same file.
  static std::vector<std::pair<std::string, std::string>> made;
  for (auto& m : made)
    if (m.first == name) return m.second;
  const std::string path = testing::TempDir() + "import_ops_" + name;
  std::string cmd;
  // A bare video stream of known length. With two B pictures between the others, the order in the
  // stream differs from the order shown.
  if (name == "video250.m1v")
    cmd = "ffmpeg -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 250 -c:v mpeg1video -bf 2 "
          "-f mpeg1video " + path;
  else if (name == "av.mpg")
    cmd = "ffmpeg -y -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
          "sine=frequency=440:sample_rate=44100 -t 2 -c:v mpeg1video -c:a mp2 -b:a 128k -f mpeg " + path;
  else if (name == "audio100.mp2")
    cmd = "ffmpeg -y -f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):s=44100\" "
          "-frames:a 100 -c:a mp2 -b:a 192k " + path;
  const bool ok = std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
  made.emplace_back(name, ok ? path : std::string());
  return made.back().second;
}

// It declares a variable for the test to use, so it cannot be wrapped in a block. Skipping and
// asserting both return, which is why it belongs directly in the test body.
#define NEED_FIXTURE(var, name)                                         \
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";         \
  const std::string& var = fixture(name);                               \
  ASSERT_FALSE(var.empty()) << "ffmpeg could not make " << name

// The file does not exist, so an attempt to open it could not pass unnoticed. The refusals must
// come from the request alone: first no rowSink and no host objects, then the same with
// REQ_PICTURE_BY_PICTURE.
TEST_F(ImportTest, Op1WithoutRowSinkOrHostObjectsIsRefusedBeforeOpening) {
  request.fileName = "/nonexistent/file.mpg";
  request.callTable = &callbacks;
  request.frameNumber = 1;
  EXPECT_EQ(importOp(&request), 0);
  request.flags = REQ_PICTURE_BY_PICTURE;
  EXPECT_EQ(importOp(&request), 0);
  // Without flag 0x20 and without a call table, a picture number is refused too.
  request.flags = 0;
  request.rowSink = &rowSink;
  request.callTable = nullptr;
  request.frameNumber = 3;
  EXPECT_EQ(importOp(&request), 0);
  EXPECT_TRUE(fake.messages.empty()) << "nothing may have been opened";
  EXPECT_EQ(request.moduleState, nullptr);
}

// TearDown depends on this, since it closes after every test whether or not one opened a reader.
TEST_F(ImportTest, Op6WithoutAnOpenReaderSucceeds) {
  EXPECT_EQ(closeImportOp(&request), 1);
}

TEST_F(ImportTest, Op3DescribesTheFile) {
  NEED_FIXTURE(video, "video250.m1v");
  request.fileName = video.c_str();
  // Goes in as 5 and must come back as 0: the description resets the picture number.
  request.frameNumber = 5;
  ASSERT_EQ(describeOp(&request), 1);
  EXPECT_EQ(request.frameCount, 250);
  EXPECT_EQ(request.width, 64);
  EXPECT_EQ(request.height, 48);
  EXPECT_EQ(request.bitCount, 24);
  EXPECT_EQ(request.bitCount2, 24);
  EXPECT_EQ(request.colourCount, 0);
  EXPECT_EQ(request.frameNumber, 0);
  EXPECT_EQ(request.pictureDescribed1, 1);
  EXPECT_TRUE(request.flags & REQ_DESCRIBED);
  EXPECT_FALSE(request.flags & REQ_HAS_AUDIO);
  // The colour table that op 3 leaves in the request belongs to the caller, who must free it
  // before the next call replaces the pointer.
  memFree(request.colourTable);

  NEED_FIXTURE(av, "av.mpg");
  // Clears the flags of the first file, above all, so that REQ_HAS_AUDIO can come from this one
  // alone. The services go to null as well, and op 3 manages without them.
  std::memset(&request, 0, sizeof request);
  request.fileName = av.c_str();
  ASSERT_EQ(describeOp(&request), 1);
  EXPECT_TRUE(request.flags & REQ_HAS_AUDIO);
  memFree(request.colourTable);
}

TEST_F(ImportTest, Op3FillsTheMediaInformationOnlyWhenAskedAndWithinItsSize) {
  NEED_FIXTURE(av, "av.mpg");
  // Without the flag the record is left as it was, and so is every field behind a short size.
  ImportMediaInfo m;
  // A pattern that no real value here matches, so a field still reading 0x5A5A5A5A was not
  // written.
  std::memset(&m, 0x5A, sizeof m);
  m.size = sizeof m;
  request.fileName = av.c_str();
  request.callTable = &m;
  ASSERT_EQ(describeOp(&request), 1);
  memFree(request.colourTable);
  EXPECT_EQ(m.filled, 0x5A5A5A5A);

  // The size ends right before rateDenominator: rateNumerator is the last field that may be
  // written, and the one after it must keep its pattern.
  const std::int32_t shortSize = offsetof(ImportMediaInfo, rateDenominator);
  std::memset(&m, 0x5A, sizeof m);
  m.size = shortSize;
  // The flag makes op 3 read callTable as the address of the record. In op 1 the same field holds
  // the callbacks.
  request.flags = REQ_MEDIA_INFO;
  ASSERT_EQ(describeOp(&request), 1);
  memFree(request.colourTable);
  EXPECT_EQ(m.size, shortSize);
  EXPECT_EQ(m.filled, 1);
  EXPECT_EQ(m.rateNumerator, 25);
  EXPECT_EQ(m.rateDenominator, 0x5A5A5A5A);

  // Zeroed, not patterned, because the whole record is compared byte by byte with another at the
  // end.
  std::memset(&m, 0, sizeof m);
  m.size = sizeof m;
  request.flags = REQ_MEDIA_INFO;
  ASSERT_EQ(describeOp(&request), 1);
  memFree(request.colourTable);
  EXPECT_EQ(m.container, 1);
  EXPECT_EQ(m.width, 64);
  EXPECT_EQ(m.height, 48);
  EXPECT_EQ(m.rateNumerator, 25);
  EXPECT_EQ(m.rateDenominator, 1);
  EXPECT_EQ(m.pictureCount, request.frameCount);
  // 25 pictures per second are 40000 microseconds each, so 50 pictures would give 2,000,000.
  EXPECT_EQ(m.videoDurationUs, m.pictureCount * 40000);
  EXPECT_EQ(m.iPictures + m.pPictures + m.bPictures, m.pictureCount);
  EXPECT_EQ(m.sampleRate, 44100);
  EXPECT_EQ(m.channels, 1);  // the sine source is mono
  EXPECT_EQ(m.mode, 3);
  EXPECT_EQ(m.bitRate, 128000);
  EXPECT_EQ(m.rateListed, 1);
  // A Layer II frame holds 1152 samples per channel.
  EXPECT_EQ(m.sampleFrames, m.audioFrames * 1152);
  EXPECT_EQ(m.startOffsetKnown, 1);

  // From the reader that op 1 keeps open: the same record.
  ImportMediaInfo kept{};
  kept.size = sizeof kept;
  request.rowSink = &rowSink;
  request.flags = REQ_PICTURE_BY_PICTURE;
  request.callTable = nullptr;
  // With REQ_PICTURE_BY_PICTURE op 1 leaves its reader open, and the description below works from
  // that reader.
  request.frameNumber = 1;
  ASSERT_EQ(importOp(&request), 1);
  // Added to the flags and not assigned, so the picture-by-picture mode stays on.
  request.flags |= REQ_MEDIA_INFO;
  request.callTable = &kept;
  request.frameNumber = 2;
  ASSERT_EQ(describeOp(&request), 1);
  memFree(request.colourTable);
  EXPECT_EQ(std::memcmp(&kept, &m, sizeof m), 0);
}

// A file whose audio cannot be decoded (its first frame in the free format) imports its pictures;
// an import that asked for the audio hears once that it was left out.
TEST_F(ImportTest, UndecodableAudioIsLeftOutAndThePicturesImport) {
  NEED_FIXTURE(av, "av.mpg");
  FILE* in = std::fopen(av.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::vector<std::uint8_t> bytes;
  for (int c; (c = std::fgetc(in)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(in);
  bool patched = false;
  // Looks for the first audio packet by its start code, 00 00 01 C0, and stops after one frame
  // header has been changed.
  for (size_t i = 0; !patched && i + 40 < bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] != 0xC0) continue;
    // Starts past the six bytes of start code and length. The mask lets FF FC and FF FD through, a
    // Layer II header with or without a checksum.
    for (size_t k = i + 6; k < i + 40; ++k)
      if (bytes[k] == 0xFF && (bytes[k + 1] & 0xFE) == 0xFC) {
        bytes[k + 2] &= 0x0F;  // bitrate_index 0: the free format
        patched = true;
        break;
      }
  }
  ASSERT_TRUE(patched);
  const std::string path = testing::TempDir() + "import_ops_free_audio.mpg";
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);

  ImportMediaInfo m{};
  m.size = sizeof m;
  request.fileName = path.c_str();
  request.flags = REQ_MEDIA_INFO;
  request.callTable = &m;
  ASSERT_EQ(describeOp(&request), 1);
  memFree(request.colourTable);
  EXPECT_FALSE(request.flags & REQ_HAS_AUDIO);
  // Two seconds at 25 pictures per second; the margin leaves room for a few fewer than 50.
  EXPECT_GT(request.frameCount, 40);
  EXPECT_EQ(m.audioLeftOut, 8004);
  // The description reports the reason in audioLeftOut and shows no message. The message comes
  // later, from an import that asks for the audio.
  EXPECT_TRUE(fake.messages.empty());

  request.flags = REQ_PICTURE_BY_PICTURE | REQ_IMPORT_AUDIO;
  request.callTable = nullptr;
  request.rowSink = &rowSink;
  request.frameNumber = 1;
  // Audio that cannot be decoded must not fail the call; audioSource simply stays null.
  ASSERT_EQ(importOp(&request), 1);
  EXPECT_EQ(request.audioSource, nullptr);
  ASSERT_EQ(fake.messages.size(), 1u);
  char text[256];
  ASSERT_GT(platform::loadString(platform::moduleHandle(), 8020, text, sizeof text), 0);
  // A search and not a comparison, because the hook puts the caption in front of the text.
  EXPECT_NE(fake.messages[0].find(text), std::string::npos) << fake.messages[0];
  std::remove(path.c_str());
}

TEST_F(ImportTest, PictureByPictureFromFrameZeroAndReuseOfOp3sPicture) {
  NEED_FIXTURE(video, "video250.m1v");
  request.fileName = video.c_str();
  request.rowSink = &rowSink;
  request.flags = REQ_PICTURE_BY_PICTURE;
  request.frameNumber = 0;
  // Picture 0 counts as the first: the request comes back with number 1.
  ASSERT_EQ(importOp(&request), 1);
  EXPECT_EQ(request.frameNumber, 1);
  ASSERT_EQ(fake.deliveries.size(), 1u);
  EXPECT_EQ(fake.deliveries[0].pixels, 64);
  EXPECT_EQ(fake.deliveries[0].rows, 48);
  // The reader is kept in moduleState for the following calls.
  ASSERT_NE(request.moduleState, nullptr);

  // Op 3 for picture 7 decodes it; op 1 for 7 delivers that picture without decoding again.
  request.frameNumber = 7;
  ASSERT_EQ(describeOp(&request), 1);
  memFree(request.colourTable);
  // The block has just been freed, so the pointer must not reach op 1.
  request.colourTable = nullptr;
  // The number of allocations stands in for decoding: delivering a picture already held needs
  // none, reading one from the file does.
  long before = memAllocationCount();
  ASSERT_EQ(importOp(&request), 1);
  const long reuse = memAllocationCount() - before;
  const std::vector<std::uint8_t> seven = fake.deliveries.back().bytes;
  before = memAllocationCount();
  // The number is still 7, but the first delivery used up the picture that op 3 had fetched, so
  // this one is decoded again and must give the same bytes.
  ASSERT_EQ(importOp(&request), 1);
  const long again = memAllocationCount() - before;
  EXPECT_EQ(reuse, 0) << "op 1 decoded the picture op 3 had fetched";
  EXPECT_GT(again, 0) << "a second op 1 must read the picture anew";
  EXPECT_EQ(fake.deliveries.back().bytes, seven);
  EXPECT_EQ(closeImportOp(&request), 1);
  EXPECT_EQ(request.moduleState, nullptr);
}

// Follows the noted calls by position, since the order is what the host relies on: the file
// opened, the video stream with all its pictures, the audio, then the closing calls.
TEST_F(ImportTest, WholeFileImportCallsTheHostInOrder) {
  NEED_FIXTURE(av, "av.mpg");
  request.fileName = av.c_str();
  request.rowSink = &rowSink;
  request.callTable = &callbacks;
  request.flags = REQ_IMPORT_AUDIO;
  // Number 0 with a call table and without REQ_PICTURE_BY_PICTURE asks for the whole file.
  request.frameNumber = 0;
  ASSERT_EQ(importOp(&request), 1);
  const std::vector<std::string> n = fake.names();
  ASSERT_GE(n.size(), 6u);
  EXPECT_EQ(n[0], "begin");
  EXPECT_EQ(n[1], "file");
  EXPECT_EQ(n[2], "stream");
  EXPECT_EQ(n[n.size() - 2], "fileEnd");
  EXPECT_EQ(n.back(), "end");
  EXPECT_EQ(fake.calls[0].args[0], 601);
  EXPECT_EQ(fake.calls[0].args[3], addr(av.c_str()));
  EXPECT_EQ(fake.calls[1].args[3], 2);  // two streams
  // The unit count announced with the stream; the pictures that follow must match it exactly.
  const std::int64_t pictures = fake.calls[2].args[2];
  EXPECT_GT(pictures, 40);
  EXPECT_EQ(fake.calls[2].args[4], 25);  // the exact rate in the unit record
  EXPECT_EQ(fake.calls[2].args[5], 1);
  EXPECT_EQ(static_cast<std::int64_t>(fake.count("picture")), pictures);
  // Each picture: its rows, its record (numbered from 1, with the host's two fields), an end.
  size_t at = 3, number = 1;
  for (; at < n.size() && n[at] == "rowBegin"; ++number) {
    ASSERT_EQ(n[at + 1], "rows");
    ASSERT_EQ(n[at + 2], "picture");
    // 66 and 77 are the host's own values coming back, and the final 0 says that a single picture
    // carries no time record.
    EXPECT_EQ(fake.calls[at + 2].args, (std::vector<std::int64_t>{static_cast<std::int64_t>(number), 66, 77, 0}));
    ASSERT_EQ(n[at + 3], "unitEnd");
    // Four calls per picture. The loop stops at the first place where no new picture begins, which
    // must be the end of the stream.
    at += 4;
  }
  EXPECT_EQ(static_cast<std::int64_t>(number - 1), pictures);
  ASSERT_EQ(n[at], "unitEnd");  // the end of the picture stream
#if !defined(_WIN32)
  // Then the audio: 5, 14 and 6, with the WAVE file written in between.
  EXPECT_EQ(n[at + 1], "0x90");
  EXPECT_EQ(n[at + 2], "0x94");
  EXPECT_EQ(n[at + 3], "audio");
  EXPECT_EQ(n[at + 4], "summary");
  EXPECT_EQ(n[at + 5], "unitEnd");
  const Call* summary = fake.last("summary");
  EXPECT_EQ(summary->args[1], 44100);
  EXPECT_EQ(summary->args[5], 4242);
  EXPECT_EQ(summary->args[6], 100);
#endif
  // A whole-file import closes its reader itself and leaves no state for op 6.
  EXPECT_EQ(request.moduleState, nullptr);
}

#if !defined(_WIN32)
// Everything stays zero if the file cannot be read or has no RIFF header, so the comparisons in
// the test fail instead of reading beyond the data.
struct WaveFacts {
  std::uint16_t channels = 0, blockAlign = 0, bits = 0;
  std::uint32_t rate = 0, byteRate = 0, dataBytes = 0, riffBytes = 0;
  size_t fileBytes = 0;
};

WaveFacts readWave(const std::string& path) {
  WaveFacts w;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return w;
  std::vector<std::uint8_t> b;
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  w.fileBytes = b.size();
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVEfmt ", 8) != 0)
    return w;
  // Built byte by byte, lowest first, so the result does not depend on the machine's byte order.
  auto u32 = [&](size_t at) { return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24); };
  auto u16 = [&](size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
  w.riffBytes = u32(4);
  const std::uint32_t fmtBytes = u32(16);
  w.channels = u16(22);
  w.rate = u32(24);
  w.byteRate = u32(28);
  w.blockAlign = u16(32);
  w.bits = u16(34);
  // The data chunk follows the format record, whose length varies: with 18 bytes it starts at 38,
  // with 16 it would be 36.
  const size_t data = 20 + fmtBytes;
  if (data + 8 <= b.size() && std::memcmp(b.data() + data, "data", 4) == 0) w.dataBytes = u32(data + 4);
  return w;
}

TEST_F(ImportTest, AudioOf100FramesAsWaveAtBothSampleSizes) {
  NEED_FIXTURE(audio, "audio100.mp2");
  // 100 frames of 1152 samples are 115200; two channels of two bytes make 460800, and one-byte
  // samples half of that.
  struct Case {
    int bits;
    std::uint32_t dataBytes;
  } cases[] = {{16, 460800}, {8, 230400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    fake.calls.clear();
    const std::string profile = testing::TempDir() + "import_ops_profile.ini";
    // Removes what an earlier run may have left, so the file holds just the setting written next.
    std::remove(profile.c_str());
    platform::profileWriteString(profile.c_str(), "MPEG-1 Import", "SampleBits", c.bits == 8 ? "8" : "16");
    // The flags and audioSource of the previous case must not pass for results of this one;
    // services and profile are then set again.
    std::memset(&request, 0, sizeof request);
    request.hostServices = &services;
    request.profileName = profile.c_str();
    decoder::MpegReader reader{};
    decoder::ReaderFileInfo info{};
    ASSERT_EQ(decoder::readerOpen(&reader, audio.c_str(), &info), 1);
    ASSERT_EQ(reader.audio.frameCount, 100);
    ASSERT_EQ(importAudio(&reader, &request, 0), 1);
    decoder::readerClose(&reader);
    // toHost 0: the summary in a new block in audioSource, and 0x20000 in the flags.
    ASSERT_NE(request.audioSource, nullptr);
    EXPECT_TRUE(request.flags & REQ_HAS_AUDIO);
    const auto* s = static_cast<const AudioSummary*>(request.audioSource);
    EXPECT_EQ(s->sampleFrames, 115200);
    EXPECT_EQ(s->bitsPerSample, c.bits);
    EXPECT_EQ(s->channels, 2);
    EXPECT_EQ(s->sampleRate, 44100);
    EXPECT_EQ(s->isPcm, 1);
    EXPECT_EQ(s->hostAudioId, 4242);
    // With toHost 0 the summary block is left to the caller to free.
    memFree(request.audioSource);
    const Call* open = fake.last("0x90");
    ASSERT_NE(open, nullptr);
    // The size announced when the file is opened must already be the final size of the data.
    EXPECT_EQ(open->args[0], c.dataBytes);
    const WaveFacts w = readWave(fake.audioPath);
    EXPECT_EQ(w.dataBytes, c.dataBytes);
    // For 16 bits this is 44 + 460800 + 2 = 460846; the size in the RIFF header leaves out the
    // first 8 bytes and is 460838.
    EXPECT_EQ(w.fileBytes, 44 + c.dataBytes + 2);  // 18-byte format record
    EXPECT_EQ(w.riffBytes, w.fileBytes - 8);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.bits, c.bits);
    // Two channels of bits / 8 bytes each: 4 for 16 bits, 2 for 8 bits. The byte rates are then
    // 176400 and 88200.
    EXPECT_EQ(w.blockAlign, c.bits / 4);
    EXPECT_EQ(w.byteRate, 44100u * (c.bits / 4));
    EXPECT_TRUE(fake.messages.empty());
    // ffmpeg reads the file back with the same facts.
    const std::string probe = "ffprobe -v error -show_entries stream=sample_rate,channels,bits_per_sample,duration_ts "
                              "-of csv=p=0 " + fake.audioPath + " > " + fake.audioPath + ".txt";
    // A second opinion that is passed over when ffprobe cannot run.
    if (std::system(probe.c_str()) == 0) {
      FILE* f = std::fopen((fake.audioPath + ".txt").c_str(), "r");
      char line[128] = {};
      if (f) {
        if (!std::fgets(line, sizeof line, f)) line[0] = 0;
        std::fclose(f);
      }
      EXPECT_EQ(std::string(line), "44100,2," + std::to_string(c.bits) + ",115200\n");
      std::remove((fake.audioPath + ".txt").c_str());
    }
    std::remove(profile.c_str());
  }
  std::remove(fake.audioPath.c_str());
}

TEST_F(ImportTest, FailedFirstAudioReadWritesNoWave) {
  NEED_FIXTURE(audio, "audio100.mp2");
  decoder::MpegReader reader{};
  decoder::ReaderFileInfo info{};
  ASSERT_EQ(decoder::readerOpen(&reader, audio.c_str(), &info), 1);
  request.callTable = &callbacks;
  // Armed after readerOpen, so the file opens normally and the failure falls within importAudio.
  memFailAllocation(1, true);
  // Returns 1 even so: lost audio does not fail the import. The host must not see a half-made
  // result, hence no file opened, no stream record and no summary.
  EXPECT_EQ(importAudio(&reader, &request, 1), 1);
  memFailAllocation(0);
  decoder::readerClose(&reader);
  EXPECT_EQ(fake.count("0x90"), 0u);
  EXPECT_EQ(fake.count("summary"), 0u);
  EXPECT_EQ(fake.count("audio"), 0u);
  EXPECT_EQ(request.audioSource, nullptr);
  EXPECT_EQ(fake.messages.size(), 1u);  // the reader's one message: no memory
}
#endif

}  // namespace
}  // namespace mpeg1::host
