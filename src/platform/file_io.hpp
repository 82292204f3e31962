#pragma once
// Whole-file reads and crash-safe whole-file replacement, with errors as the program reports them.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tovane::platform {

// A failed file operation: the errno value and its text "{message} (os error N)".
struct file_error {
  int code = 0;
  std::string text;
  // Whether the file (or a folder on its path) does not exist.
  bool not_found() const;
};

// The failure for an errno value, with its text.
failure<file_error> fail_errno(int code);

// The whole content of a file. Any thread; blocking.
result<std::string, file_error> read_file(const std::filesystem::path& path);

// Replaces the file's whole content so that readers see the old or the new file, never a part:
// writes a sibling temporary file with the given mode, flushes it to disk, renames it over the
// target and flushes the folder. The folder must exist. Any thread; blocking.
result<void, file_error> replace_file(const std::filesystem::path& path, std::string_view content,
                                      unsigned mode = 0600);

// Writes the whole content to an open descriptor, retrying short writes.
result<void, file_error> write_all(int fd, std::string_view content);

// Creates a folder with every missing parent; the error names the failing call's errno.
result<void, file_error> create_folders(const std::filesystem::path& dir);

}  // namespace tovane::platform
