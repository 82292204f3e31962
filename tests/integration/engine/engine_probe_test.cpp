// The strict and light health probes against a scripted loopback server.

#include <chrono>

#include <gtest/gtest.h>

#include "app/test_app.hpp"
#include "engine/engine_probe.hpp"
#include "net/loopback_server.hpp"
#include "net/run_sync.hpp"

using namespace std::chrono_literals;
using tovane::json::value;
using tovane::kit::scripted_reply;
using namespace tovane::engine;

namespace {

// Each test scripts what the loopback server answers on the health path, runs a probe against its
// base URL and compares the outcome. The strict probe decides whether the answer comes from this
// product's engine and hands back its JSON; the light one reports whether anything answers, with a
// status text if there is one.
class engine_probe_test : public ::testing::Test {
 protected:
  // Holds the whole reply when it is accepted and nullopt for every refusal, so the reason for a
  // refusal is not visible to the caller.
  std::optional<value> strict(const std::string& base) {
    return tovane::kit::run_sync(app_.executor(), probe_engine_health(app_, base));
  }
  // Returns a status in each case, including failure, where it equals a default EngineStatus: down
  // and without text.
  EngineStatus light(const std::string& base) {
    return tovane::kit::run_sync(app_.executor(), poll_engine_health(app_, base));
  }
  tovane::kit::test_app app_;
  tovane::kit::loopback_server server_;
};

scripted_reply body(unsigned status, std::string text) {
  return scripted_reply::text(status, std::move(text), "application/json");
}

}  // namespace

// Acceptance needs a JSON object whose status is text, even empty text. An engine field that is
// text must be exactly "tovane"; null, a number or no field at all passes. The HTTP code plays no
// part, so a 500 with a status is accepted.
TEST_F(engine_probe_test, strict_probe_accepts_only_replies_of_this_products_engine) {
  struct row {
    const char* name;
    scripted_reply reply;
    bool accepted;
  };
  const row rows[] = {
      {"plain ok", body(200, R"({"status":"ok","engine":"tovane","pid":1})"), true},
      {"server error with a status", body(500, R"({"status":"starting"})"), true},
      {"empty status text", body(200, R"({"status":""})"), true},
      {"engine null", body(200, R"({"status":"ok","engine":null})"), true},
      {"engine a number", body(200, R"({"status":"ok","engine":3})"), true},
      {"status a number", body(200, R"({"status":1})"), false},
      {"no status", body(200, R"({"engine":"tovane"})"), false},
      {"engine in other case", body(200, R"({"status":"ok","engine":"Tovane"})"), false},
      {"engine empty", body(200, R"({"status":"ok","engine":""})"), false},
      {"array", body(200, R"([{"status":"ok"}])"), false},
      {"bare text", body(200, R"("ok")"), false},
      {"empty object", body(200, "{}"), false},
      {"not JSON", body(200, "<html>ok</html>"), false},
      {"closed without reply", scripted_reply{.close_without_reply = true}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Setting the route again replaces the reply of the row before.
    server_.route("GET", "/api/health", r.reply);
    const auto reply = strict(server_.base_url());
    ASSERT_EQ(reply.has_value(), r.accepted);
    if (reply) {
      // The accepted reply comes back complete, with fields the probe itself does not judge, such
      // as pid.
      EXPECT_EQ(*reply, value::parse(r.reply.body));
    }
  }
}

// Any run of slashes at the end of the base is cut before the path is added, so a base ending in
// "///" still asks for /api/health and not ////api/health.
TEST_F(engine_probe_test, both_probes_ask_the_health_path_without_trailing_slashes) {
  server_.route("GET", "/api/health", body(200, R"({"status":"ok"})"));
  EXPECT_TRUE(strict(server_.base_url() + "///"));
  EXPECT_TRUE(light(server_.base_url() + "//").up);
  const auto requests = server_.requests();
  // Two probes make two requests, which shows that neither asks twice.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/health");
    EXPECT_TRUE(r.body.empty());
  }
}

// Being up depends only on getting an HTTP answer: 404, 500 and plain text all count. The status
// is filled only from a text field of a JSON object, so the number 5 gives up without a status.
TEST_F(engine_probe_test, light_probe_counts_any_answer_as_up_and_reads_only_a_text_status) {
  struct row {
    const char* name;
    scripted_reply reply;
    EngineStatus expected;
  };
  const row rows[] = {
      {"ok", body(200, R"({"status":"ok"})"), {true, "ok"}},
      {"not found with a status", body(404, R"({"status":"missing"})"), {true, "missing"}},
      {"server error with a status", body(500, R"({"status":"broken"})"), {true, "broken"}},
      {"not JSON", body(200, "hello"), {true, std::nullopt}},
      {"array", body(200, R"(["ok"])"), {true, std::nullopt}},
      {"status a number", body(200, R"({"status":5})"), {true, std::nullopt}},
      {"status null", body(200, R"({"status":null})"), {true, std::nullopt}},
      {"closed without reply", scripted_reply{.close_without_reply = true}, {false, std::nullopt}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server_.route("GET", "/api/health", r.reply);
    EXPECT_EQ(light(server_.base_url()), r.expected);
  }
}

TEST_F(engine_probe_test, nothing_listening_or_no_url_is_down_for_both_probes) {
  // Covers a refused connection, an empty base and text that is no URL. Each must end as an
  // ordinary "down" result and not as an exception.
  for (const std::string base : {"http://127.0.0.1:1", "", "not a url"}) {
    SCOPED_TRACE(base);
    EXPECT_FALSE(strict(base));
    EXPECT_EQ(light(base), EngineStatus{});
  }
}

TEST_F(engine_probe_test, a_reply_past_the_two_second_limit_is_no_engine_but_a_late_body_still_counts_as_up) {
  // A fast clock shortens the probes' 2 s limit to 200 ms.
  tovane::kit::test_app fast(10.0);
  const auto strict_fast = [&](const std::string& base) {
    return tovane::kit::run_sync(fast.executor(), probe_engine_health(fast, base));
  };
  const auto light_fast = [&](const std::string& base) {
    return tovane::kit::run_sync(fast.executor(), poll_engine_health(fast, base));
  };
  // The delay of 1500 ms lies between the shortened limit of 200 ms and the real one of 2 s. The
  // probes would succeed if they did not follow the app's clock.
  server_.route("GET", "/api/health", scripted_reply{.body = R"({"status":"ok"})", .delay = 1500ms});
  EXPECT_FALSE(strict_fast(server_.base_url()));
  EXPECT_EQ(light_fast(server_.base_url()), EngineStatus{});

  // The head arrives at once, the body stalls: the light probe is up without a status.
  server_.route("GET", "/api/health", scripted_reply{.body = R"({"status":"ok"})", .stall_after = 5});
  // The strict probe has to parse the complete body, so one that stops after 5 bytes is no engine.
  EXPECT_FALSE(strict_fast(server_.base_url()));
  // For the light probe the head is already an answer; running out of time in the body costs only
  // the status text.
  EXPECT_EQ(light_fast(server_.base_url()), (EngineStatus{true, std::nullopt}));
}

TEST(engine_status_json, always_has_both_keys_in_order) {
  // Sorted keys would put engine_status first, so this text also proves that insertion order
  // survives the conversion to a plain value.
  EXPECT_EQ(tovane::json::value(to_json(EngineStatus{})).dump(), R"({"up":false,"engine_status":null})");
  EXPECT_EQ(to_json(EngineStatus{true, "ok"}).dump(), R"({"up":true,"engine_status":"ok"})");
}
