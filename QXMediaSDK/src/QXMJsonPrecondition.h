// Count of violated RapidJSON preconditions inside the library (see QXMJson.h). Kept apart from
// QXMJson.h so that code with a RapidJSON of its own can read the count.
#pragma once

// Counts one violated RapidJSON precondition.
void qxmJsonPreconditionFailed() noexcept;
// Number of violated RapidJSON preconditions since the library was loaded.
unsigned long qxmJsonPreconditionFailures() noexcept;
