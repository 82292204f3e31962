#include "update/installer_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace tovane::update {
namespace {

constexpr std::string_view msi_signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace

std::string_view installer_extension(std::string_view package) {
  if (package.starts_with("MZ")) return "exe";
  if (package.starts_with(msi_signature)) return "msi";
  return {};
}

installer_file::installer_file(installer_file&& other) noexcept
    : folder_(std::move(other.folder_)), file_(std::move(other.file_)) {
  other.folder_.clear();
}

installer_file& installer_file::operator=(installer_file&& other) noexcept {
  if (this != &other) {
    discard();
    folder_ = std::move(other.folder_);
    file_ = std::move(other.file_);
    other.folder_.clear();
  }
  return *this;
}

installer_file::~installer_file() { discard(); }

void installer_file::discard() {
  if (folder_.empty()) return;
  // The folder holds only the file written here; nothing in it is followed.
  ::unlink(file_.c_str());
  ::rmdir(folder_.c_str());
  folder_.clear();
}

tovane::result<installer_file> write_installer(std::string_view package) {
  const auto extension = installer_extension(package);
  if (extension.empty()) return tovane::fail("invalid updater binary format");
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return tovane::fail(ec.message());
  std::string pattern = (temp / "tovane-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return tovane::fail(errno_text(errno));
  const std::filesystem::path folder = pattern;
  installer_file out(folder, folder / ("installer." + std::string(extension)));
  platform::unique_fd fd(::open(out.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return tovane::fail(errno_text(errno));
  std::string_view rest = package;
  while (!rest.empty()) {
    const auto n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tovane::fail(errno_text(errno));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return tovane::fail(errno_text(errno));
  return out;
}

}  // namespace tovane::update
