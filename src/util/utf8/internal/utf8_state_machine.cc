/*
 * Runs the byte automata declared in the header over UTF-8 text. GenericScan walks a text from the
 * start state, skipping bytes the machine flags as skippable, eight at a time where it can;
 * GenericReplace copies each byte before looking up its entry, so an exit code can rewrite, drop
 * or add bytes already written. Both engines, on stopping, back up to the first byte of the
 * character in progress, so a caller always resumes on a character boundary. GenericReplaceLoop
 * reruns GenericReplace on kExitDoAgain, and validation, illegal-byte replacement and property
 * lookup build on the scan and the table. EditLog remembers the source position up to which edits
 * are recorded, so the unchanged span between two changes is logged first.
 */
#include "util/utf8/internal/utf8_state_machine.h"

#include <cstring>

#include "absl/base/internal/raw_logging.h"

namespace util {
namespace {

// Continuation bytes have the top two bits 10.
bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  // memcpy reads the four bytes at any alignment without breaking aliasing rules.
  std::memcpy(&w, p, 4);
  return w;  // little-endian hosts only; the masks are byte-symmetric
}

// Back from just after an exit byte read in a state inside a character to
// the first byte of that character, never before `start`.
const uint8_t* StartOfCharacter(const uint8_t* start, const uint8_t* after) {
  // Fewer than two bytes read means the character started at `start`; otherwise the exit byte at
  // after − 1 is skipped and the walk goes back over continuation bytes, e.g. lead at 0,
  // continuation at 1, exit byte at 2 gives after = 3 and returns 0.
  if (after - start < 2) return start;
  const uint8_t* p = after - 2;
  while (p > start && IsContinuation(*p)) --p;
  return p;
}

// Back from the end of a text that ends inside a character.
const uint8_t* StartOfLastCharacter(const uint8_t* start, const uint8_t* end) {
  // The walk stops at the first non-continuation byte or at `start`.
  const uint8_t* p = end - 1;
  while (p > start && IsContinuation(*p)) --p;
  return p;
}

// Records the source span since the last record as unchanged, then a change
// of `old_length` bytes into `new_length`.
class EditLog {
 public:
  // With null `edits` every call does nothing, so the replace engine can log without checking.
  EditLog(icu::Edits* edits, const uint8_t* source)
      : edits_(edits), last_(source) {}

  // `span_end` is where the changed source bytes begin; after the change, recording resumes past
  // the `old_length` replaced bytes.
  void Change(const uint8_t* span_end, int32_t old_length, int32_t new_length) {
    if (!edits_) return;
    Unchanged(span_end);
    edits_->addReplace(old_length, new_length);
    last_ = span_end + old_length;
  }

  void Unchanged(const uint8_t* span_end) {
    if (!edits_) return;
    if (span_end > last_) {
      edits_->addUnchanged(static_cast<int32_t>(span_end - last_));
    }
    last_ = span_end;
  }

 private:
  icu::Edits* edits_;
  // Source position up to which spans have been recorded.
  const uint8_t* last_;
};

}  // namespace

