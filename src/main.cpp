#include <malloc.h>

#include "lib/startup.hpp"

int main(int argc, char** argv) {
  // Two allocator arenas, set before any thread exists: glibc otherwise gives
  // each of the program's many threads an arena of its own and keeps what they
  // freed, so a long run's memory grows with no leak behind it.
  mallopt(M_ARENA_MAX, 2);
  corvane::run_app(argc, argv);
}
