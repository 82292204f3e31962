/*
 * Runs the whole sign-in against a fake provider and a fake team server. login() fetches the
 * server's configuration, opens a listener and hands the authorization URL to open_link, which
 * here starts a thread that acts as the browser. That thread follows the provider's redirect back
 * to the listener, after which login() exchanges the code for a device key and stores it. Tests
 * set the mode and the scripted replies before the login, and call visit() after it, which joins
 * the browser before its record is read.
 */
#include "hub/oidc/login.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "hub/hub_keys.hpp"
#include "hub/pin_verifier.hpp"
#include "json/writer.hpp"
#include "lib/link_allowlist.hpp"
#include "net/fake_identity_provider.hpp"
#include "net/fake_team_server.hpp"
#include "net/form_urlencoded.hpp"
#include "net/http_client.hpp"
#include "net/run_sync.hpp"
#include "net/web_url.hpp"

namespace tovane::hub::oidc {
namespace {

namespace fs = std::filesystem;
using kit::scripted_reply;

// The body of the listener's reply to a cancellation, as the browser sees it.
const std::string cancel_page = "Inloggen is geannuleerd. Sluit dit venster.";

// What the test browser did.
struct browser_visit {
  std::string opened;      // the URL the shell opened
  std::uint16_t port = 0;  // the listener's port, from the redirect_uri
  // Statuses of the extra requests besides the provider's own redirect. 0 stands for a request
  // that failed, and 999 is added when a refusal had a body or a header that lets other pages read
  // it.
  std::vector<unsigned> hostile_statuses;
  // Stays 0 if the provider sent no redirect or the listener could not be reached.
  unsigned final_status = 0;
  std::string final_body;
};

// follow just obeys the provider; hostile_first sends two guessed states before going there;
// wrong_then_cancel sends a cancellation with the right state after the provider's redirect, which
// ends a wait that would otherwise last until its deadline.
enum class browser_mode { follow, hostile_first, wrong_then_cancel };

class sign_in : public ::testing::Test {
 protected:
  void SetUp() override {
    // The login body is expected to give this value as device_name.
    home_.set_env("COMPUTERNAME", "WERKPLEK-1");
    server_.enable_sign_in(
        provider_, {{"key", "device-key"}, {"server_name", "Team Noord"}, {"role", "admin"}, {"device_id", "dev-9"}});
  }
  // Destroying a thread that is still joinable ends the process, and the browsers use members of
  // the fixture, so they are joined before anything is destroyed. After visit() the list is empty
  // and nothing is joined twice.
  void TearDown() override {
    for (auto& t : browsers_) t.join();
  }

  // The seams that login() works through, wired to counters so that tests can tell how far it got.
  // Tests replace single members of the returned value.
  sign_in_services services() {
    sign_in_services s;
    // The slash after the base URL matters: without it a longer port or host name that begins the
    // same way would match.
    s.link_allowed = [this](std::string_view url) { return url.starts_with(provider_.server().base_url() + "/"); };
    s.open_link = [this](framework::app&, std::string_view url) -> result<void> {
      // Counted before the failure check, so a refused opening counts as an attempt too.
      ++opened_;
      if (open_failure_) return fail(*open_failure_);
      // The view need not outlive this call, so the thread gets a string of its own.
      std::string copy(url);
      // A separate thread is needed because login() has yet to wait for the redirect; browsing
      // inline would keep it from getting there.
      browsers_.emplace_back([this, copy] { browse(copy); });
      return ok();
    };
    s.start = [this](framework::app&) { ++started_; };
    s.random = [this](std::span<unsigned char> bytes) {
      ++random_draws_;
      return system_random(bytes);
    };
    return s;
  }
  // An empty address or fingerprint stands for the fake server's own, so those two cases cannot be
  // tested through this helper.
  framework::command_result login_with(sign_in_services s, std::string url = {}, std::string fp = {}) {
    return kit::run_sync(app_.executor(),
                         login(app_, url.empty() ? server_.url() : url, fp.empty() ? server_.pin() : fp, std::move(s)));
  }
  framework::command_result run_login() { return login_with(services()); }
  // A success is shown as its JSON, so a test that expected an error text prints the reply it got
  // instead. Errors are taken to be JSON strings.
  static std::string text_of(const framework::command_result& r) {
    return r ? json::write_compact(*r) : r.error().get<std::string>();
  }
  // login() can return while the browser is still reading its page, so the threads are joined
  // first. Call it after the login has ended, as the list of browsers has no lock of its own.
  browser_visit visit() {
    for (auto& t : browsers_) t.join();
    browsers_.clear();
    std::lock_guard lock(mutex_);
    return visit_;
  }
  // A missing file reads as -, so comparing two results notices a file that was created as well as
  // one that changed.
  std::pair<std::string, std::string> files() const {
    const auto bytes = [](const fs::path& p) { return fs::is_regular_file(p) ? kit::read_text(p) : std::string("-"); };
    return {bytes(home_.app_dir() / "config.json"), bytes(home_.app_dir() / "hub-keys.json")};
  }
  // Refusal means that the listener on this port has been closed.
  bool port_refused(std::uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
    return ec == boost::asio::error::connection_refused;
  }

