// Benchmark (not a test): the strict JSON reader against nlohmann::json's parse of the same bytes,
// for one flat object of many members, deeply nested arrays and a config.json-like record; then an
// object of names crafted to collide under the unkeyed standard hash beside one of ordinary names;
// then an engine health reply of 200,000 members read as the engine's reading does, beside the JSON
// library's parser with the program's ordered objects (one run of that: it takes minutes).
// Usage: json_bench [runs, default 15]. Prints milliseconds per MB (best run of each) and the ratios.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/json_body.hpp"
#include "json/colliding_names.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

using namespace tovane;

namespace {

using milliseconds = std::chrono::duration<double, std::milli>;

std::string numbered(const char* prefix, std::size_t i) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%06zu", prefix, i);
  return buffer;
}

// {"name0":0,"name1":1,...}
std::string object_of(const std::vector<std::string>& names) {
  std::string text = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += ',';
    text += '"' + names[i] + "\":" + std::to_string(i);
  }
  text += '}';
  return text;
}

// m000000, m000001, ...
std::vector<std::string> ordinary_names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back(numbered("m", i));
  return names;
}

// {"m000000":0,"m000001":1,...}: one object of 60,000 members, as a hostile page would send it.
std::string flat_object(std::size_t members) { return object_of(ordinary_names(members)); }

// An array of arrays nested as deep as the reader allows, repeated up to about 1 MB.
std::string deep_arrays(std::size_t target_bytes) {
  const int depth = json::max_depth - 1;
  const std::string one =
      std::string(static_cast<std::size_t>(depth), '[') + "1" + std::string(static_cast<std::size_t>(depth), ']');
  std::string text = "[";
  while (text.size() < target_bytes) {
    if (text.size() > 1) text += ',';
    text += one;
  }
  text += ']';
  return text;
}

// A config.json as the program writes it, grown to about 1 MB by the wizard's progress record.
std::string config_record(std::size_t target_bytes) {
  json::value progress = json::value::object();
  for (std::size_t i = 0;; ++i) {
    json::value step = json::value::object();
    step["state"] = i % 3 == 0 ? "done" : "pending";
    step["attempts"] = i % 5;
    step["note"] = "step " + std::to_string(i) + " \u00e9t\u00e9 \"quoted\"\n";
    step["parts"] = json::value::array({1.5, true, nullptr, "x"});
    progress[numbered("step_", i)] = std::move(step);
    if (i % 256 == 255 && json::write_pretty(progress).size() >= target_bytes) break;
  }
  json::value record = json::value::object();
  record["engine_url"] = "http://127.0.0.1:8484";
  record["launch_agent"] = "manual";
  record["start_cmd"] = nullptr;
  record["stop_cmd"] = nullptr;
  record["shortcut"] = "Ctrl+Space";
  record["check_updates"] = true;
  record["managed_engine"] = true;
  record["setup_completed"] = nullptr;
  record["setup_progress"] = std::move(progress);
  record["servers"] = json::value::array({json::value{{"name", "local"}, {"url", "http://127.0.0.1:8484"}}});
  return json::write_pretty(record);
}

template <class F>
double time_ms(F&& once) {
  const auto start = std::chrono::steady_clock::now();
  once();
  return milliseconds(std::chrono::steady_clock::now() - start).count();
}

// Returns false when ours took more than twice nlohmann's time.
bool compare(const char* name, const std::string& text, const json::parse_options& options, int runs) {
  if (!json::parse_strict(text, options)) {
    std::printf("%s: the reader refused the input\n", name);
    return false;
  }
  const double megabytes = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  // The two take turns, so a busy moment of the machine does not fall on one of them only.
  double ours = 1e300;
  double theirs = 1e300;
  for (int i = 0; i < runs; ++i) {
    ours = std::min(ours, time_ms([&] {
                      auto parsed = json::parse_strict(text, options);
                      if (!parsed) std::abort();
                    }));
    theirs = std::min(theirs, time_ms([&] {
                        auto parsed = nlohmann::json::parse(text);
                        if (parsed.is_null()) std::abort();
                      }));
  }
  const double ratio = ours / theirs;
  std::printf("%-28s %9zu bytes   ours %8.2f ms/MB   nlohmann::json %8.2f ms/MB   ratio %.2f\n", name, text.size(),
              ours / megabytes, theirs / megabytes, ratio);
  return ratio <= 2.0;
}

