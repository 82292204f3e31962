#include <gtest/gtest.h>

#include "app/test_app.hpp"
#include "engine/engine_kit.hpp"
#include "home/temp_home.hpp"
#include "json/writer.hpp"
#include "net/run_sync.hpp"
#include "service/engine_init.hpp"

namespace tovane::service {
namespace {

namespace fs = std::filesystem;

// The valid baseline. The two empty optionals are the certificate and key files, which the tests
// for an own certificate fill in.
InstallArgs team_args() { return {"Team", 8443, "lan", "self", std::nullopt, std::nullopt, true, true}; }

class EngineInit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log shows which arguments the engine received. When the file does not exist, the engine
    // never ran, and a later test relies on that.
    home.set_env("TOVANE_ENGINE_STANDIN_LOG", home.path("engine-runs.jsonl").string());
    home.set_env("TOVANE_ENGINE_STANDIN_HUB_ANSWER", std::nullopt);
  }
  result<std::string> run(const InstallArgs& args, const fs::path& data) {
    // Blocks until the coroutine has finished, so the caller can look at the log and the folder
    // straight afterwards.
    return kit::run_sync(app.executor(), init_server_engine(app, kit::engine_standin_program(), args, data));
  }
  // Scripts the engine's answer: standard error first, then standard output, then the exit code.
  void answer(const std::string& out, const std::string& err, int code = 0) {
    json::value a = json::value::object();
    a["stdout"] = out;
    a["stderr"] = err;
    a["exit_code"] = code;
    kit::write_text(home.path("answer.json"), json::write_compact(a));
    // Every call overwrites the same file, so only the latest answer counts and it must be set
    // before the run it is meant for.
    home.set_env("TOVANE_ENGINE_STANDIN_HUB_ANSWER", home.path("answer.json").string());
  }
  // Declared before app, so app is destroyed first, while the temporary home still exists.
  kit::temp_home home;
  kit::test_app app;
};

TEST_F(EngineInit, ReadsTheLastLineOfStandardOutputAsTheAnswer) {
  // Only the last line of standard output is read. In "empty line after the answer" that line is
  // empty, so the valid JSON above it is lost and the error quotes the last line of standard
  // error, "last words". A text under "error" wins over a fingerprint, while null or a number
  // there is ignored. The exit code does not decide: code 3 with a fingerprint still succeeds. The
  // 1 MB row would hang if standard error were left undrained, because the engine would block on a
  // full pipe before it could answer.
  struct row {
    std::string name, out, err;
    int code;
    std::optional<std::string> fingerprint;  // or, when absent, the error
    std::string error;
  };
  const std::string fp = std::string(64, 'a');
  // clang-format off
  const std::vector<row> rows = {
      {"log lines first", "starting\nmore\n{\"cert_fp\":\"" + fp + "\"}\n", "", 0, fp, ""},
      {"answer ends with CRLF", "{\"cert_fp\":\"abc\"}\r\n", "", 0, "abc", ""},
      {"no final line break", "x\n  {\"cert_fp\":\"abc\"}  ", "", 0, "abc", ""},
      {"empty line after the answer", "{\"cert_fp\":\"abc\"}\n\n", "warn\nlast words\n", 0, std::nullopt,
       "onverwacht antwoord van de engine: last words"},
      {"traceback only", "", "Traceback (most recent call last):\n  File \"x\"\nValueError: kapot\n", 1, std::nullopt,
       "onverwacht antwoord van de engine: ValueError: kapot"},
      {"nothing at all", "", "", 0, std::nullopt, "onverwacht antwoord van de engine: "},
      {"text after the value", "{\"cert_fp\":\"abc\"} ok\n", "e\r\n", 0, std::nullopt, "onverwacht antwoord van de engine: e"},
      {"error text", "{\"error\":\"Poort bezet\"}\n", "", 0, std::nullopt, "Poort bezet"},
      {"empty error text", "{\"error\":\"\"}\n", "", 0, std::nullopt, ""},
      {"error beside a fingerprint", "{\"cert_fp\":\"abc\",\"error\":\"nee\"}\n", "", 0, std::nullopt, "nee"},
      {"null error beside a fingerprint", "{\"error\":null,\"cert_fp\":\"abc\"}\n", "", 0, "abc", ""},
      {"number error is ignored", "{\"error\":5}\n", "", 0, std::nullopt, "de engine meldde geen vingerafdruk"},
      {"failing exit code with a fingerprint", "{\"cert_fp\":\"abc\"}\n", "", 3, "abc", ""},
      {"empty fingerprint", "{\"cert_fp\":\"\"}\n", "", 0, "", ""},
      {"number fingerprint", "{\"cert_fp\":12}\n", "", 0, std::nullopt, "de engine meldde geen vingerafdruk"},
      {"object without fingerprint", "{\"ok\":true}\n", "", 0, std::nullopt, "de engine meldde geen vingerafdruk"},
      {"array", "[\"abc\"]\n", "", 0, std::nullopt, "de engine meldde geen vingerafdruk"},
      {"string", "\"abc\"\n", "", 0, std::nullopt, "de engine meldde geen vingerafdruk"},
      {"bytes that are not UTF-8", "\xff\xfe\n", "bad \xff\n", 0, std::nullopt, "onverwacht antwoord van de engine: bad \xEF\xBF\xBD"},
      {"1 MB on standard error first", "{\"cert_fp\":\"abc\"}\n", std::string(1 << 20, 'e'), 0, "abc", ""},
  };
  // clang-format on
  const fs::path data = home.path("server-data");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    answer(r.out, r.err, r.code);
    auto got = run(team_args(), data);
    // An absent fingerprint means failure, even when the expected error is empty, so the two cases
    // cannot be told apart by the error text. An empty fingerprint, on the other hand, is a
    // success.
    if (!r.fingerprint) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), r.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, r.fingerprint);
    }
  }
}

