/*
 * Puts a downloaded package into a new temporary folder and returns an installer_file that owns
 * the folder. write_installer tells the kind from the leading bytes: an exe or msi is written
 * directly, while a zip is unpacked and its one installer moved out. A non-empty folder_ marks
 * ownership, and the owner deletes the file and the folder when it is destroyed or assigned over.
 */
#include "update/installer_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <system_error>

#include "ollama_install/archive_extract.hpp"
#include "platform/unique_fd.hpp"

namespace tovane::update {
namespace {

constexpr std::string_view msi_signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Writes the bytes to a new owner-only file.
tovane::result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes the open fail when the name already exists, even as a link, so no existing file
  // is overwritten.
  platform::unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return tovane::fail(errno_text(errno));
  // write may take fewer bytes than offered, so the loop drops what was taken and goes on with the
  // rest; a call interrupted by a signal is repeated.
  while (!bytes.empty()) {
    const auto n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tovane::fail(errno_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Brings write errors that the system reports late to light before success is returned.
  if (::fsync(fd.get()) != 0) return tovane::fail(errno_text(errno));
  return tovane::ok();
}

// The one regular .exe or .msi file (not a link) directly in the folder, with its extension.
std::optional<std::pair<std::filesystem::path, std::string>> single_installer(const std::filesystem::path& folder) {
  std::optional<std::pair<std::filesystem::path, std::string>> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // is_regular_file follows links, so a link to a regular file has to be ruled out separately.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::string extension = it->path().extension().string();
    for (auto& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension != ".exe" && extension != ".msi") continue;
    // A second candidate makes the choice ambiguous: setup.exe next to helper.msi gives nothing.
    if (found) return std::nullopt;
    // The extension is already in lower case here, and substr(1) drops its dot: "Setup.EXE" yields
    // "exe".
    found.emplace(it->path(), extension.substr(1));
  }
  if (ec) return std::nullopt;
  return found;
}

// Unpacks the zip in the folder and moves its single top-level installer to "installer.{ext}";
// everything else unpacked is removed.
tovane::result<std::filesystem::path> unpack_installer(const std::filesystem::path& folder, std::string_view zip) {
  const auto archive = folder / "package.zip";
  const auto unpacked = folder / "unpacked";
  auto written = write_new_file(archive, zip);
  // This preset error remains when unpacking worked but no single installer was found.
  tovane::result<std::filesystem::path> out = tovane::fail("the update archive holds no single installer");
  if (!written) {
    out = tovane::fail(written.error());
  } else if (auto extracted = ollama_install::extract_archive(archive, unpacked); !extracted) {
    out = tovane::fail(extracted.error().detail);
  } else if (const auto installer = single_installer(unpacked)) {
    const auto target = folder / ("installer." + installer->second);
    std::error_code ec;
    // The installer must leave the unpacked folder before that is deleted below. The mode is then
    // set to 0600, since the archive may have given it another.
    std::filesystem::rename(installer->first, target, ec);
    if (ec)
      out = tovane::fail(ec.message());
    else if (::chmod(target.c_str(), 0600) != 0)
      out = tovane::fail(errno_text(errno));
    else
      out = target;
  }
  // remove_all deletes links themselves and never follows them.
  std::error_code ignored;
  // Runs after success and failure alike. discard can remove the outer folder only if nothing but
  // the installer is left in it.
  std::filesystem::remove_all(unpacked, ignored);
  std::filesystem::remove(archive, ignored);
  return out;
}

}  // namespace

std::string_view package_extension(std::string_view package) {
  if (package.starts_with("MZ")) return "exe";
  if (package.starts_with(msi_signature)) return "msi";
  if (package.starts_with(std::string_view("PK\x03\x04", 4))) return "zip";
  return {};
}

installer_file::installer_file(installer_file&& other) noexcept
    : folder_(std::move(other.folder_)), file_(std::move(other.file_)) {
  // A moved-from path has no guaranteed content, so it is cleared explicitly; otherwise the
  // source's destructor could delete the folder that now belongs here.
  other.folder_.clear();
}

installer_file& installer_file::operator=(installer_file&& other) noexcept {
  // Without this test, assigning an object to itself would delete its own folder. For another
  // source, the folder held so far is deleted before its path is overwritten.
  if (this != &other) {
    discard();
    folder_ = std::move(other.folder_);
    file_ = std::move(other.file_);
    other.folder_.clear();
  }
  return *this;
}

installer_file::~installer_file() { discard(); }

// The file goes first because rmdir removes only empty folders. Clearing folder_ makes a second
// call do nothing.
void installer_file::discard() {
  if (folder_.empty()) return;
  // The folder holds only the file written here; nothing in it is followed.
  if (!file_.empty()) ::unlink(file_.c_str());
  ::rmdir(folder_.c_str());
  folder_.clear();
}

tovane::result<installer_file> write_installer(std::string_view package) {
  const auto extension = package_extension(package);
  if (extension.empty()) return tovane::fail("invalid updater binary format");
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return tovane::fail(ec.message());
  std::string pattern = (temp / "tovane-update-XXXXXX").string();
  // mkdtemp creates the folder for the owner alone and writes the chosen name over the X
  // characters, so pattern is read only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return tovane::fail(errno_text(errno));
  const std::filesystem::path folder = pattern;
  if (extension == "zip") {
    // Until the installer is known the folder is removed on failure through an empty file name.
    installer_file pending(folder, {});
    auto installer = unpack_installer(folder, package);
    if (!installer) return tovane::fail(installer.error());
    // Ownership is given up here before the returned object takes it, so that two objects never
    // own one folder.
    pending.release();
    return installer_file(folder, *installer);
  }
  // The owner exists before the write, so a failed write removes the partial file and the folder
  // on return.
  installer_file out(folder, folder / ("installer." + std::string(extension)));
  if (auto written = write_new_file(out.path(), package); !written) return tovane::fail(written.error());
  return out;
}

}  // namespace tovane::update
