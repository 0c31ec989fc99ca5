// A fuzzed entry file and rule files, written into a data folder and loaded;
// the rules they give must convert alike in both converters.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "HtmlUnit.h"

namespace {

const std::string& Folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/qorvel-fuzz-dat-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    std::filesystem::create_directories(std::string(tmpl) + "/sub");
    return std::string(tmpl) + "/";
  }();
  return dir;
}

void Write(const std::string& name, const std::string& bytes) {
  std::ofstream(Folder() + name, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  FuzzedDataProvider in(data, size);
  SetLeadByteSetByName(in.PickValueInArray({"none", "cp932", "cp936"}));
  // Names the entry lines can point at, sub-folders and a Windows separator included.
  Write("__entry.txt", in.ConsumeRandomLengthString(512));
  Write("a.txt", in.ConsumeRandomLengthString(1024));
  Write("b.txt", in.ConsumeRandomLengthString(1024));
  Write("sub/c.txt", in.ConsumeRandomLengthString(1024));
  const AnsiText line = in.ConsumeRemainingBytesAsString();
  try {
    TQorvel fast(Folder());
    TQorvel plain(Folder());
    TReferenceConverter reference(plain.Rules);
    fast.BeginConversion();
    reference.BeginConversion();
    for (int i = 0; i < 2; ++i) {
      if (fast.ConvertLine(line) != reference.ConvertLine(line)) {
        std::fputs("converters differ on a loaded rule set\n", stderr);
        std::abort();
      }
    }
  } catch (const TLoadError&) {
    // An unreadable file is a clean error; nothing else may escape.
  }
  return 0;
}
