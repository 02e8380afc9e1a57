#pragma once
// The files of the folders forwarders look in, by their lower-case names,
// each folder read once. What a folder holds does not depend on where
// anything is mapped, so the processes of one batch may share one set of
// listings (from any thread) while each keeps its own placement.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vv {

class FolderListings {
 public:
  // Lower-case file name -> the file name as the folder spells it.
  using Listing = std::unordered_map<std::string, std::string>;

  // The files of `folder`, read the first time it is asked for; a folder
  // that cannot be read lists what was read of it, or nothing.
  std::shared_ptr<const Listing> Of(const std::string& folder);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Listing>> folders_;
};

}  // namespace vv
