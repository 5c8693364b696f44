#include "transfer_machine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pemaro {
namespace {

constexpr std::uint8_t kHandshakeStart = 0x02;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kBlockMark = 0x57;  // "W": a write packet, and the radio's read reply
constexpr std::uint8_t kReadMark = 0x52;   // "R"
constexpr std::uint8_t kEndMark = 0x45;    // "E"
constexpr std::uint8_t kIdentifyMark = 0x4D;  // "M"
constexpr std::uint8_t kFormatCodeLong = 3;   // a radio that takes both bands in one packet

constexpr int kHandshakeLength = 7;
constexpr int kHandshakeReplyLength = 1;
constexpr int kIdentifyReplyLength = 7;
constexpr int kIdentifyFormatCodePosition = 1;  // R1; the other reply bytes mean nothing to us
constexpr int kReadRowLength = 16;
constexpr int kReadReplyHeader = 4;  // "W", address high, address low, length
constexpr int kReadReplyLength = kReadReplyHeader + kReadRowLength;
constexpr int kRowStride = 16;  // each request or packet starts a new 16-byte row

std::uint8_t Byte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

bool IsValidServiceModeWord(std::string_view word) {
  return word.size() == 7 &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::string ProgressLabel(double fraction) {
  const long long percent = std::llround(fraction * 100.0);
  std::string label{kProgressPrefix};
  if (percent != 0) label += std::to_string(percent);
  label += '%';
  return label;
}

TransferMachine::TransferMachine(SharedState& shared, TransferHost& host, std::string serviceModeWord)
    : shared_(shared), host_(host), serviceModeWord_(std::move(serviceModeWord)) {
  if (!IsValidServiceModeWord(serviceModeWord_)) {
    throw std::invalid_argument("The service-mode word must be exactly seven capital letters A to Z, not \"" +
                                serviceModeWord_ + "\"");
  }
}

void TransferMachine::Load() {
  if (loaded_) return;
  loaded_ = true;
  reading_ = shared_.IsReading;
  host_.SetReceiveThreshold(0);
  host_.SetProgress(0.0, "Complete:0%");
  shared_.TransferOk = false;
  RetryCount = 0;
  IsAsking = false;
  CloseRequested = false;
  StartTransfer(reading_ ? kReadCaption : kWriteCaption);
}

void TransferMachine::Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  shared_.IsReading = false;
  host_.StopTimer();
  if (host_.IsPortOpen()) host_.ClosePort();
}

void TransferMachine::StartTransfer(std::string_view text) {
  Step = 0;
  EchoLength = kHandshakeLength;
  const bool restart = text == kRetryText;

  // A restart can find the port closed: the adapter closes a port whose device vanished.
  // Opening it again is the only way on; sending into a closed port would loop forever.
  if (!host_.IsPortOpen()) {
    const OpenResult opened = host_.OpenPort(shared_.ComPortNumber);
    if (!opened.ok) {
      host_.ShowError(kReselectPortMessage, opened.reason);
      if (!unloaded_) RequestClose();
      return;
    }
  }
  if (restart) {
    host_.ReadAll();  // whatever was waiting belongs to the failed exchange
  } else {
    host_.SetCaption(text);
  }
  host_.StartTimer(kReplyTimeout);
  SendHandshake();
}

void TransferMachine::SendHandshake() {
  std::array<std::uint8_t, kHandshakeLength> packet{};
  packet[0] = kHandshakeStart;
  for (int i = 1; i < kHandshakeLength; ++i) packet[i] = static_cast<std::uint8_t>(serviceModeWord_[i]);
  Step = 1;
  host_.SetReceiveThreshold(EchoLength + kHandshakeReplyLength);
  host_.Send(packet);
}

void TransferMachine::OnReceive(std::span<const std::uint8_t> buffer) {
  // While the question is open the user's answer decides: a late reply must not move the
  // transfer on behind it (and possibly finish and close the dialog under the question).
  if (!IsRunning() || IsAsking) return;
  host_.StopTimer();
  switch (Step) {
    case 1: OnHandshakeReply(buffer); break;
    case 2: OnIdentifyReply(buffer); break;
    case 3: OnBlockReply(buffer); break;
    default: break;  // nothing awaited: the bytes are dropped
  }
}

void TransferMachine::OnHandshakeReply(std::span<const std::uint8_t> buffer) {
  const std::size_t replyAt = static_cast<std::size_t>(EchoLength);
  if (buffer.size() <= replyAt || buffer[replyAt] != kAck) {
    OnCountedFailure();
    return;
  }
  Step = 2;
  EchoLength = 2;
  const std::array<std::uint8_t, 2> identify{kIdentifyMark, 0x02};
  host_.Send(identify);
  host_.SetReceiveThreshold(EchoLength + kIdentifyReplyLength);
  host_.StartTimer(kReplyTimeout);
}

void TransferMachine::OnIdentifyReply(std::span<const std::uint8_t> buffer) {
  // Any content is taken, but a reply cut short is no reply: count it like a wrong handshake.
  if (buffer.size() < static_cast<std::size_t>(EchoLength + kIdentifyReplyLength)) {
    OnCountedFailure();
    return;
  }
  Step = 3;
  const std::uint8_t formatCode = buffer[static_cast<std::size_t>(EchoLength + kIdentifyFormatCodePosition)];
  if (formatCode == kFormatCodeLong) {
    shared_.BlockLength = shared_.WriteModelMark ? 7 : 6;
  } else {
    shared_.BlockLength = 3;
  }
  blockLength_ = shared_.BlockLength;
  EchoLength = 1;
  AddrHigh = kBandBlockStart >> 8;
  AddrLow = kBandBlockStart & 0xFF;
  EndHigh = kBandBlockEnd >> 8;
  EndLow = kBandBlockEnd & 0xFF;
  requestedAddress_ = -1;
  readBlockComplete_ = false;
  const std::array<std::uint8_t, 1> acknowledge{kAck};
  host_.Send(acknowledge);
  host_.SetReceiveThreshold(EchoLength + 1);
  host_.StartTimer(kReplyTimeout);
}

bool TransferMachine::IsGoodBlockReply(std::span<const std::uint8_t> buffer) const {
  const std::size_t replyAt = static_cast<std::size_t>(EchoLength);
  if (buffer.size() <= replyAt) return false;
  const std::uint8_t mark = buffer[replyAt];
  if (mark != kAck && !(reading_ && mark == kBlockMark)) return false;
  if (!reading_ || CurrentAddress() == kBandBlockStart) return true;  // no block carried

  // The answer to a read request: it must be whole, and the echo must name the address that
  // was requested; a block stored anywhere else would corrupt the image.
  if (buffer.size() < replyAt + kReadReplyLength) return false;
  const int echoed = buffer[1] * 256 + buffer[2];
  return echoed == requestedAddress_ && echoed >= kBandBlockStart &&
         echoed + kReadRowLength <= kBandBlockEnd && echoed + kReadRowLength <= static_cast<int>(kImageSize);
}

void TransferMachine::OnBlockReply(std::span<const std::uint8_t> buffer) {
  if (!IsGoodBlockReply(buffer)) {
    OnWrongBlockReply();
    return;
  }
  ShowProgress();
  if (reading_ && CurrentAddress() != kBandBlockStart) {
    const std::size_t dataAt = static_cast<std::size_t>(EchoLength + kReadReplyHeader);
    const std::size_t rowAt = static_cast<std::size_t>(requestedAddress_ - kBandBlockStart);
    std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(dataAt), kReadRowLength,
                readBlock_.begin() + static_cast<std::ptrdiff_t>(rowAt));
    readBlockComplete_ = true;
  }
  if (CurrentAddress() >= EndAddress()) {
    SuccessfulEnd();
  } else if (reading_) {
    SendReadRequest();
  } else {
    SendWritePacket();
  }
}

