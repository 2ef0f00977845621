// The debugger output channel. On Windows it is the system's: an attached debugger shows the text,
// and without one it goes nowhere. Elsewhere the text is dropped by default; QXM_DEBUG_OUTPUT=1 sends
// it to standard error and QXM_DEBUG_OUTPUT=<path> appends it to that file (one write per call, so
// lines from several threads never interleave).
#pragma once

namespace platform {

// Writes text as it is (no line end is added). A null text writes nothing.
void output_debug_string(const char* text);

}  // namespace platform
