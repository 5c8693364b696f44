// Small helpers the bench programs share: medians, a messenger that notes when each box would
// open, and what the process holds. The private settings file and the window rig are the
// tests' own (tests/support).
#pragma once

#include <QDialog>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "message_box.h"
#include "transfer_runner.h"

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

  void inform(QWidget*, const QString& text) override { Note(text); }
  void critical(QWidget*, const QString& text, const QString& detail) override {
    Note(detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QStringLiteral(")"));
  }
  void warn(QWidget*, const QString& text) override { Note(text); }
  bool askRetry(QWidget*, const QString& text, const QString& = {}) override {
    Note(text);
    return false;
  }
  bool confirm(QWidget*, const QString& text) override {
    Note(text);
    return false;
  }

 private:
  void Note(const QString& text) {
    lastAt = Clock::now();
    texts << text;
  }
};

// Installed on the application: notes when a dialog is first shown and first hidden after Reset,
// so that a transfer's time can be split at its dialog.
class DialogWatch final : public QObject {
 public:
  std::optional<Clock::time_point> shown;
  std::optional<Clock::time_point> hidden;
  // The transfer's result reaching the window's thread: the runner's last report before the
  // dialog is hidden (the job's result comes in it, once its entries are on disk).
  std::optional<Clock::time_point> resultArrived;

  void Reset() {
    shown.reset();
    hidden.reset();
    resultArrived.reset();
    lastRunnerReport_.reset();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MetaCall && qobject_cast<pemaro::TransferRunner*>(watched) && !hidden) {
      lastRunnerReport_ = Clock::now();
    }
    const bool show = event->type() == QEvent::Show;
    if ((show || event->type() == QEvent::Hide) && qobject_cast<QDialog*>(watched)) {
      std::optional<Clock::time_point>& at = show ? shown : hidden;
      if (!at) at = Clock::now();
      if (!show && !resultArrived) resultArrived = lastRunnerReport_;
    }
    return false;
  }

 private:
  std::optional<Clock::time_point> lastRunnerReport_;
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

// Open file descriptors of this process and what each refers to (the listing's own descriptor
// included, every time).
inline std::map<int, std::string> OpenFds() {
  std::map<int, std::string> fds;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code linkError;
    const std::filesystem::path target = std::filesystem::read_symlink(it->path(), linkError);
    fds[std::stoi(it->path().filename().string())] = linkError ? std::string("?") : target.string();
  }
  return fds;
}

// Threads of this process by name (/proc/self/task/N/comm).
inline std::map<std::string, long> Threads() {
  std::map<std::string, long> threads;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++threads[name];
  }
  return threads;
}

}  // namespace pemaro::bench
