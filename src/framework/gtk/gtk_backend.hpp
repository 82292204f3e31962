#pragma once
// The GTK 3 / WebKitGTK 4.1 backend: real windows with one webview each. No GTK header leaks
// out of this folder; the rest of the program sees only framework::backend.

#include <filesystem>
#include <memory>
#include <string>

#include "framework/backend.hpp"

namespace tovane::framework::gtk {

struct options {
  // Where the webviews keep local storage, cookies and caches, so they survive a restart.
  std::filesystem::path website_data_dir;
  // The desktop entry that handles deep links ("ai.tovane.desktop.desktop") and the program it runs.
  std::string desktop_file_id;
  std::string executable;
  std::string product_name;
};

// Creates the backend and initialises GTK; call on the thread that will run the loop. Fails when
// no display can be opened.
tovane::result<std::unique_ptr<framework::backend>> make_backend(options opts);

}  // namespace tovane::framework::gtk
