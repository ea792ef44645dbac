// The command line as a person uses it: no file that is not an output is ever destroyed, the exit
// status tells the truth, failures say in one line what is wrong, and a failed or stopped job
// leaves nothing half-written behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/interop/tool_support.h"

extern char** environ;

namespace fs = std::filesystem;
using interop::bin;
using interop::run;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The names in a folder, hidden ones too: what a job left there.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& n : names) all += n + " ";
  return all;
}

// The lines a run wrote to stderr (its stdout is kept apart).
struct Outcome {
  int status = -1;
  std::string out, err;
  int errLines() const {
    int n = 0;
    for (char c : err) n += c == '\n';
    return n;
  }
};

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("m1cl_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir / "tmp");
  }
  void TearDown() override {
    if (!mounted.empty()) umount(mounted.c_str());
    fs::remove_all(dir);
  }

  std::string at(const std::string& leaf) const { return (dir / leaf).string(); }

  // Runs `args` of mpeg1host (or another program of the build) in the test's folder, with the
  // temporary folder a fresh one of the test's, and standard input from /dev/null.
  Outcome host(const std::string& args, const char* program = "mpeg1host") const {
    Outcome o;
    const std::string outFile = at("tmp/.stdout"), errFile = at("tmp/.stderr");
    o.status = std::system(("cd '" + dir.string() + "' && TMPDIR='" + at("tmp") + "' " + bin(program) +
                            " " + args + " </dev/null >'" + outFile + "' 2>'" + errFile + "'").c_str());
    o.status = WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1;
    o.out = slurp(outFile);
    o.err = slurp(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return o;
  }

  // The temporary folder holds nothing once a job is over.
  void expectNoTemporaries() const { EXPECT_EQ(joined(namesIn(dir / "tmp")), ""); }

  // A small clip made by the host itself: 30 frames with a second of audio.
  std::string clip(const std::string& leaf = "clip.mpg") {
    const Outcome o = host("export " + leaf + " --pattern 96x64:30 --tone 1.2");
    EXPECT_EQ(o.status, 0) << o.err;
    return at(leaf);
  }

  std::string y4m(const std::string& leaf, int frames = 12) {
    const std::string path = at(leaf);
    EXPECT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -frames " +
                  std::to_string(frames) + " -pix_fmt yuv420p '" + path + "'"), "");
    return path;
  }

  // A small tmpfs of `size`, or none (and a reason) where the machine allows no mount.
  bool mountSmallDisk(const fs::path& where, const char* size, std::string& why) {
    fs::create_directories(where);
    if (geteuid() != 0) {
      why = "mounting a small disk needs root";
      return false;
    }
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      why = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
      return false;
    }
    mounted = where.string();
    return true;
  }

  void SetUpPeers() {
    if (!interop::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  }

  fs::path dir;
  std::string mounted;
};

}  // namespace

// An output that is the input, under its own name or another (a hard link), is refused before
// anything is opened: the input stays byte for byte, and nothing else is written.
TEST_F(CommandLine, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
  SetUpPeers();
  const std::string source = y4m("s.y4m");
  const std::string mpg = clip("x.mpg");
  fs::create_hard_link(source, at("linked.mpg"));
  fs::create_hard_link(mpg, at("linked.y4m"));
  fs::create_directories(at("sub"));
  const struct {
    const char* what;
    std::string args;
    std::string keeps;  // the input that must stay as it was
  } cases[] = {
      {"export onto its Y4M", "export s.y4m --y4m s.y4m --tone 1", source},
      {"export onto its Y4M by another path", "export ./sub/../s.y4m --y4m s.y4m", source},
      {"export onto a hard link of its Y4M", "export linked.mpg --y4m s.y4m --tone 1", source},
      {"export's kept video onto its Y4M", "export s.mpg --y4m s.y4m --video-only --keep-video -y", source},
      {"import onto its MPEG file as Y4M", "import x.mpg --y4m x.mpg", mpg},
      {"import onto its MPEG file as WAVE", "import x.mpg --audio x.mpg", mpg},
      {"import onto a hard link of its MPEG file", "import x.mpg --y4m linked.y4m -y", mpg},
  };
  // The video-only export of s.mpg writes s.m1v; make that name the input's too.
  fs::create_hard_link(source, at("s.m1v"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = slurp(c.keeps);
    const std::vector<std::string> names = namesIn(dir);
    const Outcome o = host(c.args);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.errLines(), 1) << o.err;
    EXPECT_NE(o.err.find("choose another output name"), std::string::npos) << o.err;
    EXPECT_TRUE(slurp(c.keeps) == before) << c.keeps << " was changed";
    EXPECT_EQ(joined(namesIn(dir)), joined(names)) << "a file was made or removed";
    expectNoTemporaries();
  }
}

