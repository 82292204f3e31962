// Saves two different records in turn for ever and writes one byte to stdout after each save,
// so a test can kill it with SIGKILL in the middle of a save.

#include <unistd.h>

#include "config/config_file.hpp"
#include "save_loop_records.hpp"

int main() {
  using namespace tovane::config;
  const AppConfig records[] = {small_record(), large_record()};
  for (unsigned long i = 0;; ++i) {
    if (!save_config(records[i % 2])) return 1;
    if (::write(STDOUT_FILENO, "s", 1) != 1) return 2;
  }
}
