// The export object's call table against a receiver that records every method call: which
// method each entry reaches, with which values, in which record, and that every entry removes
// exactly its own arguments (checked on 32-bit x86, where a wrong count corrupts the caller).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/stream_receiver.h"

namespace {

using mpeg1::host::StreamReceiver;
namespace h = mpeg1::host;

struct Call {
  int slot;
  std::vector<intptr_t> values;
};

// Overrides slots 0 to 43; the composed slots 44 to 51 keep their defaults, so calls through
// them show up as the lower slots they are made of. Method n answers 1000 + n.
class Recorder final : public StreamReceiver {
 public:
  std::vector<Call> calls;
  std::vector<int16_t> text;  // slot 27's widened text, when textInH is set
  bool textInH = false;

  int32_t note(int slot, std::vector<intptr_t> v) {
    calls.push_back({slot, std::move(v)});
    return 1000 + slot;
  }
  template <class T>
  static std::vector<intptr_t> fieldsOf(const T* r, int n) {
    std::vector<intptr_t> v;
    for (int i = 0; i < n; ++i) v.push_back(reinterpret_cast<const int32_t*>(r)[i]);
    return v;
  }

  int32_t begin(const h::BeginRecord* r) override { return note(0, fieldsOf(r, 8)); }
  int32_t finish() override { return note(1, {}); }
  int32_t file(const h::FileRecord* r) override { return note(2, fieldsOf(r, 17)); }
  int32_t fileEnd() override { return note(3, {}); }
  int32_t beginStream(const ExportStreamDescriptor* d) override {
    return note(4, {d->kind, d->ended, d->value, d->reserved[0], d->reserved[1], d->reserved[2],
                    d->reserved[3], d->reserved[4], d->reserved[5],
                    reinterpret_cast<intptr_t>(d->format)});
  }
  int32_t endStream() override { return note(5, {}); }
  int32_t writeAudio(const AudioSummary* s) override {
    return note(6, {reinterpret_cast<intptr_t>(s)});
  }
  int32_t streamEnded(const ExportStreamDescriptor* d) override {
    return note(7, {reinterpret_cast<intptr_t>(d)});
  }
  int32_t slot8(intptr_t a) override { return note(8, {a}); }
  int32_t slot9(intptr_t a, intptr_t b, intptr_t c) override { return note(9, {a, b, c}); }
  int32_t slot10(intptr_t a) override { return note(10, {a}); }
  int32_t slot11() override { return note(11, {}); }
  int32_t slot12(intptr_t a, intptr_t b) override { return note(12, {a, b}); }
  int32_t slot13() override { return note(13, {}); }
  int32_t slot14() override { return note(14, {}); }
  int32_t slot15(intptr_t a, intptr_t b) override { return note(15, {a, b}); }
  int32_t slot16() override { return note(16, {}); }
  int32_t slot17(intptr_t a, intptr_t b, intptr_t c) override { return note(17, {a, b, c}); }
  int32_t slot18(intptr_t a, intptr_t b, intptr_t c) override { return note(18, {a, b, c}); }
  int32_t slot19(intptr_t a, intptr_t b) override { return note(19, {a, b}); }
  int32_t slot20(intptr_t a) override { return note(20, {a}); }
  int32_t slot21(intptr_t a) override { return note(21, {a}); }
  int32_t slot22() override { return note(22, {}); }
  int32_t slot23(const h::Slot23Record* r) override {
    return note(23, {r->a, r->b, r->c, r->d, r->e, r->f, r->g});
  }
  int32_t slot24(const h::Slot24Record* r) override {
    return note(24, {r->a, r->b, r->c, r->d, r->e, r->f, r->g, r->h});
  }
  int32_t slot25(const h::Slot25Record* r) override {
    return note(25, {r->a, r->b, r->c, r->d, r->e, r->f, r->g, r->h, r->i, r->j});
  }
  int32_t slot26(const h::Slot26Record* r) override {
    return note(26, {r->a, r->b, r->c, r->d, r->e});
  }
  int32_t slot27(const h::Slot27Record* r) override {
    if (textInH) {
      const auto* t = reinterpret_cast<const int16_t*>(r->h);
      text.assign(t, t + r->i);
    }
    return note(27, {r->a, r->b, r->c, r->d, r->e, r->f, r->g0, r->g1, textInH ? 0 : r->h, r->i});
  }
  int32_t writeFrame(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f,
                     intptr_t g, intptr_t hh) override {
    return note(28, {a, b, c, d, e, f, g, hh});
  }
  int32_t slot29() override { return note(29, {}); }
  int32_t slot30() override { return note(30, {}); }
  int32_t slot31(const h::Slot31Record* r) override { return note(31, {r->a, r->b, r->c}); }
  int32_t slot32() override { return note(32, {}); }
  int32_t slot33(const h::Slot33Record* r) override {
    return note(33, {r->a, r->b, r->c, r->d, r->e});
  }
  // The record carries the address of the entry's own first argument: read through it.
  int32_t slot34(const h::Slot34Record* r) override {
    return note(34, {r->one, r->argument ? *r->argument : -1, r->b});
  }
  int32_t slot35(intptr_t a) override { return note(35, {a}); }
  int32_t slot36() override { return note(36, {}); }
  int32_t slot37(const h::Slot37Record* r) override { return note(37, {r->a, r->b, r->c, r->d}); }
  int32_t slot38(intptr_t a) override { return note(38, {a}); }
  int32_t slot39() override { return note(39, {}); }
  int32_t slot40(intptr_t a) override { return note(40, {a}); }
  int32_t slot41(intptr_t a, intptr_t b, intptr_t c) override { return note(41, {a, b, c}); }
  int32_t slot42(intptr_t a, intptr_t b) override { return note(42, {a, b}); }
  // Type 0 comes from the composed slot 44 with the address of a pair: read the pair.
  int32_t supports(intptr_t type, const int32_t* value) override {
    if (type == 0) return note(43, {type, value[0], value[1]});
    return note(43, {type, reinterpret_cast<intptr_t>(value)});
  }
};

void* entryAt(const ExportCallTable& t, int field) {
  void* p;
  std::memcpy(&p, reinterpret_cast<const char*>(&t) + field * sizeof(void*), sizeof p);
  return p;
}

#if defined(__i386__)
// Pushes the arguments as a caller does (last first, the stack aligned for the call), calls,
// and measures how many bytes of arguments the callee removed before it returned.
int32_t callMeasuringPops(void* fn, const uint32_t* args, uint32_t n, uint32_t* removed) {
  uint32_t eax = (16 - (4 * n) % 16) % 16;  // padding, then the result
  uint32_t ecx = n;                         // the count, then the bytes removed
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl %%eax, %%esp\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "decl %%ecx\n\t"
      "pushl (%%edi,%%ecx,4)\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "movl %%esp, %%edi\n\t"
      "call *%%edx\n\t"
      "movl %%esp, %%ecx\n\t"
      "subl %%edi, %%ecx\n\t"
      "movl %%esi, %%esp\n\t"
      : "+a"(eax), "+c"(ecx), "+d"(fn), "+D"(args)
      :
      : "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
  *removed = ecx;
  return static_cast<int32_t>(eax);
}
#endif

// Calls table field `field` with the object first and then `args`, as a host does.
int32_t callEntry(const ExportCallTable& t, int field, const std::vector<intptr_t>& args) {
  void* fn = entryAt(t, field);
  void* o = t.object;
#if defined(__i386__)
  std::vector<uint32_t> pushed{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(o))};
  for (intptr_t a : args) pushed.push_back(static_cast<uint32_t>(a));
  uint32_t removed = 0;
  int32_t r = callMeasuringPops(fn, pushed.data(), static_cast<uint32_t>(pushed.size()), &removed);
  EXPECT_EQ(removed, 4 * pushed.size()) << "field " << field << " removed the wrong byte count";
  return r;
#else
  const intptr_t* a = args.data();
  switch (args.size()) {
    case 0: return reinterpret_cast<ExportCall0>(fn)(o);
    case 1: return reinterpret_cast<ExportCall1>(fn)(o, a[0]);
    case 2: return reinterpret_cast<ExportCall2>(fn)(o, a[0], a[1]);
    case 3: return reinterpret_cast<ExportCall3>(fn)(o, a[0], a[1], a[2]);
    case 4: return reinterpret_cast<ExportCall4>(fn)(o, a[0], a[1], a[2], a[3]);
    case 5: return reinterpret_cast<ExportCall5>(fn)(o, a[0], a[1], a[2], a[3], a[4]);
    case 6: return reinterpret_cast<ExportCall6>(fn)(o, a[0], a[1], a[2], a[3], a[4], a[5]);
    case 7: return reinterpret_cast<ExportCall7>(fn)(o, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    case 8:
      return reinterpret_cast<ExportCall8>(fn)(o, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    case 9:
      return reinterpret_cast<ExportCall9>(fn)(o, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                                               a[8]);
    case 10:
      return reinterpret_cast<ExportCall10>(fn)(o, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                                                a[8], a[9]);
    case 11:
      return reinterpret_cast<ExportCall11>(fn)(o, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                                                a[8], a[9], a[10]);
  }
  ADD_FAILURE() << "no entry takes " << args.size() << " arguments";
  return -1;
#endif
}

// An expected value: one of the host's arguments, its low 16 bits, or a constant.
struct V {
  enum Kind { Arg, Low16, Const } kind;
  intptr_t n;
};
V arg(int k) { return {V::Arg, k}; }
V low(int k) { return {V::Low16, k}; }
V k(intptr_t value) { return {V::Const, value}; }

struct ExpectedCall {
  int slot;
  std::vector<V> values;
};

struct Row {
  int field;
  int argCount;  // the host's arguments after the object
  std::vector<ExpectedCall> calls;
  int32_t result;  // what the entry answers
};

std::vector<V> kind1Descriptor(V third) {
  return {k(1), k(0), third, k(0), k(0), k(0), k(0), k(0), k(0), k(0)};
}

// A host's argument: high bits set so that a 16-bit member shows its truncation and sign.
intptr_t hostArg(int field, int index) {
  return static_cast<intptr_t>(0x1200A000 + field * 0x10000 + 0x100 * index + 0x80 + index);
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {2, 2, {{12, {arg(0), arg(1)}}}, 1012},
      {3, 1, {{4, kind1Descriptor(arg(0))}}, 1004},
      {4, 0, {{4, kind1Descriptor(k(0))}}, 1004},
      {5, 0,
       {{0, {k(601), k(0), k(1), k(1), k(1), k(0), k(0), k(0)}},
        {2, {k(1), k(0), k(0), k(0), k(0), k(0), k(0), k(0), k(0), k(0), k(1), k(0), k(0), k(0),
             k(0), k(0), k(0)}}},
       1002},
      {6, 3, {{31, {arg(0), arg(1), arg(2)}}}, 1031},
      {7, 1, {{29, {}}}, 1029},
      {8, 2, {{43, {k(0), arg(0), arg(1)}}}, 1043},
      {9, 0, {{14, {}}}, 1014},
      {10, 2, {{42, {arg(0), arg(1)}}}, 1042},
      {11, 2, {{34, {k(1), arg(0), arg(1)}}}, 1034},
      {12, 7, {{23, {arg(0), arg(1), arg(2), arg(3), low(4), arg(5), arg(6)}}}, 1023},
      {13, 8, {{28, {arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7)}}}, 1028},
      {14, 11,
       {{25, {arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7), arg(8), arg(9)}}},
       1025},
      {15, 0, {{5, {}}}, 1005},
      {16, 0, {{5, {}}}, 1005},
      {17, 0, {{3, {}}, {1, {}}}, 1001},
      {18, 0, {{32, {}}}, 1032},
      {19, 0, {{30, {}}}, 1030},
      {20, 6, {{26, {arg(0), low(1), arg(2), arg(3), arg(4)}}}, 1026},
      {21, 1, {{43, {k(6), arg(0)}}}, 1043},
      {22, 9, {{24, {arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7)}}}, 1024},
      {23, 0, {{13, {}}}, 1013},
      {24, 5, {{33, {arg(0), arg(1), arg(2), arg(3), arg(4)}}}, 1033},
      {27, 2, {}, 0},
      {30, 1, {{20, {arg(0)}}}, 1020},
      {31, 1, {{21, {arg(0)}}}, 1021},
      {32, 0, {{22, {}}}, 1022},
      {33, 1, {{35, {arg(0)}}}, 1035},
      {34, 0, {{36, {}}}, 1036},
      {35, 4, {{37, {arg(0), arg(1), arg(2), arg(3)}}}, 1037},
      {36, 1, {{38, {arg(0)}}}, 1038},
      {37, 0, {{39, {}}}, 1039},
      {38, 1, {{40, {arg(0)}}}, 1040},
      {39, 3, {{41, {arg(0), arg(1), arg(2)}}}, 1041},
      {49, 0, {{1, {}}}, 1001},
      {51, 0, {{3, {}}}, 1003},
      {53, 0, {{5, {}}}, 1005},
      {54, 1, {{6, {arg(0)}}}, 1006},
      {55, 1, {{7, {arg(0)}}}, 1007},
      {56, 1, {{8, {arg(0)}}}, 1008},
      {57, 3, {{9, {arg(0), arg(1), arg(2)}}}, 1009},
      {58, 2, {{43, {arg(0), arg(1)}}}, 1043},
  };
  return table;
}

