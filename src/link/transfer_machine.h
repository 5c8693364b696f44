// The transfer dialog's protocol: handshake, identify, acknowledge, then one read request
// or one write packet for the band block, with reply time-out and retry.
// Inputs are the dialog's events; outputs are calls on TransferHost.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shared_state.h"
#include "transfer_host.h"

namespace pemaro {

inline constexpr std::chrono::milliseconds kReplyTimeout{1000};
inline constexpr std::chrono::milliseconds kCloseDelay{1};
inline constexpr int kSilentRestarts = 10;  // the 11th counted failure asks the question

inline constexpr std::string_view kDefaultServiceModeWord = "KESTRAL";
inline constexpr std::string_view kReadCaption = "Read data from radio";
inline constexpr std::string_view kWriteCaption = "Write data into radio";
inline constexpr std::string_view kReselectPortMessage = "Please reselect COM port!";
inline constexpr std::string_view kRetryQuestion = "Check connection!Retry or cancel?";

class TransferMachine {
 public:
  // serviceModeWord must be exactly seven ASCII capital letters (see IsValidServiceModeWord).
  TransferMachine(SharedState& shared, TransferHost& host, std::string serviceModeWord);

  void Load();                                        // the dialog has been created
  void OnReceive(std::span<const std::uint8_t> buffer);  // a receive notification; buffer holds every byte read
  void OnTick();                                      // a tick of the reply timer
  void Unload();                                      // the dialog closes, however it closes

  // For tests and the dialog's own display.
  int step() const { return Step; }
  int retryCount() const { return RetryCount; }
  bool isAsking() const { return IsAsking; }
  bool closeRequested() const { return CloseRequested; }

 private:
  void StartTransfer(std::string_view text);
  // ... further private members are the implementation's

  SharedState& shared_;
  TransferHost& host_;
  std::string serviceModeWord_;

  int Step = 0;
  int EchoLength = 0;
  int AddrHigh = 0, AddrLow = 0;
  int EndHigh = 0, EndLow = 0;
  int RetryCount = 0;
  bool IsAsking = false;
  bool CloseRequested = false;
};

// Exactly seven ASCII capital letters.
bool IsValidServiceModeWord(std::string_view word);

}  // namespace pemaro
