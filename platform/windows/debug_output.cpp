/*
 * Hands the text unchanged to the system's debugger output, skipping null.
 */
#include "platform/debug_output.h"

#include <windows.h>

namespace platform {

void output_debug_string(const char* text)
{
    if (text)
        OutputDebugStringA(text);
}

}  // namespace platform
