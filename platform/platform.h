// The platform layer: everything the module needs from the operating system, in one place.
// posix/ and win32/ implement it; nothing outside platform/ includes a system header of the
// platform. All texts are narrow (8-bit) strings, as the module's resources and the host's
// records are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpeg1::platform {

// ---- Global memory blocks -------------------------------------------------------------------
// A block is identified by its handle; a locked block by its pointer. On POSIX blocks never move,
// the handle is the pointer, and a block handed to a host is released with free(). On Windows
// these are GlobalAlloc blocks, released with GlobalFree(GlobalHandle(p)).
using MemHandle = void*;

inline constexpr unsigned kMemFixed = 0x0000;
inline constexpr unsigned kMemMovable = 0x0002;
inline constexpr unsigned kMemZeroInit = 0x0040;

MemHandle globalAlloc(unsigned flags, std::size_t bytes);
void* globalLock(MemHandle handle);
bool globalUnlock(MemHandle handle);
MemHandle globalHandle(const void* pointer);
MemHandle globalReAlloc(MemHandle handle, std::size_t bytes, unsigned flags);
// Returns none on success, as the platform's own call does.
MemHandle globalFree(MemHandle handle);
// The size of the large pages `adviseLargePages` asks for; a block that wants them starts at a
// multiple of it.
inline constexpr std::size_t kLargePageBytes = 2u << 20;
// Asks for the whole large pages inside a block that is not yet written: one page fault then
// clears kLargePageBytes instead of a small page. A hint only (none where the platform has no
// such pages or they are not on); the block's contents and ownership are as they were.
void adviseLargePages(void* block, std::size_t bytes);

// ---- Files ----------------------------------------------------------------------------------
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

enum class SeekFrom { Begin = 0, Current = 1, End = 2 };

FileHandle fileOpenRead(const char* name);
// Creates the file, or truncates an existing one, for writing.
FileHandle fileCreate(const char* name);
// Count of bytes read (0 at the end), or -1.
std::int32_t fileRead(FileHandle file, void* buffer, std::int32_t bytes);
// Count of bytes written, or -1.
std::int32_t fileWrite(FileHandle file, const void* buffer, std::int32_t bytes);
// The new position from the start of the file, or -1.
std::int32_t fileSeek(FileHandle file, std::int32_t offset, SeekFrom from);
bool fileClose(FileHandle file);
bool fileDelete(const char* name);
bool fileExists(const char* name);
// True when both names reach one existing file: the same device and inode on POSIX, the same
// volume and file index on Windows, so that hard links and other spellings of a path count.
bool sameFile(const char* a, const char* b);
// True when the name is a folder (which opens, but reads nothing, on some systems).
bool isDirectory(const char* name);

// ---- Private profile files ------------------------------------------------------------------
// Sections and keys match without regard to case; a missing file, section or key gives the
// default. Writing keeps every other line of the file as it was and creates the file if needed.
std::int32_t profileReadInt(const char* file, const char* section, const char* key,
                            std::int32_t defaultValue);
// The key's text, cut to size - 1 characters; false (and an empty text) when it is missing.
bool profileReadString(const char* file, const char* section, const char* key, char* text,
                       std::int32_t size);
bool profileWriteString(const char* file, const char* section, const char* key, const char* value);

// ---- Module resources -----------------------------------------------------------------------
// The module's instance handle: kept by the library's start-up, handed out by moduleHandle().
using InstanceHandle = void*;
InstanceHandle moduleHandle();

// Loads string resource `id` into `buffer` (at most size - 1 characters and a terminator).
// Returns the length; 0 and an empty buffer when there is no such string.
int loadString(InstanceHandle instance, int id, char* buffer, int size);

// ---- Messages -------------------------------------------------------------------------------
// A system-modal box with only an OK button and no owner; returns when it is closed. On POSIX it
// prints "caption: text" on stderr, unless a hook has been installed, which then sees it instead.
void messageBox(const char* caption, const char* text);
using MessageHook = void (*)(void* context, const char* caption, const char* text);
void setMessageHook(MessageHook hook, void* context);

// ---- Display --------------------------------------------------------------------------------
struct DisplayMetrics {
  std::int32_t pixelsX, pixelsY;
  std::int32_t millimetresX, millimetresY;
};
DisplayMetrics displayMetrics();

