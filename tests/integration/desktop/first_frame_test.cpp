// What a user sees while the program starts: from the moment the main window maps until its page
// shows its own content, every frame shows the page's background, never an empty window in the
// toolkit's grey, or black or white. Every frame taken is kept as an artefact.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "xvfb/x_input.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

// boot/index.html's and the wizard's light background.
constexpr const char* page_colour = "FBF8F2";

// One screenshot of the window: how many colours its page area (below a menu bar) shows, and the
// colour of that area's bottom-left corner, where neither page draws anything but its background.
struct frame {
  std::string png;
  int colours = 0;
  std::string corner;
};

std::optional<frame> read_frame(const std::string& png) {
  std::istringstream size(kit::command_output("identify -format '%w %h' '" + png + "'"));
  int width = 0, height = 0;
  if (!(size >> width >> height) || height <= 60) return std::nullopt;
  const int area_height = height - 40;
  std::istringstream area(kit::command_output("convert '" + png + "' -crop " + std::to_string(width) + "x" +
                                              std::to_string(area_height) + "+0+40 +repage -format '%k %[hex:p{2," +
                                              std::to_string(area_height - 3) + "}]' info:"));
  frame f{png, 0, ""};
  if (!(area >> f.colours >> f.corner)) return std::nullopt;
  return f;
}

struct start_case {
  std::string name;
  bool setup_done;  // the boot page; else the setup wizard
};

void PrintTo(const start_case& c, std::ostream* os) { *os << c.name; }

class FirstFrames : public kit::desktop_test, public testing::WithParamInterface<start_case> {};

TEST_P(FirstFrames, ShowThePagesBackgroundFromTheWindowsMapUntilThePagePaints) {
  const auto& c = GetParam();
  kit::desktop_options options{.bundled_engine = false, .name = "first-frames-" + c.name};
  if (c.setup_done) options.config_json = kit::completed_setup_config(false);
  kit::desktop_run program(home_, options);

  // Screenshots from the moment the window is mapped, as fast as they can be taken, until one shows
  // the page's own content (its text and pictures: more than two colours).
  std::optional<kit::x_window> window;
  std::vector<frame> frames;
  const bool painted = kit::wait_for(
      [&] {
        if (!window) window = kit::find_window_of(program.pid(), options.window_title, 0);
        if (!window) return false;
        const std::string png = kit::artifact_path(options.name + "-" + std::to_string(frames.size()) + ".png");
        if (!kit::screenshot_window(window->id, png)) return false;
        const auto f = read_frame(png);
        if (!f) return false;
        frames.push_back(*f);
        return f->colours > 2;
      },
      120s);
  ASSERT_TRUE(painted) << program.output();
  // Every frame before the page's own (the last one) is the page's background alone.
  for (std::size_t i = 0; i + 1 < frames.size(); ++i)
    EXPECT_EQ(frames[i].corner, page_colour) << frames[i].png << " shows an empty window";

  // Under Xvfb, which has no DRI3, WebKit's DMA-BUF renderer is left off, and the program says so.
  EXPECT_NE(program.output().find("[tovane] renderer: DMA-BUF off"), std::string::npos) << program.output();
}

INSTANTIATE_TEST_SUITE_P(Windows, FirstFrames, testing::Values(start_case{"boot", true}, start_case{"wizard", false}),
                         [](const testing::TestParamInfo<start_case>& info) { return info.param.name; });

}  // namespace
}  // namespace tovane
