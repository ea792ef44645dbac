/* mpeg1plugin: the public interface for host authors.
 *
 * The module is one dynamic library with one exported entry, PluginEntry(op, request). A host
 * asks for every service by an operation code and a pointer to its HostRequest, a record the host
 * owns and keeps alive across the operations of one import or export. The module reads the
 * request from it, writes its answers into it and parks its own state in it (moduleState,
 * settings, callTable).
 *
 * Byte layout: the records below are laid out for the module's home platform, 32-bit x86
 * (ILP32), where every offset is checked at compile time. On 64-bit builds pointer fields widen
 * to 8 bytes and the offsets after them move; table entries keep their index (offset / 4).
 *
 * Memory: blocks the module hands to the host (colour tables, audio summaries) are global memory
 * blocks. On Windows free them with GlobalFree(GlobalHandle(p)); on POSIX with free(p).
 *
 * Calling conventions: PluginEntry and every host table entry use MPEG1_STDCALL (the callee pops
 * the arguments), except the row callback and hostServices 0xCC and 0xD0, which are
 * MPEG1_CDECL (the caller pops).
 */
#ifndef MPEG1PLUGIN_PLUGIN_H
#define MPEG1PLUGIN_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__i386__) || defined(_M_IX86)
#define MPEG1_STDCALL __attribute__((stdcall))
#define MPEG1_CDECL __attribute__((cdecl))
#else
#define MPEG1_STDCALL
#define MPEG1_CDECL
#endif

#if defined(_WIN32)
#define MPEG1_EXPORT __declspec(dllexport)
#else
#define MPEG1_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Operation codes (the first argument of PluginEntry) ------------------------------------ */
enum {
  OP_IMPORT = 1,        /* deliver one picture, or the whole file through HostCallbacks */
  OP_EXPORT_FRAME = 2,  /* encode the current frame; frame number 1 starts the export */
  OP_DESCRIBE = 3,      /* describe fileName, or fetch picture frameNumber from the open reader */
  OP_EXPORT_OBJECT = 5, /* create an export object; its ExportCallTable goes into callTable */
  OP_IMPORT_CLOSE = 6,  /* close the reader kept in moduleState */
  OP_EXPORT_END = 7,    /* finish the export (or destroy the export object when callTable is set) */
  OP_OPTIONS = 9        /* make sure the settings block exists; run the options dialog */
};
/* Every other code (0, 4, 8, 10, negative, above 10) does nothing and returns 1. */

/* ---- HostRequest flags ---------------------------------------------------------------------- */
enum {
  REQ_QUIET = 0x4,                /* host: no user interface (op 9 shows no dialog) */
  REQ_HOST_OBJECTS = 0x8,         /* host: take imported pictures as picture objects ... */
  REQ_HOST_OBJECTS_ALT = 0x10000, /* ... either bit */
  REQ_PICTURE_BY_PICTURE = 0x20,  /* host: op 1 imports one picture per call */
  REQ_SCALE = 0x40,               /* host: scale the cropped picture ... */
  REQ_SCALE_ALT = 0x800,          /* ... either bit */
  REQ_HAS_AUDIO = 0x20000,        /* host on export, module on import: the sequence has audio */
  REQ_IMPORT_AUDIO = 0x100000,    /* host: op 1 also imports the audio */
  REQ_MEDIA_INFO = 0x200,         /* host: op 3 also fills the ImportMediaInfo at callTable */
  REQ_DESCRIBED = 0x10000000      /* module: op 3 has run on this record */
};

/* Left in errorCode by OP_OPTIONS. */
enum { OPTIONS_NO_MEMORY = 0x6111, OPTIONS_NOT_ACCEPTED = 0x611E };

struct HostServices;

/* The row callback of the import (cdecl: the caller removes the nine arguments). The first call
 * for a picture is (request, 292, 0, 0, 0, 0, 0, 0, rowSinkData); then each delivery is (rows,
 * bytes per row, pixels per row, number of rows, bit count, first row index, 0, 0, rowSinkData). */
typedef int32_t(MPEG1_CDECL* RowSink)(void* rows, int32_t bytesPerRow, int32_t pixelsPerRow,
                                      int32_t rowCount, int32_t bitCount, int32_t firstRow,
                                      int32_t zero1, int32_t zero2, int32_t rowSinkData);

/* The host's request record. Fields named reservedXX are the host's: the module neither reads
 * nor writes them. "host" / "module" say who writes a field. */
