#pragma once
// One answer of the embedded pages' origin: the decompressed file and its content type.

#include <string>

namespace tovane::framework {

struct served_asset {
  std::string body;
  std::string content_type;
};

}  // namespace tovane::framework
