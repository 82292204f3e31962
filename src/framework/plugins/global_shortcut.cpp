/*
 * Passes shortcut registrations to the backend, wrapping the handler so that it also receives the
 * application and the keys.
 */
#include "framework/plugins/global_shortcut.hpp"

#include "framework/application.hpp"

namespace tovane::framework {

tovane::result<void> global_shortcut_plugin::register_shortcut(application& app, const accelerator& keys,
                                                               shortcut_handler handler) {
  // Keeps a reference to app, which must outlive the registration.
  return app.native_backend().register_global_shortcut(
      keys, [&app, keys, handler = std::move(handler)](bool pressed) { handler(app, keys, pressed); });
}

}  // namespace tovane::framework
