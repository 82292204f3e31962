#pragma once
// The small set of GTK/WebKitGTK calls whose form differs between versions, in one place.

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tovane::framework::gtk::compat {

// The text of a script message as the page posted it.
inline std::string script_message_text(WebKitJavascriptResult* message) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return {};
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Runs a script in the top frame's main world without waiting for its result.
inline void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace tovane::framework::gtk::compat
