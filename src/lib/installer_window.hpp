#pragma once
// The setup wizard's window while it installs: bringing it to the front, keeping it alive when the
// user closes it, and the system's storage settings for a lack of disk space.

#include "base/result.hpp"

namespace tovane::framework {
class app;
class application;
}  // namespace tovane::framework

namespace tovane::lib {

// Shows, restores and focuses "main" (failures ignored), then asks for the user's attention at the
// informational level. Fails with "main window missing" or the framework's attention text. Main thread.
tovane::result<void> installer_attention(framework::application& app);

// Stores the keep-alive flag when InstallerRuntime is registered: while set, closing "main" hides it.
// Any thread.
void installer_keep_alive(framework::app& app, bool on);

// Opens the system's storage settings page; fails with the opener's text. Main thread.
tovane::result<void> open_storage_settings(framework::application& app);

}  // namespace tovane::lib