intptr_t expectedValue(const V& v, const std::vector<intptr_t>& args) {
  switch (v.kind) {
    case V::Arg: return args[static_cast<size_t>(v.n)];
    case V::Low16: return static_cast<int16_t>(args[static_cast<size_t>(v.n)] & 0xFFFF);
    case V::Const: return v.n;
  }
  return 0;
}

struct TableFixture : ::testing::Test {
  Recorder receiver;
  ExportCallTable table;
  void SetUp() override {
    std::memset(&table, 0xA5, sizeof table);
    h::buildCallTable(&table, &receiver);
  }
};

TEST_F(TableFixture, ValueFieldsHoldZeroTheObjectAndTheHostsOwn) {
  for (int field : {0, 1, 28, 29, 40, 41, 42, 43, 45})
    EXPECT_EQ(entryAt(table, field), nullptr) << "field " << field;
  // 44 and 46 are the host's: the module leaves whatever was there.
  void* untouched;
  std::memset(&untouched, 0xA5, sizeof untouched);
  EXPECT_EQ(entryAt(table, 44), untouched);
  EXPECT_EQ(entryAt(table, 46), untouched);
  EXPECT_EQ(table.object, static_cast<StreamReceiver*>(&receiver));
  for (int field = 0; field < 59; ++field) {
    const bool value = field <= 1 || field == 28 || field == 29 || (field >= 40 && field <= 47);
    if (!value) {
      EXPECT_NE(entryAt(table, field), nullptr) << "field " << field;
    }
  }
}

