#pragma once
// The download worker's two jobs, each returning why it ended; the worker writes the
// result to the mailbox. Also run directly by benchmarks.
#include "download.h"

namespace Download {

// Fetches and caches both documents, then rebuilds and publishes the catalogue.
JobReason refresh_job();

// Fetches the archive at downloadLink into localTemp.
JobReason firmware_job();

}  // namespace Download
