// Where a page goes (OutputTarget.h).
#include "OutputTarget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "FileIo.h"

namespace {

// As many links as the kernel follows in one path before it gives up.
constexpr int kMostLinks = 40;

}  // namespace

std::string WritableTarget(const std::string& path) {
  std::string real = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (lstat(real.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    // Forty links are followed; a path that is still a link after them fails with ELOOP, so a loop
    // ends here. The message names the path as given.
    if (hops == kMostLinks) throw TFileError(TFileError::Stage::Write, path, std::strerror(ELOOP));
    // Some links, as under /proc, report size 0, hence the 4096. readlink adds no terminator, so
    // the string is cut to n afterwards.
    std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = readlink(real.c_str(), to.data(), to.size());
    if (n < 0) throw TFileError(TFileError::Stage::Write, path, std::strerror(errno));
    to.resize(static_cast<std::size_t>(n));
    // A relative link is read from the folder the link is in.
    const std::size_t slash = real.rfind('/');
    // /a/b/link holding ../c becomes /a/b/../c; a link named without a folder yields its text
    // unchanged.
    real = to.front() == '/' || slash == std::string::npos ? to : real.substr(0, slash + 1) + to;
  }
  struct stat st {};
  // A file that does not exist yet passes. AT_EACCESS tests the effective user, where plain access
  // would test the real one.
  if (stat(real.c_str(), &st) == 0 && faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) != 0) {
    throw TFileError(TFileError::Stage::Write, path, std::strerror(errno));
  }
  return real;
}

bool IsSameFile(const struct stat& input, const std::string& path) {
  struct stat st {};
  // An inode number is unique only within its device, so both must match; a missing path is no
  // match.
  return stat(path.c_str(), &st) == 0 && st.st_dev == input.st_dev && st.st_ino == input.st_ino;
}

std::optional<int> OwnDescriptor(const std::string& path) {
  const std::string_view name = path;
  int fd = -1;
  if (name == "/dev/stdout") {
    fd = STDOUT_FILENO;
  } else if (name == "/dev/stderr") {
    fd = STDERR_FILENO;
  } else {
    for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
      if (name.substr(0, folder.size()) != folder) continue;
      const std::string_view digits = name.substr(folder.size());
      // Nine digits always fit an int, so stoi cannot throw.
      if (digits.empty() || digits.size() > 9 ||
          digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
      fd = std::stoi(std::string(digits));
    }
  }
  // F_GETFD fails for a number that is not open.
  if (fd < 0 || fcntl(fd, F_GETFD) == -1) return std::nullopt;
  return fd;
}
