#pragma once
// The command line of brelvin-upload.
#include <optional>
#include <string>
#include <vector>

#include "platform/options/option_reader.h"

// The most uploads run at once (--jobs).
constexpr int kMaxJobs = 64;

struct CliOptions {
  bool help = false;
  bool version = false;
  std::vector<std::string> files;
  std::optional<std::string> host;       // --host / -H, the last one given
  std::vector<std::string> hosts;        // every --host, in order (HOST or HOST:PORT)
  std::optional<std::string> hostsFile;  // --hosts FILE
  std::optional<int> jobs;               // --jobs N
  std::optional<std::string> port;       // --port / -p, as text
  std::optional<std::string> capacity;   // --capacity / -c, kilobytes, as text
  std::optional<std::string> settings;   // --settings FILE
  std::optional<std::string> image;      // --image FILE
  int timeoutMs = 10000;                 // --timeout-ms
  bool dryRun = false;
  bool strict = false;
  bool fix = false;                     // --fix
  std::optional<std::string> fixedDir;  // --fixed-dir DIR
  bool progress = false;
  bool quiet = false;
  bool verbose = false;
};

// Reads the arguments (without the program name) with the shared option reader: options
// and files in any order, "--" ends the options, "--name=value" and "-pVALUE" are accepted
// too. Raises EUsage for an unknown option, a missing value, a bad --timeout-ms or --jobs,
// no file at all (unless --help or --version) and options that contradict each other.
CliOptions ParseCommandLine(const std::vector<std::string>& args);

// Every option of brelvin-upload, as --help lists them.
std::vector<OptionDoc> UploadOptionDocs();

// The bash completion script of brelvin-upload, made from the same table.
std::string UploadBashCompletion();

// The --help text, and the two lines shown after a usage error.
std::string HelpText();
std::string UsageHint();