typedef struct HostRequest {
  int32_t reserved00;
  uint32_t flags;          /* 0x04 host, module: REQ_* bits */
  int32_t reserved08;
  int32_t frameCount;      /* 0x0C host (export: frames to come); module (op 3: pictures) */
  int32_t frameNumber;     /* 0x10 1-based; export: 1 starts; import: 0 = whole file */
  int32_t frameMs;         /* 0x14 host: ms per frame (see PictureRate below); the export
                            * replaces it with the period in us */
  int32_t width;           /* 0x18 */
  int32_t height;          /* 0x1C */
  int32_t bitCount;        /* 0x20 bits per pixel (export reads the low 16 bits) */
  int32_t bitCount2;       /* 0x24 module, import: the same as bitCount */
  int32_t xResolution;     /* 0x28 pixels per kilometre */
  int32_t yResolution;     /* 0x2C */
  int32_t reserved30;      /* 0x30 module: set to 0 by ops 1 and 3 */
  const char* fileName;    /* 0x34 host: the file to import, or the export's target */
  int32_t reserved38;
  int32_t reserved3C;
  intptr_t targetHandle;   /* 0x40 host: open handle on the export target; the module closes it */
  int32_t reserved44;
  int32_t reserved48;
  void* frameBits;         /* 0x4C export: the frame's pixel rows; import: a host record */
  int32_t reserved50;
  void* audioSource;       /* 0x54 an AudioSummary (hostAudioId at byte 0x14) */
  void* exportObject;      /* 0x58 host: an export object the host has taken over */
  void* callTable;         /* 0x5C import: HostCallbacks; op 5: the module's ExportCallTable */
  int32_t reserved60;
  int32_t cropLeft;        /* 0x64 host: inclusive crop rectangle; all 0 = whole picture */
  int32_t cropTop;         /* 0x68 */
  int32_t cropRight;       /* 0x6C */
  int32_t cropBottom;      /* 0x70 */
  int32_t reserved74;
  int32_t errorCode;       /* 0x78 module: set when OP_OPTIONS fails */
  int32_t reserved7C;
  int32_t colourCount;     /* 0x80 entries in colourTable */
  uint8_t* colourTable;    /* 0x84 3 bytes per entry, in the bitmap table's byte order */
  int32_t reserved88;
  RowSink rowSink;         /* 0x8C host: pixel-row callback of the import */
  int32_t reserved90;
  int32_t reserved94;
  void* moduleState;       /* 0x98 module: import block, export session or export object */
  int32_t reserved9C[6];
  int32_t pictureDescribed1; /* 0xB4 module: op 3 sets 1 */
  int32_t pictureDescribed2; /* 0xB8 module: op 3 sets 0 */
  int32_t pictureDescribed3; /* 0xBC module: op 3 sets 0 */
  int32_t reservedC0[4];
  void* parentWindow;      /* 0xD0 host: owner window of the module's dialogs */
  int32_t reservedD4[10];
  void* hostPicture;       /* 0xFC import: picture object made for the module */
  int32_t rowSinkData;     /* 0x100 host: last argument of every rowSink call */
  int32_t reserved104;
  const char* profileName; /* 0x108 host: settings profile file, or none */
  struct HostServices* hostServices; /* 0x10C host: its table of service functions */
  int32_t reserved110[3];
  void* settings;          /* 0x11C module: the ExportSettings block, once allocated */
  int32_t reserved120[8];
} HostRequest;

/* The five export settings (the options dialog edits them; a profile keeps them). */
typedef struct ExportSettings {
  int32_t withAudio;        /* default 1 */
  int32_t makeSystemStream; /* default 0 */
  int32_t keepVideoStream;  /* default 0 */
  int32_t quality;          /* 1..100, default 100 (the best) */
  int32_t motionMode;       /* 1..100, default 100 (the best motion search; best audio) */
} ExportSettings;

/* Beyond the five settings, keys the module reads from the same profile section
 * ([MPEG-1 Export]) when an export starts; the options dialog neither shows nor writes them, and
 * a profile without them gets the designed behaviour.
 *   Prediction=source         (the default) the video encoder predicts P and B pictures from the
 *                             source pictures of their anchors.
 *   Prediction=reconstructed  it predicts from what a decoder rebuilds of each coded I and P
 *                             picture (standard dequantisation, an accurate inverse transform,
 *                             rounded prediction), so P pictures do not carry their anchors'
 *                             coding error forward: better pictures for the bits (see the
 *                             README's settings table), at some cost in speed.
 *   Any other value counts as source; the words match without regard to case.
 *   Threads=N                 the video encoder's worker threads: 0 (the default, also without
 *                             the key or for a negative N) one per processor the process may
 *                             run on, 1 every picture on the host's thread as it arrives, N that
 *                             many, at most 64. The stream is the same to the byte for any N;
 *                             every thread is joined before op 7 or op 6 returns and when the
 *                             export object is destroyed.
 *   PictureRate=30000/1001    the exact rate of the host's frames, as a fraction ("24000/1001",
 *                             "24", "25", "30000/1001", "30", "50", "60000/1001", "60", or any
 *                             other such as "15" or "25/2"); a decimal ("29.97", "23.976",
 *                             "59.94") stands for its 1001 fraction.
 *
 * A whole number of milliseconds in frameMs cannot tell 29.97 frames a second from 30. The
 * PictureRate key counts when it agrees with frameMs (rounded or truncated to the millisecond;
 * any rate when frameMs is 0); the export reads it at its first frame (ops 2/7) or its video
 * beginStream (the export object). Without it (or when it disagrees), a frame duration of 41 or
 * 42 ms stands for 24, 40 for 25, 33 for 30, 20 for 50, 16 or 17 for 60, and any other for
 * 1000/frameMs.
 *
 * A rate the video stream can declare (the eight above) is declared as it is: the group time
 * codes count at it (drop-frame time codes at 29.97 and 59.94) and the system stream is stamped
 * at it. Any other rate is coded at the declarable rate that keeps the clip's duration with the
 * fewest repeats (15 -> 30, 12 -> 24, 10 -> 30, 20 -> 60, 12.5 -> 25, 100 -> 50, 120 -> 60):
 * each frame is coded as the pictures of that rate that fall in its time, repeated below it and
 * now and then dropped above it, so that the video lasts as long as the frames and its sound. */

