#pragma once
// Test support: the local HTTPS server under the tests' names, and (through
// temp_folder.h) temporary folders.
#include "local_https_server.h"
#include "temp_folder.h"

namespace test_support {

using local_https::Certificate;
using local_https::gzip;
using local_https::HttpsServer;
using local_https::kLoopbackNames;
using local_https::make_certificate;

}  // namespace test_support
