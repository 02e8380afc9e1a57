#pragma once
// Export lists of many libraries as JSON Lines, for scripts and data
// pipelines: one object per export, one per file that cannot be inspected.

#include <cstdio>
#include <string>
#include <vector>

namespace vv {

struct BatchOptions {
  bool recursive = false;  // folders are walked for *.dll at every depth
  unsigned jobs = 0;       // workers; 0: one per core
};

// Writes the objects of every library found at `paths` (files, and the
// *.dll files of folders) to `out` in the order of the sorted file list, a
// file's objects as they are made. A folder that cannot be read is an error
// object in its place. Returns 1 when a file or a folder could not be read
// or inspected, 0 otherwise; whether `out` took everything is the caller's
// to check.
int WriteBatchExports(const std::vector<std::string>& paths, const BatchOptions& options,
                      std::FILE* out);

}  // namespace vv
