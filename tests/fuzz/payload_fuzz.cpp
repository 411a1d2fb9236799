// libFuzzer target for the payload builder, over files on disk.
//
// Input: a control byte, then the content of up to four files separated by the two bytes
// "\xff\xfe". The control byte's low two bits make the first file start with 0, 16, 64 or
// 65535 bytes 'x' (so that what follows crosses the reader's 64 KiB blocks); its next bit
// adds, as one more name, a file that does not exist. Properties (any violation aborts):
//   1. nothing crashes;
//   2. the payload is exactly, for each file in order, its bytes up to (not including) its
//      first 0x1A, or all of them, without any CR or LF, then one 0x00; then one 0x1A;
//   3. each file's report gives its name, the bytes read, the line breaks left out and
//      whether it was cut at a 0x1A, and with keepText the bytes read themselves;
//   4. with a name that does not open, EFileReadError naming it is raised.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "upload/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned control = data[0];
  const Bytes rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<Bytes> contents;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = contents.size() < 3 ? rest.find("\xff\xfe", start) : Bytes::npos;
    contents.push_back(rest.substr(start, sep - start));
    if (sep == Bytes::npos) break;
    start = sep + 2;
  }
  static const std::size_t kPads[] = {0, 16, 64, 65535};
  contents[0].insert(0, kPads[control & 3], 'x');

  std::vector<std::string> names;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    names.push_back(fuzzsupport::ScratchFolder("payload-fuzz") + "/page" + std::to_string(i) +
                    ".html");
    fuzzsupport::Store(names.back(), contents[i]);
  }

  // The rule, byte by byte.
  Bytes expected;
  for (const Bytes& c : contents) {
    for (const char b : c.substr(0, c.find('\x1a'))) {
      if (b != '\r' && b != '\n') expected.push_back(b);
    }
    expected.push_back('\0');
  }
  expected.push_back('\x1a');

  if (control & 4) {
    std::vector<std::string> withMissing = names;
    const std::string missing = fuzzsupport::ScratchFolder("payload-fuzz") + "/no such page.html";
    withMissing.insert(
        withMissing.begin() + static_cast<std::ptrdiff_t>((control >> 3) % (names.size() + 1)),
        missing);
    try {
      BuildPayload(withMissing);
      FUZZ_CHECK(false);
    } catch (const EFileReadError& e) {
      FUZZ_CHECK(std::string(e.what()) == "Impossible de lire " + missing);
    }
  }

  FUZZ_CHECK(BuildPayload(names) == expected);
  const PayloadBuild build = BuildPayloadWithReport(names, true);
  FUZZ_CHECK(build.payload == expected);
  FUZZ_CHECK(build.files.size() == contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const PayloadFileReport& r = build.files[i];
    const Bytes read = contents[i].substr(0, contents[i].find('\x1a'));
    std::int64_t breaks = 0;
    for (const char b : read) breaks += b == '\r' || b == '\n';
    FUZZ_CHECK(r.name == names[i]);
    FUZZ_CHECK(r.bytesRead == static_cast<std::int64_t>(read.size()));
    FUZZ_CHECK(r.lineBreaks == breaks);
    FUZZ_CHECK(r.cutAtEndMarker == (read.size() < contents[i].size()));
    FUZZ_CHECK(r.text == read);
  }
  return 0;
}
