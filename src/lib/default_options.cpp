/*
 * Supplies the run options for the real desktop program: its arguments, a GTK backend and a
 * context built from the manifest. Backend and context are stored as functions, so folders,
 * profile and manifest are read when those are called, not when the options are made.
 */
#include "lib/run.hpp"

#include <string_view>

#include <filesystem>

#include "base/app_identity.hpp"
#include "config/profile.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "platform/known_folders.hpp"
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
  // The lambda holds its own share of ctx, which keeps the asset table alive after this function
  // returns.
  context.assets = [ctx](std::string_view path) { return manifest::find_asset(ctx->assets, path); };
  context.deep_link_schemes = ctx->deep_link_schemes();
  context.updater = {ctx->update_endpoints(), ctx->update_pubkey()};
  // proxy_url is asked for at each check, so a changed proxy origin counts from the next command
  // on. team is used without a test and must not be null.
  context.check_access = [team](std::string_view label, std::string_view url, std::string_view command) {
    return manifest::check_access(label, url, command, team->proxy_url());
  };
  return context;
}

}  // namespace

run_options default_options(int argc, char** argv) {
  run_options options;
  options.args.assign(argv, argv + argc);
  // Real windows: GTK with WebKitGTK webviews, their website data beside the managed Ollama copy.
  options.make_backend = [] {
    framework::gtk::options o;
    const auto local = platform::local_app_data_dir().value_or(std::filesystem::temp_directory_path());
    o.website_data_dir = local / app_identifier / "webview";
    // A profile gets its own subfolder, so profile "work" keeps its website data in webview/work,
    // apart from the default.
    if (auto profile = config::read_profile_name()) o.website_data_dir /= *profile;
    o.desktop_file_id = std::string(app_identifier) + ".desktop";
    // Resolves the running program's own path through Linux's /proc; this overload throws if the
    // link cannot be read.
    o.executable = std::filesystem::read_symlink("/proc/self/exe").string();
    o.product_name = std::string(app_product_name);
    return framework::gtk::make_backend(std::move(o));
  };
  options.make_context = manifest_context;
  return options;
}

}  // namespace tovane::lib
