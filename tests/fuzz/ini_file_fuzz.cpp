// libFuzzer target for the INI file: whatever the file holds, and whatever section, key and
// value are written into it.
//
// Input: a section name, a key name and a value (each a length-prefixed string taken by
// FuzzedDataProvider), the rest is the file's content. Properties (any violation aborts):
//   1. nothing crashes; ReadString and WriteString raise nothing but what they document
//      (std::invalid_argument for a name that cannot be written, and then the file stays
//      as it was);
//   2. reading never changes the file;
//   3. after the write, the key reads back the value as written: cut at its first CR, LF or
//      NUL, blanks (spaces, tabs) trimmed at both ends, at most 2047 bytes;
//   4. every other key keeps what it read before: names are taken from the file's own
//      lines (what stands between brackets, or before an '='), and each pair of them that
//      is not the written one, letter case aside, reads the same before and after;
//   5. writing the same again leaves the file byte for byte as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/ini/ini_file.h"

namespace {

Bytes Load(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  FUZZ_CHECK(f != nullptr);
  Bytes content;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
  std::fclose(f);
  return content;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

Bytes Trimmed(const Bytes& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool SameLetters(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Names worth asking for: what each line holds between '[' and ']', or before '=', blanks
// trimmed (a rough look: a name that is not one only reads as the default).
void Harvest(const Bytes& content, std::vector<Bytes>& sections, std::vector<Bytes>& keys) {
  std::size_t start = 0;
  while (start <= content.size() && sections.size() < 12 && keys.size() < 12) {
    std::size_t end = content.find_first_of("\r\n", start);
    if (end == Bytes::npos) end = content.size();
    const Bytes line = content.substr(start, end - start);
    const Bytes t = Trimmed(line);
    if (!t.empty() && t[0] == '[') {
      sections.push_back(
          Trimmed(t.substr(1, t.find(']') == Bytes::npos ? Bytes::npos : t.find(']') - 1)));
    } else if (line.find('=') != Bytes::npos) {
      keys.push_back(Trimmed(line.substr(0, line.find('='))));
    }
    start = end + 1;
  }
}

const Bytes kDefault =
    "\x01"
    "default"
    "\x02";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Bytes section = in.ConsumeRandomLengthString(64);
  const Bytes key = in.ConsumeRandomLengthString(64);
  Bytes value = in.ConsumeRandomLengthString(4096);
  // Now and then a value beyond the 2047 bytes a read returns.
  if (!value.empty() && value[0] == '~') value.append(2040, 'v');
  const Bytes content = in.ConsumeRemainingBytesAsString();

  const std::string path = fuzzsupport::ScratchFolder("ini-fuzz") + "/Parametrage.ini";
  fuzzsupport::Store(path, content);
  TIniFile ini(path);

  std::vector<Bytes> sections{section}, keys{key};
  Harvest(content, sections, keys);
  std::vector<Bytes> before;
  for (const Bytes& s : sections)
    for (const Bytes& k : keys) before.push_back(ini.ReadString(s, k, kDefault));
  FUZZ_CHECK(Load(path) == content);

  try {
    ini.WriteString(section, key, value);
  } catch (const std::invalid_argument&) {
    FUZZ_CHECK(Load(path) == content);
    return 0;
  }
  const Bytes written = Load(path);

  Bytes expected = Trimmed(value.substr(0, value.find_first_of(Bytes("\r\n\0", 3))));
  if (expected.size() > TIniFile::kMaxValueLength) expected.resize(TIniFile::kMaxValueLength);
  FUZZ_CHECK(ini.ReadString(section, key, kDefault) == expected);

  std::size_t i = 0;
  for (const Bytes& s : sections) {
    for (const Bytes& k : keys) {
      const Bytes now = ini.ReadString(s, k, kDefault);
      if (!(SameLetters(s, section) && SameLetters(k, key))) FUZZ_CHECK(now == before[i]);
      ++i;
    }
  }

  ini.WriteString(section, key, value);
  FUZZ_CHECK(Load(path) == written);
  return 0;
}
