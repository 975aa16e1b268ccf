#pragma once

// The file operations through which the core writes and reads its own files (sheets,
// settings.json, state.json), and the error value of every file operation of the sheet store:
// the error (io_error.h), the atomic write every file the core writes goes through
// (atomic_write.h) and the reads that never take more than a limit (bounded_read.h).

#include "app/core/atomic_write.h"
#include "app/core/bounded_read.h"
#include "app/core/io_error.h"
