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
  int32_t frameMs;         /* 0x14 host: ms per frame; the export replaces it with the period in us */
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
  int32_t motionMode;       /* 1..100, default 100 (the most thorough search; best audio) */
} ExportSettings;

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
static_assert(sizeof(ExportSettings) == 20, "ExportSettings is 20 bytes");
static_assert(sizeof(AudioSummary) == 36, "AudioSummary is 36 bytes");
#undef MPEG1_AT
#endif

#endif /* MPEG1PLUGIN_PLUGIN_H */
