#ifndef ORVIK_UTIL_UTF8_INTERNAL_UTF8_STATE_MACHINE_H_
#define ORVIK_UTIL_UTF8_INTERNAL_UTF8_STATE_MACHINE_H_

// Table-driven byte automata over UTF-8 text. A machine is a constant table
// of byte-indexed transitions: an entry below kExitDstFull names the next
// state, an entry from it on ends the walk with an exit code, which may order
// a replacement of the bytes just copied. GenericScan measures how far a text
// is acceptable; GenericReplace copies a text while replacing characters. The
// engines keep their state on the stack and never allocate.
//
// Machines with entry shift 6 overlap their continuation rows and are only
// valid on structurally valid UTF-8: check the input first.

#include <cstddef>
#include <cstdint>

#include "unicode/edits.h"

namespace util {

struct Utf8StateMachine {
  // Entry offset of the start state (0 in every machine here).
  uint32_t initial_state;
  // States below this offset lie between characters; a walk that stops in a
  // state at or above it stopped inside a character.
  uint32_t initial_region_size;
  uint32_t total_size;
  // 0 for scanning machines, 12 for replacing ones; informative only.
  int32_t max_expansion;
  // State number s stands for the entry offset s << entry_shift.
  int32_t entry_shift;
  int32_t bytes_per_entry;
  // Word masks of the eight-bytes-a-step loop of GenericScan.
  uint32_t low_subtrahend;
  uint32_t high_addend;
  const uint8_t* entries;
  // Four-byte records: bytes to take back (low 7 bits) and a continue flag
  // (bit 7); bytes to add (low 7 bits) and an alternate flag (bit 7); a
  // little-endian offset into remap_bytes.
  const uint8_t* remap_entries;
  const uint8_t* remap_bytes;
  // Per byte value: nonzero when the fast loop may not skip the byte.
  const uint8_t* fast_flags;
};

enum Utf8Exit : int {
  kExitDstFull = 239,
  kExitIllegal = 240,
  kExitOk = 241,
  kExitReject = 242,
  kExitReplace1 = 243,
  kExitReplace2 = 244,
  kExitReplace3 = 245,
  kExitReplace21 = 246,
  kExitReplace31 = 247,
  kExitReplace32 = 248,
  kExitRemap1 = 249,
  kExitRemap2 = 250,
  kExitReplace1Start = 251,
  kExitRemapKana = 252,
  kExitDoAgain = 253,
};

// Accepted ASCII goes eight bytes a step; returns kExitOk when the whole text
// was accepted, otherwise the exit that stopped the walk, with `consumed` at
// the first byte of the offending character.
int GenericScan(const Utf8StateMachine& machine, const char* text,
                size_t length, size_t* consumed);

// GenericScan from the first byte above 0x7F; `consumed` counts from `text`.
int GenericScanFrom(const Utf8StateMachine& machine, const char* text,
                    size_t length, size_t* consumed);

// Copies `source` to `destination` while the machine replaces characters.
// Returns kExitDstFull at once when the destination is shorter than the
// source, and when a growing replacement would leave too little room for the
// rest. `plain_text` chooses between a record and its alternate. With
// `edits`, records the spans whose length changed; the rest is unchanged.
int GenericReplace(const Utf8StateMachine& machine, const char* source,
                   size_t source_length, char* destination,
                   size_t destination_length, bool plain_text, size_t* consumed,
                   size_t* filled, size_t* changed, icu::Edits* edits);

// GenericReplace again on the rest while it returns kExitDoAgain, with the
// counts summed.
int GenericReplaceLoop(const Utf8StateMachine& machine, const char* source,
                       size_t source_length, char* destination,
                       size_t destination_length, bool plain_text,
                       size_t* consumed, size_t* filled, size_t* changed,
                       icu::Edits* edits);

// Length of the longest well-formed prefix.
size_t Utf8SpanStructurallyValid(const char* text, size_t length);

// Copies `source` (which may be `destination`) and overwrites every byte of
// every ill-formed sequence with `replacement`; the length never changes.
void Utf8ReplaceIllegalBytes(const char* source, size_t length,
                             char* destination, char replacement);

// The entry that the first character of the text reaches from the start
// state, reading 1 to 4 bytes by the lead byte without checking the
// continuation bytes; advances the text past them. Too few bytes or another
// lead byte consume one byte and give 0.
uint8_t GenericProperty(const Utf8StateMachine& machine, const char** text,
                        size_t* length);
// Whether that entry is nonzero, without advancing.
bool HasGenericProperty(const Utf8StateMachine& machine, const char* text,
                        size_t length);

// The machines, built at compile time from RFC 3629 and the Unicode
// Character Database 12.1 (characters added later are left unchanged).
extern const Utf8StateMachine kUtf8StructuralMachine;
extern const Utf8StateMachine kUtf8InterchangeMachine;
extern const Utf8StateMachine kUtf8FoldMachine;
extern const Utf8StateMachine kUtf8LowerMachine;
extern const Utf8StateMachine kUtf8LowerFullwidthMachine;
extern const Utf8StateMachine kUtf8LowerFullwidthKanaMachine;
extern const Utf8StateMachine kUtf8TitleMachine;
extern const Utf8StateMachine kUtf8UpperMachine;
extern const Utf8StateMachine kUtf8WidthMachine;
extern const Utf8StateMachine kUtf8FullwidthAlphanumericsMachine;
extern const Utf8StateMachine kUtf8HalfwidthKanaMachine;
// Reject exactly the characters the three machines above change.
extern const Utf8StateMachine kUtf8WidthDetectMachine;
extern const Utf8StateMachine kUtf8FullwidthAlphanumericsDetectMachine;
extern const Utf8StateMachine kUtf8HalfwidthKanaDetectMachine;

}  // namespace util

#endif  // ORVIK_UTIL_UTF8_INTERNAL_UTF8_STATE_MACHINE_H_
