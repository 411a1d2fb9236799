/*
 * Runs the upload command from its arguments to an exit status. RunUploadCommand parses the
 * command line and answers help and version. Run then resolves the target board or boards, reads
 * the pages into a payload, checks or fixes them, and may write the fixed pages and the image file
 * before sending the payload to one board or to a fleet. Each failure is written to the error
 * stream and mapped to its own exit code, and usage errors raised anywhere below are caught at the
 * top with a usage hint. With --fix, the fixed pages replace the originals for the size check, the
 * image and the upload.
 */
#include "cli/upload_command.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "cli/dry_run.h"
#include "cli/exit_status.h"
#include "cli/fleet.h"
#include "cli/image_file.h"
#include "cli/options.h"
#include "cli/page_check.h"
#include "cli/upload_job.h"
#include "platform/text/message_text.h"
#include "platform/text/strtoint.h"
#include "settings/board_settings.h"
#include "upload/payload.h"
#include "version.h"
#include "window/control_rules.h"

namespace {

// Prefixes the command's own messages and the version line.
const char* const kProgram = "brelvin-upload";

// An error of the window, shown as its error box shows it.
std::string ErrorLine(const std::string& message) {
  return WithLineFeeds(ErrorBoxText(message)) + "\n";
}

struct Target {
  std::string host;
  int port = 0;
  std::int64_t capacity = 0;
  std::vector<BoardAddress> boards;  // more than one: a fleet upload
};

// Host, port and capacity from the settings file, then from the options. Raises EUsage or
// EConvertError.
Target ResolveTarget(const CliOptions& options, const std::string& executableFolder) {
  // The default settings path is not checked here; a path given with --settings must name a
  // regular file.
  std::string path = LocateSettingsFile(executableFolder);
  if (options.settings) {
    path = *options.settings;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      throw EUsage("the settings file '" + path + "' cannot be read");
    }
  }
  const BoardSettings settings = ReadBoardSettings(path);
  Target target;
  // Each option, when given, overrides its setting.
  target.host = options.host.value_or(settings.host);
  if (options.port) {
    const std::int32_t port = StrToInt(*options.port);
    // Unlike the settings value, an out-of-range --port is a usage error; an EConvertError raised
    // here is reported by Run.
    if (port < 1 || port > 65535) {
      throw EUsage("--port must lie between 1 and 65535, not '" + *options.port + "'");
    }
    target.port = port;
  } else {
    // As the window's port field takes it: out-of-range values are brought within 1..65535.
    target.port = PortFromSettingsText(settings.port);
  }
  target.capacity = CapacityBytes(options.capacity.value_or(settings.capacity));
  for (const std::string& host : options.hosts) {
    // target.port is resolved first because each address is parsed with it.
    target.boards.push_back(ParseBoardAddress(host, target.port, "--host"));
  }
  if (options.hostsFile) {
    for (BoardAddress& b : ReadHostsFile(*options.hostsFile, target.port)) {
      target.boards.push_back(std::move(b));
    }
  }
  // Two entries with the same Name() are a usage error; each board is compared with all those
  // before it.
  for (std::size_t i = 0; i < target.boards.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (target.boards[i].Name() == target.boards[j].Name()) {
        throw EUsage("the board " + target.boards[i].Name() + " is given twice");
      }
    }
  }
  // A single board is an ordinary upload with that board's host and port. With no boards, the host
  // and port resolved above stay.
  if (target.boards.size() == 1) {
    target.host = target.boards.front().host;
    target.port = target.boards.front().port;
  }
  return target;
}

std::string Where(const std::string& file, const PageWarning& w) {
  return file + ":" + std::to_string(w.line) + ":" + std::to_string(w.column) + ": ";
}

const char* const kNoSafeFix = " (no safe fix)";

// Puts the page check's warnings out; returns how many there were.
std::size_t ShowPageWarnings(const PayloadBuild& build, bool show, ConsoleOutput& out) {
  std::size_t count = 0;
  for (const PayloadFileReport& file : build.files) {
    for (const PageWarning& w : CheckPage(file.text, PageKindOf(file.name))) {
      ++count;
      if (show) {
        out.Err(Where(file.name, w) + "warning: " + w.text + (w.fixable ? "" : kNoSafeFix) + "\n");
      }
    }
  }
  return count;
}

