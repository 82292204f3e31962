// One launch's local data copy in a process of its own, so a test can kill it mid-copy. The config
// and the hub keys come from the environment's home, as the test set it.
#include "app/test_app.hpp"
#include "hub/own_server/engine_data_copy.hpp"
#include "net/run_sync.hpp"

int main() {
  tovane::kit::test_app app(20.0);
  tovane::kit::run_sync(app.executor(), tovane::hub::copy_engine_data(app));
  return 0;
}
