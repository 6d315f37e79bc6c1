// The console's executable: the start-up sequence and the entry point, nothing else.

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "web/entry_point.hpp"

int main(int argc, char** argv) {
  const int status = skymeter::web::run_program(argc, argv);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Connection threads are never waited for: ending without destructors keeps anything they still
  // use from being torn down under them.
  std::_Exit(status);
}