TEST_F(EngineInit, CreatesTheFolderAndHandsTheEngineElevenOrFifteenArguments) {
  // Neither parent folder exists yet, and one has a space in its name: the whole path must be
  // created and still reach the engine as one argument.
  const fs::path data = home.path("a/b c/server-data");
  InstallArgs args = team_args();
  // The blanks around the name must survive, since the engine is expected to receive it untrimmed.
  args.name = "  Team met spaties ";
  auto fp = run(args, data);
  ASSERT_TRUE(fp) << fp.error();
  // The fingerprint is the SHA-256 of the certificate the engine wrote.
  EXPECT_EQ(fp->size(), 64u);
  EXPECT_TRUE(fs::exists(data / "runtime.local.yaml"));

  // First a certificate without a key, then both. The pair is passed on only when it is complete,
  // so the first of these runs ends at "--tls own".
  args.tls = "own";
  args.tlsCert = "/certs/c.pem";
  (void)run(args, data);  // the files do not exist: the stand-in's answer does not matter here
  args.tlsKey = "/certs/k.pem";
  answer("{\"cert_fp\":\"x\"}\n", "");
  (void)run(args, data);

  const auto runs = kit::engine_standin_runs(home.path("engine-runs.jsonl"));
  ASSERT_EQ(runs.size(), 3u);
  const std::vector<std::string> eleven = {"--hub-init", "--data", data.string(), "--name", "  Team met spaties ",
                                           "--port",     "8443",   "--scope",     "lan",    "--tls",
                                           "self"};
  std::vector<std::string> argv0;
  // Entry 0 is the program itself and is skipped. The counts below include it: 11 arguments make
  // 12 entries, and the four for certificate and key make 16.
  for (std::size_t i = 1; i < runs[0]["argv"].size(); ++i) argv0.push_back(runs[0]["argv"][i]);
  EXPECT_EQ(argv0, eleven);
  EXPECT_EQ(runs[1]["argv"].size(), 12u) << "own certificate without a key: no --cert/--key";
  EXPECT_EQ(runs[1]["argv"][11], "own");
  ASSERT_EQ(runs[2]["argv"].size(), 16u);
  EXPECT_EQ(runs[2]["argv"][12], "--cert");
  EXPECT_EQ(runs[2]["argv"][13], "/certs/c.pem");
  EXPECT_EQ(runs[2]["argv"][14], "--key");
  EXPECT_EQ(runs[2]["argv"][15], "/certs/k.pem");
}

TEST_F(EngineInit, FailsBeforeTheEngineWhenTheFolderCannotBeMadeAndWhenTheEngineCannotStart) {
  // An ordinary file where a parent folder is needed makes creating the data folder fail on any
  // account, without touching permissions.
  kit::write_text(home.path("blocked"), "a file in the way");
  auto got = run(team_args(), home.path("blocked/server-data"));
  ASSERT_FALSE(got);
  // rfind with position 0 tests for a prefix. The system's own message follows it and may differ,
  // so only its "(os error " part is checked.
  EXPECT_EQ(got.error().rfind("kon " + home.path("blocked/server-data").string() + " niet aanmaken: ", 0), 0u)
      << got.error();
  EXPECT_NE(got.error().find("(os error "), std::string::npos);
  EXPECT_FALSE(fs::exists(home.path("engine-runs.jsonl")));

  // Here the folder can be made but the program does not exist, which must give the start error
  // and not the one about an unexpected answer.
  got = kit::run_sync(app.executor(), init_server_engine(app, home.path("no-engine.exe"), team_args(), home.path("d")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().rfind("de engine startte niet: ", 0), 0u) << got.error();
}

TEST(EngineInitSteps, NameTheSettingsAndTheFingerprintStart) {
  InstallArgs args = team_args();
  // Of the 64 characters only the first 16 are shown, followed by an ellipsis. Shorter values such
  // as "abc", or an empty one, are shown whole with the same ellipsis.
  auto steps = engine_init_steps(args, std::string(64, 'f'));
  ASSERT_EQ(steps.size(), 2u);
  // Writing the labels and details as one JSON text compares the wording and the order of both
  // steps at once.
  EXPECT_EQ(json::write_compact(
                json::value::array({json::value(steps[0].label), steps[0].detail, steps[1].label, steps[1].detail})),
            "[\"Serverinstellingen vastgelegd\",\"Team · poort 8443 · alleen dit netwerk\",\"Certificaat aangemaakt\","
            "\"vingerafdruk ffffffffffffffff…\"]");
  args.scope = "all";
  args.tls = "own";
  steps = engine_init_steps(args, "abc");
  EXPECT_EQ(steps[0].detail, "Team · poort 8443 · alle subnets");
  EXPECT_EQ(steps[1].label, "Eigen certificaat gebruikt");
  EXPECT_EQ(steps[1].detail, "vingerafdruk abc…");
  EXPECT_EQ(engine_init_steps(args, "")[1].detail, "vingerafdruk …");
  EXPECT_TRUE(steps[0].ok && steps[1].ok);
}

}  // namespace
}  // namespace tovane::service
