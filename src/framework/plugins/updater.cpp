/*
 * Initialisation copies the context's updater settings; until it runs, settings() gives a
 * default-constructed value.
 */
#include "framework/plugins/updater.hpp"

#include "framework/application.hpp"

namespace tovane::framework {

tovane::result<init_outcome> updater_plugin::initialize(application& app) {
  settings_ = app.context().updater;
  return init_outcome::proceed;
}

}  // namespace tovane::framework
