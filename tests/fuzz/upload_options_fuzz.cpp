// libFuzzer target for the command line of brelvin-upload.
//
// Input: the arguments, separated by NUL bytes. Properties (any violation aborts):
//   1. nothing crashes; a command line that cannot be used raises EUsage with a message,
//      and nothing else is ever thrown;
//   2. what is accepted holds together: a file unless --help or --version, a --timeout-ms
//      of at least 1, --jobs from 1 to kMaxJobs, --host the last of the hosts, never
//      --quiet with --progress or --verbose;
//   3. what is accepted, written again as a canonical command line (every option as
//      --name=value, the files after "--"), reads back to the same options.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/options.h"
#include "fuzz/fuzz_check.h"

namespace {

std::vector<std::string> Canonical(const CliOptions& o) {
  std::vector<std::string> args;
  const auto text = [&](const char* name, const std::optional<std::string>& v) {
    if (v) args.push_back(std::string("--") + name + "=" + *v);
  };
  const auto flag = [&](const char* name, bool on) {
    if (on) args.push_back(std::string("--") + name);
  };
  for (const std::string& h : o.hosts) args.push_back("--host=" + h);
  text("hosts", o.hostsFile);
  if (o.jobs) args.push_back("--jobs=" + std::to_string(*o.jobs));
  text("port", o.port);
  text("capacity", o.capacity);
  text("settings", o.settings);
  text("image", o.image);
  args.push_back("--timeout-ms=" + std::to_string(o.timeoutMs));
  flag("help", o.help);
  flag("version", o.version);
  flag("dry-run", o.dryRun);
  flag("strict", o.strict);
  flag("progress", o.progress);
  flag("quiet", o.quiet);
  flag("verbose", o.verbose);
  args.push_back("--");
  args.insert(args.end(), o.files.begin(), o.files.end());
  return args;
}

bool Same(const CliOptions& a, const CliOptions& b) {
  return a.help == b.help && a.version == b.version && a.files == b.files && a.host == b.host &&
         a.hosts == b.hosts && a.hostsFile == b.hostsFile && a.jobs == b.jobs && a.port == b.port &&
         a.capacity == b.capacity && a.settings == b.settings && a.image == b.image &&
         a.timeoutMs == b.timeoutMs && a.dryRun == b.dryRun && a.strict == b.strict &&
         a.progress == b.progress && a.quiet == b.quiet && a.verbose == b.verbose;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = fuzzsupport::ArgumentsFrom(data, size);

  CliOptions o;
  try {
    o = ParseCommandLine(args);
  } catch (const EUsage& e) {
    FUZZ_CHECK(e.what()[0] != '\0');
    return 0;
  }
  FUZZ_CHECK(o.help || o.version || !o.files.empty());
  FUZZ_CHECK(o.timeoutMs >= 1);
  FUZZ_CHECK(!o.jobs || (*o.jobs >= 1 && *o.jobs <= kMaxJobs));
  FUZZ_CHECK(o.hosts.empty() ? !o.host : o.host == o.hosts.back());
  FUZZ_CHECK(o.help || o.version || !(o.quiet && (o.progress || o.verbose)));
  FUZZ_CHECK(Same(ParseCommandLine(Canonical(o)), o));
  return 0;
}