void TransferMachine::ShowProgress() {
  const double done = CurrentAddress() - kBandBlockStart;
  const double total = EndAddress() - kBandBlockStart;
  const double fraction = total > 0 ? std::min(1.0, done / total) : 1.0;
  host_.SetProgress(fraction, ProgressLabel(fraction));
}

void TransferMachine::SendReadRequest() {
  Step = 3;
  EchoLength = 4;
  const std::array<std::uint8_t, 4> request{kReadMark, Byte(AddrHigh), Byte(AddrLow), Byte(kReadRowLength)};
  requestedAddress_ = CurrentAddress();
  AdvanceAddress();
  host_.SetReceiveThreshold(EchoLength + kReadReplyLength);
  host_.Send(request);
  host_.StartTimer(kReplyTimeout);
  RetryCount = kSilentRestarts;  // no silent restart while a block is awaited
}

void TransferMachine::SendWritePacket() {
  const int address = CurrentAddress();
  std::vector<std::uint8_t> packet{kBlockMark, Byte(AddrHigh), Byte(AddrLow), Byte(blockLength_)};
  for (int i = 0; i < blockLength_; ++i) packet.push_back(shared_.TuneData[static_cast<std::size_t>(address + i)]);
  Step = 3;
  EchoLength = blockLength_ + 4;
  host_.Send(packet);
  host_.SetReceiveThreshold(EchoLength + 1);
  AdvanceAddress();
  host_.StartTimer(kReplyTimeout);
}

