// RapidJSON as the library uses it. Include this header instead of any RapidJSON header.
//
// - The library's copy of RapidJSON lives in the namespace qxm_rapidjson, so that a host program with
//   its own, differently configured RapidJSON can never lend its template code to the library.
// - A violated RapidJSON precondition (a type accessor on a value of another type, an index out of
//   range) must never abort the host program. The library checks the type of every value before it
//   reads it, so the hook below is never reached; should it be, the violation is counted instead of
//   aborting, and the tests and the fuzz target require the count to stay 0.
#pragma once

#if defined(RAPIDJSON_RAPIDJSON_H_)
#error "QXMJson.h must be included before any other RapidJSON header"
#endif

#include "QXMJsonPrecondition.h"

#define RAPIDJSON_NAMESPACE qxm_rapidjson
#define RAPIDJSON_NAMESPACE_BEGIN namespace qxm_rapidjson {
#define RAPIDJSON_NAMESPACE_END }
#define RAPIDJSON_ASSERT(x) ((x) ? static_cast<void>(0) : qxmJsonPreconditionFailed())

#include <rapidjson/document.h>
#include <rapidjson/error/error.h>
