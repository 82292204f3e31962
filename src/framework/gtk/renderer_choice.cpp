/*
 * Reads the environment, the render nodes under /dev/dri and, where it matters, the X server, then
 * turns those facts into one environment variable and one log line. The probing is kept apart from
 * choose_renderer, which decides from the facts alone and touches nothing outside them. A setting
 * already in the environment ends both steps early.
 */
#include "framework/gtk/renderer_choice.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/log.hpp"

namespace tovane::framework::gtk {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The first render node under /dev/dri that this user can open for reading and writing.
std::optional<std::string> usable_render_node() {
  std::error_code ec;
  std::vector<std::string> nodes;
  // The error_code overloads make a missing or unreadable /dev/dri end the loop with no nodes
  // instead of throwing.
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) nodes.push_back(it->path().string());
  // Directory order is unspecified; sorting makes the pick repeatable, so renderD128 is tried
  // before renderD129.
  std::sort(nodes.begin(), nodes.end());
  for (const auto& node : nodes) {
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return node;
  }
  return std::nullopt;
}

// Whether the display GDK will open is X11: GDK prefers Wayland when a Wayland display is there,
// unless GDK_BACKEND names x11 first.
bool display_is_x11() {
  const auto backend = env("GDK_BACKEND");
  // "x11,wayland" returns here, while "wayland,x11" goes on to the WAYLAND_DISPLAY test.
  if (backend && backend->starts_with("x11")) return true;
  const auto wayland = env("WAYLAND_DISPLAY");
  return !(wayland && !wayland->empty());
}

bool x_server_has_dri3() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  int opcode = 0, event = 0, error = 0;
  const bool has = XQueryExtension(display, "DRI3", &opcode, &event, &error) != 0;
  XCloseDisplay(display);
  return has;
}

}  // namespace

// The order matters: the last line dereferences render_node, which the second test has shown to be
// set.
renderer_decision choose_renderer(const renderer_facts& facts) {
  if (facts.user_setting)
    return {false, "renderer: " + std::string(dmabuf_off_variable) + "=" + *facts.user_setting + " kept as set"};
  if (!facts.render_node)
    return {true, "renderer: DMA-BUF off (no usable GPU render node), " + std::string(dmabuf_off_variable) + "=1"};
  if (facts.x11 && !facts.x_has_dri3)
    return {true, "renderer: DMA-BUF off (the X server has no DRI3), " + std::string(dmabuf_off_variable) + "=1"};
  return {false, "renderer: DMA-BUF on (" + *facts.render_node + ")"};
}

renderer_facts read_renderer_facts() {
  renderer_facts facts;
  facts.user_setting = env(dmabuf_off_variable);
  if (facts.user_setting) return facts;
  facts.render_node = usable_render_node();
  facts.x11 = display_is_x11();
  // Without a render node the answer is already off, so no X connection is opened.
  if (facts.render_node && facts.x11) facts.x_has_dri3 = x_server_has_dri3();
  return facts;
}

void apply_renderer_choice() {
  const auto decision = choose_renderer(read_renderer_facts());
  if (decision.set_dmabuf_off) ::setenv(dmabuf_off_variable, "1", 0);
  tovane::log_line(decision.log_text);
}

}  // namespace tovane::framework::gtk
