// The export object as op 5 makes it, driven through its call table by a host whose picture
// references, picture records and audio-name service are recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/memory.h"
#include "common/report.h"
#include "common/status.h"
#include "host/export_object.h"
#include "host/operations.h"
#include "platform/platform.h"

using namespace mpeg1;
using namespace mpeg1::host;

namespace {

std::string message(int code) {
  char buf[256];
  platform::loadString(platform::moduleHandle(), code, buf, sizeof buf);
  return buf;
}

std::vector<std::uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The host: frames kept as pictures behind references, the services the object calls.
struct FakeHost {
  struct Picture {
    HostPictureRecord record{};
    HostColourRecord colours{};
    std::vector<std::uint8_t> rows;
    int taken = 0, released = 0;
  };
  std::map<intptr_t, Picture> pictures;
  intptr_t nextRef = 0x500;
  std::vector<std::string> calls;  // service names, in order
  std::vector<std::int32_t> audioIds;
  std::string audioName;
  std::vector<std::string> messages;

  static FakeHost* current;

  Picture* byValue(void* v) {
    for (auto& [ref, p] : pictures)
      if (&p == v) return &p;
    return nullptr;
  }
  Picture* byRecord(void* r) {
    for (auto& [ref, p] : pictures)
      if (&p.record == r) return &p;
    return nullptr;
  }

  static void* MPEG1_STDCALL memory(void* ref) {
    current->calls.push_back("0x30");
    auto it = current->pictures.find(reinterpret_cast<intptr_t>(ref));
    return it == current->pictures.end() ? nullptr : &it->second;
  }
  static void* MPEG1_STDCALL record(void* value) {
    current->calls.push_back("0x11C");
    Picture* p = current->byValue(value);
    if (!p) return nullptr;
    ++p->taken;
    return &p->record;
  }
  static void* MPEG1_STDCALL rows(void* rec, std::int32_t, std::int32_t) {
    current->calls.push_back("0x134");
    Picture* p = current->byRecord(rec);
    return p && !p->rows.empty() ? p->rows.data() : nullptr;
  }
  static std::int32_t MPEG1_STDCALL release(void* rec) {
    current->calls.push_back("0x138");
    if (Picture* p = current->byRecord(rec)) ++p->released;
    return 1;
  }
  static std::int32_t MPEG1_STDCALL audio(std::int32_t id, char* buffer, std::int32_t size) {
    current->calls.push_back("0x98");
    current->audioIds.push_back(id);
    std::snprintf(buffer, static_cast<size_t>(size), "%s", current->audioName.c_str());
    return 1;
  }

  // A w x h picture of `bits` bits per pixel with a moving gradient.
  intptr_t picture(int w, int h, int bits, int index, int kind = 1) {
    Picture p;
    p.record.kind = kind;
    p.record.width = w;
    p.record.height = h;
    p.record.bitCount = bits;
    const int stride = ((w * bits + 31) / 32) * 4;
    p.rows.resize(static_cast<size_t>(stride) * h);
    for (size_t i = 0; i < p.rows.size(); ++i)
      p.rows[i] = static_cast<std::uint8_t>((i % stride) * 5 + (i / stride) * 3 + index * 7);
    if (bits <= 8) {
      p.colours.count = static_cast<std::int16_t>(1 << bits);
      for (int i = 0; i < (1 << bits); ++i)
        for (int c = 0; c < 3; ++c) p.colours.entries[i][c] = static_cast<std::uint8_t>(i * (c + 1));
      p.record.colours = &p.colours;
    }
    const intptr_t ref = nextRef++;
    pictures[ref] = std::move(p);
    // The record points into the map's own copy.
    if (bits <= 8) pictures[ref].record.colours = &pictures[ref].colours;
    return ref;
  }
};
FakeHost* FakeHost::current = nullptr;

class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    moduleInstance = platform::moduleHandle();
    FakeHost::current = &host;
    platform::setMessageHook(
        [](void* c, const char*, const char* text) {
          static_cast<FakeHost*>(c)->messages.push_back(text);
        },
        &host);
    base = std::string(::testing::TempDir()) + "m1object_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    target = base + ".avi";
    std::memset(&request, 0, sizeof request);
    std::memset(&services, 0, sizeof services);
    services.pictureMemory = &FakeHost::memory;
    services.pictureRecord = &FakeHost::record;
    services.pictureRows = &FakeHost::rows;
    services.releasePictureRecord = &FakeHost::release;
    services.audioFileName = &FakeHost::audio;
    request.hostServices = &services;
    request.fileName = target.c_str();
    for (const char* ext : {".m1v", ".mp2", ".mpg"}) std::remove((base + ext).c_str());
  }
  void TearDown() override {
    if (request.moduleState) {
      request.exportObject = request.moduleState;
      destroyExportObject(&request);
    }
    memFailAllocation(0);
    platform::setMessageHook(nullptr, nullptr);
    FakeHost::current = nullptr;
    for (const char* ext : {".m1v", ".mp2", ".mpg", ".avi", "-0.mp2"})
      std::remove((base + ext).c_str());
  }

  // Op 5 with these settings; the host takes the object over.
  void create(int withAudio = 0, int system = 0, int keep = 1) {
    auto* s = static_cast<ExportSettings*>(memAllocShared(sizeof(ExportSettings)));
    *s = ExportSettings{withAudio, system, keep, 100, 20};
    request.settings = s;
    ASSERT_EQ(createExportObject(&request), 1);
    table = static_cast<ExportCallTable*>(request.callTable);
    ASSERT_NE(table, nullptr);
    object = static_cast<ExportObject*>(request.moduleState);
    ASSERT_EQ(table->object, static_cast<StreamReceiver*>(object));
    request.exportObject = table->object;
  }
  std::int32_t beginVideo(std::int32_t frames = 6, std::int32_t ms = 42) {
    format = ExportVideoFormat{frames, ms};
    video = ExportStreamDescriptor{};
    video.kind = 2;
    video.format = &format;
    return table->beginStream(table->object, reinterpret_cast<intptr_t>(&video));
  }
  std::int32_t frameRef(intptr_t ref) {
    return table->writeFrame(table->object, 0, ref, 0, 0, 0, 0, 0, 0);
  }
  std::int32_t frame(int index = 0) { return frameRef(host.picture(32, 32, 24, index)); }
  std::int32_t supports(std::intptr_t type, std::int32_t v) {
    return table->supports(table->object, type, reinterpret_cast<intptr_t>(&v));
  }

  FakeHost host;
  HostRequest request;
  HostServices services;
  std::string base, target;
  ExportCallTable* table = nullptr;
  ExportObject* object = nullptr;
  ExportVideoFormat format{};
  ExportStreamDescriptor video{};
};

