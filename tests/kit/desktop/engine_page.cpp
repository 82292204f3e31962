/*
 * Builds the page that a fake engine serves and handles the test's side of the exchange with it.
 * The page posts each step's outcome to a path named after the step, which reported() looks up in
 * the request log; let_step_go() works the other way, adding a route that the page polls for.
 */
#include "desktop/engine_page.hpp"

#include "common/wait_for.hpp"
#include "desktop/desktop_run.hpp"
#include "engine/engine_kit.hpp"

namespace tovane::kit {

// The body goes in unescaped, so it must not contain "</script>". An error it does not catch
// arrives as a report for the step "script-error".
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

std::string page_step_helpers() {
  return R"JS(
  const call = async (command, args) => {
    try { return {ok: true, value: await shell.core.invoke(command, args || {})}; }
    catch (error) { return {ok: false, error: typeof error === 'string' ? error : JSON.stringify(error)}; }
  };
  const until_let_go = async (label) => {
    while ((await fetch('/test-go/' + label)).status !== 200) await new Promise((done) => setTimeout(done, 100));
  };
)JS";
}

// Has to name the same step as the label the page passes to until_let_go, which goes on polling
// until the status is 200.
bool let_step_go(const std::string& engine_url, const std::string& step) {
  return script_fake_engine(engine_url, json::value::array({fake_engine_route("GET", "/test-go/" + step, "go")}));
}

std::optional<json::value> wait_for_report(desktop_run& program, const std::string& step,
                                           std::chrono::milliseconds deadline) {
  std::optional<json::value> answer;
  // The result can be ignored, since answer stays empty unless a report came. A reported null
  // counts as a report.
  wait_for([&] { return (answer = reported(program.engine_requests(), step)).has_value(); }, deadline);
  return answer;
}

route_handler redirect_to_engine_page(const engine_address& engine_page) {
  // Holds the address by reference, so it must outlive the route. The handler blocks its thread
  // while it waits, then answers 503 if there is still no address.
  return [&engine_page](const logged_request&) {
    wait_for([&engine_page] { return engine_page.get().has_value(); }, std::chrono::seconds(120));
    const auto target = engine_page.get();
    return target ? scripted_reply::redirect(302, *target) : scripted_reply::text(503, "no engine");
  };
}

// The latest report wins: after 1 and then 2 for one step, the answer is 2. An entry without
// "json" gives a null value, not nullopt.
std::optional<json::value> reported(const json::value& engine_log, const std::string& step) {
  std::optional<json::value> last;
  for (const auto& r : engine_log) {
    if (r.value("method", "") == "POST" && r.value("path", "") == "/test-report/" + step)
      last = r.contains("json") ? r["json"] : json::value();
  }
  return last;
}

}  // namespace tovane::kit
