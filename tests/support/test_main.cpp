// The main of every test binary: the start-up the programs do, then the tests.
#include <gtest/gtest.h>

#ifdef PG_TEST_REGISTER_OPS
#include "ops/imageproc.h"
#endif

int main(int argc, char** argv) {
#ifdef PG_TEST_REGISTER_OPS
  pg::PgRegisterImageOps();
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
