#include "manifest/access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest/grant_table.hpp"
#include "manifest/own_origin.hpp"
#include "manifest/permissions.hpp"

namespace {

using tovane::manifest::check_access;

// Which grant a page falls under: the embedded pages, the engine's pages, or none.
enum class page_kind { embedded, engine, none };

struct origin_row {
  std::string_view url;
  page_kind kind;
};

const std::vector<origin_row> origins = {
    {"tovane-app://localhost/index.html", page_kind::embedded},
    {"tovane-app://localhost/setup/index.html#update", page_kind::embedded},
    {"tovane-app://localhost", page_kind::embedded},
    {"http://localhost/", page_kind::engine},
    {"http://localhost", page_kind::engine},
    {"http://localhost:80/x", page_kind::engine},
    {"http://localhost:8765/app/x?y=1#z", page_kind::engine},
    {"http://localhost:3000/", page_kind::engine},
    {"http://127.0.0.1/", page_kind::engine},
    {"http://127.0.0.1:8765/", page_kind::engine},
    {"http://127.0.0.1:54321/chat", page_kind::engine},
    {"HTTP://LOCALHOST:8765/", page_kind::engine},
    // Look-alikes of the loopback hosts and of the own origin.
    {"http://127.0.0.1.nip.io:8765/", page_kind::none},
    {"http://127.0.0.1.evil.example/", page_kind::none},
    {"http://localhost.evil.example:8765/", page_kind::none},
    {"http://localhostx:8765/", page_kind::none},
    {"http://localhost:8765@evil.example/", page_kind::none},
    {"http://user@localhost:8765/", page_kind::none},
    {"http://localhost:8765\\@evil.example/", page_kind::none},
    {"http://localhost:8765?@evil.example/", page_kind::none},
    {"http://localhost:8765#@evil.example/", page_kind::none},
    {"http://localhost:99999/", page_kind::none},
    {"http://localhost:87a5/", page_kind::none},
    {"http://127.0.0.2:8765/", page_kind::none},
    {"http://[::1]:8765/", page_kind::none},
    {"http://evil.example/?u=http://localhost:8765/", page_kind::none},
    {"tovane-app://localhost.evil.example/index.html", page_kind::none},
    {"tovane-app://localhost:8080/index.html", page_kind::none},
    // Other schemes.
    {"https://localhost:8765/", page_kind::none},
    {"https://127.0.0.1/", page_kind::none},
    {"ws://localhost:8765/", page_kind::none},
    {"file:///tmp/index.html", page_kind::none},
    {"tovane://localhost/index.html", page_kind::none},
    {"about:blank", page_kind::none},
    {"", page_kind::none},
};

enum class command_kind { desktop, local_only, fullscreen, deep_link_current, unknown, never_granted };

struct command_row {
  std::string_view name;
  command_kind kind;
};

const std::vector<command_row> commands = {
    {"get_config", command_kind::desktop},
    {"take_cloud_credentials", command_kind::desktop},
    {"desktop_menu_sync", command_kind::desktop},
    {"plugin:window|close", command_kind::desktop},
    {"plugin:event|listen", command_kind::desktop},
    {"host_info", command_kind::local_only},
    {"mark_setup_complete", command_kind::local_only},
    {"setup_state_write", command_kind::local_only},
    {"plugin:window|set_fullscreen", command_kind::fullscreen},
    {"plugin:deep-link|get_current", command_kind::deep_link_current},
    {"no_such_command", command_kind::unknown},
    {"GET_CONFIG", command_kind::unknown},
    {"", command_kind::unknown},
    {"plugin:opener|open_url", command_kind::never_granted},
    {"plugin:updater|check", command_kind::never_granted},
    {"plugin:process|restart", command_kind::never_granted},
    {"plugin:global-shortcut|register", command_kind::never_granted},
    {"plugin:deep-link|register", command_kind::never_granted},
};

// What the grants promise: embedded pages in "main" get everything granted; the engine's pages
// (and embedded pages in "local") get the desktop commands and full-screen; others nothing.
bool expected_allowed(std::string_view window, page_kind page, command_kind command) {
  if (window != "main" && window != "local") return false;
  if (page == page_kind::none) return false;
  const bool full = window == "main" && page == page_kind::embedded;
  switch (command) {
    case command_kind::desktop:
    case command_kind::fullscreen: return true;
    case command_kind::local_only:
    case command_kind::deep_link_current: return full;
    case command_kind::unknown:
    case command_kind::never_granted: return false;
  }
  return false;
}

TEST(access_check, window_origin_and_command_table) {
  for (std::string_view window : {"main", "local", "settings", "Main", "", "main2"}) {
    for (const auto& origin : origins) {
      for (const auto& command : commands) {
        SCOPED_TRACE(std::string(window) + " | " + std::string(origin.url) + " | " + std::string(command.name));
        const auto answer = check_access(window, origin.url, command.name, std::nullopt);
        if (expected_allowed(window, origin.kind, command.kind)) {
          EXPECT_TRUE(answer.has_value()) << answer.error();
        } else {
          ASSERT_FALSE(answer.has_value());
          EXPECT_EQ(answer.error(), "Command " + std::string(command.name) + " not allowed by ACL");
        }
      }
    }
  }
}

TEST(access_check, every_shell_command_reaches_the_embedded_pages_and_only_the_desktop_ones_the_engine) {
  const auto embedded = tovane::manifest::own_url("index.html");
  for (auto command : tovane::manifest::local_commands()) {
    SCOPED_TRACE(std::string(command));
    EXPECT_TRUE(check_access("main", embedded, command, std::nullopt).has_value());
  }
  for (auto command : tovane::manifest::desktop_commands()) {
    SCOPED_TRACE(std::string(command));
    EXPECT_TRUE(check_access("main", "http://127.0.0.1:8765/", command, std::nullopt).has_value());
    EXPECT_TRUE(check_access("local", "http://localhost:8765/", command, std::nullopt).has_value());
  }
  for (auto command : tovane::manifest::local_only_commands()) {
    SCOPED_TRACE(std::string(command));
    EXPECT_FALSE(check_access("main", "http://127.0.0.1:8765/", command, std::nullopt).has_value());
    EXPECT_FALSE(check_access("local", embedded, command, std::nullopt).has_value());
  }
}

TEST(access_check, team_proxy_pages_are_refused_the_commands_that_change_this_machine) {
  const std::optional<std::string> proxy = "http://127.0.0.1:54000";
  // clang-format off
  const std::vector<std::string_view> refused = {
      "set_config", "take_cloud_credentials", "engine_start", "engine_stop", "ollama_install_managed",
      "service_install", "service_uninstall", "server_activate", "install_update"};
  // clang-format on
  const std::vector<std::string_view> still_allowed = {"get_config", "engine_status", "team_status", "open_external",
                                                       "hub_fetch"};
  for (std::string_view page :
       {"http://127.0.0.1:54000/", "http://127.0.0.1:54000/app/chat?x=1", "http://localhost:54000/"}) {
    for (auto command : refused) {
      SCOPED_TRACE(std::string(page) + " " + std::string(command));
      const auto answer = check_access("main", page, command, proxy);
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), "Command " + std::string(command) + " not allowed by ACL");
    }
    for (auto command : still_allowed) {
      SCOPED_TRACE(std::string(page) + " " + std::string(command));
      EXPECT_TRUE(check_access("main", page, command, proxy).has_value());
    }
  }
  // The same commands stay open to the local engine, to the embedded pages, and when no proxy runs.
  for (auto command : refused) {
    SCOPED_TRACE(std::string(command));
    EXPECT_TRUE(check_access("main", "http://127.0.0.1:8765/", command, proxy).has_value());
    EXPECT_TRUE(check_access("main", tovane::manifest::own_url("index.html"), command, proxy).has_value());
    EXPECT_TRUE(check_access("main", "http://127.0.0.1:54000/", command, std::nullopt).has_value());
    EXPECT_FALSE(
        check_access("main", "http://127.0.0.1:54000/", command, std::string("http://127.0.0.1:54000/")).has_value());
  }
}

