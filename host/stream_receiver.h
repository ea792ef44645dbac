// The receiver interface behind the export object's call table. A host reaches it only through
// the ExportCallTable: each forwarding entry there calls one method here ("slot" n is the n-th
// method below), passing its arguments on, dropping some, or packing them into a record on its
// own stack. The defaults do nothing and answer 0, except the composed slots 44 to 51, which are
// built from the lower ones. A receiver overrides what it serves.
#pragma once

#include <cstdint>

#include "mpeg1plugin/plugin.h"

namespace mpeg1::host {

// The records the forwarding entries and the composed defaults build. Members hold the host's
// arguments in order; a 16-bit member holds the low half of its argument.
struct BeginRecord { std::int32_t fields[8]; };
struct FileRecord { std::int32_t fields[17]; };
struct ValuePair { std::int32_t a, b; };
struct Slot23Record { std::intptr_t a, b, c, d; std::int16_t e; std::intptr_t f, g; };
struct Slot24Record { std::intptr_t a, b, c, d, e, f, g, h; };
struct Slot25Record { std::intptr_t a, b, c, d, e, f, g, h, i, j; };
struct Slot26Record { std::intptr_t a; std::int16_t b; std::intptr_t c, d, e; };
// Field 25 passes a widened text in h (its address) and i (its length); field 26 passes its own
// h and i there.
struct Slot27Record {
  std::intptr_t a, b, c, d, e, f;
  std::int32_t g0, g1;  // the two 32-bit values at the host's address g
  std::intptr_t h, i;
};
struct Slot31Record { std::intptr_t a, b, c; };
struct Slot33Record { std::intptr_t a, b, c, d, e; };
struct Slot34Record { std::intptr_t one; const std::intptr_t* argument; std::intptr_t b; };
struct Slot37Record { std::intptr_t a, b, c, d; };

// The longest text field 25 copies, in characters.
inline constexpr int kWideTextMax = 64;

class StreamReceiver {
 public:
  // Slots 0 to 43. The object's own methods are named; the others are known by their slot.
  virtual std::int32_t begin(const BeginRecord* record);                         // 0
  virtual std::int32_t finish();                                                 // 1
  virtual std::int32_t file(const FileRecord* record);                           // 2
  virtual std::int32_t fileEnd();                                                // 3
  virtual std::int32_t beginStream(const ExportStreamDescriptor* descriptor);    // 4
  virtual std::int32_t endStream();                                              // 5
  virtual std::int32_t writeAudio(const AudioSummary* source);                   // 6
  virtual std::int32_t streamEnded(const ExportStreamDescriptor* descriptor);    // 7
  virtual std::int32_t slot8(std::intptr_t a);
  virtual std::int32_t slot9(std::intptr_t a, std::intptr_t b, std::intptr_t c);
  virtual std::int32_t slot10(std::intptr_t a);
  virtual std::int32_t slot11();
  virtual std::int32_t slot12(std::intptr_t a, std::intptr_t b);
  virtual std::int32_t slot13();
  virtual std::int32_t slot14();
  virtual std::int32_t slot15(std::intptr_t a, std::intptr_t b);
  virtual std::int32_t slot16();
  virtual std::int32_t slot17(std::intptr_t a, std::intptr_t b, std::intptr_t c);
  virtual std::int32_t slot18(std::intptr_t a, std::intptr_t b, std::intptr_t c);
  virtual std::int32_t slot19(std::intptr_t a, std::intptr_t b);
  virtual std::int32_t slot20(std::intptr_t a);
  virtual std::int32_t slot21(std::intptr_t a);
  virtual std::int32_t slot22();
  virtual std::int32_t slot23(const Slot23Record* record);
  virtual std::int32_t slot24(const Slot24Record* record);
  virtual std::int32_t slot25(const Slot25Record* record);
  virtual std::int32_t slot26(const Slot26Record* record);
  virtual std::int32_t slot27(const Slot27Record* record);
  virtual std::int32_t writeFrame(std::intptr_t a, std::intptr_t frameRef, std::intptr_t c,
                                  std::intptr_t d, std::intptr_t e, std::intptr_t f,
                                  std::intptr_t g, std::intptr_t h);                // 28
  virtual std::int32_t slot29();
  virtual std::int32_t slot30();
  virtual std::int32_t slot31(const Slot31Record* record);
  virtual std::int32_t slot32();
  virtual std::int32_t slot33(const Slot33Record* record);
  virtual std::int32_t slot34(const Slot34Record* record);
  virtual std::int32_t slot35(std::intptr_t a);
  virtual std::int32_t slot36();
  virtual std::int32_t slot37(const Slot37Record* record);
  virtual std::int32_t slot38(std::intptr_t a);
  virtual std::int32_t slot39();
  virtual std::int32_t slot40(std::intptr_t a);
  virtual std::int32_t slot41(std::intptr_t a, std::intptr_t b, std::intptr_t c);
  virtual std::int32_t slot42(std::intptr_t a, std::intptr_t b);
  // `value` points to the 32-bit number asked about; 1 when it is supported.
  virtual std::int32_t supports(std::intptr_t type, const std::int32_t* value);  // 43

  // Slots 44 to 51, composed of the ones above.
  virtual std::int32_t supportsPair(std::intptr_t a, std::intptr_t b);           // 44
  virtual std::int32_t beginSession();                                           // 45
  virtual std::int32_t endSession();                                             // 46
  virtual std::int32_t beginValueStream(std::intptr_t a);                        // 47
  virtual std::int32_t endStreamAlso();                                          // 48
  virtual std::int32_t beginKind1Stream();                                       // 49
  virtual std::int32_t endKind1Stream();                                         // 50
  virtual std::int32_t passValue(std::intptr_t a);                               // 51

 protected:
  StreamReceiver() = default;
  ~StreamReceiver() = default;
  StreamReceiver(const StreamReceiver&) = delete;
  StreamReceiver& operator=(const StreamReceiver&) = delete;
};

// Fills `table` with the forwarding entries onto `receiver`, the zeros and the receiver's
// address in field 47; fields 44 and 46 are left as they are.
void buildCallTable(ExportCallTable* table, StreamReceiver* receiver);

}  // namespace mpeg1::host
