// The floor no converter can beat: one streaming pass that only escapes "&",
// "<" and ">", from standard input (or a file) to standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool WriteAll(const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int fd = argc > 1 ? open(argv[1], O_RDONLY) : STDIN_FILENO;
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  static char in[1 << 16];
  std::string out;
  out.reserve(sizeof in * 5);
  for (ssize_t n; (n = read(fd, in, sizeof in)) > 0;) {
    out.clear();
    const char* p = in;
    const char* end = in + n;
    while (p < end) {
      const char* q = p;
      while (q < end && *q != '&' && *q != '<' && *q != '>') ++q;
      out.append(p, q);
      if (q == end) break;
      out += *q == '&' ? "&amp;" : *q == '<' ? "&lt;" : "&gt;";
      p = q + 1;
    }
    if (!WriteAll(out)) return 1;
  }
  return 0;
}
