#pragma once
// The embedded asset set: paths under the embedded pages' origin and their brotli-compressed bytes,
// compiled into the program. Entries with identical files point at one shared blob.

#include <cstddef>
#include <span>
#include <string_view>

namespace tovane::manifest {

struct asset_entry {
  std::string_view path;        // "/" followed by the path relative to the asset root; case matters
  std::string_view compressed;  // brotli stream (shared by entries with the same file)
  std::size_t size;             // the file's size once decompressed
};

// The entries, sorted by path in byte order. Read-only; any thread.
struct asset_set {
  std::span<const asset_entry> entries;

  // The entry stored under exactly `path`, or null.
  const asset_entry* find(std::string_view path) const;
};

}  // namespace tovane::manifest
