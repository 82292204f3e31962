// Saves config.json and hub-keys.json for ever, each time the other of its two records, through
// the load-change-save path, and writes one byte to stdout after each save naming what it wrote
// ('S'/'L' for the small/large config record, 's'/'l' for the small/large key map), so that a
// test can kill it with SIGKILL in the middle of a save and know what the files held before.

#include <unistd.h>

#include "config/config_file.hpp"
#include "hub/hub_keys.hpp"
#include "save_loop_records.hpp"

namespace {

bool report(char what) { return ::write(STDOUT_FILENO, &what, 1) == 1; }

}  // namespace

int main() {
  using namespace tovane::config;
  const AppConfig small = small_record();
  const AppConfig large = large_record();
  const tovane::hub::hub_key_map few = small_keys();
  const tovane::hub::hub_key_map many = large_keys();
  while (true) {
    bool wrote_small = false;
    auto saved = update_config([&](AppConfig& c) {
      wrote_small = c != small;
      c = wrote_small ? small : large;
    });
    if (!saved) return 1;
    if (!report(wrote_small ? 'S' : 'L')) return 2;

    wrote_small = false;
    auto keys_saved = tovane::hub::update_hub_keys([&](tovane::hub::hub_key_map& keys) {
      wrote_small = keys != few;
      keys = wrote_small ? few : many;
    });
    if (!keys_saved) return 3;
    if (!report(wrote_small ? 's' : 'l')) return 4;
  }
}