/* Import settings, read from the request's profile file (profileName), section [MPEG-1 Import]:
 *   SampleBits=8|16          the standing answer to the audio sample-size question.
 *   Reconstruction=fast|standard
 *                            fast (the default, and any other value): the decoder's own fast
 *                            arithmetic. standard: the reconstruction every conforming decoder
 *                            performs - dequantisation with oddification and clamping to
 *                            -2048..2047, an inverse transform within the IEEE 1180-1990 accuracy
 *                            limits, half-pel prediction rounded ((a + b + 1) >> 1, four samples
 *                            with + 2), bidirectional prediction at the vectors' half-pel
 *                            positions with the rounded average, and audio synthesised in double
 *                            precision, rounded, without a DC bias. Pictures then match a peer
 *                            decoder's to the inverse transform's tolerance and audio mpg123's
 *                            to within one 16-bit step; the import runs at about the same speed.
 *   Threads=N                1 (the default, and any value below 0): every picture is converted
 *                            to its bitmap on the host's thread as it is read, as designed. 2 or
 *                            more: a worker thread of the module converts picture N while the
 *                            host's thread decodes picture N + 1; 0: so when the process may run
 *                            on more than one processor. The bitmaps are the same to the byte.
 *                            The thread starts at the first picture read and is joined when the
 *                            video stream ends or the file is closed, on failure too.
 * The values match without regard to case. */

/* What the module tells the host of audio it has imported as a RIFF WAVE file. */
typedef struct AudioSummary {
  int32_t isPcm;
  int32_t sampleRate;
  int32_t channels;
  int32_t bitsPerSample;
  int32_t sampleFrames;
  int32_t hostAudioId; /* byte 0x14: what hostServices 0x90 set; at export, the audio's id */
  int32_t volume;      /* 100 */
  int32_t reserved1;
  int32_t reserved2;
} AudioSummary;

/* ---- The host's service table (HostRequest.hostServices) ------------------------------------ */
/* Each entry is a host function at a fixed byte offset. Only the entries below are called. */
typedef void*(MPEG1_STDCALL* HsPictureMemory)(void* picture);                       /* 0x30 */
typedef void*(MPEG1_STDCALL* HsMakePictureHandle)(intptr_t f0, intptr_t f11, intptr_t f2,
                                                  intptr_t f3, intptr_t f9, intptr_t f10); /* 0x38 */
typedef int32_t(MPEG1_STDCALL* HsReleasePicture)(void* picture);                    /* 0x3C */
typedef void*(MPEG1_STDCALL* HsOpenAudioFile)(int32_t* hostAudioId, int32_t dataBytes); /* 0x90 */
typedef int32_t(MPEG1_STDCALL* HsCloseAudioFile)(void* file);                       /* 0x94 */
typedef int32_t(MPEG1_STDCALL* HsAudioFileName)(int32_t hostAudioId, char* buffer,
                                                int32_t size);                      /* 0x98 */
typedef int32_t(MPEG1_CDECL* HsContextHelp)(void* instance, const char* helpPath,
                                            uintptr_t wParam, intptr_t lParam,
                                            int32_t dialogId);                      /* 0xCC, 0xD0 */
typedef int32_t(MPEG1_STDCALL* HsHelpDirectory)(char* buffer, int32_t size);        /* 0xDC */
typedef int32_t(MPEG1_STDCALL* HsFillDescriptor)(void* descriptorAt24);             /* 0xF4 */
typedef void*(MPEG1_STDCALL* HsPictureRecord)(void* value);                         /* 0x11C */
typedef void*(MPEG1_STDCALL* HsPictureRows)(void* record, int32_t zero1, int32_t zero2); /* 0x134 */
typedef int32_t(MPEG1_STDCALL* HsReleasePictureRecord)(void* record);               /* 0x138 */
typedef void*(MPEG1_STDCALL* HsMakePicture)(int32_t kind, int32_t width, int32_t height,
                                            int32_t xResolution, int32_t yResolution,
                                            void* hostAddress);                     /* 0x13C */
typedef int32_t(MPEG1_STDCALL* HsCopyPixels)(void* memory, int32_t bitCount, int32_t rowBytes,
                                             int32_t zero1, int32_t zero2, int32_t width,
                                             int32_t height, const void* rows);     /* 0x210 */
typedef void*(MPEG1_STDCALL* HsMakeColourTable)(int32_t four, int32_t entries);     /* 0x214 */
typedef int32_t(MPEG1_STDCALL* HsSetColour)(void* table, int32_t index, int32_t red,
                                            int32_t green, int32_t blue);           /* 0x218 */
typedef int32_t(MPEG1_STDCALL* HsFinishColourTable)(void* table);                   /* 0x21C */
typedef void*(MPEG1_STDCALL* HsMakeIndexedPicture)(void* table, int32_t width, int32_t height,
                                                   int32_t bitCount, int32_t one,
                                                   int32_t xResolution, int32_t yResolution,
                                                   void* hostAddress);              /* 0x220 */