TEST_F(ObjectTest, SecondObjectOnTheSameRequestIsRefused) {
  create();
  ExportCallTable* first = table;
  EXPECT_EQ(createExportObject(&request), 0);
  EXPECT_EQ(request.callTable, first);
  EXPECT_EQ(request.moduleState, object);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], message(kStatusStageOrder));
}

TEST_F(ObjectTest, SupportsAnswersItsFourPairsOnly) {
  create();
  struct Case {
    std::intptr_t type;
    std::int32_t value;
    std::int32_t answer;
  } cases[] = {{0, 10, 1}, {0, 11, 0}, {1, 3, 1}, {1, 8, 1}, {1, 9, 0}, {1, 0, 0},
               {3, 1, 1},  {3, 2, 0},  {2, 8, 0}, {6, 10, 0}, {-1, 10, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(supports(c.type, c.value), c.answer) << c.type << ", " << c.value;
  // Through the composed entries: field 8 asks type 0 of its first argument, field 21 type 6.
  EXPECT_EQ(table->supportsPair(table->object, 10, 99), 1);
  EXPECT_EQ(table->supportsPair(table->object, 9, 10), 0);
  std::int32_t v = 10;
  EXPECT_EQ(table->supportsKind6(table->object, reinterpret_cast<intptr_t>(&v)), 0);
}

TEST_F(ObjectTest, CreationTakesOverTheTargetAndDerivesTheNames) {
  { std::ofstream(target) << "host's file"; }
  create();
  EXPECT_FALSE(platform::fileExists(target.c_str()));
  EXPECT_EQ(request.targetHandle, 0);
  EXPECT_EQ(std::string(object->session.videoStreamName), base + ".m1v");
  EXPECT_EQ(std::string(object->session.systemStreamName), base + ".mpg");
  EXPECT_EQ(object->session.keepVideoStream, 1);
  EXPECT_EQ(object->session.motionMode, 20);
  EXPECT_EQ(object->session.stage, 0);
  EXPECT_EQ(object->started, 0);
}

// The object's withAudio is the settings' own: the host's "has audio" flag does not mask it.
TEST_F(ObjectTest, AudioIsAskedForByTheSummarysIdUnlessStartedOrOff) {
  create(/*withAudio=*/1);
  host.audioName = base + "-missing.wav";
  AudioSummary summary{};
  summary.hostAudioId = 0x4D2;
  ASSERT_EQ(beginVideo(), 0);
  EXPECT_EQ(table->writeAudio(table->object, reinterpret_cast<intptr_t>(&summary)), 1);
  EXPECT_TRUE(host.audioIds.empty());
  ASSERT_EQ(table->endStream(table->object), 0);
  table->writeAudio(table->object, reinterpret_cast<intptr_t>(&summary));
  ASSERT_EQ(host.audioIds, std::vector<std::int32_t>{0x4D2});

  object->session.withAudio = 0;
  EXPECT_EQ(table->writeAudio(table->object, reinterpret_cast<intptr_t>(&summary)), 0);
  EXPECT_EQ(host.audioIds.size(), 1u);
}

TEST_F(ObjectTest, FramesBeforeAVideoStreamAreRefusedUntouched) {
  create();
  const intptr_t ref = host.picture(32, 32, 24, 0);
  EXPECT_EQ(frameRef(ref), 1);
  EXPECT_TRUE(host.calls.empty());
  // A descriptor without a format announces no video either.
  ExportStreamDescriptor bare{};
  bare.kind = 2;
  EXPECT_EQ(table->beginStream(table->object, reinterpret_cast<intptr_t>(&bare)), 0);
  EXPECT_EQ(frameRef(ref), 1);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_FALSE(platform::fileExists((base + ".m1v").c_str()));
}

TEST_F(ObjectTest, VideoStreamTakesEveryPictureRecordAndReleasesIt) {
  create();
  ASSERT_EQ(beginVideo(6, 40), 0);
  EXPECT_EQ(object->session.announcedFrames, 6);
  EXPECT_EQ(object->session.pictureRate, 25);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(frame(i), 0) << i;
  for (auto& [ref, p] : host.pictures) {
    EXPECT_EQ(p.taken, 1);
    EXPECT_EQ(p.released, 1);
  }
  // The record is held until its rows are copied: 0x138 comes after 0x134.
  ASSERT_GE(host.calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(host.calls.begin(), host.calls.begin() + 4),
            (std::vector<std::string>{"0x30", "0x11C", "0x134", "0x138"}));
  EXPECT_EQ(object->session.width, 32);
  EXPECT_EQ(object->session.codedHeight, 32);
  EXPECT_EQ(table->endStream(table->object), 0);
  EXPECT_EQ(object->started, 0);
  EXPECT_EQ(frame(7), 1);  // the stream has ended
  const std::vector<std::uint8_t> m1v = readAll(base + ".m1v");
  ASSERT_GT(m1v.size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(m1v.end() - 4, m1v.end()),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xB7}));
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(ObjectTest, SecondVideoStreamWhileStartedOnlyAppends) {
  create();
  ASSERT_EQ(beginVideo(6, 42), 0);
  ASSERT_EQ(frame(0), 0);
  ASSERT_EQ(beginVideo(99, 20), 0);
  EXPECT_EQ(object->streams.size(), 2);
  EXPECT_EQ(object->session.announcedFrames, 6);
  EXPECT_EQ(object->session.pictureRate, 24);
  EXPECT_EQ(object->videoOpened, 1);
  // The frames go on into the same stream: the layout is not checked a second time.
  for (int i = 1; i < 6; ++i) EXPECT_EQ(frame(i), 0) << i;
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(table->endStream(table->object), 0);
  EXPECT_EQ(object->streams.size(), 1);
  EXPECT_EQ(table->endStream(table->object), 0);
  EXPECT_EQ(table->endStream(table->object), 0);  // none left: nothing to do
}

// Field 4 announces a kind-1 stream, which goes on the list and changes nothing else; field
// 16 ends it, leaving the video stream under it open.
TEST_F(ObjectTest, Kind1StreamIsOnlyListed) {
  create();
  ASSERT_EQ(beginVideo(), 0);
  ASSERT_EQ(frame(0), 0);
  ExportSession before;
  std::memcpy(&before, &object->session, sizeof before);
  EXPECT_EQ(table->beginKind1Stream(table->object), 0);
  EXPECT_EQ(object->streams.size(), 2);
  EXPECT_EQ(std::memcmp(&before, &object->session, sizeof before), 0);
  EXPECT_EQ(object->started, 1);
  EXPECT_EQ(table->endKind1Stream(table->object), 0);
  EXPECT_EQ(object->streams.size(), 1);
  EXPECT_NE(object->session.videoEncoder, nullptr);
  EXPECT_EQ(frame(1), 0);
}

TEST_F(ObjectTest, StreamEndedStopsTheFramesOnlyWhenItSaysSo) {
  create();
  ASSERT_EQ(beginVideo(), 0);
  ASSERT_EQ(frame(0), 0);
  ExportStreamDescriptor d{};
  d.kind = 2;
  d.ended = 0;
  EXPECT_EQ(table->streamEnded(table->object, reinterpret_cast<intptr_t>(&d)), 1);
  EXPECT_EQ(frame(1), 0);
  d.ended = 1;
  EXPECT_EQ(table->streamEnded(table->object, reinterpret_cast<intptr_t>(&d)), 0);
  EXPECT_EQ(frame(2), 1);
}

// A video file that cannot be created fails the first frame with 101; the frames after it
// are refused without a look at the host's picture or at the missing encoder and planes, and
// neither audio nor a system stream is made of the failed export.
TEST_F(ObjectTest, FramesAfterAFailedOpenAreRefused) {
  create();
  std::snprintf(object->session.videoStreamName, 256, "%s", (base + "-no-dir/x.m1v").c_str());
  ASSERT_EQ(beginVideo(), 0);
  EXPECT_EQ(frame(0), 1);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], message(kStatusVideoFileNotCreated));
  EXPECT_EQ(object->session.stage, 4);
  const size_t calls = host.calls.size();
  for (int i = 1; i < 4; ++i) EXPECT_EQ(frame(i), 1);
  EXPECT_EQ(host.calls.size(), calls);
  EXPECT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(table->endStream(table->object), 0);
  AudioSummary audio{};
  object->session.withAudio = 1;
  EXPECT_EQ(table->writeAudio(table->object, reinterpret_cast<intptr_t>(&audio)), 1);
  EXPECT_EQ(table->endSession(table->object), 1);
  EXPECT_EQ(host.messages.size(), 1u);
}