// The pages as the fix leaves them, and the payload made of them.
struct FixedPages {
  PayloadBuild build;
  std::vector<PageFix> fixes;  // one per file
  std::size_t mended = 0;
  std::size_t left = 0;
};

// Line breaks are counted but not put into the payload, each page ends with a NUL byte, and the
// whole payload ends with 0x1A. Example: a fixed page "a\r\nb" adds 'a', 'b' and a NUL (3 bytes)
// and counts 2 line breaks.
FixedPages FixPages(const PayloadBuild& original) {
  FixedPages out;
  for (const PayloadFileReport& file : original.files) {
    PageFix fix = FixPage(file.text, PageKindOf(file.name));
    PayloadFileReport report;
    report.name = file.name;
    report.cutAtEndMarker = file.cutAtEndMarker;
    report.bytesRead = static_cast<std::int64_t>(fix.text.size());
    for (const char c : fix.text) {
      if (c == '\r' || c == '\n') {
        ++report.lineBreaks;
      } else {
        out.build.payload.push_back(c);
      }
    }
    out.build.payload.push_back('\0');
    report.text = fix.text;
    out.build.files.push_back(std::move(report));
    out.mended += fix.fixed.size();
    out.left += fix.notFixed.size();
    out.fixes.push_back(std::move(fix));
  }
  out.build.payload.push_back('\x1A');
  return out;
}

// Lists what the fix mends and what it leaves (warnings).
void ShowFixes(const PayloadBuild& original, const FixedPages& fixed, bool quiet, bool strict,
               ConsoleOutput& out) {
  // fixes holds one entry per file in the order of original.files, so k indexes both.
  for (std::size_t k = 0; k < fixed.fixes.size(); ++k) {
    const std::string& name = original.files[k].name;
    if (!quiet) {
      for (const PageWarning& w : fixed.fixes[k].fixed) {
        out.Err(Where(name, w) + "fixed: " + w.text + "\n");
      }
    }
    // Places left unmended still show under --quiet when --strict is given, since they then fail
    // the run.
    if (!quiet || strict) {
      for (const PageWarning& w : fixed.fixes[k].notFixed) {
        out.Err(Where(name, w) + "warning: " + w.text + kNoSafeFix + "\n");
      }
    }
  }
}

std::string Plural(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Writes every page as fixed into `folder` under its own name; never over an original.
void WriteFixedPages(const std::string& folder, const PayloadBuild& original,
                     const FixedPages& fixed) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // ec keeps create_directories from throwing.
  fs::create_directories(fs::path(folder), ec);
  std::vector<std::string> names;
  for (std::size_t k = 0; k < fixed.fixes.size(); ++k) {
    const fs::path source(original.files[k].name);
    const fs::path target = fs::path(folder) / source.filename();
    const std::string name = source.filename().string();
    // Pages from different folders may share a file name, and one folder can hold only one of
    // them.
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      throw EUsage("two pages are named " + name + ": --fixed-dir cannot hold both");
    }
    names.push_back(name);
    // Each target is compared with every page given, so the same file under another path also
    // stops the run before that page is written.
    for (const PayloadFileReport& other : original.files) {
      if (fs::equivalent(fs::path(other.name), target, ec)) {
        throw EUsage("--fixed-dir would write " + target.string() +
                     " over a page given: the originals are never changed");
      }
    }
    WriteImageFile(target.string(), fixed.fixes[k].text);
  }
}

// Tells the environment when the connection attempt runs.
class ConnectingReport : public UploadReport {
 public:
  // Wraps the chosen report: connecting gets true when the connection attempt starts and false
  // when sending begins, and every call passes on to the inner report.
  ConnectingReport(UploadReport& inner, std::function<void(bool)> connecting)
      : inner_(inner), connecting_(std::move(connecting)) {}
  void Connecting() override {
    if (connecting_) connecting_(true);
    inner_.Connecting();
  }
  void Sending(std::int64_t total) override {
    if (connecting_) connecting_(false);
    inner_.Sending(total);
  }
  void Progress(std::int64_t confirmed, std::int64_t total) override {
    inner_.Progress(confirmed, total);
  }
  void Ended() override { inner_.Ended(); }
  void Log(const std::string& line) override { inner_.Log(line); }

