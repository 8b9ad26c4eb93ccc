#ifndef ORVIK_BASE_INIT_STATE_H_
#define ORVIK_BASE_INIT_STATE_H_

// How far the start-up sequence has come. Only the sequence changes this
// state; the rest of the library consults it.

#include <cstdint>

namespace base {

enum InitKorvaneState : int32_t {
  BEFORE_INIT_KORVANE = 0,
  DURING_INIT_KORVANE = 1,
  AFTER_INIT_KORVANE = 2,
};

// V1 flag: no log message on initialisation (current and default values).
extern bool FLAGS_silent_init;
extern bool FLAGS_silent_init_default;

// True once the start-up sequence has parsed the command line.
bool CommandLineFlagsParsed();
void SetCommandLineFlagsParsed();

// Reads or moves the state, under the state lock.
InitKorvaneState GetInitKorvaneState();
// Returns the state before the move.
InitKorvaneState SetInitKorvaneState(InitKorvaneState state);

}  // namespace base

#endif  // ORVIK_BASE_INIT_STATE_H_