// Existing files the job would write are replaced only with -y; files beside the target that the
// export makes along the way (the video stream, the audio piece) are never the user's.
TEST_F(CommandLine, ExistingFilesSurviveUnlessOverwriteIsGiven) {
  SetUpPeers();
  y4m("s.y4m");
  put(at("clip.m1v"), "my own video");
  put(at("clip-0.mp2"), "my own audio");
  Outcome o = host("export clip.mpg --y4m s.y4m --tone 1");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(slurp(at("clip.m1v")), "my own video");
  EXPECT_EQ(slurp(at("clip-0.mp2")), "my own audio");
  EXPECT_EQ(run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "
                "-select_streams v:0 '" + at("clip.mpg") + "'", nullptr, "2>/dev/null"), "12\n");

  const std::string made = slurp(at("clip.mpg"));
  put(at("out.y4m"), "mine");
  put(at("out.wav"), "mine");
  put(at("new.m1v"), "mine");
  const struct {
    const char* what;
    std::string args, file, before;
    int status;
  } cases[] = {
      {"export onto an existing target", "export clip.mpg --pattern 64x48:8 --tone 1", "clip.mpg", made, 1},
      {"export with -n", "export clip.mpg --pattern 64x48:8 --tone 1 -n", "clip.mpg", made, 1},
      {"export keeping video onto an existing stream", "export new.mpg --pattern 64x48:8 --tone 1 --keep-video",
       "new.m1v", "mine", 1},
      {"export of video only onto an existing stream", "export clip.mpg --pattern 64x48:8 --video-only",
       "clip.m1v", "my own video", 1},
      {"import onto an existing Y4M", "import clip.mpg --y4m out.y4m", "out.y4m", "mine", 1},
      {"import onto an existing WAVE", "import clip.mpg --audio out.wav", "out.wav", "mine", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    o = host(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.errLines(), 1) << o.err;
    EXPECT_NE(o.err.find("exists; give -y"), std::string::npos) << o.err;
    EXPECT_TRUE(slurp(at(c.file)) == c.before) << c.file << " was changed";
    EXPECT_FALSE(fs::exists(at("new.mpg")));
    expectNoTemporaries();
  }
  // With -y each is replaced by a whole new file.
  o = host("export clip.mpg --pattern 64x48:8 --tone 1 -y");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(slurp(at("clip.mpg")), made);
  EXPECT_EQ(slurp(at("clip.m1v")), "my own video");
  o = host("import clip.mpg --y4m out.y4m --audio out.wav --overwrite");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(slurp(at("out.y4m")).rfind("YUV4MPEG2 W64 H48", 0), 0u);
  EXPECT_EQ(slurp(at("out.wav")).rfind("RIFF", 0), 0u);
  EXPECT_EQ(joined(namesIn(dir)), "clip-0.mp2 clip.m1v clip.mpg new.m1v out.wav out.y4m s.y4m tmp ");
}