int GenericScan(const Utf8StateMachine& machine, const char* text,
                size_t length, size_t* consumed) {
  *consumed = 0;
  // The empty text is accepted with nothing consumed.
  if (length == 0) return kExitOk;
  const uint8_t* const start = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* const limit = start + length;
  const uint8_t* const table = machine.entries;
  const uint8_t* const fast = machine.fast_flags;
  const uint32_t low = machine.low_subtrahend;
  const uint32_t high = machine.high_addend;
  const uint8_t* src = start;

  while (true) {
    while (limit - src >= 8) {
      uint32_t w0 = LoadWord(src);
      uint32_t w1 = LoadWord(src + 4);
      // Each word's bytes are tested for the machine's skippable range by one subtraction and one
      // addition; a high bit set in any byte means some byte may be outside it. Borrows can cross
      // bytes, so a set bit is only a hint and the per-byte flags below decide.
      if (((((w0 - low) | (w0 + high)) | ((w1 - low) | (w1 + high))) &
           0x80808080u) == 0) {
        src += 8;
        continue;
      }
      // A flagged byte in the first half stops the fast loop here, one in the second half four
      // bytes on; with none, all eight were skippable after all.
      if (fast[src[0]] | fast[src[1]] | fast[src[2]] | fast[src[3]]) break;
      if (fast[src[4]] | fast[src[5]] | fast[src[6]] | fast[src[7]]) {
        src += 4;
        break;
      }
      src += 8;
    }

    const uint8_t* const start_row = table + machine.initial_state;
    const uint8_t* row = start_row;
    int exit = 0;
    while (src < limit) {
      // Between characters, a byte the fast loop may skip needs no walk:
      // mostly-ASCII text then does not pay for the dependent table reads.
      if (row == start_row && !fast[*src]) {
        ++src;
        continue;
      }
      // Entries below kExitDstFull are state numbers, the rest exit codes.
      int entry = row[*src++];
      if (entry >= kExitDstFull) {
        exit = entry;
        break;
      }
      row = table + (static_cast<uint32_t>(entry) << machine.entry_shift);
    }
    // A row offset below `initial_region_size` means the walk stopped between characters.
    const bool between =
        static_cast<uint32_t>(row - table) < machine.initial_region_size;
    // Running off the end is acceptance only between characters; a text ending inside a character
    // is illegal from that character's first byte.
    if (exit == 0) {
      if (between) {
        *consumed = length;
        return kExitOk;
      }
      *consumed = StartOfLastCharacter(start, limit) - start;
      return kExitIllegal;
    }
    // Between characters the exit byte itself begins the offending character; inside one, the walk
    // backs up to its lead byte. kExitDoAgain resumes the walk from there in the start state.
    src = between ? src - 1 : StartOfCharacter(start, src);
    if (exit != kExitDoAgain) {
      *consumed = src - start;
      return exit;
    }
  }
}

int GenericScanFrom(const Utf8StateMachine& machine, const char* text,
                    size_t length, size_t* consumed) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* const limit = p + length;
  // Plain ASCII is skipped without the machine, eight bytes a step and then byte by byte, before
  // the scan starts at the first byte above 0x7F.
  while (limit - p >= 8 &&
         ((LoadWord(p) | LoadWord(p + 4)) & 0x80808080u) == 0) {
    p += 8;
  }
  while (p < limit && *p < 0x80) ++p;
  size_t skipped = p - reinterpret_cast<const uint8_t*>(text);
  int exit = GenericScan(machine, reinterpret_cast<const char*>(p),
                         length - skipped, consumed);
  *consumed += skipped;
  return exit;
}

