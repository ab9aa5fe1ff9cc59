/*
 * Keeps one process-wide set of streams; nested guards must end in reverse order to restore it.
 */
#include "common/io.h"

#include <iostream>

namespace tess {

IO& CurrentIO() {
  static IO io{&std::cout, &std::cerr, &std::cin, 0};
  return io;
}

ScopedIO::ScopedIO(IO io) : saved_(CurrentIO()) { CurrentIO() = io; }
ScopedIO::~ScopedIO() { CurrentIO() = saved_; }

}  // namespace tess
