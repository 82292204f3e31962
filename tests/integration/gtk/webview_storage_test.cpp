// Page storage survives a restart: a value a page of the app's own origin stores is there for the
// same page in the next run of a program with the real program's backend and the same home, and
// only there (another home starts empty).

#include <gtest/gtest.h>

#include "home/temp_home.hpp"
#include "json/value.hpp"
#include "platform/process.hpp"
#include "xvfb/xvfb_suite.hpp"

namespace tovane {
namespace {

class WebviewStorage : public kit::xvfb_suite {
 protected:
  // One run of the probe: the value it found, or the reason there is none.
  static json::value run_probe(const std::string& store) {
    auto out = platform::run_captured({.program = TOVANE_STORAGE_PROBE, .args = {store}}, std::chrono::seconds(180));
    if (!out) return "probe did not run: " + out.error();
    if (out->exit_code != 0) return "probe exit " + std::to_string(out->exit_code) + ": " + out->err;
    const auto line = out->out.substr(0, out->out.find('\n'));
    const auto report = json::value::parse(line, nullptr, false);
    return report.is_object() ? report.value("before", json::value("no value member")) : json::value(line);
  }
};

TEST_F(WebviewStorage, AValueStoredByAnAppPageIsThereAfterARestartInTheSameHomeOnly) {
  {
    kit::temp_home home;
    EXPECT_EQ(run_probe("de"), json::value()) << "a fresh home starts with empty storage";
    EXPECT_EQ(run_probe("fr"), "de") << "the first run's value was lost on restart";
    EXPECT_EQ(run_probe("es"), "fr");
  }
  kit::temp_home other;
  EXPECT_EQ(run_probe("nl"), json::value()) << "storage leaked between homes";
}

}  // namespace
}  // namespace tovane
