// Where a page goes: the file "> PATH" would write, and whether that file is
// one of the inputs.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

// The file path names once its symbolic links are followed, which need not
// exist yet (a link may name a file to be made): a page written whole lands
// there, its temporary file beside it, and the links stay. Throws TFileError
// when the links loop, or when the file exists and this user may not write
// it, as the shell refuses "> PATH" (root may, as there).
std::string WritableTarget(const std::string& path);

// True when path, its links followed, is the file input describes (the same
// file, by another name or a link).
bool IsSameFile(const struct stat& input, const std::string& path);

// The descriptor path names when it is one of this process's own (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, N open). A page goes to it as to
// "-o -": replaced by name, a file the shell appends to would lose what it held.
std::optional<int> OwnDescriptor(const std::string& path);