 private:
  UploadReport& inner_;
  std::function<void(bool)> connecting_;
};

// Chooses from three cases: nothing sent; stopped at once, where the byte in flight may or may not
// have arrived; or stopped after that byte, where the count is what reached the board. Example:
// 500 confirmed of 2048 gives "500 of 2048 bytes".
std::string InterruptedText(const UploadResult& r, std::int64_t n) {
  if (!r.startSent) return std::string(kProgram) + ": interrupted: nothing was sent\n";
  const std::string counts = std::to_string(r.confirmed) + " of " + std::to_string(n) + " bytes";
  if (r.stoppedAtOnce) {
    return std::string(kProgram) + ": interrupted at once: " + counts +
           " confirmed by the board, and perhaps the byte in flight; the board holds a "
           "partial image\n";
  }
  return std::string(kProgram) + ": interrupted: " + counts +
         " reached the board; the board holds a partial image\n";
}

int Upload(const CliOptions& options, const Target& target, const Bytes& payload,
           CommandEnvironment& env) {
  UploadReport silent;
  LogReport log(env.out);
  PlainProgressReport plain(env.out);
  TerminalProgressReport line(env.out, env.columns, env.now);
  // --quiet wins over a terminal on the error stream, which wins over --progress; with none of
  // these the log report is used.
  UploadReport* chosen = &log;
  if (options.quiet) {
    chosen = &silent;
  } else if (env.errIsTerminal) {
    chosen = &line;
  } else if (options.progress) {
    chosen = &plain;
  }
  ConnectingReport report(*chosen, env.connecting);

  UploadJob job;
  job.host = target.host;
  job.port = target.port;
  job.payload = payload;
  job.capacity = target.capacity;
  job.echoTimeoutMs = options.timeoutMs;
  job.verbose = options.verbose;
  const UploadResult result = RunUploadJob(job, report, env.stopRequests, env.loop);

  switch (result.end) {
    case UploadEnd::Succeeded:
      // The success message goes to standard output unless --quiet; each failure goes to the error
      // stream even with --quiet.
      if (!options.quiet) env.out.Out(WithLineFeeds(result.message) + "\n");
      return kExitSucceeded;
    case UploadEnd::EchoFailed:
      env.out.Err(WithLineFeeds(result.message) + "\n");
      return kExitEchoFailed;
    case UploadEnd::ConnectionFailed:
      env.out.Err(ErrorLine(result.message));
      return kExitConnection;
    case UploadEnd::Interrupted:
      env.out.Err(InterruptedText(result, static_cast<std::int64_t>(payload.size())));
      return kExitInterrupted;
  }
  // Reached only for an UploadEnd value outside the cases above.
  return kExitConnection;
}

