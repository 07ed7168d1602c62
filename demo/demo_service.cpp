#include "demo_service.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>

#include "demo_repository.h"

namespace demo {

namespace {

namespace fs = std::filesystem;

// The key, made readable by its owner only, is only ever read by the service itself.
local_https::Certificate certificate_in(const fs::path& run_folder) {
  fs::create_directories(run_folder);
  return local_https::make_certificate(run_folder, "demo-service");
}

std::string read_archive(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("no demo firmware archive " + path.string() + " (build the demo service first)");
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

DemoService::DemoService(const fs::path& firmware_folder, const fs::path& run_folder)
    : certificate_(certificate_in(run_folder)), server_(certificate_) {
  for (const Release& release : releases()) {
    for (const std::string_view macro : release.targets) {
      const std::string asset = asset_name(macro);
      const std::string file = archive_file(release.tag, asset);
      const std::string bytes = read_archive(firmware_folder / file);
      archive_sizes_[file] = bytes.size();
      // Like the real service, the browser download address sends the client on to
      // the storage that holds the file.
      const std::string storage = storage_path(release.tag, asset);
      server_.routes().Get(download_path(release.tag, asset),
                           [this, storage](const httplib::Request&, httplib::Response& response) {
                             response.set_redirect(base_url() + storage, 302);
                           });
      server_.serve(storage, bytes, "application/zip");
    }
  }
  server_.routes().Get(std::string(kReleasesPath), [this](const httplib::Request&, httplib::Response& response) {
    const ArchiveSize size = [this](std::string_view tag, std::string_view asset) {
      return archive_sizes_.at(archive_file(tag, asset));
    };
    response.set_content(release_index(base_url(), size), "application/json; charset=utf-8");
  });
  server_.serve(std::string(kCommonPath), target_header(), "text/plain; charset=utf-8");
}

void DemoService::start() { server_.start(); }

void DemoService::stop() { server_.stop(); }

std::string DemoService::base_url() const { return server_.url(""); }

std::string DemoService::releases_url() const { return server_.url(std::string(kReleasesPath)); }

std::string DemoService::common_url() const { return server_.url(std::string(kCommonPath)); }

void DemoService::log_requests(std::ostream& log) {
  auto mutex = std::make_shared<std::mutex>();
  server_.routes().set_logger([&log, mutex](const httplib::Request& request, const httplib::Response& response) {
    const std::lock_guard lock(*mutex);
    log << request.method << ' ' << request.path << ' ' << response.status << std::endl;
  });
}

}  // namespace demo
