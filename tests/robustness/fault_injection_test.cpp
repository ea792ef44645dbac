// Every allocation and every file write that a whole export and a whole import reach is made to
// fail once, in turn. Each run must end with one message of the failure's status, no crash and
// no leak, and leave the files it had finished intact and the rest readable or gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/memory.h"
#include "common/status.h"
#include "platform/fault_hook.h"
#include "platform/platform.h"
#include "tests/fuzz/linked_plugin.h"
#include "tests/robustness/robust_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define M1_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define M1_LEAK_CHECK 1
#endif
#if defined(M1_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

using namespace mpeg1;
using namespace mpeg1::robust;
using linked::ExportCase;

namespace {

enum class Fault { Allocation, Write };

long countOf(Fault f) { return f == Fault::Allocation ? memAllocationCount() : platform::fileWriteCount(); }

void failAt(Fault f, long n) {
  if (f == Fault::Allocation)
    memFailAllocation(n);
  else
    platform::fileFailWrite(n);
}

// The status the failure shows as, where the stage that meets it reports it as it is.
int statusOf(Fault f) { return f == Fault::Allocation ? kStatusNoMemory : kStatusFileError; }

// Leaks of one run, found at once so that the failing site is known.
bool leaked() {
#if defined(M1_LEAK_CHECK)
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

// A checkpoint: the count of allocations or writes when the module called one of the host's
// services. The runs are deterministic, so a failure at a count at or below it came before.
struct Checkpoint {
  Fault fault = Fault::Allocation;
  long base = 0;
  long at = -1;
  void mark() { at = countOf(fault) - base; }
};
Checkpoint* activeCheckpoint = nullptr;
HsAudioFileName originalAudioName = nullptr;
HsCloseAudioFile originalCloseAudio = nullptr;

int32_t MPEG1_STDCALL watchAudioName(int32_t id, char* buffer, int32_t size) {
  if (activeCheckpoint) activeCheckpoint->mark();
  return originalAudioName(id, buffer, size);
}
int32_t MPEG1_STDCALL watchCloseAudio(void* file) {
  const int32_t r = originalCloseAudio(file);
  if (activeCheckpoint) activeCheckpoint->mark();
  return r;
}

// The three files an export makes beside its target.
struct ExportFiles {
  std::string target, video, audio, system;
  explicit ExportFiles(const std::string& dir)
      : target(dir + "/take.avi"),
        video(linked::videoNameOf(target)),
        audio(linked::audioNameOf(target)),
        system(linked::systemNameOf(target)) {}
  void clear() const {
    for (const std::string* p : {&target, &video, &audio, &system}) removeFile(*p);
  }
};

struct RunResult {
  std::vector<int> codes;
  std::string described;
  long sites = 0;       // allocations or writes the run made
  long checkpoint = -1; // the count when the watched service was called
  linked::ExportOutcome exported;
};

// M1_FAULT_SITE=k runs the k-th site alone, for a debugger.
long firstSite() {
  const char* only = std::getenv("M1_FAULT_SITE");
  return only ? std::atol(only) : 1;
}
long lastSite(long sites) {
  const char* only = std::getenv("M1_FAULT_SITE");
  return only ? std::atol(only) : sites;
}

const char* nameOf(Fault f) { return f == Fault::Allocation ? "allocation" : "write"; }

// A user's export: video and audio into a system stream, the elementary streams not kept.
ExportCase userExport(const ExportFiles& files, const std::string& wave, std::int32_t keepVideo) {
  ExportCase s;
  s.target = files.target;
  s.width = 32;
  s.height = 32;
  s.frames = 6;
  s.audio = wave;
  s.makeSystemStream = 1;
  s.keepVideoStream = keepVideo;
  s.prepare = [](hostkit::Host& host) {
    originalAudioName = host.request().hostServices->audioFileName;
    host.request().hostServices->audioFileName = &watchAudioName;
  };
  return s;
}

// How the host drives the export: ops 2 and 7, or the export object of op 5.
using ExportRunner = linked::ExportOutcome (*)(const ExportCase&);

RunResult exportOnce(Fault fault, long failing, const ExportFiles& files, const ExportCase& job,
                     ExportRunner runner) {
  files.clear();
  RunResult run;
  Checkpoint cp{fault, countOf(fault)};
  activeCheckpoint = &cp;
  {
    Messages messages;
    if (failing > 0) failAt(fault, failing);
    run.exported = runner(job);
    failAt(fault, 0);
    run.codes = messages.codes();
    run.described = messages.describe();
  }
  activeCheckpoint = nullptr;
  run.sites = countOf(fault) - cp.base;
  run.checkpoint = cp.at;
  return run;
}

class FaultInjection : public ::testing::TestWithParam<Fault> {};

void exportEndsCleanlyAtEverySite(Fault fault, ExportRunner runner, const char* how) {
  const std::string dir = freshFolder(how);
  const ExportFiles files(dir);
  const std::string wave = dir + "/sound.wav";
  ASSERT_TRUE(hostkit::writeToneWave(wave, 0.3));
  const std::int32_t toneFrames = (13230 + 1151) / 1152;  // 0.3 s at 44.1 kHz

  // The reference: the same export keeping its video stream, for the bytes a failure after the
  // video must leave alone.
  const RunResult reference = exportOnce(fault, 0, files, userExport(files, wave, 1), runner);
  ASSERT_TRUE(reference.codes.empty()) << reference.described;
  const std::vector<std::uint8_t> video = readFile(files.video);
  const ReadBack system = readBack(files.system);
  ASSERT_FALSE(video.empty());
  ASSERT_EQ(system.pictures, 6);
  ASSERT_GT(system.audioFrames, 5);

  const ExportCase job = userExport(files, wave, 0);
  const RunResult clean = exportOnce(fault, 0, files, job, runner);
  ASSERT_TRUE(clean.codes.empty()) << clean.described;
  ASSERT_GT(clean.checkpoint, 0) << "the audio file's name was never asked for";
  EXPECT_TRUE(exists(files.system));
  EXPECT_FALSE(exists(files.video));
  EXPECT_FALSE(exists(files.audio));
  ASSERT_FALSE(leaked());

  int before = 0, after = 0, multiplexer = 0;
  for (long k = firstSite(); k <= lastSite(clean.sites); ++k) {
    SCOPED_TRACE(std::string("failing ") + nameOf(fault) + " " + std::to_string(k) + " of " +
                 std::to_string(clean.sites) + " (the video is finished after " +
                 std::to_string(clean.checkpoint) + ")");
    const RunResult run = exportOnce(fault, k, files, job, runner);
    if (std::getenv("M1_FAULT_VERBOSE"))
      std::printf("%s %ld: messages %s; video %ld, audio %ld, system %ld bytes\n", nameOf(fault), k,
                  run.described.c_str(), static_cast<long>(readFile(files.video).size()),
                  static_cast<long>(readFile(files.audio).size()),
                  static_cast<long>(readFile(files.system).size()));
    EXPECT_FALSE(leaked());
    if (!run.exported.optionsAccepted) {
      // The settings block of op 9: the host hears of it through errorCode, as op 9 has it.
      EXPECT_EQ(fault, Fault::Allocation);
      EXPECT_EQ(run.exported.errorCode, kOptionsNoMemory);
      EXPECT_TRUE(run.codes.empty()) << run.described;
      continue;
    }
    EXPECT_EQ(run.codes.size(), 1u) << "messages: " << run.described;
    if (run.codes.empty()) continue;
    const int code = run.codes[0];
    if (k <= clean.checkpoint) {
      ++before;
      EXPECT_EQ(code, statusOf(fault));
      if (fault == Fault::Write) {
        // A video stream that could not be written whole is kept as it is, with the pictures
        // coded before the failure; it is not multiplexed into a broken system stream.
        EXPECT_FALSE(exists(files.system));
        if (k > 1) {
          EXPECT_TRUE(exists(files.video));
        }
      }
    } else if (code == kStatusStageOrder || code == kStatusSystemStreamNotWritten) {
      // The multiplexer reports each of its failures as one message of its own, a write of the
      // system stream as the disk's. What it was given stays: both elementary streams, whole;
      // no broken system stream is left.
      if (code == kStatusSystemStreamNotWritten) { EXPECT_EQ(fault, Fault::Write); }
      ++multiplexer;
      EXPECT_EQ(readFile(files.video), video) << "the finished video stream was changed";
      const ReadBack audio = readBack(files.audio);
      EXPECT_TRUE(audio.complete);
      EXPECT_EQ(audio.audioFrames, toneFrames);
      EXPECT_FALSE(exists(files.system));
    } else {
      ++after;
      EXPECT_EQ(code, statusOf(fault));
      EXPECT_EQ(readFile(files.video), video) << "the finished video stream was changed";
      EXPECT_FALSE(exists(files.system));
      EXPECT_FALSE(exists(files.audio)) << "the audio stage left a piece it could not finish";
    }
    // Whatever is left reads to its end. A file the first write failed on holds nothing, and a
    // video stream that took no frame holds no picture.
    for (const std::string* f : {&files.video, &files.audio, &files.system}) {
      if (!exists(*f) || readFile(*f).empty()) continue;
      if (f == &files.video && run.exported.framesAccepted == 0) continue;
      const ReadBack r = readBack(*f);
      EXPECT_TRUE(r.opened && r.complete) << *f << " does not read back";
    }
  }
  std::printf("[ sites    ] %s: %ld %s sites (%d in the video, %d in the audio stage, %d in "
              "the multiplexer)\n",
              how, clean.sites, nameOf(fault), before, after, multiplexer);
  ::testing::Test::RecordProperty("sites", static_cast<int>(clean.sites));
}

TEST_P(FaultInjection, ExportEndsCleanlyAtEverySite) {
  exportEndsCleanlyAtEverySite(GetParam(), &linked::runExport, "export");
}

TEST_P(FaultInjection, ObjectExportEndsCleanlyAtEverySite) {
  exportEndsCleanlyAtEverySite(GetParam(), &linked::runObjectExport, "object-export");
}

// ---- Import -----------------------------------------------------------------------------------

struct ImportFiles {
  std::string source, wave, profile;
};

// A whole import as a host runs it: op 3, op 1 on the whole file with its audio, then op 1
// picture by picture and op 6. Frames stop at the first refusal.
RunResult importOnce(Fault fault, long failing, const ImportFiles& files, std::int32_t* picturesOut,
               std::int32_t* rowsOut) {
  removeFile(files.wave);
  RunResult run;
  Checkpoint cp{fault, countOf(fault)};
  activeCheckpoint = &cp;
  std::int32_t delivered = 0, rows = 0;
  {
    Messages messages;
    hostkit::Host host(linked::linkedPlugin());
    host.audioOutputName = files.wave;
    originalCloseAudio = host.request().hostServices->closeAudioFile;
    host.request().hostServices->closeAudioFile = &watchCloseAudio;
    if (failing > 0) failAt(fault, failing);

    host.request().fileName = files.source.c_str();
    host.call(OP_DESCRIBE);
    const std::int32_t pictures = host.request().frameCount;
    std::free(host.request().colourTable);

    host.reset();
    HostRequest& whole = host.request();
    whole.fileName = files.source.c_str();
    whole.profileName = files.profile.c_str();
    whole.callTable = host.callbacks();
    whole.flags = REQ_IMPORT_AUDIO;
    host.useRowSink(true);
    host.call(OP_IMPORT);
    rows += static_cast<std::int32_t>(host.rows.size());
    host.rows.clear();

    host.reset();
    HostRequest& each = host.request();
    each.fileName = files.source.c_str();
    each.flags = REQ_PICTURE_BY_PICTURE;
    host.useRowSink(true);
    for (std::int32_t n = 1; n <= pictures; ++n) {
      each.frameNumber = n;
      if (!host.call(OP_IMPORT)) break;
      ++delivered;
    }
    host.call(OP_IMPORT_CLOSE);
    rows += static_cast<std::int32_t>(host.rows.size());
    failAt(fault, 0);
    run.codes = messages.codes();
    run.described = messages.describe();
  }
  activeCheckpoint = nullptr;
  run.sites = countOf(fault) - cp.base;
  run.checkpoint = cp.at;
  if (picturesOut) *picturesOut = delivered;
  if (rowsOut) *rowsOut = rows;
  return run;
}

// A RIFF WAVE file whose sizes agree with its length and whose data is whole sample frames.
bool wellFormedWave(const std::vector<std::uint8_t>& f) {
  auto le32 = [&](std::size_t at) {
    return std::uint32_t{f[at]} | std::uint32_t{f[at + 1]} << 8 | std::uint32_t{f[at + 2]} << 16 |
           std::uint32_t{f[at + 3]} << 24;
  };
  if (f.size() < 44 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(f.data() + 8, "WAVE", 4) != 0)
    return false;
  if (le32(4) != f.size() - 8) return false;
  std::size_t at = 12;
  while (at + 8 <= f.size()) {
    const std::uint32_t size = le32(at + 4);
    if (std::memcmp(f.data() + at, "data", 4) == 0) return at + 8 + size == f.size();
    at += 8 + size + (size & 1);
  }
  return false;
}

TEST_P(FaultInjection, ImportEndsCleanlyAtEverySite) {
  const Fault fault = GetParam();
  const std::string dir = freshFolder("import");
  const ExportFiles made(dir);
  const std::string tone = dir + "/sound.wav";
  ASSERT_TRUE(hostkit::writeToneWave(tone, 0.3));
  {
    Messages quiet;
    linked::runExport(userExport(made, tone, 0));
    ASSERT_TRUE(quiet.codes().empty()) << quiet.describe();
  }
  ImportFiles files{made.system, dir + "/imported.wav", dir + "/import.ini"};
  {
    FILE* p = std::fopen(files.profile.c_str(), "w");
    ASSERT_NE(p, nullptr);
    std::fputs("[MPEG-1 Import]\nSampleBits=16\n", p);
    std::fclose(p);
  }

  std::int32_t cleanPictures = 0, cleanRows = 0;
  const RunResult clean = importOnce(fault, 0, files, &cleanPictures, &cleanRows);
  ASSERT_TRUE(clean.codes.empty()) << clean.described;
  ASSERT_EQ(cleanPictures, 6);
  const std::vector<std::uint8_t> wave = readFile(files.wave);
  ASSERT_TRUE(wellFormedWave(wave));
  ASSERT_GT(clean.checkpoint, 0);
  ASSERT_FALSE(leaked());

  long absorbed = 0;
  for (long k = firstSite(); k <= lastSite(clean.sites); ++k) {
    SCOPED_TRACE(std::string("failing ") + nameOf(fault) + " " + std::to_string(k) + " of " +
                 std::to_string(clean.sites));
    std::int32_t pictures = 0, rows = 0;
    const RunResult run = importOnce(fault, k, files, &pictures, &rows);
    if (std::getenv("M1_FAULT_VERBOSE"))
      std::printf("%s %ld: messages %s; %d pictures, %d row deliveries, WAVE %ld bytes\n",
                  nameOf(fault), k, run.described.c_str(), pictures, rows,
                  static_cast<long>(readFile(files.wave).size()));
    EXPECT_FALSE(leaked());
    if (run.codes.empty()) {
      // Absorbed: only a failure that changed nothing the host sees may go unreported (op 3's
      // colour table of no entries is one).
      ++absorbed;
      EXPECT_EQ(pictures, cleanPictures);
      EXPECT_EQ(rows, cleanRows);
      EXPECT_EQ(readFile(files.wave), wave) << "a failure changed the import without a message";
    } else {
      EXPECT_EQ(run.codes.size(), 1u) << "messages: " << run.described;
      EXPECT_EQ(run.codes[0], statusOf(fault));
    }
    if (exists(files.wave)) {
      const std::vector<std::uint8_t> w = readFile(files.wave);
      // The host's file holds a whole WAVE file of the samples written before the failure. Not
      // so when its header could not be written, or its sizes, which are the last two writes
      // of the import: the user was told, and a file that could not be written stays so.
      const bool sizesFailed = fault == Fault::Write && k > clean.sites - 2;
      if (w.size() >= 46 && !sizesFailed) {
        EXPECT_TRUE(wellFormedWave(w)) << "the imported audio is not a whole WAVE file";
      }
      if (k > clean.checkpoint) {
        EXPECT_EQ(w, wave) << "the finished WAVE file was changed";
      }
    }
  }
  std::printf("[ sites    ] import: %ld %s sites (the audio is finished after %ld; %ld absorbed "
              "without effect)\n",
              clean.sites, nameOf(fault), clean.checkpoint, absorbed);
  RecordProperty("sites", static_cast<int>(clean.sites));
}

INSTANTIATE_TEST_SUITE_P(Robustness, FaultInjection,
                         ::testing::Values(Fault::Allocation, Fault::Write),
                         [](const ::testing::TestParamInfo<Fault>& i) {
                           return std::string(i.param == Fault::Allocation ? "Allocation" : "Write");
                         });

}  // namespace
