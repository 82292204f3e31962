#include "lib/run.hpp"

#include <string_view>

#include "framework/headless/headless_backend.hpp"
#ifdef TOVANE_GTK_BACKEND
#include "framework/gtk/gtk_backend.hpp"
#endif
#include "manifest/access.hpp"
#include "manifest/application_context.hpp"
#include "manifest/asset_lookup.hpp"
#include "manifest/embedded_assets.hpp"

namespace tovane::lib {
namespace {

// The framework's context from the application manifest, with the access check asking the team
// runtime for the proxy's origin at each call.
tovane::result<framework::app_context> manifest_context(std::shared_ptr<const hub::TeamRuntime> team) {
  auto made = manifest::generate_context(manifest::embedded_asset_table());
  if (!made) return tovane::fail(made.error());
  std::shared_ptr<const manifest::ApplicationContext> ctx = *made;
  framework::app_context context;
  context.product_name = ctx->product_name;
  context.version = ctx->version;
  context.identifier = ctx->identifier;
  context.assets = [ctx](std::string_view path) { return manifest::find_asset(ctx->assets, path); };
  context.deep_link_schemes = ctx->deep_link_schemes();
  context.updater = {ctx->update_endpoints(), ctx->update_pubkey()};
  context.check_access = [team](std::string_view label, std::string_view url, std::string_view command) {
    return manifest::check_access(label, url, command, team->proxy_url());
  };
  return context;
}

}  // namespace

run_options default_options(int argc, char** argv) {
  run_options options;
  options.args.assign(argv, argv + argc);
  // The windowing backend of this build: the toolkit's when it is built, else the headless one.
#ifdef TOVANE_GTK_BACKEND
  options.make_backend = [] { return framework::gtk::make_backend(); };
#else
  options.make_backend = [] { return std::make_unique<framework::headless::backend>(); };
#endif
  options.make_context = manifest_context;
  return options;
}

}  // namespace tovane::lib
