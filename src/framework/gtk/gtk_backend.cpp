/*
 * Runs the application on GTK's main loop, with one WebKit context shared by its windows.
 * make_backend picks the renderer, starts GTK and creates the backend on the loop's thread. Work
 * from other threads enters through post(), which queues it as a GLib source. Page requests for
 * the app's own scheme come back from WebKit to answer(), which asks the asset provider. The
 * context is made on first need and kept until the backend goes.
 */
#include "framework/gtk/gtk_backend.hpp"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <webkit2/webkit2.h>

#include "base/log.hpp"
#include "framework/app_origin.hpp"
#include "framework/gtk/desktop_entry.hpp"
#include "framework/gtk/gtk_handles.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "framework/gtk/renderer_choice.hpp"
#include "platform/file_io.hpp"

namespace tovane::framework::gtk {
namespace {

// keybinder's form of a combination: "<Ctrl><Alt>space".
std::string keybinder_text(const accelerator& keys) {
  // Ctrl, Shift and Enter give "<Ctrl><Shift>Return". Only Space and Enter are renamed; other key
  // names pass unchanged.
  std::string text;
  if (keys.ctrl) text += "<Ctrl>";
  if (keys.alt) text += "<Alt>";
  if (keys.shift) text += "<Shift>";
  if (keys.super) text += "<Super>";
  if (keys.key == "Space")
    text += "space";
  else if (keys.key == "Enter")
    text += "Return";
  else
    text += keys.key;
  return text;
}

// Runs a task once from the GLib main loop. An exception is logged here: none may unwind through GLib.
void add_idle_task(std::function<void()> task) {
  // The task lives on the heap because it outlasts this call. GLib owns it and runs the last
  // lambda to delete it when the source is removed, whether or not it ran.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          log_line(std::string("main-thread task failed: ") + e.what());
        } catch (...) {
          log_line("main-thread task failed");
        }
        // Removing the source is what makes the task run once; keeping it would repeat the task on
        // each turn of the loop.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class backend_impl final : public framework::backend {
 public:
  explicit backend_impl(options opts) : opts_(std::move(opts)) {}
  ~backend_impl() override {
    // keybinder holds raw pointers to the entries, so they are unbound before shortcuts_ frees
    // them.
    for (auto& s : shortcuts_) keybinder_unbind(s->text.c_str(), &backend_impl::on_key);
    if (context_) g_object_unref(context_);
  }

  void run_loop(std::function<void()> on_ready) override {
    ensure_context();
    // Queued, not called, so that on_ready runs inside the loop. Tasks posted earlier have the
    // same priority and run before it.
    add_idle_task(std::move(on_ready));
    // A quit() that came before the loop would otherwise be lost and gtk_main() would not return.
    // In that case on_ready stays queued and is not run here.
    if (!quit_requested_) gtk_main();
    ended_ = true;
  }