typedef struct HostServices {
  void* unused00[12];
  HsPictureMemory pictureMemory;               /* 0x30 */
  void* unused34;
  HsMakePictureHandle makePictureHandle;       /* 0x38 */
  HsReleasePicture releasePicture;             /* 0x3C */
  void* unused40[20];
  HsOpenAudioFile openAudioFile;               /* 0x90 */
  HsCloseAudioFile closeAudioFile;             /* 0x94 */
  HsAudioFileName audioFileName;               /* 0x98 */
  void* unused9C[12];
  HsContextHelp contextHelp;                   /* 0xCC */
  HsContextHelp contextMenuHelp;               /* 0xD0 */
  void* unusedD4[2];
  HsHelpDirectory helpDirectory;               /* 0xDC */
  void* unusedE0[5];
  HsFillDescriptor fillDescriptor;             /* 0xF4 */
  void* unusedF8[9];
  HsPictureRecord pictureRecord;               /* 0x11C */
  void* unused120[5];
  HsPictureRows pictureRows;                   /* 0x134 */
  HsReleasePictureRecord releasePictureRecord; /* 0x138 */
  HsMakePicture makePicture;                   /* 0x13C */
  void* unused140[52];
  HsCopyPixels copyPixels;                     /* 0x210 */
  HsMakeColourTable makeColourTable;           /* 0x214 */
  HsSetColour setColour;                       /* 0x218 */
  HsFinishColourTable finishColourTable;       /* 0x21C */
  HsMakeIndexedPicture makeIndexedPicture;     /* 0x220 */
} HostServices;

/* ---- The host's import callbacks (HostRequest.callTable during op 1) ------------------------ */
typedef int32_t(MPEG1_STDCALL* HcRecord)(void* handle, const void* record);
typedef int32_t(MPEG1_STDCALL* HcNotify)(void* handle);
typedef int32_t(MPEG1_STDCALL* HcPlacePicture)(void* handle, const void* descriptors,
                                               void* hostPicture, int32_t kind,
                                               const int32_t* rectangle, const double* transform,
                                               const int32_t* rectangle2,
                                               const int32_t* rectangle3, int32_t zero);

typedef struct HostCallbacks {
  void* handle;                /* entry 0: passed first to every entry */
  HcRecord begin;              /* 1: begin record (8 fields), the whole-file import starts */
  HcNotify end;                /* 2: the whole-file import ends */
  HcRecord file;               /* 3: file record (17 fields) */
  HcNotify fileEnd;            /* 4: before entry 2 */
  HcRecord stream;             /* 5: stream or unit record */
  HcNotify unitEnd;            /* 6: after each picture, after the pictures, after the audio */
  void* unused7[7];
  HcRecord audioSummary;       /* 14: AudioSummary, the audio has been written */
  void* unused15[16];
  HcPlacePicture placePicture; /* 31: a picture object is placed */
} HostCallbacks;

/* ---- The export object (op 5) --------------------------------------------------------------- */
/* Op 5 creates an export object and leaves the address of its ExportCallTable in callTable. The
 * host exports through the table's entries: each is a function (MPEG1_STDCALL: it removes all of
 * its arguments) that takes the object - the table's field 47 - first, then the host's 32-bit
 * arguments, and returns what the object's method returned. The object's methods return 0 for
 * success and non-zero for failure (ExportSupportsFn excepted).
 *
 * A host exports a sequence like this:
 *   op 5                              the object; set exportObject = table->object
 *   table->beginSession(obj)          begin and file records (nothing to answer)
 *   table->beginStream(obj, &video)   an ExportStreamDescriptor of kind 2 with its format
 *   table->writeFrame(obj, 0, ref, 0, 0, 0, 0, 0, 0)   once per frame, a host picture reference
 *   table->endStream(obj)             the video is complete (1: it could not be finished)
 *   table->writeAudio(obj, &summary)  an AudioSummary whose hostAudioId names the sequence's audio
 *   table->endSession(obj)            multiplexes the system stream (1: it failed)
 *   op 7 (callTable still set)        destroys the object
 * Frames reach the module as host picture references: hostServices 0x30 turns the reference into
 * a value for 0x11C, which gives a HostPictureRecord; 0x134 gives its pixel rows and 0x138 ends
 * the module's use of the record. Op 2 does nothing while exportObject is set.
 *
 * The entries, by field (a, b, c ... are the host's arguments after the object; "slot" is the
 * object's method; a record is built by the entry and passed by address; "16-bit" members hold
 * the low half of their argument):
 *   0, 1        0
 *   2           (a, b)        slot 12 (a, b)
 *   3           (a)           slot 47: beginStream of {1, 0, a, 0 ...}
 *   4           ()            slot 49: beginStream of {1, 0, 0 ...} (a kind-1 stream)
 *   5           ()            slot 45: beginSession
 *   6           (a, b, c)     slot 31 {a, b, c}
 *   7           (a)           slot 29 () - a is dropped
 *   8           (a, b)        slot 44: supports(0, &{a, b})
 *   9           ()            slot 14
 *   10          (a, b)        slot 42 (a, b)
 *   11          (a, b)        slot 34 {1, address of the entry's own argument a, b}
 *   12          (a .. g)      slot 23 {a, b, c, d, e 16-bit, f, g}
 *   13          (a .. h)      slot 28 writeFrame(a, frame reference, c .. h)
 *   14          (a .. k)      slot 25 {a .. j} - k is dropped
 *   15          ()            slot 48: endStream
 *   16          ()            slot 50: endStream (ends the kind-1 stream of field 4)
 *   17          ()            slot 46: fileEnd, then finish (slot 1): endSession
 *   18, 19      ()            slots 32, 30
 *   20          (a .. f)      slot 26 {a, b 16-bit, c, d, e} - f is dropped
 *   21          (a)           slot 43: supports(6, a)
 *   22          (a .. i)      slot 24 {a .. h} - i is dropped
 *   23          ()            slot 13
 *   24          (a .. e)      slot 33 {a .. e}
 *   25          (a .. j)      slot 27 {a .. f, g[0], g[1], text, length}: text is a copy of the
 *                             first i (at most 64) bytes of the text h, each widened to a signed
 *                             16-bit character - j is dropped
 *   26          (a .. j)      slot 27 {a .. f, g[0], g[1], h, i} - j is dropped
 *   27          (a, b)        nothing; returns 0
 *   28, 29      0
 *   30, 31      (a)           slots 20, 21 (a)
 *   32          ()            slot 22
 *   33          (a)           slot 35 (a)
 *   34          ()            slot 36
 *   35          (a .. d)      slot 37 {a, b, c, d}
 *   36          (a)           slot 38 (a)
 *   37          ()            slot 39
 *   38          (a)           slot 40 (a)
 *   39          (a, b, c)     slot 41 (a, b, c)
 *   40 .. 43, 45  0
 *   44, 46      the host's own: the module leaves them as they are
 *   47          the object
 *   48 .. 58    slots 0 .. 9 and 43, laid out like the first twelve entries of HostCallbacks:
 *               48 begin (a), 49 finish (), 50 file (a), 51 fileEnd (), 52 beginStream (a),
 *               53 endStream (), 54 writeAudio (a), 55 streamEnded (a), 56 slot 8 (a),
 *               57 slot 9 (a, b, c), 58 supports (a, b)
 * The object's own methods: beginStream (slot 4), endStream (5), writeAudio (6), streamEnded
 * (7), writeFrame (28), supports (43) and finish (1). Every other slot answers 0 and does nothing,
 * except the composed slots 44 to 51 named above (slot 51 returns its argument).
 */

