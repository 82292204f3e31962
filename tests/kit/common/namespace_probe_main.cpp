// Prints what kit::in_private_namespace() answers in this process: "private" or "shared".
#include <cstdio>

#include "common/private_namespace.hpp"

int main() {
  std::puts(tovane::kit::in_private_namespace() ? "private" : "shared");
  return 0;
}
