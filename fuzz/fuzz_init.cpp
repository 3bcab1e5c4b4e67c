// Start-up shared by every fuzz target (libFuzzer calls it once before the
// first input; the replay main calls it too): the same hooks the programs
// install.
#include "ops/imageproc.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  pg::PgRegisterImageOps();
  return 0;
}