  // The system browser: follows the authorization URL to the provider and its Location to the listener.
  void browse(const std::string& url) {
    browser_visit v;
    v.opened = url;
    boost::asio::io_context io;
    // Each request runs on this thread's own io_context. The provider's certificate is its only
    // trusted root, which matters for the provider; the redirect to the listener is plain http.
    const auto get = [&](const std::string& target) {
      net::http_request r;
      r.url = target;
      r.timeout = std::chrono::seconds(30);
      auto tls = std::make_shared<net::tls_config>();
      tls->trusted_pem = provider_.certificate().certificate_pem();
      r.tls = tls;
      return kit::run_sync(io, net::fetch(io.get_executor(), r));
    };
    const auto query = net::parse_web_url_parts(url).value().query.value_or("");
    std::string redirect, state;
    for (const auto& [k, val] : net::form_decode(query)) {
      if (k == "redirect_uri") redirect = val;
      if (k == "state") state = val;
    }
    // The last colon stands before the port, and stoi stops at the slash: 50123/oidc/callback
    // gives 50123.
    v.port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
    if (mode_ == browser_mode::hostile_first) {
      // Another page guesses the state, with and without an error.
      for (const std::string q : {"code=stolen&state=guess", "error=access_denied&state=guess"}) {
        auto r = get(redirect + "?" + q);
        v.hostile_statuses.push_back(r ? r->status : 0);
        // The reply to a guess must be unreadable for the page that sent it; the marker makes the
        // list of statuses differ from the expected one.
        if (r && (r->header("access-control-allow-origin") || !r->body.empty())) v.hostile_statuses.push_back(999);
      }
    }
    auto provider_reply = get(url);
    // The redirect is taken by hand, so the provider's status can be checked and the listener's
    // answer recorded separately.
    if (provider_reply && provider_reply->status == 302) {
      auto back = get(std::string(*provider_reply->header("location")));
      if (back) {
        v.final_status = back->status;
        v.final_body = back->body;
      }
      if (mode_ == browser_mode::wrong_then_cancel) {
        // Uses the state from the authorization URL and not the one the provider returned, which
        // is wrong or came with an unusable code in this mode.
        auto cancel = get(redirect + "?error=access_denied&state=" + net::form_encode(state));
        v.hostile_statuses.push_back(cancel ? cancel->status : 0);
      }
    }
    // The record is published in one go at the end, so visit() never sees half of it.
    std::lock_guard lock(mutex_);
    visit_ = v;
  }

