/*
 * Answers whether the server is set up here by asking for the marker directly and, if access is
 * refused, by searching the folder's names; status_answer reports the result next to the folder's
 * path.
 */
#include "service/service_status.hpp"

#include <cerrno>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <sys/stat.h>

#include "json/tree.hpp"
#include "platform/process.hpp"
#include "service/server_data_dir.hpp"

namespace tovane::service {
namespace {

constexpr const char* marker_name = "runtime.local.yaml";

bool listed_in(const std::filesystem::path& dir) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return false;
  while (const dirent* e = ::readdir(listing.get())) {
    if (std::string_view(e->d_name) == marker_name) return true;
  }
  return false;
}

}  // namespace

bool marker_present(const std::filesystem::path& data_dir) {
  const auto marker = data_dir / marker_name;
  struct stat info {};
  if (::stat(marker.c_str(), &info) == 0) return true;
  // errno must be read before another call can change it. A folder with read but no search
  // permission refuses stat yet can be listed; other errors, such as a dangling link, mean no.
  return errno == EACCES && listed_in(data_dir);
}

json::value status_answer(const std::filesystem::path& data_dir) {
  json::value out = json::value::object();
  out["data_dir"] = platform::decode_output(data_dir.native());
  out["configured"] = marker_present(data_dir);
  return json::with_sorted_members(out);
}

json::value service_status() { return status_answer(server_data_dir()); }

}  // namespace tovane::service