/* The format of a video stream, the tenth field of its descriptor. */
typedef struct ExportVideoFormat {
  int32_t frameCount; /* the frames the host will hand over */
  int32_t frameMs;    /* milliseconds per frame (with the profile's PictureRate, see above) */
} ExportVideoFormat;

/* A stream descriptor: beginStream announces a stream, streamEnded reports one as ended. */
typedef struct ExportStreamDescriptor {
  intptr_t kind;   /* 2: video; every other kind is only kept on the object's list */
  intptr_t ended;  /* streamEnded: 1 when the video ended as it should (the export goes on) */
  intptr_t value;  /* third field: the argument of table field 3 */
  intptr_t reserved[6];
  const ExportVideoFormat* format; /* kind 2: the video's format; none: the stream is ignored */
} ExportStreamDescriptor;

/* The colour table of an indexed host picture. */
typedef struct HostColourRecord {
  int16_t reserved0;
  int16_t count;           /* byte 2: entries used (at most 256) */
  int32_t reserved4[2];
  uint8_t entries[256][3]; /* byte 12: blue, green, red - a bitmap table's byte order */
} HostColourRecord;

/* A host picture as hostServices 0x11C describes it to the export object. */
typedef struct HostPictureRecord {
  int32_t kind;       /* 6: a two-colour picture, black (index 0) and white (1) */
  int32_t reserved04;
  int32_t width;      /* byte 8 */
  int32_t height;     /* byte 12: positive, the rows bottom-up */
  int32_t reserved10;
  int32_t bitCount;   /* byte 20: 1, 4, 8 or 24 */
  int32_t reserved18[5];
  const HostColourRecord* colours; /* byte 44: bit counts up to 8 (not kind 6) */
} HostPictureRecord;

typedef int32_t(MPEG1_STDCALL* ExportCall0)(void* object);
typedef int32_t(MPEG1_STDCALL* ExportCall1)(void* object, intptr_t a);
typedef int32_t(MPEG1_STDCALL* ExportCall2)(void* object, intptr_t a, intptr_t b);
typedef int32_t(MPEG1_STDCALL* ExportCall3)(void* object, intptr_t a, intptr_t b, intptr_t c);
typedef int32_t(MPEG1_STDCALL* ExportCall4)(void* object, intptr_t a, intptr_t b, intptr_t c,
                                            intptr_t d);
typedef int32_t(MPEG1_STDCALL* ExportCall5)(void* object, intptr_t a, intptr_t b, intptr_t c,
                                            intptr_t d, intptr_t e);
typedef int32_t(MPEG1_STDCALL* ExportCall6)(void* object, intptr_t a, intptr_t b, intptr_t c,
                                            intptr_t d, intptr_t e, intptr_t f);
typedef int32_t(MPEG1_STDCALL* ExportCall7)(void* object, intptr_t a, intptr_t b, intptr_t c,
                                            intptr_t d, intptr_t e, intptr_t f, intptr_t g);
typedef int32_t(MPEG1_STDCALL* ExportCall8)(void* object, intptr_t a, intptr_t b, intptr_t c,
                                            intptr_t d, intptr_t e, intptr_t f, intptr_t g,
                                            intptr_t h);
typedef int32_t(MPEG1_STDCALL* ExportCall9)(void* object, intptr_t a, intptr_t b, intptr_t c,
                                            intptr_t d, intptr_t e, intptr_t f, intptr_t g,
                                            intptr_t h, intptr_t i);