  kit::temp_home home_;
  kit::test_app app_;
  kit::fake_identity_provider provider_;
  kit::fake_team_server server_;
  browser_mode mode_ = browser_mode::follow;
  std::optional<std::string> open_failure_;
  // Atomic because the services run on the app's runtime while the assertions run on the test's
  // thread.
  std::atomic<int> opened_{0}, started_{0}, random_draws_{0};
  std::vector<std::thread> browsers_;
  std::mutex mutex_;
  browser_visit visit_;
};

TEST_F(sign_in, the_browser_brings_a_code_that_the_server_exchanges_for_a_device_key) {
  // The address has a leading space and a path, and the fingerprint has colons; both have to be
  // normalized, as the pin compared below has its plain form.
  const auto reply = login_with(services(), " " + server_.url() + "/x/", server_.certificate().fingerprint_colons());
  ASSERT_TRUE(reply) << text_of(reply);
  EXPECT_EQ((*reply)["steps"][0]["label"], "Verbonden met Team Noord");
  EXPECT_EQ((*reply)["cert_fp"], server_.pin());
  const auto v = visit();
  EXPECT_EQ(v.final_status, 200u);
  EXPECT_NE(v.final_body.find("Je bent aangemeld"), std::string::npos);
  EXPECT_TRUE(port_refused(v.port));
  EXPECT_EQ(started_, 1);

  // The authorization request: the eight pairs in order, with the listener's port.
  const auto queries = provider_.authorization_queries();
  // Exactly one visit to the provider, which also guards the indexing below.
  ASSERT_EQ(queries.size(), 1u);
  const auto pairs = net::form_decode(queries[0]);
  std::vector<std::string> names;
  for (const auto& p : pairs) names.push_back(p.first);
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "code_challenge",
                                             "code_challenge_method", "state", "nonce"}));
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(v.port) + "/oidc/callback";
  EXPECT_EQ(pairs[2].second, redirect_uri);
  EXPECT_EQ(pairs[3].second, "openid profile email");
  // The state is 18 random bytes in base64url, hence 24 characters.
  EXPECT_EQ(pairs[6].second.size(), 24u);

  // Both server requests carry neither the client header nor a key; the login body is the six members.
  const auto log = server_.server().requests();
  // The fetch of the configuration and the login itself.
  ASSERT_EQ(log.size(), 2u);
  for (const auto& r : log) {
    EXPECT_EQ(r.header("x-tovane-client"), std::nullopt);
    EXPECT_EQ(r.header("authorization"), std::nullopt);
  }
  const auto body = json::value::parse(log[1].body);
  std::vector<std::string> keys;
  for (const auto& [k, val] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"code", "code_verifier", "device_name", "nonce", "platform", "redirect_uri"}));
  EXPECT_EQ(body["device_name"], "WERKPLEK-1");
  EXPECT_EQ(body["redirect_uri"], redirect_uri);
  // The nonce sent to the server has to be the one the provider was given, or the two halves of
  // the sign-in could not be matched.
  EXPECT_EQ(body["nonce"], pairs[7].second);
  EXPECT_EQ(log[1].body.find(pairs[6].second), std::string::npos) << "the state stays with the shell";

  // The code was good once: the same login again is refused.
  auto again =
      build_pinned_client(server_.pin(), std::nullopt).value().request("POST", server_.url("/api/hub/oidc/login"));
  // Repeats the recorded body byte for byte, so nothing but the spent code can make the
  // difference.
  again.body = log[1].body;
  again.add_header("content-type", "application/json");
  const auto replay = kit::run_sync(app_.executor(), net::fetch(app_.executor(), again));
  ASSERT_TRUE(replay) << replay.error();
  EXPECT_EQ(replay->status, 401u);

  const auto cfg = config::load_config();
  ASSERT_EQ(cfg.servers.size(), 1u);
  EXPECT_EQ(cfg.servers[0].device_id, "dev-9");
  // The first 12 characters of the fingerprint serve as the server's id, in the config as well as
  // for the stored key.
  EXPECT_EQ(cfg.active_server, server_.pin().substr(0, 12));
  EXPECT_EQ(hub_key_for(server_.pin().substr(0, 12)), "device-key");
}

