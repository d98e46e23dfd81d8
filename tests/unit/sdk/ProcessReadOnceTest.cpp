#include <gtest/gtest.h>

#include "sdk/Process.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"

using namespace tavok;

namespace {

// Each setting of the process is read from the host folder at its own first
// use and kept from then on, whatever the file says later.
TEST(ProcessReadOnce, EachSettingIsReadAtItsFirstUseAndKept) {
  TempFolder host;
  setProgramFolder(ProgramFolder(host.path()));
  TempFolder::write(host.file("config.ini"),
                    "[options]\ntavok-debug-enabled=1\nforce-3byte-card=1\n");
  ProcessReadOnce settings;
  EXPECT_EQ(settings.loadTime().debugEnabledSetting, 1);
  EXPECT_EQ(settings.commandFields().force3ByteCard, 1);

  TempFolder::write(host.file("config.ini"),
                    "[options]\nforce-3byte-card=0\n[card]\nstart-floor-block=40\n"
                    "[net]\ncommon-dev-admin-port=60000\n");
  EXPECT_EQ(settings.loadTime().debugEnabledSetting, 1);
  EXPECT_EQ(settings.loadTime().commonDevAdminPort, 65534);
  EXPECT_EQ(settings.commandFields().force3ByteCard, 1);
  EXPECT_EQ(settings.elevatorCard().startFloorBlock, 40);  // first used now

  TempFolder::write(host.file("config.ini"), "[card]\nstart-floor-block=48\n");
  EXPECT_EQ(settings.elevatorCard().startFloorBlock, 40);
  setProgramFolder(ProgramFolder::ofHostProgram());
}

}  // namespace
