// What the transfer state machine drives: a serial port, a reply timer and its dialog.
// The machine knows nothing of how these are made; the dialog wires them to the platform,
// and tests wire them to a scripted line.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pemaro {

enum class Answer { Retry, Cancel };

struct OpenResult {
  bool ok = false;
  std::string reason;  // why the open failed, in words a technician can act on; empty on success
};

class TransferHost {
 public:
  virtual ~TransferHost() = default;

  // Serial port: 9600 baud, 8N1, raw binary.
  virtual OpenResult OpenPort(int portNumber) = 0;
  virtual bool IsPortOpen() const = 0;
  virtual void ClosePort() = 0;
  virtual void Send(std::span<const std::uint8_t> packet) = 0;
  // 0: no receive notification; K > 0: one notification once at least K bytes are buffered.
  virtual void SetReceiveThreshold(int bytes) = 0;
  // Every byte buffered so far; the buffer is empty afterwards.
  virtual std::vector<std::uint8_t> ReadAll() = 0;

  // Reply timer: ticks once the interval has passed, and again after each interval until stopped.
  virtual void StartTimer(std::chrono::milliseconds interval) = 0;
  virtual void StopTimer() = 0;

  // The dialog.
  virtual void SetCaption(std::string_view caption) = 0;
  virtual void SetProgress(double fraction, std::string_view label) = 0;
  // A critical message with an OK button; detail, when given, says why.
  virtual void ShowError(std::string_view text, std::string_view detail) = 0;
  // The retry question, modal: ticks and receive notifications may arrive while it is open.
  virtual Answer AskRetry(std::string_view text) = 0;
  virtual void CloseDialog() = 0;
};

}  // namespace pemaro