int GenericReplace(const Utf8StateMachine& machine, const char* source,
                   size_t source_length, char* destination,
                   size_t destination_length, bool plain_text, size_t* consumed,
                   size_t* filled, size_t* changed, icu::Edits* edits) {
  *consumed = *filled = *changed = 0;
  const uint8_t* const src_start = reinterpret_cast<const uint8_t*>(source);
  const uint8_t* const src_limit = src_start + source_length;
  uint8_t* const dst_start = reinterpret_cast<uint8_t*>(destination);
  uint8_t* const dst_limit = dst_start + destination_length;
  EditLog log(edits, src_start);
  // The copy-first design needs at least as much room as source; only growing remaps need more,
  // and they check for it below.
  if (destination_length < source_length) {
    if (edits) edits->addUnchanged(0);
    return kExitDstFull;
  }

  const uint8_t* const table = machine.entries;
  const uint32_t shift = machine.entry_shift;
  const uint8_t* const start_row = table + machine.initial_state;
  const uint8_t* src = src_start;
  uint8_t* dst = dst_start;
  const uint8_t* row = start_row;
  int exit = 0;

  while (src < src_limit) {
    const uint8_t c = *src++;
    *dst++ = c;
    const int entry = row[c];
    if (entry < kExitDstFull) {
      row = table + (static_cast<uint32_t>(entry) << shift);
      continue;
    }
    // Replacement bytes lie in the rows after the current one: row k holds the byte for the k-th
    // last position written.
    const size_t row_size = size_t{1} << shift;
    switch (entry) {
      case kExitReplace3:
        dst[-3] = row[c + 3 * row_size];
        [[fallthrough]];
      case kExitReplace2:
        dst[-2] = row[c + 2 * row_size];
        [[fallthrough]];
      case kExitReplace1:
        dst[-1] = row[c + row_size];
        break;
      case kExitReplace21:
        // A two-byte character becoming one drops its last byte, logged as a one-byte deletion at
        // that source byte.
        log.Change(src - 1, 1, 0);
        dst -= 1;
        dst[-1] = row[c + row_size];
        break;
      case kExitReplace31:
        log.Change(src - 2, 2, 0);
        dst -= 2;
        dst[-1] = row[c + row_size];
        break;
      case kExitReplace32:
        log.Change(src - 1, 1, 0);
        dst -= 1;
        dst[-2] = row[c + 2 * row_size];
        dst[-1] = row[c + row_size];
        break;
      case kExitReplace1Start:
        // This exit reads its byte 256 entries past the entry rather than one row size.
        dst[-1] = row[c + 256];
        break;
      case kExitRemap1:
      case kExitRemap2:
      case kExitRemapKana: {
        const bool between =
            static_cast<uint32_t>(row - table) < machine.initial_region_size;
        // The index byte lies one row on, or 256 entries on from a state between characters;
        // kExitRemap2 adds a high byte from the second row, giving a 16-bit record index.
        const size_t index_row = between ? 256 : row_size;
        size_t index = row[c + index_row];
        if (entry == kExitRemap2) index |= size_t{row[c + 2 * index_row]} << 8;
        const uint8_t* record = machine.remap_entries + 4 * index;
        // When a record has the alternate flag, a false `plain_text` takes the next record
        // instead.
        if ((record[1] & 0x80) && !plain_text) record += 4;
        const size_t take_back = record[0] & 0x7F;
        const size_t add = record[1] & 0x7F;
        const uint8_t* bytes =
            machine.remap_bytes + (record[2] | (size_t{record[3]} << 8));
        // The last `take_back` copied bytes are replaced by `add` new ones; e.g. taking back 2 and
        // adding 6 moves `dst` 4 forward.
        uint8_t* new_end = dst - take_back + add;
        // After growing, the rest of the source must still fit byte for byte, which keeps the
        // copy-first loop from overrunning.
        if (new_end > dst_limit ||
            static_cast<size_t>(src_limit - src) >
                static_cast<size_t>(dst_limit - new_end)) {
          exit = kExitDstFull;
          break;
        }
        std::memcpy(dst - take_back, bytes, add);
        // A shrink is logged as a deletion of the lost bytes ending at `src`, a growth as an
        // insertion at `src`.
        if (add < take_back) {
          log.Change(src - (take_back - add), take_back - add, 0);
        } else if (add > take_back) {
          log.Change(src, 0, add - take_back);
        }
        dst = new_end;
        ++*changed;
        // With the continue flag, the byte after the replacement names the state to go on in, so
        // the walk stays inside a sequence.
        if (record[0] & 0x80) {
          row = table + (static_cast<uint32_t>(bytes[add]) << shift);
          continue;
        }
        row = start_row;
        // After a kana remap, a following three-byte sound mark is consumed and logged as a
        // three-byte deletion; the last written bytes are raised instead of adding a character,
        // and the join adds nothing to `changed`.
        if (entry == kExitRemapKana && src_limit - src >= 3 && src[0] == 0xEF &&
            src[1] == 0xBE) {
          if (src[2] == 0x9E) {
            // The voiced sound mark joins the kana just written.
            if (c == 0x80) {
              dst[-2] = 0x83;
              dst[-1] = 0x80;
            } else if (c == 0xB3) {
              dst[-2] = 0x83;
              dst[-1] = 0xB4;
            } else {
              dst[-1] += 1;
            }
            log.Change(src, 3, 0);
            src += 3;
          } else if (src[2] == 0x9F && c >= 0x8A && c <= 0x8E) {
            dst[-1] += 2;
            log.Change(src, 3, 0);
            src += 3;
          }
        }
        continue;
      }
      default:
        // Any other exit, including Ok, Illegal, Reject, DstFull and DoAgain, stops the copy.
        exit = entry;
        break;
    }
    if (exit != 0) break;
    // Each fixed-byte replacement counts as one changed character.
    ++*changed;
    row = start_row;
  }

  if (exit == 0 && src == src_limit) {
    // A text ending inside a character gives back its bytes in both source and destination and
    // reports them illegal.
    if (static_cast<uint32_t>(row - table) < machine.initial_region_size) {
      exit = kExitOk;
    } else {
      exit = kExitIllegal;
      const uint8_t* back = StartOfLastCharacter(src_start, src);
      dst -= src - back;
      src = back;
    }
  } else {
    // Give back the exit byte, or the whole character in progress.
    const uint8_t* back =
        static_cast<uint32_t>(row - table) < machine.initial_region_size
            ? src - 1
            : StartOfCharacter(src_start, src);
    dst -= src - back;
    src = back;
  }
  // The span after the last change up to where the copy stopped is logged as unchanged.
  log.Unchanged(src);
  *consumed = src - src_start;
  *filled = dst - dst_start;
  // A kExitDoAgain that consumed nothing would make GenericReplaceLoop call again with the same
  // input forever.
  ABSL_RAW_CHECK(exit != kExitDoAgain || *consumed > 0,
                 "Internal error: GenericReplace source pointer did not "
                 "advance.");
  return exit;
}

