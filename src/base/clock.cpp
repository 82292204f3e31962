#include "base/clock.hpp"

#include <thread>

namespace tovane {

void clock::sleep_blocking(duration nominal) const { std::this_thread::sleep_for(real(nominal)); }

}  // namespace tovane
