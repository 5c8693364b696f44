/*
 * Checks how port numbers turn into device paths, first by the built-in defaults, then with
 * overrides laid over them; the table of defaults runs on Linux only.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "port_devices.h"

namespace pemaro {
namespace {

struct NamingRow {
  const char* name;
  int port;
  // Empty where the port has no default device.
  const char* device;
};

// PrintToStringParamName builds the test name from this output, so each row's name must be unique
// and alphanumeric: "MinusOne", not "-1".
void PrintTo(const NamingRow& row, std::ostream* os) { *os << row.name; }

class DefaultNaming : public ::testing::TestWithParam<NamingRow> {};

TEST_P(DefaultNaming, MapsPortNumberToDevice) {
  EXPECT_EQ(PortNaming().deviceFor(GetParam().port), GetParam().device);
  EXPECT_EQ(PortNaming::defaultDeviceFor(GetParam().port), GetParam().device);
}

#if defined(__linux__)
// Rows sit on the edges of three blocks of 32: port 64 is the second block's last, 64 - 33 = 31,
// so ttyUSB31.
INSTANTIATE_TEST_SUITE_P(Linux, DefaultNaming,
                         ::testing::Values(NamingRow{"Com1", 1, "/dev/ttyS0"}, NamingRow{"Com32", 32, "/dev/ttyS31"},
                                           NamingRow{"Com33", 33, "/dev/ttyUSB0"},
                                           NamingRow{"Com64", 64, "/dev/ttyUSB31"},
                                           NamingRow{"Com65", 65, "/dev/ttyACM0"},
                                           NamingRow{"Com96", 96, "/dev/ttyACM31"}, NamingRow{"Com97", 97, ""},
                                           NamingRow{"Com99", 99, ""}, NamingRow{"Com0", 0, ""},
                                           NamingRow{"Com100", 100, ""}, NamingRow{"MinusOne", -1, ""}),
                         ::testing::PrintToStringParamName());
#endif

TEST(PortNamingOverrides, WinOverDefaultsButNotOutsideTheRange) {
  const PortNaming naming({{1, "/dev/serial/by-id/cable"}, {97, "/dev/ttyUSB7"}, {100, "/dev/ttyX"}});
  EXPECT_EQ(naming.deviceFor(1), "/dev/serial/by-id/cable");
  EXPECT_EQ(naming.deviceFor(97), "/dev/ttyUSB7");
  EXPECT_EQ(naming.deviceFor(100), "");  // ports above 99 do not exist, whatever the settings say
  // Compared with the default function, not a literal path, so it holds on any platform.
  EXPECT_EQ(naming.deviceFor(2), PortNaming::defaultDeviceFor(2));
}

}  // namespace
}  // namespace pemaro
