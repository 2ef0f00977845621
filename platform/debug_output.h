// The debugger output channel. Without a debugger attached it goes nowhere, so by default the text is
// dropped. QXM_DEBUG_OUTPUT=1 sends it to standard error; QXM_DEBUG_OUTPUT=<path> appends it to that
// file (one write per call, so lines from several threads never interleave).
#pragma once

namespace platform {

// Writes text as it is (no line end is added). A null text writes nothing.
void output_debug_string(const char* text);

}  // namespace platform
