/*
 * Tests the message path between a page and the application on a headless backend. A page message
 * is an envelope with token, id, command and arguments text; it is dropped unless it comes from
 * the main frame with the window's token. The access check comes next, then the arguments are read
 * and the command goes to a built-in plugin or the invoke handler, whose reply channel completes
 * the page's future. Messages are handled in order on the main loop, so an answered call proves
 * that earlier ones were dealt with. The tests use this to show that something did not happen.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "common/wait_for.hpp"
#include "framework/bridge.hpp"
#include "headless/headless_app.hpp"
#include "json/nested_arrays.hpp"

namespace tovane {
namespace {

using framework::app_url;
using framework::invocation;

// Answers "echo" with its arguments at once, "later" from a worker of the async runtime.
framework::builder echo_builder() {
  framework::builder b;
  // The return value says whether the command was taken. False makes the bridge answer that the
  // command was not found, so a branch that replies must return true.
  b.invoke_handler([](framework::application& app, invocation call) {
    if (call.command == "echo") {
      call.reply.send(json::value{{"args", call.args}, {"window", call.window_label}, {"url", call.page_url}});
      return true;
    }
    if (call.command == "later") {
      // The call is gone once the handler returns, so the posted work keeps its own copy of the
      // reply channel. Sending a command_error makes the answer a failure with that text as its
      // value.
      boost::asio::post(app.executor(), [reply = call.reply] { reply.send(framework::command_error("failed later")); });
      return true;
    }
    return false;
  });
  return b;
}

TEST(PageBridge, AnswersRefusesAndReportsUnknownCommands) {
  kit::headless_app h(echo_builder());
  h.open("main");
  // The access check admits main and refuses this label, although both windows show the same page.
  h.open("other");
  const std::string page = app_url("index.html");

  struct row {
    std::string name, window, command;
    json::value args;
    bool ok;
    json::value value;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"sync answer", "main", "echo", {{"a", 1}}, true, {{"args", {{"a", 1}}}, {"window", "main"}, {"url", page}}},
      {"non-object arguments reach the handler", "main", "echo", json::value::array({1}), true,
       {{"args", json::value::array({1})}, {"window", "main"}, {"url", page}}},
      {"async failure", "main", "later", json::value::object(), false, "failed later"},
      {"unknown name", "main", "Echo", json::value::object(), false, "Command Echo not found"},
      {"trailing blank", "main", "echo ", json::value::object(), false, "Command echo  not found"},
      {"refused by the access check", "other", "echo", json::value::object(), false, "Command echo not allowed by ACL"},
      {"unknown plugin command", "main", "plugin:opener|open_url", json::value::object(), false,
       "Command plugin:opener|open_url not found"},
  };
  // clang-format on
  for (const auto& r : rows) {
    // Command names are compared exactly, so Echo and echo with a trailing blank are unknown. The
    // second message has two blanks before not: one from the name and one from the message text.
    SCOPED_TRACE(r.name);
    // The helper waits for the answer, so rows answered at once and rows answered from a worker
    // are checked alike.
    const auto answer = h.call(r.window, page, r.command, r.args);
    EXPECT_EQ(answer.ok, r.ok);
    EXPECT_EQ(answer.value, r.value);
  }
}

TEST(PageBridge, ArgumentsDeeperThanTheSettingsReaderAcceptsAreRefused) {
  kit::headless_app h(echo_builder());
  h.open("main");
  // The arguments object counts as the first level.
  auto f = h.backend().invoke_text("main", app_url("index.html"), "echo", "{\"v\":" + kit::nested_arrays(127) + "}");
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(f.get().ok);
  // One array more than the accepted call above is enough to be refused.
  f = h.backend().invoke_text("main", app_url("index.html"), "echo", "{\"v\":" + kit::nested_arrays(128) + "}");
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A future gives its value once, so the answer is kept for the two checks that follow.
  const auto refused = f.get();
  EXPECT_FALSE(refused.ok);
  // rfind with position 0 tests for a prefix: it gives 0 when the text starts with the message.
  // What follows the line number is left open.
  EXPECT_EQ(
      refused.value.get<std::string>().rfind("invalid args for command `echo`: recursion limit exceeded at line 1", 0),
      0u)
      << refused.value;
}

TEST(PageBridge, SubFramesCannotCallAndStaleAnswersAreDropped) {
  std::atomic<int> calls{0};
  framework::builder b;
  // The handler stores the channel on the main loop and the test thread answers through it later,
  // so both sides take the mutex.
  framework::reply_channel held;
  std::mutex held_mutex;
  b.invoke_handler([&](framework::application&, invocation call) {
    ++calls;
    if (call.command == "hold") {
      std::lock_guard lock(held_mutex);
      held = call.reply;
      return true;
    }
    call.reply.send(json::value(nullptr));
    return true;
  });
  kit::headless_app h(std::move(b));
  h.open("main");
  const std::string page = app_url("index.html");

  // The final false marks the message as coming from a sub-frame.
  auto from_frame = h.backend().invoke("main", page, "ping", json::value::object(), false);
  EXPECT_TRUE(h.call("main", page, "ping").ok);  // answered after the frame's call was handled
  // A wait of zero just polls. The call after it has been answered, so a future that is still
  // empty means that the frame's message got no reply.
  EXPECT_EQ(from_frame.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(calls, 1);

  // An answer that arrives after the window loaded another document never reaches the new page.
  auto pending = h.backend().invoke("main", page, "hold", json::value::object());
  // Calling from another address makes the window load a new document. Its answer also shows that
  // hold was handled, so the held channel is filled before it is used below.
  EXPECT_TRUE(h.call("main", "http://127.0.0.1:8765/", "ping").ok);
  {
    std::lock_guard lock(held_mutex);
    held.send(json::value("secret"));
  }
  // Gives a late answer the chance to be delivered before the poll below looks for it.
  EXPECT_TRUE(h.call("main", "http://127.0.0.1:8765/", "ping").ok);
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

// {"m000000":0,"m000001":1,...}: one flat object of 60,000 members (649 kB), as a hostile page sends it.
std::string flat_object(std::size_t members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i) {
    std::string name = std::to_string(i);
    // Pads the number to six digits, so 42 becomes 000042. The count must not go past 1,000,000: a
    // seven-digit index would make the unsigned subtraction wrap around.
    name.insert(0, 6 - name.size(), '0');
    // The value is written without padding, so member 42 reads "m000042":42, with a comma in front
    // of all but the first.
    text += (i == 0 ? "\"m" : ",\"m") + name + "\":" + std::to_string(i);
  }
  return text + "}";
}

TEST(PageBridge, HugeMessagesLeaveTheWindowAnsweringItsNextCall) {
  framework::builder b;
  b.invoke_handler([](framework::application&, invocation call) {
    // Answering with the member count lets the test see that no member was lost; arguments that
    // are no object count as 0.
    call.reply.send(json::value(call.args.is_object() ? call.args.size() : 0));
    return true;
  });
  kit::headless_app h(std::move(b));
  h.open("main");
  h.open("other");
  const std::string page = app_url("index.html");
  const std::string huge = flat_object(60000);
  // Makes sure that the text is really large, so the test cannot pass on a small one.
  ASSERT_GT(huge.size(), 640'000u);

  // From the window's own page the arguments are read, every member kept.
  auto read = h.backend().invoke_text("main", page, "count", huge);
  // A window the access check refuses gets its refusal without its arguments being read: broken
  // ones are not reported.
  auto refused = h.backend().invoke_text("other", page, "count", huge + "x");
  // Envelopes of 60,000 members with a wrong token, or from a sub-frame, are dropped; so is a
  // message longer than a bridge message may be.
  const std::string wrong_token = "{\"token\":\"guess\",\"id\":1,\"cmd\":\"count\",\"args\":\"{}\"," + huge.substr(1);
  // The envelope text ends in a comma and the large object is added without its opening brace,
  // which gives one valid flat object. The wrong token is thus the reason for dropping it, not its
  // syntax.
  h.backend().post_page_message("main", page, wrong_token);
  h.backend().post_page_message("main", page, wrong_token, false);
  // One byte over the limit, and blanks alone, so the length is what this message tests.
  h.backend().post_page_message("main", page, std::string(framework::max_message_bytes + 1, ' '));

  // Messages are handled in order, so the next call's answer within the usual time shows the
  // main loop got through all of them.
  const auto next = h.call("main", page, "count", {{"a", 1}});
  EXPECT_TRUE(next.ok);
  EXPECT_EQ(next.value, 1);

  // No waiting is needed: this call was posted before the one just answered, so its answer must
  // already be there.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(read.get().value, 60000);
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // The x after the object makes the arguments invalid JSON, so a parse error here would mean that
  // they were read before the access check.
  EXPECT_EQ(refused.get().value, "Command count not allowed by ACL");
}

// The token a window's bridge script carries.
std::string token_in(const std::string& script) {
  // Takes the text between this marker and the next single quote: var token = 'abc123' gives
  // abc123. A script without the marker gives an empty string.
  const std::string before = "var token = '";
  const auto at = script.find(before);
  if (at == std::string::npos) return {};
  const auto start = at + before.size();
  return script.substr(start, script.find('\'', start) - start);
}

TEST(PageBridge, MessagesWithoutTheTokenTextAreDroppedBeforeTheyAreRead) {
  std::atomic<int> calls{0};
  framework::builder b;
  b.invoke_handler([&](framework::application&, invocation call) {
    ++calls;
    call.reply.send(json::value(nullptr));
    return true;
  });
  kit::headless_app h(std::move(b));
  h.open("main");
  const std::string page = app_url("index.html");
  const std::string token = token_in(h.backend().record("main")->bridge_script);
  // Also stops the test when the token was not found, as an empty one would spoil the rows below.
  ASSERT_EQ(token.size(), 64u);
  // The window's token written with escapes: the same string to the reader, but not the text the
  // bridge sends.
  std::string escaped;
  for (const char c : token) escaped += "\\u00" + std::string{"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};

  struct row {
    std::string name, text;
    // Whether the message gets as far as the JSON reader, judged by the error that the reader logs
    // for broken text.
    bool read;
  };
  const std::vector<row> rows = {
      {"token written with escapes", R"({"token":")" + escaped + R"(","id":1,"cmd":"ping","args":"{}"})", false},
      {"broken, without the token", R"({"token":"guess","id":)", false},
      {"broken, with the token", R"({"token":")" + token + R"(","id":)", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Capturing has to begin before the message is posted, or its log line could be missed.
    testing::internal::CaptureStderr();
    h.backend().post_page_message("main", page, r.text);
    // Messages are handled in order: once the next call is answered, this one was handled too.
    EXPECT_TRUE(h.call("main", page, "ping").ok);
    // The capture ends after the ping has been answered, so whatever the message caused to be
    // logged is in the text.
    const std::string log = testing::internal::GetCapturedStderr();
    // Only the reader reports a broken message.
    EXPECT_EQ(log.find("bridge: dropped a message: bridge message is not a flat JSON object") != std::string::npos,
              r.read)
        << log;
  }
  // Only the three calls made with the bridge's own envelope reached the handler.
  EXPECT_EQ(calls, 3);
}

TEST(PageBridge, EventsReachOnlyPagesThatListen) {
  kit::headless_app h;
  h.open("main");
  h.open("local");
  const std::string page = app_url("index.html");

  const auto id = h.call("main", page, "plugin:event|listen", {{"event", "tovane://engine-status"}});
  ASSERT_TRUE(id.ok);
  h.app().emit("tovane://engine-status", {{"up", true}});
  h.app().emit("tovane://other", {{"n", 1}});
  // The emit is made from the test thread and delivered later by the main loop, so the test waits
  // for the record to change.
  ASSERT_TRUE(kit::wait_for([&] { return h.backend().record("main")->events.size() == 1; }, std::chrono::seconds(10)));
  h.on_main([] { return 0; });  // every emit posted so far has been handled
  // The event emitted second has no listener and must not show up, so the single record is the
  // engine status with its payload.
  EXPECT_EQ(h.backend().record("main")->events.at(0),
            (json::value{{"event", "tovane://engine-status"}, {"payload", {{"up", true}}}}));
  EXPECT_TRUE(h.backend().record("local")->events.empty());

  // A new document starts without listeners.
  h.on_main([&] { return h.app().get_window("main")->navigate(app_url("setup/index.html")).has_value(); });
  // The same event as before, but the listener belonged to the document that was just replaced, so
  // the count stays at 1.
  h.app().emit("tovane://engine-status", {{"up", false}});
  h.on_main([] { return 0; });
  EXPECT_EQ(h.backend().record("main")->events.size(), 1u);

  // Unlisten stops delivery.
  const auto again = h.call("main", app_url("setup/index.html"), "plugin:event|listen", {{"event", "e"}});
  // Stopping needs both the event name and the id that listen answered with.
  EXPECT_TRUE(
      h.call("main", app_url("setup/index.html"), "plugin:event|unlisten", {{"event", "e"}, {"eventId", again.value}})
          .ok);
  h.app().emit("e", 1);
  // Without this barrier the count could be read before the emit was handled, and the check would
  // pass for the wrong reason.
  h.on_main([] { return 0; });
  EXPECT_EQ(h.backend().record("main")->events.size(), 1u);
}

TEST(PageBridge, WindowNamespaceActsOnTheCallingWindow) {
  kit::headless_app h;
  auto main = h.open("main");
  const std::string page = app_url("index.html");
  h.on_main([&] { return main->set_resizable(false).has_value(); });
  // The getter must report the change made from the application's side just above, while the
  // maximizable state is left as it was.
  EXPECT_EQ(h.call("main", page, "plugin:window|is_resizable").value, false);
  EXPECT_EQ(h.call("main", page, "plugin:window|is_maximizable").value, true);
  EXPECT_TRUE(h.call("main", page, "plugin:window|minimize").ok);
  EXPECT_TRUE(h.call("main", page, "plugin:window|start_dragging").ok);
  EXPECT_TRUE(h.call("main", page, "plugin:window|close").ok);
  // The close command is answered before the window is necessarily closed, so the record is
  // polled.
  ASSERT_TRUE(kit::wait_for([&] { return !h.backend().record("main")->open; }, std::chrono::seconds(10)));
  const auto actions = h.backend().record("main")->actions;
  // Setters and commands leave an entry in the order they ran; the two getters leave none.
  EXPECT_EQ(actions, (std::vector<std::string>{"resizable off", "minimize", "start_dragging", "closed"}));
}

// set_fullscreen reads a boolean `value`; the state getters answer what the window shows.
TEST(PageBridge, FullScreenFollowsItsFlagAndTheGettersReportTheWindowState) {
  kit::headless_app h;
  h.open("main");
  const std::string page = app_url("index.html");
  EXPECT_EQ(h.call("main", page, "plugin:window|is_fullscreen").value, false);
  EXPECT_EQ(h.call("main", page, "plugin:window|is_maximized").value, false);

  struct call_case {
    json::value args;
    bool ok;
    json::value answer;
  };
  // The shared start of the refusal texts; each case adds its own reason.
  const std::string invalid = "invalid args `value` for command `set_fullscreen`: ";
  // The cases run in this order on one window. Null arguments are treated like an object without
  // the key, and neither the text "true" nor the number 1 is converted to a boolean. The final
  // true leaves the window in full screen for the check after the loop.
  const std::vector<call_case> cases{
      {{{"value", true}}, true, nullptr},
      {{{"value", false}}, true, nullptr},
      {json::value::object(), false, invalid + "command set_fullscreen missing required key value"},
      {nullptr, false, invalid + "command set_fullscreen missing required key value"},
      {{{"value", "true"}}, false, invalid + "invalid type: string \"true\", expected a boolean"},
      {{{"value", 1}}, false, invalid + "invalid type: integer `1`, expected a boolean"},
      {{{"value", true}}, true, nullptr},
  };
  for (const auto& c : cases) {
    const auto answer = h.call("main", page, "plugin:window|set_fullscreen", c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.args.dump();
    EXPECT_EQ(answer.value, c.answer) << c.args.dump();
  }
  // Seven calls leave three actions, so the four refused ones did not touch the window.
  EXPECT_EQ(h.backend().record("main")->actions,
            (std::vector<std::string>{"fullscreen on", "fullscreen off", "fullscreen on"}));
  EXPECT_EQ(h.call("main", page, "plugin:window|is_fullscreen").value, true);

  EXPECT_TRUE(h.call("main", page, "plugin:window|toggle_maximize").ok);
  // The window was not maximized at the start, so one toggle has to turn the state on.
  EXPECT_EQ(h.call("main", page, "plugin:window|is_maximized").value, true);
}

TEST(PageBridge, ScriptCarriesTheTokenAndDeliveryIsAsciiJson) {
  const std::string script = framework::bridge_script("abc123");
  EXPECT_NE(script.find("'abc123'"), std::string::npos);
  EXPECT_NE(script.find("__TOVANE_SHELL__"), std::string::npos);
  // The placeholder must be gone, or pages would send it in place of the token.
  EXPECT_EQ(script.find("__TOVANE_BRIDGE_TOKEN__"), std::string::npos);
  // The size limit is written into the script from the application's own constant, so both sides
  // of the bridge use the same number.
  EXPECT_NE(script.find("var maxBytes = " + std::to_string(framework::max_message_bytes) + ";"), std::string::npos);
  EXPECT_EQ(framework::bridge_message_text({{"v", "a\u2028b"}}), "{\"v\":\"a\\u2028b\"}");
  // Two tokens made in a row must differ, since a fixed one would be shared by different windows.
  EXPECT_NE(framework::make_bridge_token(), framework::make_bridge_token());
}

}  // namespace
}  // namespace tovane
