#include "desktop/engine_page.hpp"

namespace tovane::kit {

std::string engine_page(const std::string& script_body) {
  return "<!doctype html><html lang=\"nl\"><head><meta charset=\"utf-8\"><title>Tovane engine</title></head>"
         "<body style=\"background:#1f6feb;color:#fff;font:32px sans-serif\"><h1>Engine page</h1><script>\n"
         "const report = (step, value) => fetch('/test-report/' + step, {method: 'POST',"
         " headers: {'content-type': 'application/json'}, body: JSON.stringify(value === undefined ? null : value)});\n"
         "(async (shell) => {\n" +
         script_body +
         "\n})(window.__TOVANE_SHELL__).catch((e) => report('script-error', String(e)));\n"
         "</script></body></html>";
}

json::value engine_page_route(const std::string& script_body) {
  return {{"method", "GET"},
          {"path", "/"},
          {"headers", {{"content-type", "text/html; charset=utf-8"}}},
          {"body", engine_page(script_body)}};
}

std::optional<json::value> reported(const json::value& engine_log, const std::string& step) {
  std::optional<json::value> last;
  for (const auto& r : engine_log) {
    if (r.value("method", "") == "POST" && r.value("path", "") == "/test-report/" + step)
      last = r.contains("json") ? r["json"] : json::value();
  }
  return last;
}

}  // namespace tovane::kit