// Pictures the host describes badly are refused or read within their own bounds.
TEST_F(ObjectTest, BrokenPictureRecordsNeverReachBeyondThemselves) {
  create();
  ASSERT_EQ(beginVideo(), 0);
  ASSERT_EQ(frame(0), 0);
  struct Case {
    const char* what;
    int width, height, bits;
    int colourCount;  // -1: no colour record
    bool rows;
    std::int32_t answer;
  } cases[] = {
      {"zero width", 0, 32, 24, 0, true, 1},
      {"negative height", 32, -32, 24, 0, true, 1},
      {"huge", 32767, 32767, 24, 0, false, 1},
      {"no rows", 32, 32, 24, 0, false, 1},
      {"unknown depth", 32, 32, 7, -1, true, 1},
      {"8 bits, no colour record", 32, 32, 8, -1, true, 0},
      {"8 bits, negative count", 32, 32, 8, -300, true, 0},
      {"4 bits, count beyond 16", 32, 32, 4, 30000, true, 0},
  };
  for (const Case& c : cases) {
    const intptr_t ref = host.picture(32, 32, c.bits <= 8 ? c.bits : 24, 1);
    FakeHost::Picture& p = host.pictures[ref];
    p.record.width = c.width;
    p.record.height = c.height;
    p.record.bitCount = c.bits;
    if (c.colourCount == -1) p.record.colours = nullptr;
    else p.colours.count = static_cast<std::int16_t>(c.colourCount);
    if (!c.rows) p.rows.clear();
    host.messages.clear();
    EXPECT_EQ(frameRef(ref), c.answer) << c.what;
    EXPECT_EQ(p.taken, p.released) << c.what;
  }
  // A picture that no longer exists: no record, nothing to release.
  EXPECT_EQ(frameRef(0x7777), 1);
}