// Our reader on an object of crafted names beside one of ordinary names of the same size, taking
// turns; returns false when the crafted names took more than 1.5 times as long.
bool compare_names(std::size_t count, std::size_t mask, int runs) {
  const std::string ordinary = object_of(ordinary_names(count));
  const std::string crafted = object_of(kit::names_colliding_without_a_key(count, mask));
  for (const auto* text : {&ordinary, &crafted}) {
    const auto parsed = json::parse_strict(*text);
    if (!parsed || parsed->size() != count) {
      std::printf("the reader did not read all %zu names\n", count);
      return false;
    }
  }
  const auto best_ms = [](const std::string& text, double& best) {
    best = std::min(best, time_ms([&] {
                      auto parsed = json::parse_strict(text);
                      if (!parsed) std::abort();
                    }));
  };
  double ours_ordinary = 1e300;
  double ours_crafted = 1e300;
  for (int i = 0; i < runs; ++i) {
    best_ms(ordinary, ours_ordinary);
    best_ms(crafted, ours_crafted);
  }
  const auto per_mb = [](double ms, const std::string& text) {
    return ms / (static_cast<double>(text.size()) / (1024.0 * 1024.0));
  };
  const double ratio = ours_crafted / ours_ordinary;
  std::printf("ordinary names, %zu members %8zu bytes   ours %8.2f ms/MB\n", count, ordinary.size(),
              per_mb(ours_ordinary, ordinary));
  std::printf("crafted names, %zu members  %8zu bytes   ours %8.2f ms/MB   crafted / ordinary %.2f\n", count,
              crafted.size(), per_mb(ours_crafted, crafted), ratio);
  return ratio <= 1.5;
}

// {"status":"ok","engine":"tovane","version":"1.2.0","pid":4242,"m000000":0,...}: a health reply
// with `members` distinct names after the usual four.
std::string health_reply(std::size_t members) {
  std::string text = R"({"status":"ok","engine":"tovane","version":"1.2.0","pid":4242)";
  for (std::size_t i = 0; i < members; ++i) text += ",\"" + numbered("m", i) + "\":" + std::to_string(i);
  text += '}';
  return text;
}

// The engine's reading of a health reply (best of runs) beside the JSON library's parser with the
// program's ordered objects on the same text (one run); returns false when ours took longer.
bool compare_health_reply(std::size_t members, int runs) {
  const std::string text = health_reply(members);
  const auto read = engine::parse_json_document(text);
  if (!read || read->size() != members + 4) {
    std::printf("the engine's reading did not read all %zu members\n", members + 4);
    return false;
  }
  double ours = 1e300;
  for (int i = 0; i < runs; ++i) {
    ours = std::min(ours, time_ms([&] {
                      if (!engine::parse_json_document(text)) std::abort();
                    }));
  }
  const double theirs = time_ms([&] {
    const auto parsed = json::value::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) std::abort();
  });
  const double megabytes = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  std::printf("health reply, %zu members %8zu bytes   engine's reading    %9.2f ms %8.2f ms/MB\n", members, text.size(),
              ours, ours / megabytes);
  std::printf("health reply, %zu members %8zu bytes   ordered_json::parse %9.2f ms %8.2f ms/MB   library / ours %.0f\n",
              members, text.size(), theirs, theirs / megabytes, theirs / ours);
  return ours <= theirs;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  json::parse_options plain;
  // The config reader refuses repeated known names; the rule is asked only about repeats.
  json::parse_options config_rule;
  config_rule.refuse_duplicate = [](std::span<const json::path_step> path, std::string_view) { return path.empty(); };

  bool within = true;
  within &= compare("flat object, 60000 members", flat_object(60000), plain, runs);
  within &= compare("flat object, 30000 members", flat_object(30000), plain, runs);
  within &= compare("deep arrays (depth 126)", deep_arrays(1 << 20), plain, runs);
  within &= compare("config.json record, ~1 MB", config_record(1 << 20), config_rule, runs);
  std::printf(within ? "all within 2x of nlohmann::json\n" : "NOT within 2x of nlohmann::json\n");
  // 8,192 members fill a table of 16,384 slots: names agreeing in the low 14 bits of the unkeyed
  // hash would share one run of slots at every size the table passes through.
  const bool crafted_within = compare_names(8192, 16384 - 1, runs);
  std::printf(crafted_within ? "crafted names within 1.5x of ordinary ones\n"
                             : "crafted names NOT within 1.5x of ordinary ones\n");
  const bool health_faster = compare_health_reply(200000, runs);
  std::printf(health_faster ? "the engine's reading is faster than ordered_json::parse\n"
                            : "the engine's reading is NOT faster than ordered_json::parse\n");
  return within && crafted_within && health_faster ? 0 : 1;
}
