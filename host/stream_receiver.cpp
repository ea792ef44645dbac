// The receiver's defaults and the forwarding entries of the export object's call table.
#include "host/stream_receiver.h"

#include <cstddef>
#include <cstring>

namespace mpeg1::host {

using std::int32_t;
using std::intptr_t;

// ---- Defaults ---------------------------------------------------------------------------------

int32_t StreamReceiver::begin(const BeginRecord*) { return 0; }
int32_t StreamReceiver::finish() { return 0; }
int32_t StreamReceiver::file(const FileRecord*) { return 0; }
int32_t StreamReceiver::fileEnd() { return 0; }
int32_t StreamReceiver::beginStream(const ExportStreamDescriptor*) { return 0; }
int32_t StreamReceiver::endStream() { return 0; }
int32_t StreamReceiver::writeAudio(const AudioSummary*) { return 0; }
int32_t StreamReceiver::streamEnded(const ExportStreamDescriptor*) { return 0; }
int32_t StreamReceiver::slot8(intptr_t) { return 0; }
int32_t StreamReceiver::slot9(intptr_t, intptr_t, intptr_t) { return 0; }
int32_t StreamReceiver::slot10(intptr_t) { return 0; }
int32_t StreamReceiver::slot11() { return 0; }
int32_t StreamReceiver::slot12(intptr_t, intptr_t) { return 0; }
int32_t StreamReceiver::slot13() { return 0; }
int32_t StreamReceiver::slot14() { return 0; }
int32_t StreamReceiver::slot15(intptr_t, intptr_t) { return 0; }
int32_t StreamReceiver::slot16() { return 0; }
int32_t StreamReceiver::slot17(intptr_t, intptr_t, intptr_t) { return 0; }
int32_t StreamReceiver::slot18(intptr_t, intptr_t, intptr_t) { return 0; }
int32_t StreamReceiver::slot19(intptr_t, intptr_t) { return 0; }
int32_t StreamReceiver::slot20(intptr_t) { return 0; }
int32_t StreamReceiver::slot21(intptr_t) { return 0; }
int32_t StreamReceiver::slot22() { return 0; }
int32_t StreamReceiver::slot23(const Slot23Record*) { return 0; }
int32_t StreamReceiver::slot24(const Slot24Record*) { return 0; }
int32_t StreamReceiver::slot25(const Slot25Record*) { return 0; }
int32_t StreamReceiver::slot26(const Slot26Record*) { return 0; }
int32_t StreamReceiver::slot27(const Slot27Record*) { return 0; }
int32_t StreamReceiver::writeFrame(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                   intptr_t, intptr_t) {
  return 0;
}
int32_t StreamReceiver::slot29() { return 0; }
int32_t StreamReceiver::slot30() { return 0; }
int32_t StreamReceiver::slot31(const Slot31Record*) { return 0; }
int32_t StreamReceiver::slot32() { return 0; }
int32_t StreamReceiver::slot33(const Slot33Record*) { return 0; }
int32_t StreamReceiver::slot34(const Slot34Record*) { return 0; }
int32_t StreamReceiver::slot35(intptr_t) { return 0; }
int32_t StreamReceiver::slot36() { return 0; }
int32_t StreamReceiver::slot37(const Slot37Record*) { return 0; }
int32_t StreamReceiver::slot38(intptr_t) { return 0; }
int32_t StreamReceiver::slot39() { return 0; }
int32_t StreamReceiver::slot40(intptr_t) { return 0; }
int32_t StreamReceiver::slot41(intptr_t, intptr_t, intptr_t) { return 0; }
int32_t StreamReceiver::slot42(intptr_t, intptr_t) { return 0; }
int32_t StreamReceiver::supports(intptr_t, const int32_t*) { return 0; }

int32_t StreamReceiver::supportsPair(intptr_t a, intptr_t b) {
  const ValuePair pair{static_cast<int32_t>(a), static_cast<int32_t>(b)};
  return supports(0, &pair.a);
}

int32_t StreamReceiver::beginSession() {
  const BeginRecord beginning{{601, 0, 1, 1, 1, 0, 0, 0}};
  begin(&beginning);
  FileRecord record{};
  record.fields[0] = 1;
  record.fields[10] = 1;
  return file(&record);
}

int32_t StreamReceiver::endSession() {
  fileEnd();
  return finish();
}

int32_t StreamReceiver::beginValueStream(intptr_t a) {
  ExportStreamDescriptor d{};
  d.kind = 1;
  d.value = a;
  return beginStream(&d);
}

int32_t StreamReceiver::endStreamAlso() { return endStream(); }

int32_t StreamReceiver::beginKind1Stream() {
  ExportStreamDescriptor d{};
  d.kind = 1;
  return beginStream(&d);
}

int32_t StreamReceiver::endKind1Stream() { return endStream(); }

int32_t StreamReceiver::passValue(intptr_t a) { return static_cast<int32_t>(a); }

// ---- Forwarding entries -------------------------------------------------------------------------
// Each takes the receiver first and removes its own arguments (MPEG1_STDCALL). Records are built
// on the entry's stack, zero-filled first so that no padding byte carries stale stack contents.

namespace {

StreamReceiver* to(void* object) { return static_cast<StreamReceiver*>(object); }

template <class T>
T zeroed() {
  T record;
  std::memset(&record, 0, sizeof record);
  return record;
}

std::int16_t low16(intptr_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// The two 32-bit values at the host's address g; none reads as zeros.
void readPair(intptr_t g, int32_t* g0, int32_t* g1) {
  int32_t values[2] = {0, 0};
  if (g) std::memcpy(values, reinterpret_cast<const void*>(g), sizeof values);
  *g0 = values[0];
  *g1 = values[1];
}

int32_t MPEG1_STDCALL field2(void* o, intptr_t a, intptr_t b) { return to(o)->slot12(a, b); }
int32_t MPEG1_STDCALL field3(void* o, intptr_t a) { return to(o)->beginValueStream(a); }
int32_t MPEG1_STDCALL field4(void* o) { return to(o)->beginKind1Stream(); }
int32_t MPEG1_STDCALL field5(void* o) { return to(o)->beginSession(); }
int32_t MPEG1_STDCALL field6(void* o, intptr_t a, intptr_t b, intptr_t c) {
  auto r = zeroed<Slot31Record>();
  r.a = a, r.b = b, r.c = c;
  return to(o)->slot31(&r);
}
int32_t MPEG1_STDCALL field7(void* o, intptr_t) { return to(o)->slot29(); }
int32_t MPEG1_STDCALL field8(void* o, intptr_t a, intptr_t b) { return to(o)->supportsPair(a, b); }
int32_t MPEG1_STDCALL field9(void* o) { return to(o)->slot14(); }
int32_t MPEG1_STDCALL field10(void* o, intptr_t a, intptr_t b) { return to(o)->slot42(a, b); }
int32_t MPEG1_STDCALL field11(void* o, intptr_t a, intptr_t b) {
  auto r = zeroed<Slot34Record>();
  r.one = 1, r.argument = &a, r.b = b;
  return to(o)->slot34(&r);
}
int32_t MPEG1_STDCALL field12(void* o, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e,
                              intptr_t f, intptr_t g) {
  auto r = zeroed<Slot23Record>();
  r.a = a, r.b = b, r.c = c, r.d = d, r.e = low16(e), r.f = f, r.g = g;
  return to(o)->slot23(&r);
}
int32_t MPEG1_STDCALL field13(void* o, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e,
                              intptr_t f, intptr_t g, intptr_t h) {
  return to(o)->writeFrame(a, b, c, d, e, f, g, h);
}
int32_t MPEG1_STDCALL field14(void* o, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e,
                              intptr_t f, intptr_t g, intptr_t h, intptr_t i, intptr_t j,
                              intptr_t) {
  auto r = zeroed<Slot25Record>();
  r.a = a, r.b = b, r.c = c, r.d = d, r.e = e, r.f = f, r.g = g, r.h = h, r.i = i, r.j = j;
  return to(o)->slot25(&r);
}
int32_t MPEG1_STDCALL field15(void* o) { return to(o)->endStreamAlso(); }
int32_t MPEG1_STDCALL field16(void* o) { return to(o)->endKind1Stream(); }
int32_t MPEG1_STDCALL field17(void* o) { return to(o)->endSession(); }
int32_t MPEG1_STDCALL field18(void* o) { return to(o)->slot32(); }
int32_t MPEG1_STDCALL field19(void* o) { return to(o)->slot30(); }
int32_t MPEG1_STDCALL field20(void* o, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e,
                              intptr_t) {
  auto r = zeroed<Slot26Record>();
  r.a = a, r.b = low16(b), r.c = c, r.d = d, r.e = e;
  return to(o)->slot26(&r);
}
int32_t MPEG1_STDCALL field21(void* o, intptr_t a) {
  return to(o)->supports(6, reinterpret_cast<const int32_t*>(a));
}
int32_t MPEG1_STDCALL field22(void* o, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e,
                              intptr_t f, intptr_t g, intptr_t h, intptr_t) {
  auto r = zeroed<Slot24Record>();
  r.a = a, r.b = b, r.c = c, r.d = d, r.e = e, r.f = f, r.g = g, r.h = h;
  return to(o)->slot24(&r);
}
int32_t MPEG1_STDCALL field23(void* o) { return to(o)->slot13(); }
int32_t MPEG1_STDCALL field24(void* o, intptr_t a, intptr_t b, intptr_t c, intptr_t d,
                              intptr_t e) {
  auto r = zeroed<Slot33Record>();
  r.a = a, r.b = b, r.c = c, r.d = d, r.e = e;
  return to(o)->slot33(&r);
}
// The text h goes on as 16-bit characters: the first i bytes (at most 64), each sign-extended.
int32_t MPEG1_STDCALL field25(void* o, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e,
                              intptr_t f, intptr_t g, intptr_t h, intptr_t i, intptr_t) {
  std::int16_t text[kWideTextMax + 1] = {};
  intptr_t length = i < 0 ? 0 : i > kWideTextMax ? kWideTextMax : i;
  const auto* narrow = reinterpret_cast<const signed char*>(h);
  if (!narrow) length = 0;
  for (intptr_t k = 0; k < length; ++k) text[k] = narrow[k];
  auto r = zeroed<Slot27Record>();
  r.a = a, r.b = b, r.c = c, r.d = d, r.e = e, r.f = f;
  readPair(g, &r.g0, &r.g1);
  r.h = reinterpret_cast<intptr_t>(text);
  r.i = length;
  return to(o)->slot27(&r);
}
int32_t MPEG1_STDCALL field26(void* o, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e,
                              intptr_t f, intptr_t g, intptr_t h, intptr_t i, intptr_t) {
  auto r = zeroed<Slot27Record>();
  r.a = a, r.b = b, r.c = c, r.d = d, r.e = e, r.f = f;
  readPair(g, &r.g0, &r.g1);
  r.h = h, r.i = i;
  return to(o)->slot27(&r);
}
int32_t MPEG1_STDCALL field27(void*, intptr_t, intptr_t) { return 0; }
int32_t MPEG1_STDCALL field30(void* o, intptr_t a) { return to(o)->slot20(a); }
int32_t MPEG1_STDCALL field31(void* o, intptr_t a) { return to(o)->slot21(a); }
int32_t MPEG1_STDCALL field32(void* o) { return to(o)->slot22(); }
int32_t MPEG1_STDCALL field33(void* o, intptr_t a) { return to(o)->slot35(a); }
int32_t MPEG1_STDCALL field34(void* o) { return to(o)->slot36(); }
int32_t MPEG1_STDCALL field35(void* o, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  auto r = zeroed<Slot37Record>();
  r.a = a, r.b = b, r.c = c, r.d = d;
  return to(o)->slot37(&r);
}
int32_t MPEG1_STDCALL field36(void* o, intptr_t a) { return to(o)->slot38(a); }
int32_t MPEG1_STDCALL field37(void* o) { return to(o)->slot39(); }
int32_t MPEG1_STDCALL field38(void* o, intptr_t a) { return to(o)->slot40(a); }
int32_t MPEG1_STDCALL field39(void* o, intptr_t a, intptr_t b, intptr_t c) {
  return to(o)->slot41(a, b, c);
}
int32_t MPEG1_STDCALL field48(void* o, intptr_t a) {
  return to(o)->begin(reinterpret_cast<const BeginRecord*>(a));
}
int32_t MPEG1_STDCALL field49(void* o) { return to(o)->finish(); }
int32_t MPEG1_STDCALL field50(void* o, intptr_t a) {
  return to(o)->file(reinterpret_cast<const FileRecord*>(a));
}
int32_t MPEG1_STDCALL field51(void* o) { return to(o)->fileEnd(); }
int32_t MPEG1_STDCALL field52(void* o, intptr_t a) {
  return to(o)->beginStream(reinterpret_cast<const ExportStreamDescriptor*>(a));
}
int32_t MPEG1_STDCALL field53(void* o) { return to(o)->endStream(); }
int32_t MPEG1_STDCALL field54(void* o, intptr_t a) {
  return to(o)->writeAudio(reinterpret_cast<const AudioSummary*>(a));
}
int32_t MPEG1_STDCALL field55(void* o, intptr_t a) {
  return to(o)->streamEnded(reinterpret_cast<const ExportStreamDescriptor*>(a));
}
int32_t MPEG1_STDCALL field56(void* o, intptr_t a) { return to(o)->slot8(a); }
int32_t MPEG1_STDCALL field57(void* o, intptr_t a, intptr_t b, intptr_t c) {
  return to(o)->slot9(a, b, c);
}
int32_t MPEG1_STDCALL field58(void* o, intptr_t a, intptr_t b) {
  return to(o)->supports(a, reinterpret_cast<const int32_t*>(b));
}

// Every field is one pointer wide, so a field's index is its offset over the pointer size.
static_assert(sizeof(ExportCallTable) == 59 * sizeof(void*));
static_assert(offsetof(ExportCallTable, object) == 47 * sizeof(void*));
static_assert(offsetof(ExportCallTable, supports) == 58 * sizeof(void*));

}  // namespace

void buildCallTable(ExportCallTable* t, StreamReceiver* receiver) {
  t->zero0 = t->zero1 = 0;
  t->slot12 = field2;
  t->beginValueStream = field3;
  t->beginKind1Stream = field4;
  t->beginSession = field5;
  t->slot31 = field6;
  t->slot29 = field7;
  t->supportsPair = field8;
  t->slot14 = field9;
  t->slot42 = field10;
  t->slot34 = field11;
  t->slot23 = field12;
  t->writeFrame = field13;
  t->slot25 = field14;
  t->endStreamAlso = field15;
  t->endKind1Stream = field16;
  t->endSession = field17;
  t->slot32 = field18;
  t->slot30 = field19;
  t->slot26 = field20;
  t->supportsKind6 = field21;
  t->slot24 = field22;
  t->slot13 = field23;
  t->slot33 = field24;
  t->slot27Text = field25;
  t->slot27 = field26;
  t->nothing = field27;
  t->zero28 = t->zero29 = 0;
  t->slot20 = field30;
  t->slot21 = field31;
  t->slot22 = field32;
  t->slot35 = field33;
  t->slot36 = field34;
  t->slot37 = field35;
  t->slot38 = field36;
  t->slot39 = field37;
  t->slot40 = field38;
  t->slot41 = field39;
  t->zero40 = t->zero41 = t->zero42 = t->zero43 = 0;
  t->zero45 = 0;
  t->object = receiver;
  t->begin = field48;
  t->finish = field49;
  t->file = field50;
  t->fileEnd = field51;
  t->beginStream = field52;
  t->endStream = field53;
  t->writeAudio = field54;
  t->streamEnded = field55;
  t->slot8 = field56;
  t->slot9 = field57;
  t->supports = field58;
}

}  // namespace mpeg1::host
