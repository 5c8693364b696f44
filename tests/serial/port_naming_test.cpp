#include <gtest/gtest.h>

#include "port_naming.h"

namespace pemaro {
namespace {

struct NamingRow {
  int port;
  const char* device;
};

class DefaultNaming : public ::testing::TestWithParam<NamingRow> {};

TEST_P(DefaultNaming, MapsPortNumberToDevice) {
  EXPECT_EQ(PortNaming().DeviceFor(GetParam().port), GetParam().device);
  EXPECT_EQ(PortNaming::DefaultDeviceFor(GetParam().port), GetParam().device);
}

#if defined(__linux__)
INSTANTIATE_TEST_SUITE_P(Linux, DefaultNaming,
                         ::testing::Values(NamingRow{1, "/dev/ttyS0"}, NamingRow{32, "/dev/ttyS31"},
                                           NamingRow{33, "/dev/ttyUSB0"}, NamingRow{64, "/dev/ttyUSB31"},
                                           NamingRow{65, "/dev/ttyACM0"}, NamingRow{96, "/dev/ttyACM31"},
                                           NamingRow{97, ""}, NamingRow{99, ""}, NamingRow{0, ""},
                                           NamingRow{100, ""}, NamingRow{-1, ""}));
#endif

TEST(PortNamingOverrides, WinOverDefaultsButNotOutsideTheRange) {
  const PortNaming naming({{1, "/dev/serial/by-id/cable"}, {97, "/dev/ttyUSB7"}, {100, "/dev/ttyX"}});
  EXPECT_EQ(naming.DeviceFor(1), "/dev/serial/by-id/cable");
  EXPECT_EQ(naming.DeviceFor(97), "/dev/ttyUSB7");
  EXPECT_EQ(naming.DeviceFor(100), "");  // ports above 99 do not exist, whatever the settings say
  EXPECT_EQ(naming.DeviceFor(2), PortNaming::DefaultDeviceFor(2));
}

}  // namespace
}  // namespace pemaro