typedef int32_t(MPEG1_STDCALL* ExportCall10)(void* object, intptr_t a, intptr_t b, intptr_t c,
                                             intptr_t d, intptr_t e, intptr_t f, intptr_t g,
                                             intptr_t h, intptr_t i, intptr_t j);
typedef int32_t(MPEG1_STDCALL* ExportCall11)(void* object, intptr_t a, intptr_t b, intptr_t c,
                                             intptr_t d, intptr_t e, intptr_t f, intptr_t g,
                                             intptr_t h, intptr_t i, intptr_t j, intptr_t k);

/* The export object's call table: 59 fields (see above for what each reaches). */
typedef struct ExportCallTable {
  intptr_t zero0, zero1;           /* 0, 1 */
  ExportCall2 slot12;              /* 2 */
  ExportCall1 beginValueStream;    /* 3 */
  ExportCall0 beginKind1Stream;    /* 4 */
  ExportCall0 beginSession;        /* 5 */
  ExportCall3 slot31;              /* 6 */
  ExportCall1 slot29;              /* 7 */
  ExportCall2 supportsPair;        /* 8 */
  ExportCall0 slot14;              /* 9 */
  ExportCall2 slot42;              /* 10 */
  ExportCall2 slot34;              /* 11 */
  ExportCall7 slot23;              /* 12 */
  ExportCall8 writeFrame;          /* 13 */
  ExportCall11 slot25;             /* 14 */
  ExportCall0 endStreamAlso;       /* 15 */
  ExportCall0 endKind1Stream;      /* 16 */
  ExportCall0 endSession;          /* 17 */
  ExportCall0 slot32;              /* 18 */
  ExportCall0 slot30;              /* 19 */
  ExportCall6 slot26;              /* 20 */
  ExportCall1 supportsKind6;       /* 21 */
  ExportCall9 slot24;              /* 22 */
  ExportCall0 slot13;              /* 23 */
  ExportCall5 slot33;              /* 24 */
  ExportCall10 slot27Text;         /* 25 */
  ExportCall10 slot27;             /* 26 */
  ExportCall2 nothing;             /* 27 */
  intptr_t zero28, zero29;         /* 28, 29 */
  ExportCall1 slot20;              /* 30 */
  ExportCall1 slot21;              /* 31 */
  ExportCall0 slot22;              /* 32 */
  ExportCall1 slot35;              /* 33 */
  ExportCall0 slot36;              /* 34 */
  ExportCall4 slot37;              /* 35 */
  ExportCall1 slot38;              /* 36 */
  ExportCall0 slot39;              /* 37 */
  ExportCall1 slot40;              /* 38 */
  ExportCall3 slot41;              /* 39 */
  intptr_t zero40, zero41, zero42, zero43; /* 40 .. 43 */
  intptr_t host44;                 /* 44: the host's */
  intptr_t zero45;                 /* 45 */
  intptr_t host46;                 /* 46: the host's */
  void* object;                    /* 47: the first argument of every entry */
  ExportCall1 begin;               /* 48: slot 0 */
  ExportCall0 finish;              /* 49: slot 1 */
  ExportCall1 file;                /* 50: slot 2 */
  ExportCall0 fileEnd;             /* 51: slot 3 */
  ExportCall1 beginStream;         /* 52: slot 4 */
  ExportCall0 endStream;           /* 53: slot 5 */
  ExportCall1 writeAudio;          /* 54: slot 6 */
  ExportCall1 streamEnded;         /* 55: slot 7 */
  ExportCall1 slot8;               /* 56 */
  ExportCall3 slot9;               /* 57 */
  ExportCall2 supports;            /* 58: slot 43 */
} ExportCallTable;

/* ---- Records the whole-file import hands to HostCallbacks ------------------------------------
 * Entry 1 gets the begin record, entry 3 the file record, entry 5 a stream record (kind 2, the
 * video; 0, the audio) and then a picture record for each picture (kind 3, its units pointing at
 * an ImportPictureUnit). The host may set host6 and host7 of the video stream record in its entry
 * 5; the module reads them back and repeats them in every ImportPictureUnit. */

typedef struct ImportTimeRecord {
  int32_t start;
  int32_t durationMs;
  int32_t zero[2];
} ImportTimeRecord;

// Entry 1: {601, 1, 1, 1, 1, 0, file name, 0}.
typedef struct ImportBeginRecord {
  int32_t fields[6];
  const char* fileName;
  int32_t last;
} ImportBeginRecord;

// Entry 3.
typedef struct ImportFileRecord {
  int32_t kind;  // 1
  int32_t field1;
  const struct ImportTimeRecord* time;  // {0, the file's duration, 0, 0}
  int32_t field3;           // 1
  int32_t fields4to9[6];
  int32_t streamCount;
  int32_t field11;
  int32_t fileInfoReserved;  // the file information's fourth field
  int32_t fields13to16[4];
} ImportFileRecord;

// {unit count, ms per unit, the exact picture rate, seven zeros}: the video stream's units.
// rateNumerator / rateDenominator is the picture rate the stream declares, exactly (24000 / 1001,
// 25 / 1, ...): an addition in fields that were 0, which older hosts ignore and older modules
// leave 0.
typedef struct ImportUnitRecord {
  int32_t count;
  int32_t unitMs;
  int32_t rateNumerator;
  int32_t rateDenominator;
  int32_t zero[7];
} ImportUnitRecord;