// The target keeps the name it was given; the plug-in's names beside it never replace it.
TEST_F(CommandLine, TheTargetKeepsItsName) {
  const struct {
    const char* what;
    std::string args;
    std::string expect;  // the files the export leaves, besides tmp
  } cases[] = {
      {"upper-case extension", "export A.MPG --pattern 64x48:8 --tone 1", "A.MPG"},
      {"another extension", "export b.mpeg --pattern 64x48:8 --tone 1 --keep-video", "b.m1v b.mpeg"},
      {"no extension", "export c --pattern 64x48:8 --tone 1", "c"},
      {"a video stream named as such", "export d.m1v --pattern 64x48:8 --video-only", "d.m1v"},
      {"a video stream without audio", "export e.mpg --pattern 64x48:8", "e.m1v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& n : namesIn(dir))
      if (n != "tmp") fs::remove(dir / n);
    const Outcome o = host(c.args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(joined(namesIn(dir)), c.expect + " tmp ");
  }
  // Kept as a system stream under its own name: the first bytes are a pack header.
  const Outcome o = host("export f.m1v --pattern 64x48:8 --tone 1");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(slurp(at("f.m1v")).substr(0, 4), std::string("\0\0\1\xBA", 4));
}

// A full disk: the job fails with one line that says so and leaves no partial output.
TEST_F(CommandLine, AFullDiskFailsWithOneLineAndLeavesNothing) {
  SetUpPeers();
  std::string why;
  if (!mountSmallDisk(dir / "full", "1m", why)) GTEST_SKIP() << why;
  // 150 small pictures: about 460 kB of video and 150 kB of audio, 620 kB as a system stream.
  const std::string clip = "--pattern 96x64:150 --tone 6 --motion 50";
  ASSERT_EQ(host("export long.mpg " + clip).status, 0);
  // Most of the disk taken: nothing of this export fits.
  put(dir / "full" / "filler", std::string(800 * 1024, 'f'));
  const struct {
    const char* what;
    std::string args;
  } cases[] = {
      {"export: the video does not fit", "export full/out.mpg " + clip},
      {"export: the video stream only", "export full/out.m1v --pattern 96x64:150 --video-only"},
      {"export through the export object", "export full/out.mpg " + clip + " --object"},
      {"import: the Y4M does not fit", "import long.mpg --y4m full/out.y4m"},
      {"import: the pictures as BMP files", "import long.mpg --bmp full/pictures"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = host(c.args);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.errLines(), 1) << o.err;
    EXPECT_NE(o.err.find("disk is full"), std::string::npos) << o.err;
    EXPECT_EQ(joined(namesIn(dir / "full")),
              c.args.find("--bmp") != std::string::npos ? "filler pictures " : "filler ");
    fs::remove_all(dir / "full" / "pictures");
    expectNoTemporaries();
  }

  // The video and the audio fit, the system stream does not: the finished elementary streams
  // are kept and said so, the system stream is not left cut short.
  fs::remove(dir / "full" / "filler");
  const Outcome o = host("export full/out.mpg " + clip);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.errLines(), 1) << o.err;
  EXPECT_NE(o.err.find("disk is full"), std::string::npos) << o.err;
  EXPECT_EQ(joined(namesIn(dir / "full")), "out-0.mp2 out.m1v ");
  EXPECT_NE(o.err.find("(kept: full/out.m1v full/out-0.mp2)"), std::string::npos) << o.err;
  EXPECT_EQ(run("ffmpeg -v error -i '" + at("full/out.m1v") + "' -f null -"), "");
  EXPECT_EQ(run("ffmpeg -v error -i '" + at("full/out-0.mp2") + "' -f null -"), "");
  expectNoTemporaries();
}

// Ctrl-C and SIGTERM end the job through the plug-in: the status is 128 + the signal, and what
// the job had begun is gone.
TEST_F(CommandLine, AStopSignalEndsTheJobAndRemovesWhatItBegan) {
  SetUpPeers();
  ASSERT_EQ(host("export long.mpg --pattern 176x144:400 --tone 16 --motion 1").status, 0);
  const struct {
    const char* what;
    std::vector<std::string> args;
    int signal, status;
  } cases[] = {
      {"Ctrl-C mid-export", {"export", "out.mpg", "--pattern", "352x240:6000", "--tone", "30"}, SIGINT, 130},
      {"SIGTERM mid-export", {"export", "out.mpg", "--pattern", "352x240:6000", "--tone", "30"}, SIGTERM, 143},
      {"Ctrl-C mid-export through the object",
       {"export", "out.mpg", "--pattern", "352x240:6000", "--tone", "30", "--object"}, SIGINT, 130},
      {"Ctrl-C mid-import", {"import", "long.mpg", "--y4m", "out.y4m", "--audio", "out.wav"}, SIGINT, 130},
  };
  const std::string tmp = "TMPDIR=" + at("tmp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = namesIn(dir);
    std::vector<std::string> argv = {bin("mpeg1host")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    std::string tmpVar = tmp;
    env.push_back(tmpVar.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string errFile = at("tmp/.stderr");
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The job runs in the test's folder; the test itself stays where it was.
    const fs::path home = fs::current_path();
    fs::current_path(dir);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
    fs::current_path(home);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    // Once the job has begun writing (a file of its own in the folder), stop it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool begun = false;
    while (!begun && std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.' && fs::is_regular_file(e) && fs::file_size(e) > 0)
          begun = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(begun) << "the job wrote nothing";
    kill(pid, c.signal);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    const std::string err = slurp(errFile);
    fs::remove(errFile);
    EXPECT_NE(err.find("partial outputs removed"), std::string::npos) << err;
    EXPECT_EQ(joined(namesIn(dir)), joined(before)) << "left behind: " << err;
    expectNoTemporaries();
  }
}

// Files that are no MPEG-1 stream: the status is 1 and the one line names what is wrong, never
// an empty reason after a colon.
TEST_F(CommandLine, FilesOfOtherKindsSayWhatIsWrong) {
  SetUpPeers();
  put(at("picture.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(200, '\7'));
  put(at("empty.mpg"), "");
  fs::create_directories(at("folder.mpg"));
  run("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -frames 10 -c:v mpeg2video -f mpeg2video '" +
      at("video.m2v") + "'");
  run("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine -t 0.5 -c:v mpeg2video "
      "-c:a mp2 -f vob '" + at("program.vob") + "'");
  run("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -t 0.5 -c:v mpeg1video -f mpegts '" +
      at("transport.ts") + "'");
  run("ffmpeg -v error -y -f lavfi -i sine -t 0.5 -c:a libmp3lame -f mp3 '" + at("sound.mp3") + "'");
  const struct {
    const char* file;
    const char* says;  // what the module's message names the file as
  } cases[] = {
      {"picture.png", "not an MPEG file"},
      {"empty.mpg", "empty"},
      {"folder.mpg", "folder"},
      {"video.m2v", "MPEG-2 is not supported; this plug-in reads MPEG-1"},
      {"program.vob", "MPEG-2 is not supported; this plug-in reads MPEG-1"},
      {"transport.ts", "transport stream"},
      {"sound.mp3", "MP3"},
      {"missing.mpg", "could not be opened"},
  };
  for (const auto& c : cases) {
    if (!fs::exists(at(c.file)) && std::string(c.file) != "missing.mpg") continue;  // this ffmpeg cannot make it
    for (const std::string& command :
         {std::string("info ") + c.file, std::string("import ") + c.file + " --y4m o.y4m"}) {
      SCOPED_TRACE(command);
      const Outcome o = host(command);
      EXPECT_EQ(o.status, 1) << o.err;
      EXPECT_EQ(o.errLines(), 1) << o.err;
      EXPECT_EQ(o.err.rfind("mpeg1host: ", 0), 0u) << o.err;
      EXPECT_NE(o.err.find(c.file), std::string::npos) << o.err;
      EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
      EXPECT_EQ(o.err.find("export or import steps"), std::string::npos) << o.err;
      EXPECT_EQ(o.err.find(": \n"), std::string::npos) << o.err;
      EXPECT_FALSE(fs::exists(at("o.y4m")));
      expectNoTemporaries();
    }
  }
}

// Usage and input errors: one line each, status 2 for a usage error and 1 for a job that could
// not be done, naming the file and what is wrong with it.
TEST_F(CommandLine, EachFailureSaysOneLineWithTheRightStatus) {
  SetUpPeers();
  const std::string mpg = clip();
  put(at("w35x.y4m"), "YUV4MPEG2 W35x H48 F25:1\nFRAME\n");
  put(at("p10.y4m"), "YUV4MPEG2 W32 H16 F25:1 C420p10\nFRAME\n");
  std::string frame(32 * 16 * 3 / 2, '\x80');
  put(at("badframe.y4m"), "YUV4MPEG2 W32 H16 F25:1\nFRAME\n" + frame + "FRAMX\n" + frame);
  run("ffmpeg -v error -y -f lavfi -i sine=sample_rate=22050 -t 0.5 '" + at("low.wav") + "'");
  // Numbered frames of which the tenth has another size: in natural order it is the third.
  fs::create_directories(at("frames"));
  for (const char* n : {"f1", "f2", "f10"})
    run(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + (n[1] == '1' && n[2] ? "48x32" : "64x48") +
        " -frames 1 -pix_fmt bgr24 '" + at("frames/") + n + ".bmp'");
  const struct {
    const char* what;
    std::string args;
    int status;
    std::string says;  // a part of the one line
    bool keepsVideo = false;  // the frames read before a damaged source are kept, finished
  } cases[] = {
      {"--bits 12", "import clip.mpg --audio a.wav --bits 12", 2, "--bits takes 8 or 16, not '12'"},
      {"--bits 24", "import clip.mpg --audio a.wav --bits 24", 2, "--bits takes 8 or 16, not '24'"},
      {"a width that is no number", "export o.mpg --y4m w35x.y4m", 1, "w35x.y4m: the header's field W35x is not a width"},
      {"10-bit Y4M", "export o.mpg --y4m p10.y4m", 1, "p10.y4m: the header's field C420p10"},
      {"a damaged second frame", "export o.mpg --y4m badframe.y4m --video-only", 1, "badframe.y4m, frame 2:", true},
      {"a missing output folder", "export nowhere/o.mpg --pattern 64x48:4", 1, "the folder nowhere does not exist"},
      {"a profile in a missing folder", "export o.mpg --pattern 64x48:4 --profile /missing/dir/p.ini", 1,
       "cannot write the settings profile"},
      {"a WAVE of 22.05 kHz", "export o.mpg --pattern 64x48:8 --audio low.wav", 1, "sample rate"},
      {"BMP frames of two sizes", "export o.mpg --bmp frames --video-only", 1, "f10.bmp (frame 3)", true},
      {"-y with -n", "export o.mpg -y -n", 2, "not both"},
      {"a folder as the target, even with -y", "export frames -y --pattern 64x48:4 --tone 1", 1,
       "frames is a folder"},
      {"a target name the plug-in refuses", "export " + std::string(240, 'n') + ".mpg --pattern 64x48:4 --tone 1",
       1, "too long"},
      {"an unknown option", "info clip.mpg --frobnicate", 2, "unexpected argument '--frobnicate'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = namesIn(dir);
    const Outcome o = host(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.errLines(), 1) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(fs::exists(at("o.m1v")), c.keepsVideo);
    fs::remove(at("o.m1v"));
    // Nothing else is left: no empty target, no audio piece, no file of the plug-in's own names.
    EXPECT_EQ(joined(namesIn(dir)), joined(before));
    expectNoTemporaries();
  }
}

// Standard input and output, the quiet and verbose forms, help on stdout with status 0.
TEST_F(CommandLine, StandardStreamsAndConventions) {
  SetUpPeers();
  int status = 0;
  std::string log = run("cd '" + dir.string() + "' && ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=25 "
                        "-frames 20 -pix_fmt yuv420p -f yuv4mpegpipe - | " + bin("mpeg1host") + " export piped.mpg --y4m - --tone 1",
                        &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                "-of csv=p=0 '" + at("piped.mpg") + "'", nullptr, "2>/dev/null"), "20\n");
  log = run("cd '" + dir.string() + "' && " + bin("mpeg1host") + " import piped.mpg --y4m - | "
            "ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames -of csv=p=0 -",
            &status, "2>/dev/null");
  EXPECT_EQ(log, "96,64,20\n");
  log = run("cd '" + dir.string() + "' && ffmpeg -v error -f lavfi -i sine -t 1 -f wav - | " + bin("mpeg1host") +
            " export wavpiped.mpg --pattern 64x48:24 --audio - -q", &status);
  EXPECT_EQ(status, 0) << log;
  EXPECT_EQ(log, "") << "--quiet prints errors only";
  EXPECT_TRUE(fs::exists(at("wavpiped.mpg")));
  const Outcome verbose = host("info wavpiped.mpg -v");
  EXPECT_EQ(verbose.status, 0);

  for (const char* args : {"--help", "export --help", "import --help", "info --help", "options --help",
                           "demo --help", "export -h"}) {
    SCOPED_TRACE(args);
    const Outcome o = host(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("usage: mpeg1host"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "");
  }
  for (const char* args : {"--help", "encode-video --help", "encode-audio --help", "decode --help", "decode -h"}) {
    SCOPED_TRACE(args);
    const Outcome o = host(args, "m1codec");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("usage: m1codec", 0), 0u) << o.out;
    EXPECT_EQ(o.err, "");
  }
  const Outcome version = host("--version", "m1codec");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("m1codec ", 0), 0u);
}
