// File-system queries the foundation's path helpers need. Paths use '/' as the separator.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

enum class PathType { kMissing, kFile, kDirectory };

// kMissing also when the query fails (no access).
PathType GetPathType(const std::string& path);

// Opens a regular file (a symbolic link to one included) for reading in binary mode. Anything else
// a path can name (a directory, a device, a FIFO, a socket) is refused as a file that cannot be
// opened: reading it would fail, never end or never start. A FIFO is looked at without waiting for
// a writer. Null with the last error set on refusal or failure; the caller closes the stream.
std::FILE* OpenRegularFileForReading(const std::string& path);

// Creates one directory. False with the last error set when it fails.
bool MakeDirectory(const std::string& path);

// Absolute form of a path, resolved against the current directory and normalised lexically
// ("." and ".." removed); the path need not exist. False with the last error set on failure.
bool AbsolutePath(const std::string& path, std::string* out);

// Full path of the running program (from /proc/self/exe); empty when it cannot be read.
std::string ExecutablePath();

// Current directory without a trailing separator; empty when it cannot be read.
std::string CurrentDirectory();

}  // namespace platform
