/*
 * Checks the choice between leaving WebKit's DMA-BUF renderer on and turning it off, along with
 * the log line that explains it. A value the user has set is kept, whatever the other facts say.
 * Without one, a missing render node turns DMA-BUF off, and so does an X server that lacks DRI3.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gtk/renderer_choice.hpp"

namespace tovane {
namespace {

using framework::gtk::choose_renderer;
using framework::gtk::renderer_facts;

TEST(RendererChoice, DmaBufStaysOnOnlyWhereTheGpuCanShowItAndTheUsersSettingWins) {
  struct row {
    std::string name;
    // In order: the user's value, the render node, whether the display is an X server, and whether
    // that server has DRI3.
    renderer_facts facts;
    bool off;
    std::string log;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"user set 0", {"0", std::nullopt, true, false}, false, "renderer: WEBKIT_DISABLE_DMABUF_RENDERER=0 kept as set"},
      {"user set 1 with a GPU", {"1", "/dev/dri/renderD128", true, true}, false,
       "renderer: WEBKIT_DISABLE_DMABUF_RENDERER=1 kept as set"},
      {"no render node", {std::nullopt, std::nullopt, true, true}, true,
       "renderer: DMA-BUF off (no usable GPU render node), WEBKIT_DISABLE_DMABUF_RENDERER=1"},
      {"no render node, Wayland", {std::nullopt, std::nullopt, false, false}, true,
       "renderer: DMA-BUF off (no usable GPU render node), WEBKIT_DISABLE_DMABUF_RENDERER=1"},
      {"virtual X server", {std::nullopt, "/dev/dri/renderD128", true, false}, true,
       "renderer: DMA-BUF off (the X server has no DRI3), WEBKIT_DISABLE_DMABUF_RENDERER=1"},
      {"X server with DRI3", {std::nullopt, "/dev/dri/renderD128", true, true}, false,
       "renderer: DMA-BUF on (/dev/dri/renderD128)"},
      {"Wayland with a GPU", {std::nullopt, "/dev/dri/renderD129", false, false}, false,
       "renderer: DMA-BUF on (/dev/dri/renderD129)"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto decision = choose_renderer(r.facts);
    // This stays false even where the user set 1, because the variable already holds the user's
    // value.
    EXPECT_EQ(decision.set_dmabuf_off, r.off);
    EXPECT_EQ(decision.log_text, r.log);
  }
}

}  // namespace
}  // namespace tovane
