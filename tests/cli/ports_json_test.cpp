// One port's line of `ports --json` from what a probe found, on Windows' recorded answers: the
// driver problem the system reports is carried as driver_problem, beside the adapter's ids.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <map>
#include <string>

#include "commands.h"
#include "recorded_windows.h"

namespace pemaro::cli {
namespace {

TEST(PortsJson, AnAdapterWithADriverProblemCarriesItAndAWellOneNone) {
  std::map<int, std::string> devices;
  for (int n = 3; n <= 7; ++n) devices[n] = "\\\\.\\COM" + std::to_string(n);
  const auto adapters = test_support::commonAdaptersLookup();
  SerialPortProber prober(PortNaming(devices), {}, *adapters);
  const struct {
    int port;
    const char* usb;
    const char* driver;   // null: none known
    const char* problem;  // null: none reported
  } rows[] = {
      {3, "0403:6001", "FTDIBUS", nullptr},
      {5, "067b:2303", "Ser2pl", "its driver failed to start (code 10)"},
      {6, "067b:23a3", nullptr, "no driver is installed for it (code 28)"},
      {7, "2341:0043", "usbser", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.port);
    const QJsonObject json = portJson(row.port, prober.probe(row.port));
    EXPECT_EQ(json.value("port").toString().toStdString(), "COM" + std::to_string(row.port));
    EXPECT_EQ(json.value("usb").toString().toStdString(), row.usb);
    EXPECT_EQ(json.value("driver"), row.driver ? QJsonValue(QString::fromLatin1(row.driver)) : QJsonValue());
    EXPECT_EQ(json.value("opens"), QJsonValue(false));
    EXPECT_FALSE(json.value("reason").toString().isEmpty());
    EXPECT_EQ(json.value("driver_problem"),
              row.problem ? QJsonValue(QString::fromLatin1(row.problem)) : QJsonValue(QJsonValue::Undefined));
  }
}

}  // namespace
}  // namespace pemaro::cli
