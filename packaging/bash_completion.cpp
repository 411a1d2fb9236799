// Writes the bash completion scripts of brelvin-upload and brelvin-board-sim into the folder
// given, each under its program's installed name, from the programs' own option tables. Run
// when the package is built.
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/options.h"
#include "sim/options.h"

namespace {

bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "bash-completion: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: bash-completion FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const bool written =
      Write(folder + "/brelvin-upload", UploadBashCompletion()) &&
      Write(folder + "/" + boardsim::kInstalledName, boardsim::BashCompletionScript());
  return written ? 0 : 1;
}
