/*
 * Turns the JSON text of an install call into an InstallArgs and tests its values.
 * read_install_call parses the text and hands the "args" member to read_install_args, which takes
 * an object or an array and stores each value through read_field. Reading and judging are
 * separate: port 80 is read without complaint and refused only by check_install_values, so a
 * caller has to run that test before using the record.
 */
#include "service/install_args.hpp"

#include <array>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "config/json_kinds.hpp"
#include "framework/call_errors.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"

namespace tovane::service {
namespace {

// An index means the same field here, in required, in the switch of read_field and in the array
// form, so a new key must get the same place in all four.
constexpr std::array<std::string_view, 8> install_keys = {"name",    "port",   "scope",     "tls",
                                                          "tlsCert", "tlsKey", "closeGate", "elevate"};
// A missing tlsCert, tlsKey or elevate keeps the default of InstallArgs: no path, no path and
// true.
constexpr std::array<bool, 8> required = {true, true, true, true, false, false, true, false};

// The call arguments nest one level deeper than a stored value, as the bridge reads them.
constexpr int call_depth = json::max_depth + 1;

bool is_install_key(std::string_view name) {
  for (const auto key : install_keys) {
    if (key == name) return true;
  }
  return false;
}

result<void> read_port(const json::value& v, std::uint16_t& out) {
  if (v.is_number_unsigned()) {
    // The range is tested on the 64-bit value before narrowing; otherwise 65537 would turn into
    // port 1.
    if (v.get<std::uint64_t>() <= 65535) {
      out = static_cast<std::uint16_t>(v.get<std::uint64_t>());
      return {};
    }
  } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 65535) {
    out = static_cast<std::uint16_t>(v.get<std::int64_t>());
    return {};
  }
  if (v.is_number_integer()) {
    return fail("invalid value: " + json::describe_unexpected(v) + ", expected u16 for `port`");
  }
  return fail(config::detail::invalid_type(v, "u16") + " for `port`");
}

result<void> read_field(InstallArgs& a, std::size_t index, const json::value& v) {
  using namespace config::detail;
  const auto key = install_keys[index];
  switch (index) {
    case 0: return read_text(v, a.name, key);
    case 1: return read_port(v, a.port);
    case 2: return read_text(v, a.scope, key);
    case 3: return read_text(v, a.tls, key);
    case 4: return read_optional_text(v, a.tlsCert, key);
    case 5: return read_optional_text(v, a.tlsKey, key);
    case 6: return read_flag(v, a.closeGate, key);
    // Stands for index 7, the last one; both loops that call this stay below 8.
    default: return read_flag(v, a.elevate, key);
  }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool name_passes(std::string_view name) {
  // The limit counts bytes, not characters: 30 times "é" is 60 bytes and passes, 31 times is 62
  // and fails. Trimming serves the emptiness test only; the stored name keeps its outer spaces.
  if (name.size() > 60 || trim_unicode_space(name).empty()) return false;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = utf8::decode_lossy(name, pos);
    if (c == U'"' || is_control(c)) return false;
  }
  return true;
}

}  // namespace

result<InstallArgs> read_install_args(const json::value& v) {
  InstallArgs args;
  if (v.is_object()) {
    // Goes by the order of install_keys, not that of the input, so with several bad fields the
    // earliest key decides the error text.
    for (std::size_t i = 0; i < install_keys.size(); ++i) {
      const json::value* member = json::find_member(v, install_keys[i]);
      if (member == nullptr) {
        if (required[i]) return fail("missing field `" + std::string(install_keys[i]) + "`");
        continue;
      }
      if (auto r = read_field(args, i, *member); !r) return fail(r.error());
    }
    return args;
  }
  if (v.is_array()) {
    // Position decides the field, so only the last one, elevate, can be left out; the certificate
    // paths need an element even when unused.
    if (v.size() < 7 || v.size() > 8) {
      return fail("invalid length " + std::to_string(v.size()) + ", expected struct InstallArgs with 8 elements");
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto r = read_field(args, i, v[i]); !r) return fail(r.error());
    }
    return args;
  }
  return fail(config::detail::invalid_type(v, "struct InstallArgs"));
}

result<InstallArgs> read_install_call(std::string_view call_arguments_text) {
  const std::string prefix = framework::invalid_args_text("service_install", "args") + ": ";
  json::parse_options options;
  options.max_depth = call_depth;
  // Matches record keys directly inside "args", where the path is that single step. A repeated
  // unknown key, or a repeat at another depth, is not refused by this test.
  options.refuse_duplicate = [](std::span<const json::path_step> path, std::string_view name) {
    return path.size() == 1 && !path[0].is_index && path[0].key == "args" && is_install_key(name);
  };
  auto parsed = json::parse_strict(call_arguments_text, options);
  if (!parsed) return fail(prefix + parsed.error());
  const json::value* args = json::find_member(*parsed, "args");
  if (args == nullptr) {
    return fail(prefix + "command service_install missing required key args");
  }
  auto record = read_install_args(*args);
  if (!record) return fail(prefix + record.error());
  return record;
}

result<void> check_install_values(const InstallArgs& args) {
  if (!name_passes(args.name)) return fail(std::string(bad_name_text));
  // No upper test is needed, since a uint16_t ends at 65535. Port 0, which read_port accepts, is
  // refused here.
  if (args.port < 1024) return fail(std::string(bad_port_text));
  const bool scope_known = args.scope == "lan" || args.scope == "all";
  const bool tls_known = args.tls == "self" || args.tls == "own";
  if (!scope_known || !tls_known) return fail(std::string(bad_setting_text));
  return {};
}

}  // namespace tovane::service
