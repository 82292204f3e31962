/*
 * Both calls forward straight to the application, which does the ending or restarting itself.
 */
#include "framework/plugins/process.hpp"

#include "framework/application.hpp"

namespace tovane::framework {

void process_plugin::exit(application& app, int code) { app.exit(code); }
void process_plugin::restart(application& app) { app.restart(); }

}  // namespace tovane::framework