// {picture number from 1, the stream record's sixth and seventh fields}.
typedef struct ImportPictureUnit {
  int32_t number;
  int32_t host6;
  int32_t host7;
} ImportPictureUnit;

// Entry 5: a stream (kind 2 video, 0 audio) and, for video, each picture (kind 3).
typedef struct ImportStreamRecord {
  int32_t kind;
  int32_t field1;
  int32_t streamField2;     // the stream information's second field
  const struct ImportTimeRecord* time;  // none in a picture record
  int32_t field4;
  int32_t host6;  // the host's: read back after the stream call
  int32_t host7;
  int32_t field7;
  int32_t field8;
  const void* units;  // ImportUnitRecord (video stream), ImportPictureUnit (picture), none
} ImportStreamRecord;


/* ---- Media information: what a file holds, exactly -----------------------------------------
 * An addition that older hosts never see: a host that wants the exact picture rate, durations,
 * bit rates, picture structure, audio form and the start offset between audio and video sets
 * REQ_MEDIA_INFO in flags before OP_DESCRIBE and points callTable at an ImportMediaInfo whose
 * `size` it has set. Op 3 then fills the record (no more than `size` bytes of it) from the file,
 * or from the reader op 1 keeps open, and sets `filled` to 1; every other field of the request is
 * filled as without the flag. A module without this addition leaves the record as it was, so a
 * host finds `filled` still 0. Fields a file does not have are 0. */
typedef struct ImportMediaInfo {
  int32_t size;             /* host: the bytes of the record it provides */
  int32_t filled;           /* module: 1 */
  int32_t container;        /* 1 system stream, 2 video elementary stream, 3 audio elementary */
  /* Video. */
  int32_t width;
  int32_t height;
  int32_t aspectRatioCode;  /* the sequence header's pel aspect ratio code, 1..14 */
  int32_t pictureRateCode;  /* the sequence header's picture_rate code, 1..8 */
  int32_t rateNumerator;    /* the declared picture rate, exactly: rateNumerator / */
  int32_t rateDenominator;  /*   rateDenominator pictures per second (24000 / 1001, 25 / 1, ...) */
  int32_t pictureCount;
  int32_t videoDurationUs;  /* pictureCount x rateDenominator / rateNumerator s, in microseconds */
  int32_t declaredBitRate;  /* bit/s from the sequence header; 104857200 (the all-ones code)
                               marks a variable bit rate */
  int32_t measuredBitRate;  /* bit/s: the video stream's bytes over its duration */
  int32_t iPictures;        /* pictures by coding type */
  int32_t pPictures;
  int32_t bPictures;
  int32_t dPictures;
  int32_t groupCount;       /* group of pictures headers */
  int32_t longestGroup;     /* pictures in the longest group */
  /* Audio. */
  int32_t sampleRate;       /* Hz */
  int32_t channels;         /* 1 or 2 */
  int32_t mode;             /* 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
  int32_t bitRate;          /* bit/s of the first frame */
  int32_t crc;              /* 1: the frames carry a CRC */
  int32_t rateListed;       /* 0: a bit rate the standard does not list for the mode (decoded as
                               other decoders do) */
  int32_t audioFrames;
  int32_t sampleFrames;     /* samples per channel in the stream: audioFrames x 1152 */
  int32_t audioDurationUs;  /* sampleFrames / sampleRate s, in microseconds */
  int32_t audioLeftOut;     /* a file with video whose audio cannot be decoded: the status code
                               (message number) saying why; the audio is then not imported */
  /* Both. */
  int32_t startOffsetKnown; /* 1: a system stream whose two streams carry time stamps */
  int32_t startOffsetTicks; /* first audio sample minus picture 0, 90 kHz (negative: audio first);
                               the imported WAVE starts at picture 0, with silence put in front
                               of a late start and the samples before picture 0 left out */
} ImportMediaInfo;

