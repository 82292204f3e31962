// Real clients through the team proxy's host program: curl at a limited rate both ways and with a
// foreign host, and headless Chromium on a page of another loopback origin and on the proxy's own.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/temp_dir.hpp"
#include "net/fake_team_server.hpp"
#include "net/loopback_server.hpp"
#include "platform/process.hpp"
#include "proxy_host_process.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;
using kit::scripted_reply;

// A file that is missing or cannot be opened gives an empty string, so it shows up as a failed
// comparison in the caller. Binary mode keeps every byte as it was written.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Throws when the program cannot be run or does not finish within 180 s, which fails the test. A
// nonzero exit code is not examined here; callers judge by the output.
platform::process_output run(const std::string& program, std::vector<std::string> args) {
  platform::spawn_options options;
  options.program = program;
  options.args = std::move(args);
  auto done = platform::run_captured(options, 180s);
  if (!done) throw std::runtime_error(program + ": " + done.error());
  return *done;
}

// The order of the members matters: the host's constructor takes the URL and pin of server_, so
// the server must exist first. Destruction runs in reverse, so the host is stopped while its
// server is still up, and a host that exits with a nonzero code then fails the test.
class team_proxy_clients : public testing::Test {
 protected:
  team_proxy_clients() {
    server_.server().route("POST", "/api/echo",
                           [](const kit::logged_request& r) { return scripted_reply::text(200, r.body); });
    server_.server().route("GET", "/api/data", scripted_reply::text(200, "ok"));
    server_.server().route("POST", "/api/data", scripted_reply::text(200, "ok"));
  }
  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(host_.port()); }

  kit::fake_team_server server_;
  proxy_host host_{server_, 1.0};
  kit::temp_dir dir_{"team-proxy-clients"};
};

TEST_F(team_proxy_clients, curl_uploads_and_downloads_at_a_limited_rate_arrive_whole) {
  std::string data;
  // Multiples of 7919 with commas ("0,7919,15838,") vary along the whole length, so a lost,
  // repeated or swapped piece changes the comparison, which a constant filler would hide. The
  // result is just over 384 KiB, about 4 s at 96k.
  for (std::size_t i = 0; data.size() < 384 * 1024; ++i) data += std::to_string(i * 7919) + ",";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before curl opens it.
  std::ofstream(dir_.path("up.bin"), std::ios::binary) << data;

  // Over 1 KiB, curl asks for "100 Continue" before it sends the body.
  const auto up = run("curl", {"-sS", "--limit-rate", "96k", "--data-binary", "@" + dir_.path("up.bin").string(), "-H",
                               "content-type: application/octet-stream", "-o", dir_.path("echo.bin").string(), "-w",
                               "%{http_code}", proxy() + "/api/echo"});
  EXPECT_EQ(up.out, "200") << up.err;
  // EXPECT_TRUE on the comparison prints just the size on failure; EXPECT_EQ would print both
  // texts in full.
  EXPECT_TRUE(read_file(dir_.path("echo.bin")) == data) << read_file(dir_.path("echo.bin")).size();
  const auto at_server = server_.server().requests_to("/api/echo");
  // A single request shows that the slow upload was not sent to the server a second time.
  ASSERT_EQ(at_server.size(), 1u);
  EXPECT_TRUE(at_server[0].body == data);
  // Curl sent no such header; the proxy added it from the key it was started with.
  EXPECT_EQ(at_server[0].header("authorization"), "Bearer sleutel");

  scripted_reply big;
  big.filler_body = 1024 * 1024;
  server_.server().route("GET", "/api/big", big);
  const auto down = run("curl", {"-sS", "--limit-rate", "200k", "-o", dir_.path("down.bin").string(), "-w",
                                 "%{http_code} %{size_download}", proxy() + "/api/big"});
  // Status and byte count in one line: 1024 * 1024 is 1048576. At 200k this takes about 5 s, so
  // the proxy has to hold back a server that can send faster than the client reads.
  EXPECT_EQ(down.out, "200 1048576") << down.err;
  EXPECT_EQ(std::filesystem::file_size(dir_.path("down.bin")), 1024u * 1024u);
  const auto served = server_.server().requests_to("/api/big");
  ASSERT_EQ(served.size(), 1u);
  EXPECT_FALSE(served[0].client_closed_early);
}