TEST_F(ObjectTest, NoMemoryForTheObjectOrAStreamCell) {
  memFailAllocation(1);
  EXPECT_EQ(createExportObject(&request), 0);
  EXPECT_EQ(request.callTable, nullptr);
  EXPECT_EQ(request.moduleState, nullptr);
  memFailAllocation(0);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], message(kStatusNoMemory));
  host.messages.clear();

  create();
  memFailAllocation(1, /*sticky=*/true);
  EXPECT_EQ(beginVideo(), 1);
  memFailAllocation(0);
  EXPECT_EQ(object->streams.size(), 0);
  EXPECT_EQ(object->started, 0);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], message(kStatusNoMemory));
  // The list grows past its first block of ten.
  for (int i = 0; i < 25; ++i) ASSERT_EQ(table->beginKind1Stream(table->object), 0);
  EXPECT_EQ(object->streams.size(), 25);
  for (int i = 0; i < 25; ++i) ASSERT_EQ(table->endKind1Stream(table->object), 0);
  EXPECT_EQ(object->streams.size(), 0);
}

// Op 7 destroys the object the host took over; a video stream it never ended is finished
// first, so what was encoded is a complete stream.
TEST_F(ObjectTest, DestroyFinishesAnOpenVideoAndFreesTheSettings) {
  create();
  ASSERT_EQ(beginVideo(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(frame(i), 0);
  EXPECT_EQ(destroyExportObject(&request), 1);
  EXPECT_EQ(request.moduleState, nullptr);
  EXPECT_EQ(request.settings, nullptr);
  const std::vector<std::uint8_t> m1v = readAll(base + ".m1v");
  ASSERT_GT(m1v.size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(m1v.end() - 4, m1v.end()),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xB7}));
  // Nothing left to destroy: still 1, nothing touched.
  EXPECT_EQ(destroyExportObject(&request), 1);
}

}  // namespace