// ---- Paths and texts ------------------------------------------------------------------------
// Both '/' and '\' separate directories. The drive is "X:" or empty; the directory keeps its
// trailing separator; the extension keeps its dot. Buffers: drive 3, the others 256 bytes.
inline constexpr int kMaxPath = 256;
void pathSplit(const char* path, char* drive, char* dir, char* base, char* ext);
// Writes drive + dir + base + ext into `out` (kMaxPath bytes), cut to fit.
void pathCompose(char* out, const char* drive, const char* dir, const char* base,
                 const char* ext);

// Formats one integer into a pattern holding one "%d" (or "%u", "%x", with an optional
// zero-padded width such as "%03d"); at most size - 1 characters. Returns the length.
int formatInt(char* out, int size, const char* pattern, std::int32_t value);
// Leading blanks, an optional sign, then decimal digits; anything else ends the number.
std::int32_t textToInt(const char* text);

// ---- Multimedia RIFF files ------------------------------------------------------------------
// The host opens a RIFF file and hands the module its handle; the module writes chunks into it.
using RiffHandle = void*;
std::uint32_t fourCC(const char* text);
struct RiffChunk {
  std::uint32_t id;
  std::uint32_t size;
  std::uint32_t formType;
  std::uint32_t dataOffset;
  std::uint32_t flags;
};
inline constexpr unsigned kRiffCreateRiff = 0x20;
// Each returns true on success.
bool riffCreateChunk(RiffHandle file, RiffChunk* chunk, unsigned createFlags);
std::int32_t riffWrite(RiffHandle file, const void* data, std::int32_t bytes);
bool riffAscend(RiffHandle file, RiffChunk* chunk);

// ---- Worker threads -------------------------------------------------------------------------
// A pool of worker threads that run jobs in the order they were queued. The pool allocates
// nothing: its block comes from the caller (the module's memory helpers, so that a pool short of
// memory is the caller's "no memory" like any other), and every job is the caller's, linked into
// the queue through its own fields. Threads are created and joined only by these calls, never
// while the library is being loaded or unloaded.

// The processors this process may run on; at least 1.
int processorCount();

// A job: run(job) is called once, on one of the workers. Put it first in the caller's own record
// of the work and recover that record from the pointer. The other fields are the pool's.
struct WorkerJob {
  void (*run)(WorkerJob* job);
  WorkerJob* next;
  int state;
  void* waiting;  // the threads waiting for it, woken when it finishes
};

struct WorkerPool;
inline constexpr int kMaxWorkers = 64;

// Bytes of the block a pool of `workers` (1..kMaxWorkers) threads needs.
std::size_t workerPoolBytes(int workers);
// Starts `workers` threads (limited to 1..kMaxWorkers) in `block`, which must stay untouched
// until workerPoolJoin. None when a thread could not be started; the threads already started are
// joined first, and the block is the caller's again.
WorkerPool* workerPoolStart(void* block, int workers);
int workerPoolSize(const WorkerPool* pool);
// Queues a job behind the jobs waiting (but ahead of those submitted with workerPoolSubmitIdle);
// the first free worker runs it. The job must stay valid until it has finished.
void workerPoolSubmit(WorkerPool* pool, WorkerJob* job);
// Queues a job behind every job waiting, and behind every job submitted later by the calls
// above too: a worker takes it only when nothing else is waiting (work done ahead on the chance
// that it is used, such as rows of macroblocks decided ahead).
void workerPoolSubmitIdle(WorkerPool* pool, WorkerJob* job);
// Queues a job ahead of every job waiting: work that a running job will wait for, so that the
// pictures already being coded get the free workers before new ones start.
void workerPoolSubmitFirst(WorkerPool* pool, WorkerJob* job);
// Takes back a job no worker has started yet: true when it was still waiting (it will never
// run, and the caller may do its work itself); false when it has started or finished.
bool workerPoolRevoke(WorkerPool* pool, WorkerJob* job);
// Returns once that job (submitted to this pool) has finished.
void workerPoolWaitFor(WorkerPool* pool, WorkerJob* job);
// Returns once either job (both submitted to this pool) has finished.
void workerPoolWaitForEither(WorkerPool* pool, WorkerJob* a, WorkerJob* b);
// Gives the caller's processor to another thread that is ready to run, if any: for a thread
// that waits a few microseconds for another without sleeping, should that one have lost its
// processor meanwhile.
void yieldProcessor();
// Returns once every job submitted so far has finished.
void workerPoolWait(WorkerPool* pool);
// Runs every job still queued, then stops and joins each thread. Afterwards nothing of the pool
// runs and its block is the caller's again. None is allowed.
void workerPoolJoin(WorkerPool* pool);

}  // namespace mpeg1::platform
