// The list command: the catalogue's versions, or one version's targets.
#include "commands.h"
#include "reasons.h"

namespace cli {

int run_list(const Options& options, Session& session) {
  Reporter& out = session.reporter();
  if (options.refresh) {
    // An empty result means that the refresh gave no end to report, which is told as "stopped"; a
    // result of any other kind than success brings its own reason. Both leave with kExitCatalogue
    // before anything is listed.
    const auto refreshed = session.refresh();
    if (!refreshed || refreshed->fetch.kind != catalogue::FetchEnd::success) {
      const std::string why = refreshed ? ui::fetch_reason_text(refreshed->fetch) : "stopped";
      out.error("Refresh failed: " + why, kExitCatalogue);
      return kExitCatalogue;
    }
  }
  // Taken after the refresh, not before it, because a snapshot is fixed once taken. Holding the
  // pointer keeps the references used in the loops valid.
  const auto catalogue = session.catalogue();
  if (options.version.empty()) {
    if (catalogue->versions.size() <= 1) out.line("No versions known: try list --refresh");
    // Entry 0 is not a version to list, so counting starts at 1, and a size of 1 or less means
    // there are none.
    for (std::size_t i = 1; i < catalogue->versions.size(); ++i) {
      const std::string& tag = catalogue->versions[i];
      const bool prerelease = catalogue->prereleases.contains(tag);
      out.line(tag + (prerelease ? " (pre-release)" : ""));
      out.event({{"event", "version"}, {"tag", tag}, {"prerelease", prerelease}});
    }
    return kExitSuccess;
  }
  // versions and targets are parallel lists joined by index, so both sizes bound the loop.
  for (std::size_t i = 1; i < catalogue->versions.size() && i < catalogue->targets.size(); ++i) {
    if (catalogue->versions[i] != options.version) continue;
    const auto& targets = catalogue->targets[i];
    for (std::size_t t = 1; t < targets.size(); ++t) {
      const long long* id = catalogue->target_ids.find(targets[t]);
      // The text shows the low byte only, so a stored 0x105 would print as 0x05; the object below
      // carries the whole number.
      out.line(targets[t] + (id ? " (id " + hex(static_cast<std::uint32_t>(*id & 0xFF), 2) + ")" : std::string()));
      out.event({{"event", "target"},
                 {"version", options.version},
                 {"name", targets[t]},
                 {"target_id", id ? nlohmann::json(*id) : nlohmann::json()}});
    }
    return kExitSuccess;
  }
  out.error("unknown version '" + options.version + "'" + (options.refresh ? "" : " (list --refresh fetches the catalogue)"),
            kExitUsage);
  return kExitUsage;
}

}  // namespace cli