/* ---- The entry ------------------------------------------------------------------------------ */
MPEG1_EXPORT int32_t MPEG1_STDCALL PluginEntry(int32_t op, HostRequest* request);
typedef int32_t(MPEG1_STDCALL* PluginEntryFn)(int32_t op, HostRequest* request);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#if defined(__cplusplus) && (defined(__i386__) || defined(_M_IX86))
/* The byte layout every 32-bit host relies on. */
#define MPEG1_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f " is at " #off)
MPEG1_AT(HostRequest, flags, 0x04);
MPEG1_AT(HostRequest, frameCount, 0x0C);
MPEG1_AT(HostRequest, frameNumber, 0x10);
MPEG1_AT(HostRequest, frameMs, 0x14);
MPEG1_AT(HostRequest, width, 0x18);
MPEG1_AT(HostRequest, height, 0x1C);
MPEG1_AT(HostRequest, bitCount, 0x20);
MPEG1_AT(HostRequest, bitCount2, 0x24);
MPEG1_AT(HostRequest, xResolution, 0x28);
MPEG1_AT(HostRequest, yResolution, 0x2C);
MPEG1_AT(HostRequest, reserved30, 0x30);
MPEG1_AT(HostRequest, fileName, 0x34);
MPEG1_AT(HostRequest, targetHandle, 0x40);
MPEG1_AT(HostRequest, frameBits, 0x4C);
MPEG1_AT(HostRequest, audioSource, 0x54);
MPEG1_AT(HostRequest, exportObject, 0x58);
MPEG1_AT(HostRequest, callTable, 0x5C);
MPEG1_AT(HostRequest, cropLeft, 0x64);
MPEG1_AT(HostRequest, cropTop, 0x68);
MPEG1_AT(HostRequest, cropRight, 0x6C);
MPEG1_AT(HostRequest, cropBottom, 0x70);
MPEG1_AT(HostRequest, errorCode, 0x78);
MPEG1_AT(HostRequest, colourCount, 0x80);
MPEG1_AT(HostRequest, colourTable, 0x84);
MPEG1_AT(HostRequest, rowSink, 0x8C);
MPEG1_AT(HostRequest, moduleState, 0x98);
MPEG1_AT(HostRequest, pictureDescribed1, 0xB4);
MPEG1_AT(HostRequest, pictureDescribed2, 0xB8);
MPEG1_AT(HostRequest, pictureDescribed3, 0xBC);
MPEG1_AT(HostRequest, parentWindow, 0xD0);
MPEG1_AT(HostRequest, hostPicture, 0xFC);
MPEG1_AT(HostRequest, rowSinkData, 0x100);
MPEG1_AT(HostRequest, profileName, 0x108);
MPEG1_AT(HostRequest, hostServices, 0x10C);
MPEG1_AT(HostRequest, settings, 0x11C);
MPEG1_AT(HostServices, pictureMemory, 0x30);
MPEG1_AT(HostServices, makePictureHandle, 0x38);
MPEG1_AT(HostServices, releasePicture, 0x3C);
MPEG1_AT(HostServices, openAudioFile, 0x90);
MPEG1_AT(HostServices, closeAudioFile, 0x94);
MPEG1_AT(HostServices, audioFileName, 0x98);
MPEG1_AT(HostServices, contextHelp, 0xCC);
MPEG1_AT(HostServices, contextMenuHelp, 0xD0);
MPEG1_AT(HostServices, helpDirectory, 0xDC);
MPEG1_AT(HostServices, fillDescriptor, 0xF4);
MPEG1_AT(HostServices, pictureRecord, 0x11C);
MPEG1_AT(HostServices, pictureRows, 0x134);
MPEG1_AT(HostServices, releasePictureRecord, 0x138);
MPEG1_AT(HostServices, makePicture, 0x13C);
MPEG1_AT(HostServices, copyPixels, 0x210);
MPEG1_AT(HostServices, makeColourTable, 0x214);
MPEG1_AT(HostServices, setColour, 0x218);
MPEG1_AT(HostServices, finishColourTable, 0x21C);
MPEG1_AT(HostServices, makeIndexedPicture, 0x220);
MPEG1_AT(HostCallbacks, begin, 4);
MPEG1_AT(HostCallbacks, stream, 20);
MPEG1_AT(HostCallbacks, unitEnd, 24);
MPEG1_AT(HostCallbacks, audioSummary, 14 * 4);
MPEG1_AT(HostCallbacks, placePicture, 31 * 4);
MPEG1_AT(AudioSummary, hostAudioId, 0x14);
MPEG1_AT(ExportStreamDescriptor, format, 36);
MPEG1_AT(HostColourRecord, count, 2);
MPEG1_AT(HostColourRecord, entries, 12);
MPEG1_AT(HostPictureRecord, width, 8);
MPEG1_AT(HostPictureRecord, height, 12);
MPEG1_AT(HostPictureRecord, bitCount, 20);
MPEG1_AT(HostPictureRecord, colours, 44);
MPEG1_AT(ExportCallTable, slot12, 2 * 4);
MPEG1_AT(ExportCallTable, beginSession, 5 * 4);
MPEG1_AT(ExportCallTable, supportsPair, 8 * 4);
MPEG1_AT(ExportCallTable, writeFrame, 13 * 4);
MPEG1_AT(ExportCallTable, slot25, 14 * 4);
MPEG1_AT(ExportCallTable, endSession, 17 * 4);
MPEG1_AT(ExportCallTable, slot26, 20 * 4);
MPEG1_AT(ExportCallTable, supportsKind6, 21 * 4);
MPEG1_AT(ExportCallTable, slot27Text, 25 * 4);
MPEG1_AT(ExportCallTable, nothing, 27 * 4);
MPEG1_AT(ExportCallTable, zero28, 28 * 4);
MPEG1_AT(ExportCallTable, slot20, 30 * 4);
MPEG1_AT(ExportCallTable, slot41, 39 * 4);
MPEG1_AT(ExportCallTable, zero40, 40 * 4);
MPEG1_AT(ExportCallTable, host44, 44 * 4);
MPEG1_AT(ExportCallTable, host46, 46 * 4);
MPEG1_AT(ExportCallTable, object, 47 * 4);
MPEG1_AT(ExportCallTable, begin, 48 * 4);
MPEG1_AT(ExportCallTable, beginStream, 52 * 4);
MPEG1_AT(ExportCallTable, writeAudio, 54 * 4);
MPEG1_AT(ExportCallTable, supports, 58 * 4);
static_assert(sizeof(ExportCallTable) == 59 * 4, "ExportCallTable is 59 fields");
static_assert(sizeof(ExportStreamDescriptor) == 40, "ExportStreamDescriptor is 10 fields");
static_assert(sizeof(ExportSettings) == 20, "ExportSettings is 20 bytes");
static_assert(sizeof(AudioSummary) == 36, "AudioSummary is 36 bytes");
#undef MPEG1_AT
#endif

#endif /* MPEG1PLUGIN_PLUGIN_H */
