// Why a transfer did not end well, as facts rather than words: what failed and where. The words
// for it are made in one place (failure_words.h) for the window and the command line alike.
#pragma once

#include <string>

#include "serial_link.h"
#include "transfer_machine.h"

namespace pemaro {

struct TransferFailure {
  enum class Kind {
    None,
    Open,              // the port did not open; `open` says why
    NoAnswer,          // nothing came back in `phase`, attempt after attempt
    WrongReply,        // what came back in `phase` was not the radio's answer to what was sent
    RefusedHandshake,  // the radio answered the handshake, cleanly, with its refusal byte
    RefusedWrite,      // the radio answered the write packet, cleanly, with its refusal byte
    GarbledLine,       // the line changed what came back in `phase` (see ReplyFault::Garbled)
    CableLost,         // the device went away during the transfer; `detail` is the system's word
  };
  Kind kind = Kind::None;
  Phase phase = Phase::Idle;  // NoAnswer, WrongReply, CableLost: the exchange under way
  PortOpenResult open;        // Open: the open's result, its reason and kind
  std::string detail;
};

}  // namespace pemaro