TEST_F(TableFixture, EveryForwardingEntryReachesItsSlotWithItsValues) {
  for (const Row& row : rows()) {
    SCOPED_TRACE("field " + std::to_string(row.field));
    std::vector<intptr_t> args;
    for (int i = 0; i < row.argCount; ++i) args.push_back(hostArg(row.field, i));
    receiver.calls.clear();
    EXPECT_EQ(callEntry(table, row.field, args), row.result);
    ASSERT_EQ(receiver.calls.size(), row.calls.size());
    for (size_t c = 0; c < row.calls.size(); ++c) {
      const Call& got = receiver.calls[c];
      const ExpectedCall& want = row.calls[c];
      EXPECT_EQ(got.slot, want.slot);
      ASSERT_EQ(got.values.size(), want.values.size()) << "slot " << got.slot;
      for (size_t i = 0; i < want.values.size(); ++i)
        EXPECT_EQ(got.values[i], expectedValue(want.values[i], args))
            << "slot " << got.slot << " value " << i;
    }
  }
}

TEST_F(TableFixture, DirectEntriesHandOverTheHostsRecords) {
  int32_t beginRecord[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  int32_t fileRecord[17] = {};
  fileRecord[16] = 77;
  ExportVideoFormat format{12, 40};
  ExportStreamDescriptor video{};
  video.kind = 2;
  video.format = &format;
  struct Case {
    int field;
    void* record;
    int slot;
    std::vector<intptr_t> seen;
  } cases[] = {
      {48, beginRecord, 0, {9, 8, 7, 6, 5, 4, 3, 2}},
      {50, fileRecord, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 77}},
      {52, &video, 4, {2, 0, 0, 0, 0, 0, 0, 0, 0, reinterpret_cast<intptr_t>(&format)}},
  };
  for (const Case& c : cases) {
    receiver.calls.clear();
    EXPECT_EQ(callEntry(table, c.field, {reinterpret_cast<intptr_t>(c.record)}), 1000 + c.slot);
    ASSERT_EQ(receiver.calls.size(), 1u) << "field " << c.field;
    EXPECT_EQ(receiver.calls[0].slot, c.slot);
    EXPECT_EQ(receiver.calls[0].values, c.seen) << "field " << c.field;
  }
}

