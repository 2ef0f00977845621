// The debugger output channel. On Windows it is the system's: an attached debugger shows the text,
// and without one it goes nowhere. Elsewhere the text is dropped by default; QXM_DEBUG_OUTPUT=1 sends
// it to standard error and QXM_DEBUG_OUTPUT=<path> appends it to that file, opened for each call. A
// call hands its whole text to one write, which the system normally takes at once, so texts of
// several threads do not interleave; a write the system takes only in part is continued with the
// rest, and texts may then interleave. A failed write drops the rest of the text, unreported.
#pragma once

namespace platform {

// Writes text as it is (no line end is added). A null text writes nothing.
void output_debug_string(const char* text);

}  // namespace platform