int Run(const CliOptions& options, CommandEnvironment& env) {
  Target target;
  // Only EConvertError is caught here; EUsage passes up to RunUploadCommand.
  try {
    target = ResolveTarget(options, env.executableFolder);
  } catch (const EConvertError& e) {
    env.out.Err(ErrorLine(e.what()) + UsageHint());
    return kExitUsage;
  }

  std::optional<PayloadBuild> build;
  try {
    build = BuildPayloadWithReport(options.files, true);
  } catch (const EFileReadError& e) {
    env.out.Err(ErrorLine(e.what()));
    return kExitUnreadable;
  }

  // With --fix the pages as fixed take the originals' place from here on; only what the
  // fix leaves counts as a warning.
  const bool showWarnings = !options.quiet || options.strict;
  std::size_t warnings = 0;
  std::optional<FixedPages> fixed;
  if (options.fix) {
    // The fix runs on the originals, and from here on the warning count is the number of places it
    // could not mend.
    fixed = FixPages(*build);
    ShowFixes(*build, *fixed, options.quiet, options.strict, env.out);
    warnings = fixed->left;
    if (options.fixedDir) {
      try {
        WriteFixedPages(*options.fixedDir, *build, *fixed);
      } catch (const EImageWriteError& e) {
        env.out.Err(ErrorLine(e.what()));
        return kExitUnreadable;
      }
    }
  } else {
    warnings = ShowPageWarnings(*build, showWarnings, env.out);
  }
  // The payload that the size check, the image and the upload all use.
  const PayloadBuild& sent = fixed ? fixed->build : *build;
  const auto n = static_cast<std::int64_t>(sent.payload.size());
  if (options.dryRun && !options.quiet) {
    env.out.Out(DryRunReport(sent, target.capacity));
    if (fixed) {
      const auto added = n - static_cast<std::int64_t>(build->payload.size());
      env.out.Out("page fix: " + Plural(fixed->mended, "place", "places") + " mended, " +
                  std::to_string(added) + " bytes added to the payload; " +
                  Plural(fixed->left, "place", "places") + " with no safe fix\n");
    }
    env.out.Out("page check: " + std::to_string(warnings) + " warning" +
                (warnings == 1 ? "" : "s") + "\n");
    // Without --fix, the dry run also works out what --fix would do by fixing the originals and
    // comparing payload sizes.
    if (!fixed && warnings > 0) {
      const FixedPages would = FixPages(*build);
      const auto added = static_cast<std::int64_t>(would.build.payload.size()) -
                         static_cast<std::int64_t>(build->payload.size());
      env.out.Out("page fix (--fix): would mend " + Plural(would.mended, "place", "places") +
                  " and add " + std::to_string(added) + " bytes to the payload\n");
    }
  }
  // The size check comes before --strict, --image and the dry-run exit, so an oversized payload
  // fails even in a dry run.
  if (CheckPayload(n, target.capacity) == PayloadCheck::TooLarge) {
    env.out.Err(WithLineFeeds(kTooLargeWarning) + "\n");
    return kExitTooLarge;
  }
  if (options.strict && warnings > 0) {
    env.out.Err(std::string(kProgram) + ": --strict: the page check warned " +
                std::to_string(warnings) + (warnings == 1 ? " time" : " times") +
                "; nothing was sent\n");
    return kExitPageCheck;
  }
  // Written before the dry-run exit, so --dry-run with --image still writes the file.
  if (options.image) {
    try {
      WriteImageFile(*options.image, sent.payload);
    } catch (const EImageWriteError& e) {
      env.out.Err(ErrorLine(e.what()));
      return kExitUnreadable;
    }
  }
  if (options.dryRun) return kExitSucceeded;
  // A stop requested during the checks ends the run before any connection is made.
  if (env.stopRequests.load() > 0) {
    env.out.Err(std::string(kProgram) + ": interrupted: nothing was sent\n");
    return kExitInterrupted;
  }
  if (target.boards.size() > 1) {
    FleetRun run;
    run.boards = target.boards;
    run.payload = sent.payload;
    run.capacity = target.capacity;
    run.echoTimeoutMs = options.timeoutMs;
    // Without --jobs, kMaxJobs is used.
    run.jobs = options.jobs.value_or(kMaxJobs);
    run.verbose = options.verbose;
    run.quiet = options.quiet;
    return RunFleet(run, env);
  }
  return Upload(options, target, sent.payload, env);
}

}  // namespace

// EUsage from parsing, from ResolveTarget, from WriteFixedPages or from anywhere else in Run ends
// here with kExitUsage and the usage hint.
int RunUploadCommand(const std::vector<std::string>& args, CommandEnvironment& env) {
  CliOptions options;
  try {
    options = ParseCommandLine(args);
    if (options.help) {
      env.out.Out(HelpText());
      return kExitSucceeded;
    }
    if (options.version) {
      env.out.Out(std::string(kProgram) + " " + kBrelvinVersion + "\n");
      return kExitSucceeded;
    }
    return Run(options, env);
  } catch (const EUsage& e) {
    env.out.Err(std::string(kProgram) + ": " + e.what() + "\n" + UsageHint());
    return kExitUsage;
  }
}
