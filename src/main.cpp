// The program's entry: the run function of the shell, whose exit code ends the process.
#include "lib/run.hpp"

int main(int argc, char** argv) { return tovane::lib::run_with(tovane::lib::default_options(argc, argv)); }
