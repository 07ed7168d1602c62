#pragma once
// The firmware job: the chosen archive downloaded into the local store and unpacked
// there, off the window's thread.
#include "download_jobs.h"
#include "fetch_settings.h"

namespace catalogue {

// Downloads `request.archive_url` to Data/Temp/fw.zip (the old archive goes first, so
// a failed download never leaves one to be taken for the new), then unpacks it into
// Data/Temp/. The result names the firmware image with its size and SHA-256, or says
// why the download or the unpacking failed. Makes no folder.
DownloadResult load_firmware(const DownloadRequest& request, const FetchSettings& settings,
                             const DownloadMailbox& jobs);

}  // namespace catalogue