TEST_F(sign_in, the_config_and_login_requests_carry_the_host_and_the_body_fields_alone) {
  ASSERT_TRUE(run_login());
  const std::string host = "Host: " + server_.url().substr(8) + "\n";
  const auto log = server_.server().requests();
  ASSERT_EQ(log.size(), 2u);
  // The whole head is compared, so one added header, a changed order or other capitals would fail.
  EXPECT_EQ(log[0].head(), "GET /api/hub/oidc/config\n" + host);
  EXPECT_EQ(log[1].head(), "POST /api/hub/oidc/login\n" + host + "content-type: application/json\nContent-Length: " +
                               std::to_string(log[1].body.size()) + "\n");
}

TEST_F(sign_in, guessed_states_from_another_page_are_refused_and_the_sign_in_goes_on) {
  mode_ = browser_mode::hostile_first;
  ASSERT_TRUE(run_login());
  // Two entries and no 999: both guesses were refused without a body. The login succeeded all the
  // same, so a guessed state cannot cancel it.
  EXPECT_EQ(visit().hostile_statuses, (std::vector<unsigned>{400, 400}));
}

TEST_F(sign_in, a_declined_or_broken_redirect_writes_nothing_and_closes_the_port) {
  struct row {
    const char* name;
    kit::provider_answer answer;
    browser_mode mode;
    unsigned page_status;
  };
  // The status is the one for the provider's own redirect. In the last two rows that redirect gets
  // 400 and leaves the wait running, and the browser's later cancellation ends it, so the three
  // logins fail with the same text.
  const std::vector<row> rows = {
      {"declined", kit::provider_answer::access_denied, browser_mode::follow, 200},
      {"wrong state, then a cancel", kit::provider_answer::wrong_state, browser_mode::wrong_then_cancel, 400},
      {"513-byte code, then a cancel", kit::provider_answer::long_code, browser_mode::wrong_then_cancel, 400},
  };
  // Taken once before the loop, so a write in any row shows up in that row and the ones after it.
  const auto before = files();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    provider_.answer(r.answer);
    mode_ = r.mode;
    EXPECT_EQ(text_of(run_login()), "Inloggen is geannuleerd.");
    const auto v = visit();
    EXPECT_EQ(v.final_status, r.page_status);
    if (r.page_status == 200) {
      EXPECT_EQ(v.final_body, cancel_page);
    }
    EXPECT_TRUE(port_refused(v.port));
    EXPECT_EQ(files(), before);
  }
  EXPECT_EQ(started_, 0);
  // Without an accepted code the server must not be asked for a key.
  EXPECT_TRUE(server_.server().requests_to("/api/hub/oidc/login").empty());
}

TEST_F(sign_in, the_servers_refusals_of_the_login_get_their_texts) {
  struct row {
    unsigned status;
    std::string body;
    std::string expected;
  };
  const std::string full = "Deze server zit vol: er zijn geen plekken meer.";
  // Status and error type are read together: seat_limit means a full server with 409 but is a
  // plain refusal with 403, and for not_a_member it is the other way round. A key in a reply with
  // status 500 is ignored, and a 200 without a JSON object holding a key counts as no key.
  const std::vector<row> rows = {
      {401, "", "Inloggen bij Nuvaro is niet gelukt. Probeer het opnieuw."},
      {403, R"({"error":{"type":"not_a_member"}})",
       "Je Nuvaro-account hoort niet bij deze server. Vraag je beheerder je toe te voegen in Nuvaro."},
      {403, R"({"error":{"type":"seat_limit"}})", "De server weigerde de aanmelding (403)."},
      {404, "", "Deze server is niet ingesteld om in te loggen met Nuvaro."},
      {409, R"({"error":{"type":"seat_limit"}})", full},
      {409, R"({"error":{"type":"not_a_member"}})", "De server weigerde de aanmelding (409)."},
      {429, "", "Te veel pogingen. Wacht even."},
      {502, "", "Nuvaro is nu niet bereikbaar. Probeer het straks opnieuw."},
      {503, "<html>", "Nuvaro is nu niet bereikbaar. Probeer het straks opnieuw."},
      {418, "", "De server weigerde de aanmelding (418)."},
      {500, R"({"key":"k"})", "De server weigerde de aanmelding (500)."},
      {200, R"({"server_name":"x"})", "De server stuurde geen sleutel."},
      {200, "[]", "De server stuurde geen sleutel."},
      {200, "not json", "De server stuurde geen sleutel."},
  };
  const auto before = files();
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.status) + " " + r.body);
    // Takes the place of the route that enable_sign_in set up, while the configuration is still
    // served as before.
    server_.server().route("POST", "/api/hub/oidc/login", scripted_reply::text(r.status, r.body, "application/json"));
    EXPECT_EQ(text_of(run_login()), r.expected);
    const auto v = visit();
    // The page is sent when the code arrives, before the exchange with the server, so it cannot
    // reflect a later refusal.
    EXPECT_EQ(v.final_status, 200u) << "the browser was told it signed in";
    EXPECT_TRUE(port_refused(v.port));
    EXPECT_EQ(files(), before);
  }
  EXPECT_EQ(started_, 0);
}