  void quit() override {
    quit_requested_ = true;
    // gtk_main_quit() is valid only inside a running loop; before that, the flag alone carries the
    // request.
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void post(std::function<void()> task) override {
    // After the loop nothing would run the task, so it is dropped.
    if (ended_) return;
    // Sources of one priority run in the order they were added, so one caller's tasks keep their order.
    add_idle_task(std::move(task));
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  void serve_assets(asset_provider assets) override {
    // answer() reads assets_ at each request, so a later call replaces the provider without
    // touching the context.
    assets_ = std::move(assets);
    ensure_context();
  }

  tovane::result<std::unique_ptr<native_window>> create_window(const window_options& options, const page_bridge& bridge,
                                                               window_sink& sink) override {
    ensure_context();
    return std::unique_ptr<native_window>(std::make_unique<gtk_window>(context_, options, bridge, sink));
  }

  tovane::result<void> register_global_shortcut(const accelerator& keys,
                                                std::function<void(bool pressed)> handler) override {
    // Initialised at the first shortcut only, so a program without shortcuts does not start
    // keybinder.
    if (!keybinder_ready_) {
      keybinder_init();
      keybinder_ready_ = true;
    }
    if (!keybinder_supported()) return tovane::fail("global shortcuts are not supported on this display");
    // keybinder keeps the pointer given at bind time, so each entry has a fixed address.
    auto entry = std::make_unique<shortcut>(shortcut{keybinder_text(keys), std::move(handler)});
    // On failure the entry is freed on return, and no binding is left pointing at it.
    if (!keybinder_bind(entry->text.c_str(), &backend_impl::on_key, entry.get()))
      return tovane::fail("the key combination " + entry->text + " is taken");
    shortcuts_.push_back(std::move(entry));
    return tovane::ok();
  }

  tovane::result<void> open_uri(const std::string& uri) override {
    // GLib requires an error pointer to start as null. After a failure the caller owns the error,
    // which gerror_ptr frees once its message is copied into the result.
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
      gerror_ptr error(raw);
      return tovane::fail(error ? error->message : "cannot open " + uri);
    }
    return tovane::ok();
  }

  tovane::result<void> find_uri_handler(const std::string& uri) override {
    GError* raw = nullptr;
    GFile* file = g_file_new_for_uri(uri.c_str());
    // Only asks which application would open the URI and starts nothing. The handler is a new
    // reference, released below since only its existence matters.
    GAppInfo* handler = g_file_query_default_handler(file, nullptr, &raw);
    g_object_unref(file);
    if (handler == nullptr) {
      gerror_ptr error(raw);
      return tovane::fail(error ? error->message : "no application is registered for " + uri);
    }
    g_object_unref(handler);
    return tovane::ok();
  }

  // Writes a desktop entry that runs this program with the link, and makes it the handler of the
  // scheme in the user's MIME associations.
  tovane::result<void> register_url_scheme(const std::string& scheme) override {
    const char* data_home = g_get_user_data_dir();
    const std::filesystem::path dir = std::filesystem::path(data_home) / "applications";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return tovane::fail(ec.message());
    const auto file = dir / opts_.desktop_file_id;
    auto exec = desktop_exec_value(opts_.executable);
    if (!exec) return tovane::fail(exec.error());
    // The MimeType line must name the same type as the one registered below: for scheme "foo" both
    // are "x-scheme-handler/foo".
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + opts_.product_name + "\nExec=" + *exec +
                              "\nNoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/" + scheme + ";\n";
    if (!platform::replace_file(file, entry, 0644)) return tovane::fail("cannot write " + file.string());
    // GLib reads the entry back from disk, so the file has to be written first. The result is null
    // when GLib does not accept the entry.
    gobject_ptr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) return tovane::fail("cannot read " + file.string());
    GError* raw = nullptr;
    const std::string type = "x-scheme-handler/" + scheme;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), &raw)) {
      gerror_ptr error(raw);
      return tovane::fail(error ? error->message : "cannot register " + type);
    }
    return tovane::ok();
  }

 private:
  // The text is kept because unbinding needs the same string as binding.
  struct shortcut {
    std::string text;
    std::function<void(bool)> handler;
  };

  // keybinder calls this on a press, so the handler receives true and no call for the release.
  static void on_key(const char*, void* data) { static_cast<shortcut*>(data)->handler(true); }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<backend_impl*>(self)->answer(request);
  }

  // Turns the URI into a path by cutting off the origin: origin plus "/a.js" gives "/a.js", and
  // the bare origin gives "/". A URI with another start also gives "/". A query stays part of the
  // path the provider sees. Without a provider, or when it has nothing for the path, the page gets
  // an empty 404.
  void answer(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = "/";
    if (uri.rfind(app_origin, 0) == 0) path = uri.substr(app_origin.size());
    if (path.empty()) path = '/';
    std::optional<served_asset> asset = assets_ ? assets_(path) : std::nullopt;
    const int status = asset ? 200 : 404;
    std::string body = asset ? std::move(asset->body) : std::string();
    const std::string type = asset ? asset->content_type : "text/plain";
    // g_bytes_new copies the body, and the stream takes its own reference to the bytes. The local
    // string and this reference can therefore go before WebKit has read the stream.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    gobject_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    gobject_ptr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  void ensure_context() {
    // Makes repeated calls harmless: run_loop, serve_assets and create_window each call this, in
    // whatever order they come.
    if (context_) return;
    const std::string data = (opts_.website_data_dir / "data").string();
    const std::string cache = (opts_.website_data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    // Each check of a web process's own memory use reads its whole memory map (some 16 ms for the boot
    // page): once a minute, not WebKit's every 30 s, keeps a window that stays open all day quiet.
    // WebKit's system-wide memory monitor in this process is left as it is.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, 60.0);
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                               "memory-pressure-settings", pressure, nullptr));
    // The context is built by now and keeps what it needs, so the local settings and manager
    // reference are released.
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);
    const std::string scheme(app_scheme);
    // The backend is passed as a plain pointer without a destroy callback, so it must stay alive
    // while requests can arrive.
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &backend_impl::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Pages of this scheme then count as a secure origin, and the next call lets the scheme take
    // part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  options opts_;
  // make_backend runs on the thread that runs the loop; workers read this without a lock.
  const std::thread::id main_thread_ = std::this_thread::get_id();
  // Atomic because post() may read it on a worker while the loop's thread sets it.
  std::atomic<bool> ended_{false};
  bool quit_requested_ = false;
  bool keybinder_ready_ = false;
  WebKitWebContext* context_ = nullptr;
  asset_provider assets_;
  std::vector<std::unique_ptr<shortcut>> shortcuts_;
};

}  // namespace

tovane::result<std::unique_ptr<framework::backend>> make_backend(options opts) {
  // WebKit reads the renderer setting when it starts, so it is chosen before the toolkit is.
  apply_renderer_choice();
  // Unlike gtk_init, this form returns false without a display instead of ending the process, so
  // the caller gets an error.
  if (!gtk_init_check(nullptr, nullptr)) return tovane::fail("cannot open a display");
  return std::unique_ptr<framework::backend>(std::make_unique<backend_impl>(std::move(opts)));
}

}  // namespace tovane::framework::gtk