int GenericReplaceLoop(const Utf8StateMachine& machine, const char* source,
                       size_t source_length, char* destination,
                       size_t destination_length, bool plain_text,
                       size_t* consumed, size_t* filled, size_t* changed,
                       icu::Edits* edits) {
  *consumed = *filled = *changed = 0;
  int exit;
  // Each pass resumes at the summed offsets, and all passes append to the same `edits` in source
  // order.
  do {
    size_t c, f, n;
    exit =
        GenericReplace(machine, source + *consumed, source_length - *consumed,
                       destination + *filled, destination_length - *filled,
                       plain_text, &c, &f, &n, edits);
    *consumed += c;
    *filled += f;
    *changed += n;
  } while (exit == kExitDoAgain);
  return exit;
}

size_t Utf8SpanStructurallyValid(const char* text, size_t length) {
  if (length == 0) return 0;
  size_t consumed;
  // The exit code is not needed: on any stop `consumed` is at the first byte of the bad character.
  GenericScanFrom(kUtf8StructuralMachine, text, length, &consumed);
  return consumed;
}

void Utf8ReplaceIllegalBytes(const char* source, size_t length,
                             char* destination, char replacement) {
  // memmove permits the in-place and overlapping case.
  if (source != destination) std::memmove(destination, source, length);
  size_t position = 0;
  while (position < length) {
    position +=
        Utf8SpanStructurallyValid(destination + position, length - position);
    // Only the first bad byte is replaced each pass, so a truncated two-byte sequence costs two
    // passes and two replacement bytes.
    if (position < length) destination[position++] = replacement;
  }
}

uint8_t GenericProperty(const Utf8StateMachine& machine, const char** text,
                        size_t* length) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(*text);
  size_t n = 0;
  if (*length > 0) {
    if (p[0] < 0x80) {
      n = 1;
    } else if (p[0] >= 0xC0 && p[0] <= 0xDF) {
      n = 2;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
      n = 3;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF7) {
      n = 4;
    }
  }
  if (n == 0 || n > *length) {
    // The empty text gives 0 without moving.
    if (*length > 0) {
      ++*text;
      --*length;
    }
    return 0;
  }
  const uint8_t* row = machine.entries + machine.initial_state;
  uint8_t entry = 0;
  for (size_t i = 0; i < n; ++i) {
    entry = row[p[i]];
    // The result is the first exit code reached, or the last state number when no exit comes
    // within the `n` bytes.
    if (entry >= kExitDstFull) break;
    row =
        machine.entries + (static_cast<uint32_t>(entry) << machine.entry_shift);
  }
  *text += n;
  *length -= n;
  return entry;
}

bool HasGenericProperty(const Utf8StateMachine& machine, const char* text,
                        size_t length) {
  // `text` and `length` are copies here, so the caller's text is not advanced.
  return GenericProperty(machine, &text, &length) != 0;
}

}  // namespace util
