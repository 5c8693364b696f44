// Small helpers the bench programs share: medians, a messenger that notes when each box would
// open, a private settings file pointing COM1 at a device, and what the process holds.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "message_box.h"

namespace pemaro::bench {

using Clock = std::chrono::steady_clock;

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Answers every box at once (Cancel to a retry question) and notes the text and the time,
// so a run can be timed to the moment its confirmation would appear.
class StampingMessenger final : public Messenger {
 public:
  QStringList texts;
  Clock::time_point lastAt{};

  void Inform(QWidget*, const QString& text) override { Note(text); }
  void Critical(QWidget*, const QString& text, const QString& detail) override {
    Note(detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QStringLiteral(")"));
  }
  bool AskRetry(QWidget*, const QString& text) override {
    Note(text);
    return false;
  }

 private:
  void Note(const QString& text) {
    lastAt = Clock::now();
    texts << text;
  }
};

// A settings file of our own, so that the technician's settings are neither read nor needed.
class PrivateSettings {
 public:
  PrivateSettings() { qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8()); }
  bool Ok() const { return dir_.isValid(); }
  bool PointCom1At(const std::string& device) {
    QDir(dir_.path()).mkpath(QStringLiteral("PemaroSetBand"));
    QFile file(dir_.path() + QStringLiteral("/PemaroSetBand/PemaroSetBand.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write("[Ports]\nCOM1=");
    file.write(device.c_str());
    file.write("\n");
    return true;
  }

 private:
  QTemporaryDir dir_;
};

// A field of /proc/self/status in kB (VmRSS, VmHWM), -1 when absent.
inline long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Open file descriptors of this process (the listing's own descriptor included, every time).
inline long OpenFds() {
  long count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

}  // namespace pemaro::bench
