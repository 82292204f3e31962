/*
 * Collects plugins, states and callbacks through chained calls, then build() hands them to one new
 * application. Each plugin gets prepare() before any backend exists and initialize() once the
 * application is complete, in the order of registration. build() moves the collected parts out, so
 * a builder makes one application only.
 */
#include "framework/builder.hpp"

namespace tovane::framework {

builder::builder() = default;

builder& builder::plugin(std::unique_ptr<framework::plugin> p) {
  // The name is read before the move, which leaves p empty.
  order_.push_back("plugin " + std::string(p->name()));
  plugins_.push_back(std::move(p));
  return *this;
}

builder& builder::on_window_event(window_listener listener) {
  order_.push_back("window-event listener");
  window_listeners_.push_back(std::move(listener));
  return *this;
}

builder& builder::invoke_handler(framework::invoke_handler handler) {
  order_.push_back("invoke handler");
  // A second call replaces the handler, while order_ still gains an entry for each call.
  invoke_handler_ = std::move(handler);
  return *this;
}

builder& builder::setup(setup_hook hook) {
  order_.push_back("setup hook");
  setup_ = std::move(hook);
  return *this;
}

builder& builder::arguments(std::vector<std::string> args) {
  arguments_ = std::move(args);
  return *this;
}

builder& builder::clock(tovane::clock c) {
  clock_ = c;
  return *this;
}

builder& builder::workers(int count) {
  workers_ = count;
  return *this;
}

tovane::result<std::unique_ptr<application>> builder::build(app_context context, std::unique_ptr<backend> backend) {
  // std::function needs a copyable callable and a unique_ptr cannot be copied, so the backend
  // travels in a shared holder. If a plugin stops the start, it is destroyed with the holder,
  // unused.
  auto made = std::make_shared<std::unique_ptr<framework::backend>>(std::move(backend));
  return build(std::move(context),
               [made]() -> tovane::result<std::unique_ptr<framework::backend>> { return std::move(*made); });
}

tovane::result<std::unique_ptr<application>> builder::build(app_context context, backend_factory make_backend) {
  for (const auto& p : plugins_) {
    auto outcome = p->prepare(context, arguments_);
    if (!outcome) return tovane::fail(std::string(p->name()) + ": " + outcome.error());
    // A null pointer inside a successful result means "end quietly", which callers must tell apart
    // from a failure.
    if (*outcome == init_outcome::end_process) return std::unique_ptr<application>();
  }
  auto made = make_backend();
  if (!made) return tovane::fail(made.error());
  std::unique_ptr<framework::backend> backend = std::move(*made);
  // This has to precede the constructor call, which moves the context away.
  if (context.assets) backend->serve_assets(context.assets);
  std::unique_ptr<application> app(new application(std::move(context), std::move(backend), clock_, workers_));
  app->plugins_ = std::move(plugins_);
  for (auto& [type, state] : states_) app->states_.emplace(type, std::move(state));
  app->window_listeners_ = std::move(window_listeners_);
  app->invoke_handler_ = std::move(invoke_handler_);
  app->setup_ = std::move(setup_);
  app->arguments_ = std::move(arguments_);
  // The plugins already belong to the application here, next to its states and callbacks, so
  // initialize() can rely on both. An early return destroys the application together with them.
  for (const auto& p : app->plugins_) {
    auto outcome = p->initialize(*app);
    if (!outcome) return tovane::fail(std::string(p->name()) + ": " + outcome.error());
    if (*outcome == init_outcome::end_process) return std::unique_ptr<application>();
  }
  return app;
}

}  // namespace tovane::framework
