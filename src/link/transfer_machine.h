// The transfer dialog's protocol: handshake, identify, acknowledge, then one read request
// or one write packet for the band block, with reply time-out and retry.
// Inputs are the dialog's events; outputs are calls on TransferHost.
#pragma once

#include <array>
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
inline constexpr std::string_view kRetryText = "Retry";
inline constexpr std::string_view kReselectPortMessage = "Please reselect COM port!";
inline constexpr std::string_view kRetryQuestion = "Check connection!Retry or cancel?";
inline constexpr std::string_view kProgressPrefix = "Complete:";

class TransferMachine {
 public:
  // serviceModeWord must be exactly seven ASCII capital letters (see IsValidServiceModeWord);
  // anything else throws std::invalid_argument, since no handshake could be formed from it.
  TransferMachine(SharedState& shared, TransferHost& host, std::string serviceModeWord);

  void Load();                                        // the dialog has been created
  void OnReceive(std::span<const std::uint8_t> buffer);  // a receive notification; buffer holds every byte read
  void OnTick();                                      // a tick of the reply timer
  void Unload();                                      // the dialog closes, however it closes
  // Events that arrive where they cannot belong do nothing: any event after Unload, a receive
  // while the retry question is open or after a close was requested, a tick after the dialog
  // was closed. The first tick after a close request calls CloseDialog, once.

  // For tests and the dialog's own display.
  int step() const { return Step; }
  int retryCount() const { return RetryCount; }
  bool isAsking() const { return IsAsking; }
  bool closeRequested() const { return CloseRequested; }

 private:
  void StartTransfer(std::string_view text);
  void SendHandshake();
  void OnHandshakeReply(std::span<const std::uint8_t> buffer);
  void OnIdentifyReply(std::span<const std::uint8_t> buffer);
  void OnBlockReply(std::span<const std::uint8_t> buffer);
  bool IsGoodBlockReply(std::span<const std::uint8_t> buffer) const;
  void ShowProgress();
  void SendReadRequest();
  void SendWritePacket();
  void AdvanceAddress();
  void SuccessfulEnd();
  void OnCountedFailure();
  void OnWrongBlockReply();
  void CancelAfterQuestion(bool closePort);
  void RequestClose();
  int CurrentAddress() const { return AddrHigh * 256 + AddrLow; }
  int EndAddress() const { return EndHigh * 256 + EndLow; }
  // An event may act: the dialog is loaded, not unloaded and not closing.
  bool IsRunning() const { return loaded_ && !unloaded_ && !CloseRequested; }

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

  bool reading_ = false;        // IsReading as the dialog found it at load
  int blockLength_ = 0;         // image bytes per write packet, from the identify reply
  bool loaded_ = false;
  bool unloaded_ = false;
  bool dialogClosed_ = false;   // CloseDialog has been called; it is called once
  int requestedAddress_ = -1;   // address of the read request awaiting its answer
  // A read keeps the received band block aside and stores it into TuneData only at the
  // successful end, so a read that fails leaves the image exactly as it was.
  std::array<std::uint8_t, kBandBlockLength> readBlock_{};
  bool readBlockComplete_ = false;
};

// Exactly seven ASCII capital letters.
bool IsValidServiceModeWord(std::string_view word);

// The progress label: "Complete:" and the fraction as a whole percentage without leading
// zeros; a fraction that rounds to 0 prints no digits ("Complete:%").
std::string ProgressLabel(double fraction);

}  // namespace pemaro