void TransferMachine::AdvanceAddress() {
  AddrLow += kRowStride;
  if (AddrLow >= 256) {
    AddrHigh += 1;
    AddrLow -= 256;
  }
}

void TransferMachine::SuccessfulEnd() {
  const std::array<std::uint8_t, 1> end{kEndMark};
  host_.Send(end);
  // The close tick is armed before the port closes: a tick runs only once this handler has
  // returned, so the port is still closed first, and the tick's millisecond passes while the
  // close waits for the driver and removes the port's lock file instead of after it.
  RequestClose();
  host_.ClosePort();
  if (reading_ && readBlockComplete_) {
    std::copy(readBlock_.begin(), readBlock_.end(),
              shared_.TuneData.begin() + static_cast<std::ptrdiff_t>(kBandBlockStart));
  }
  shared_.TransferOk = true;
}

void TransferMachine::OnTick() {
  if (!loaded_ || unloaded_ || dialogClosed_) return;
  host_.StopTimer();
  if (CloseRequested) {
    dialogClosed_ = true;
    host_.CloseDialog();
    return;
  }
  if (IsAsking) return;  // the open question decides
  IsAsking = true;
  ++RetryCount;
  if (RetryCount > kSilentRestarts) {
    RetryCount = 0;
    const Answer answer = host_.AskRetry(kRetryQuestion);
    if (unloaded_) return;
    if (answer == Answer::Retry) {
      StartTransfer(kRetryText);
      IsAsking = false;
    } else {
      CancelAfterQuestion(true);
    }
  } else {
    StartTransfer(kRetryText);
    IsAsking = false;
  }
}

void TransferMachine::OnCountedFailure() {
  if (IsAsking) return;
  ++RetryCount;
  if (RetryCount > kSilentRestarts) {
    RetryCount = 0;
    IsAsking = true;
    const Answer answer = host_.AskRetry(kRetryQuestion);
    if (unloaded_) return;
    if (answer == Answer::Retry) {
      IsAsking = false;
      StartTransfer(kRetryText);
    } else {
      CancelAfterQuestion(true);
    }
  } else {
    StartTransfer(kRetryText);
  }
}

void TransferMachine::OnWrongBlockReply() {
  if (IsAsking) return;
  IsAsking = true;
  const Answer answer = host_.AskRetry(kRetryQuestion);
  if (unloaded_) return;
  if (answer == Answer::Retry) {
    StartTransfer(kRetryText);
    IsAsking = false;
    RetryCount = 0;
  } else {
    CancelAfterQuestion(false);  // the port closes when the dialog unloads
  }
}

void TransferMachine::CancelAfterQuestion(bool closePort) {
  if (closePort && host_.IsPortOpen()) host_.ClosePort();
  RequestClose();
}

void TransferMachine::RequestClose() {
  CloseRequested = true;
  host_.StartTimer(kCloseDelay);
}

}  // namespace pemaro
