// SBBACK in a program that has not exchanged anything yet: a show of height 0.
#include <gtest/gtest.h>

#include "machine/video.h"
#include "pcservices/runtime.h"
#include "pcservices/sbclient.h"
#include "testsupport/testmachine.h"

TEST(ClientFresh, BackBeforeAnySwapChangesNothing) {
  testsupport::TestMachine tm;
  ASSERT_TRUE(tm.start_service({"O"}));
  static char name[] = "sbback_fresh_test";
  static char* argv[] = {name, nullptr};
  pc::Init(1, argv);
  tm.fill_pattern();
  // Something other than the screen in the video buffer, so a show would be seen.
  pc::SBTEXT(int16_t{0}, std::string(2000, '@'), int16_t{0x70});
  const std::string before = tm.screen();
  const uint32_t ports = tm.m().video().port_writes(0x3D8);
  pc::SBBACK();
  EXPECT_EQ(tm.screen(), before);
  EXPECT_EQ(tm.m().video().port_writes(0x3D8), ports);
}