TEST(access_check, team_proxy_page_means_same_scheme_port_and_loopback_host) {
  using tovane::manifest::is_team_proxy_page;
  const std::optional<std::string> proxy = "http://127.0.0.1:54000/";
  EXPECT_TRUE(is_team_proxy_page("http://127.0.0.1:54000/x", proxy));
  EXPECT_TRUE(is_team_proxy_page("http://localhost:54000", proxy));
  EXPECT_FALSE(is_team_proxy_page("http://127.0.0.1:54001/", proxy));
  EXPECT_FALSE(is_team_proxy_page("https://127.0.0.1:54000/", proxy));
  EXPECT_FALSE(is_team_proxy_page("http://127.0.0.1.nip.io:54000/", proxy));
  EXPECT_FALSE(is_team_proxy_page("http://127.0.0.1:54000/", std::nullopt));
  EXPECT_FALSE(is_team_proxy_page("http://127.0.0.1:54000/", std::string("not a url")));
}

TEST(grant_table, resolves_141_keys_in_three_shapes) {
  const auto& table = tovane::manifest::shared_grant_table();
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ(table->keys().size(), 141u);

  std::size_t both = 0, embedded_only = 0, engine_only = 0;
  for (const auto& [key, entries] : table->keys()) {
    SCOPED_TRACE(key);
    if (entries.size() == 8) {
      ++both;
      EXPECT_EQ(entries[0].capability, "embedded-pages");
      EXPECT_EQ(entries[0].windows, (std::vector<std::string>{"main"}));
      EXPECT_FALSE(entries[0].remote.has_value());
      EXPECT_EQ(entries[1].windows, (std::vector<std::string>{"local", "main"}));
      EXPECT_FALSE(entries[1].remote.has_value());
      const std::vector<std::string> patterns = {"http://localhost",      "http://localhost:*",
                                                 "http://127.0.0.1",      "http://127.0.0.1:*",
                                                 "http://localhost:8765", "http://127.0.0.1:8765"};
      for (std::size_t i = 0; i < patterns.size(); ++i) {
        ASSERT_TRUE(entries[2 + i].remote.has_value());
        EXPECT_EQ(entries[2 + i].remote->source(), patterns[i]);
      }
    } else if (entries.size() == 1) {
      ++embedded_only;
      EXPECT_EQ(entries[0].capability, "embedded-pages");
    } else if (entries.size() == 7) {
      ++engine_only;
      EXPECT_EQ(key, "plugin:window|set_fullscreen");
    } else {
      ADD_FAILURE() << "unexpected entry count " << entries.size();
    }
  }
  EXPECT_EQ(both, 129u);
  EXPECT_EQ(embedded_only, 11u);
  EXPECT_EQ(engine_only, 1u);
}

}  // namespace
