// The command line's two streams and its signals: results on standard output, everything else
// on standard error; Ctrl+C and its kin turned into an event the run can answer.
#pragma once

#include <QString>
#include <csignal>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>

class QSocketNotifier;

namespace pemaro::cli {

inline constexpr char kProgram[] = "pemarosetband-cli";

void Err(const QString& text);
void Out(const QString& text);  // flushed at once: a script reading a pipe sees each line as it ends
QString FromStd(std::string_view text);
bool StderrIsTerminal();

// SIGINT, SIGTERM, SIGHUP and SIGQUIT, while it lives: the handler only writes a byte; the event
// loop does the rest.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  void SetHandler(std::function<void()> f) { onInterrupt_ = std::move(f); }
  bool Interrupted() const { return interrupted_; }

 private:
#if defined(Q_OS_UNIX)
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction previous_[std::size(kSignals)]{};
  bool installed_ = false;
#endif
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> onInterrupt_;
  bool interrupted_ = false;
};

}  // namespace pemaro::cli
