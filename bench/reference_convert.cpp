// The plain converter as a program, for the benchmark: qorvel-reference [DIR] FILE
// converts FILE with the rule set in DIR (default: dat/ beside the program)
// and writes the pre block to standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "HtmlUnit.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: qorvel-reference [DIR] FILE\n", stderr);
    return 2;
  }
  const std::string dir = argc > 2 ? std::string(argv[1]) + "/" : DataDir();
  const int fd = open(argv[argc - 1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[argc - 1]);
    return 1;
  }
  TQorvel rules(dir);
  TReferenceConverter reference(rules.Rules);
  TLineReader reader(fd);
  AnsiText line, out;
  while (reader.Next(line)) {
    out += reference.ConvertLine(line);
    out += '\n';
    if (out.size() > (1 << 16)) {
      if (!WriteAll(STDOUT_FILENO, out)) return 1;
      out.clear();
    }
  }
  return WriteAll(STDOUT_FILENO, out) ? 0 : 1;
}
