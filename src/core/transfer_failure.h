// Why a transfer did not end well, as facts rather than words: what failed and in which exchange.
// The protocol machine makes it from what the line showed and from what its host told it of the
// port (it did not open, the device went away); the words for it are made in one place
// (failure_words.h) for the window and the command line alike.
#pragma once

#include <string>
#include <string_view>

namespace pemaro {

// Where a transfer stands: the exchange under way, or what it waits for.
enum class Phase {
  Idle,         // not started
  Opening,      // the port is being opened
  Handshake,    // handshake sent; 0x06 awaited
  Identify,     // identify sent; the 7-byte identify reply awaited
  Acknowledge,  // acknowledge sent; 0x06 awaited
  ReadBlock,    // read request sent; the block awaited
  WriteBlock,   // write packet sent; 0x06 awaited
  Ending,       // end packet sent after the last answer; its echo, then a quiet line, awaited
  Asking,       // the retry question is open; only the answer or a close moves on
  Closing,      // the transfer is decided; the next tick finishes it
  Finished,     // Finish was given; every event is ignored
};
std::string_view phaseName(Phase phase);

struct TransferFailure {
  enum class Kind {
    None,
    Open,              // the port did not open; `detail` says why
    NoAnswer,          // nothing came back in `phase`, attempt after attempt
    WrongReply,        // what came back in `phase` was not the radio's answer to what was sent
    RefusedHandshake,  // the radio answered the handshake, cleanly, with its refusal byte
    RefusedWrite,      // the radio answered the write packet, cleanly, with its refusal byte
    GarbledLine,       // the line changed what came back in `phase` (see ReplyFault::Garbled)
    CableLost,         // the device went away during the transfer; `detail` is the system's word
  };
  Kind kind = Kind::None;
  Phase phase = Phase::Idle;  // the exchange under way when it failed; Opening for Open
  std::string detail;         // Open: the link's words for why; CableLost: the system's
};
std::string_view failureKindName(TransferFailure::Kind kind);

}  // namespace pemaro