// Field 26 hands on the two values at address g with h and i; field 25 hands on a widened
// copy of the text h instead: at most 64 characters, each byte sign-extended.
TEST_F(TableFixture, Slot27RecordsWithThePairAndTheWidenedText) {
  const int32_t pair[2] = {0x11, -2};
  const intptr_t g = reinterpret_cast<intptr_t>(pair);
  receiver.calls.clear();
  EXPECT_EQ(callEntry(table, 26, {1, 2, 3, 4, 5, 6, g, 0x808, 0x909, 0x1010}), 1027);
  ASSERT_EQ(receiver.calls.size(), 1u);
  EXPECT_EQ(receiver.calls[0].values, (std::vector<intptr_t>{1, 2, 3, 4, 5, 6, 0x11, -2, 0x808, 0x909}));

  std::string text = "Caf\xE9 ";
  while (text.size() < 80) text += "abc";
  struct Case {
    intptr_t bytes;
    size_t copied;
  } cases[] = {{4, 4}, {64, 64}, {80, 64}, {0, 0}, {-5, 0}};
  receiver.textInH = true;
  for (const Case& c : cases) {
    receiver.calls.clear();
    EXPECT_EQ(callEntry(table, 25, {1, 2, 3, 4, 5, 6, g, reinterpret_cast<intptr_t>(text.data()),
                                    c.bytes, 0x1010}),
              1027);
    ASSERT_EQ(receiver.calls.size(), 1u);
    const std::vector<intptr_t>& v = receiver.calls[0].values;
    EXPECT_EQ(v[6], 0x11);
    EXPECT_EQ(v[7], -2);
    EXPECT_EQ(v[9], static_cast<intptr_t>(c.copied)) << "length for " << c.bytes;
    ASSERT_EQ(receiver.text.size(), c.copied);
    for (size_t i = 0; i < c.copied; ++i)
      EXPECT_EQ(receiver.text[i], static_cast<int16_t>(static_cast<signed char>(text[i]))) << i;
    if (c.copied >= 4) {
      EXPECT_EQ(static_cast<uint16_t>(receiver.text[3]), 0xFFE9);
    }
  }
}

}  // namespace
