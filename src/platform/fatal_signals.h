// Clean-up on fatal signals that leaves the signal's own outcome (and a sanitizer's report) intact.
#pragma once

namespace tavolix {

// Installs, for the fatal signals (interrupt, termination, hang-up, quit, segmentation fault,
// bus error, arithmetic fault, illegal instruction, abort), a handler that runs `cleanup` once
// and then hands the signal to whatever handled it before (a sanitizer's crash report, say), or
// ends the program by the signal's default action when nothing did. `cleanup` must be
// async-signal-safe. Call once, early, from the main thread.
void RunOnFatalSignals(void (*cleanup)());

}  // namespace tavolix