TEST_F(team_proxy_clients, curl_with_a_foreign_host_gets_403_and_nothing_reaches_the_server) {
  const auto port = std::to_string(host_.port());
  // The port is the right one and just the name is foreign, so the refusal must come from the host
  // name.
  const auto refused = run("curl", {"-sS", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: evil.example:" + port,
                                    proxy() + "/api/data"});
  EXPECT_EQ(refused.out, "403") << refused.err;
  const auto allowed = run(
      "curl", {"-sS", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: localhost:" + port, proxy() + "/api/data"});
  EXPECT_EQ(allowed.out, "200") << allowed.err;
  // Counted after both requests: the one that arrived is the allowed one, so the refused one was
  // not forwarded.
  EXPECT_EQ(server_.server().requests_to("/api/data").size(), 1u);
}

// A page that posts to a URL with a synchronous request while it loads, so that the answer is in
// the document when Chromium dumps it.
std::string posting_page(const std::string& url) {
  // The URL goes unescaped into a single-quoted script string, so it must not contain a quote or a
  // backslash. The paragraph keeps "none" if the script never ran, which tells that case from an
  // answer and from a refusal.
  return "<!doctype html><html><body><p id='answer'>none</p><script>\n"
         "const request = new XMLHttpRequest();\n"
         "try {\n"
         "  request.open('POST', '" +
         url +
         "', false);\n"
         "  request.setRequestHeader('content-type', 'text/plain');\n"
         "  request.send('from the page');\n"
         "  document.getElementById('answer').textContent = 'answer ' + request.status + ' ' + request.responseText;\n"
         "} catch (error) { document.getElementById('answer').textContent = 'refused ' + error.name; }\n"
         "</script></body></html>";
}

// Headless Chromium with a fresh profile loads the URL and prints the document; the network log
// goes to net-log.json.
std::string chromium_dump(const kit::temp_dir& dir, const std::string& url) {
  // Profile and network log have the same paths in every call with one directory. A caller has to
  // read the log before the next call, and remove the profile if the next run is to start fresh.
  const auto done = run("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                     "--user-data-dir=" + dir.path("profile").string(),
                                     "--log-net-log=" + dir.path("net-log.json").string(), "--dump-dom", url});
  return done.out;
}

TEST_F(team_proxy_clients, chromium_posts_from_a_foreign_origin_are_refused_and_from_the_proxy_origin_forwarded) {
  kit::loopback_server foreign;
  // The absolute URL makes this a cross-origin post. With text/plain as its type the browser sends
  // it without a preflight, so the proxy has to judge the POST itself.
  foreign.route("GET", "/foreign", scripted_reply::text(200, posting_page(proxy() + "/api/data"), "text/html"));
  const auto refused = chromium_dump(dir_, foreign.url("/foreign"));
  EXPECT_NE(refused.find("refused NetworkError"), std::string::npos) << refused;
  // The request reached the proxy and was answered 403 there; the server heard nothing.
  const auto net_log = read_file(dir_.path("net-log.json"));
  // The script sees the same NetworkError when nothing answers at all, so the 403 in the network
  // log is what proves that the proxy refused.
  EXPECT_NE(net_log.find("HTTP/1.1 403"), std::string::npos);
  EXPECT_TRUE(server_.server().requests_to("/api/data").empty());

  // This page comes from the team server through the proxy and posts to a relative URL, so page
  // and request share the proxy's origin.
  server_.server().route("GET", "/page", scripted_reply::text(200, posting_page("/api/data"), "text/html"));
  std::filesystem::remove_all(dir_.path("profile"));
  const auto same_origin = chromium_dump(dir_, proxy() + "/page");
  EXPECT_NE(same_origin.find("answer 200 ok"), std::string::npos) << same_origin;
  const auto posted = server_.server().requests_to("/api/data");
  // The earlier refused post would be counted here too, so exactly one means that only the
  // same-origin post was forwarded.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, "from the page");
  EXPECT_EQ(posted[0].header("authorization"), "Bearer sleutel");
  // The page's own origin stays with the proxy.
  EXPECT_EQ(posted[0].header("origin"), std::nullopt);
}

}  // namespace
}  // namespace tovane