TEST_F(sign_in, a_minimal_login_reply_fills_the_defaults) {
  // A server_name that is no string is treated like a missing one, and so are the absent role and
  // device_id: the first two get default texts, the last stays unset.
  server_.server().route("POST", "/api/hub/oidc/login", scripted_reply::json(200, {{"key", ""}, {"server_name", 5}}));
  const auto reply = run_login();
  ASSERT_TRUE(reply) << text_of(reply);
  EXPECT_EQ((*reply)["name"], "Tovane Server");
  EXPECT_EQ((*reply)["role"], "member");
  const auto cfg = config::load_config();
  ASSERT_EQ(cfg.servers.size(), 1u);
  EXPECT_EQ(cfg.servers[0].device_id, std::nullopt);
  EXPECT_EQ(hub_key_for(cfg.servers[0].id), "");
}

TEST_F(sign_in, a_server_without_usable_sign_in_opens_no_browser) {
  const std::string off = "Deze server is niet ingesteld om in te loggen met Nuvaro.";
  const std::string endpoint = provider_.authorize_url();
  struct row {
    unsigned status;
    std::string body;
    std::string expected;
  };
  // enabled has to be the boolean true, and the mere presence of error switches sign-in off, even
  // if it is null or false. After that the address, the client id and the allowlist are checked.
  const std::vector<row> rows = {
      {404, "Not Found", off},
      {200, R"({"detail":"no"})", off},
      {200, R"({"enabled":true,"error":null,"authorization_endpoint":")" + endpoint + R"(","client_id":"c"})", off},
      {200, R"({"enabled":true,"error":false,"authorization_endpoint":")" + endpoint + R"(","client_id":"c"})", off},
      {200, R"({"enabled":"true","authorization_endpoint":")" + endpoint + R"(","client_id":"c"})", off},
      {200, R"([{"enabled":true}])", off},
      {200, R"({"enabled":true,"client_id":"c"})", "De server gaf geen inlogadres."},
      {200, R"({"enabled":true,"authorization_endpoint":5,"client_id":"c"})", "De server gaf geen inlogadres."},
      {200, R"({"enabled":true,"authorization_endpoint":")" + endpoint + R"("})", "De server gaf geen client-id."},
      {200, R"({"enabled":true,"authorization_endpoint":"https://elsewhere.example/a","client_id":"c"})",
       "Het inlogadres van deze server wordt niet vertrouwd."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    server_.server().route("GET", "/api/hub/oidc/config", scripted_reply::text(r.status, r.body, "application/json"));
    EXPECT_EQ(text_of(run_login()), r.expected);
  }
  // Counted over the whole table, so not one of the rows got as far as the browser.
  EXPECT_EQ(opened_, 0);
  EXPECT_EQ(random_draws_, 0) << "no token is drawn for a refused endpoint";
  EXPECT_TRUE(provider_.authorization_queries().empty());

  // A valid configuration behind an error status is used all the same.
  server_.server().route(
      "GET", "/api/hub/oidc/config",
      scripted_reply::json(500,
                           {{"enabled", true}, {"authorization_endpoint", endpoint}, {"client_id", "tovane-desktop"}}));
  EXPECT_TRUE(run_login());
}

TEST_F(sign_in, untrusted_look_alike_endpoints_are_refused_by_the_shells_allowlist) {
  // The look-alikes use the allowed host as the start of a longer name, as a user name before
  // another host, with an explicit port and over plain http.
  const std::string host = TOVANE_NUVARO_HOST;
  for (const std::string& endpoint : {"https://" + host + ".evil.example/a", "https://" + host + "@evil.example/",
                                      "https://" + host + ":443/a", "http://" + host + "/a"}) {
    SCOPED_TRACE(endpoint);
    server_.server().route(
        "GET", "/api/hub/oidc/config",
        scripted_reply::json(200, {{"enabled", true}, {"authorization_endpoint", endpoint}, {"client_id", "c"}}));
    auto s = services();
    // Replaces the fixture's prefix check with the shell's real allowlist, which is what this test
    // is about. The http row gets the allowlist's text and not the one for an address without
    // https, so the allowlist is asked first.
    s.link_allowed = [](std::string_view url) { return lib::is_url_allowed(url); };
    EXPECT_EQ(text_of(login_with(s)), "Het inlogadres van deze server wordt niet vertrouwd.");
  }
  EXPECT_EQ(opened_, 0);
  EXPECT_EQ(random_draws_, 0);
}

TEST_F(sign_in, failures_before_the_browser_returns_come_back_unchanged_and_close_the_listener) {
  auto broken_random = services();
  // Fails the first draw, so the login has to stop before a browser is opened.
  broken_random.random = [](std::span<unsigned char>) { return false; };
  EXPECT_EQ(text_of(login_with(broken_random)), "Geen willekeurige getallen beschikbaar.");
  EXPECT_EQ(opened_, 0);

  std::string opened_url;
  auto no_browser = services();
  // Capturing by reference works because login_with blocks until the login is over.
  no_browser.open_link = [&](framework::app&, std::string_view url) -> result<void> {
    opened_url = url;
    return fail("No such file or directory (os error 2)");
  };
  // The system's own text has to come through without a prefix or a translation.
  EXPECT_EQ(text_of(login_with(no_browser)), "No such file or directory (os error 2)");
  const auto query = net::parse_web_url_parts(opened_url).value().query.value_or("");
  // The listener is opened before the browser, as its port is part of the URL. The port is taken
  // from there to see that the failed opening closed it again.
  for (const auto& [k, v] : net::form_decode(query)) {
    if (k == "redirect_uri") {
      EXPECT_TRUE(port_refused(static_cast<std::uint16_t>(std::stoi(v.substr(v.rfind(':') + 1)))));
    }
  }
  EXPECT_EQ(started_, 0);
}

TEST_F(sign_in, bad_input_and_a_changed_certificate_send_nothing_further) {
  struct row {
    std::string url, fp, expected;
  };
  // The first two rows also have a bad fingerprint, yet get the text about the address, so the
  // address is checked first. The last fingerprint is well formed but belongs to another
  // certificate, so the connection itself fails.
  const std::vector<row> rows = {
      {"http://" + server_.url().substr(8), "zz", "Alleen https:// is toegestaan voor een Tovane Server."},
      {"https://a@b", "zz", "Geen geldig adres."},
      {server_.url(), std::string(65, 'a'), "ongeldige vingerafdruk"},
      {server_.url(), kit::test_certificate::self_signed().fingerprint(),
       "Geen verbinding met " + server_.url() + ": error sending request for url (" +
           server_.url("/api/hub/oidc/config") + ")"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.expected);
    EXPECT_EQ(text_of(login_with(services(), r.url, r.fp)), r.expected);
  }
  // The request log is empty even for the wrong certificate: the pin is checked before the request
  // is sent.
  EXPECT_TRUE(server_.server().requests().empty());
  EXPECT_EQ(opened_, 0);
}

}  // namespace
}  // namespace tovane::hub::oidc
