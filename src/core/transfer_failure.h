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

// What came back of the packet's own echo in the exchange that failed. The programming cable
// returns every byte the tool sends, with or without a radio on its other end, so the echo tells
// the cable from the radio.
enum class EchoSeen {
  NotJudged,  // no exchange was judged: the port did not open, the device went away
  None,       // nothing came back at all, not even the echo
  Whole,      // the packet came back as sent (whatever stood in front of it or behind it)
  Changed,    // something came back, but not the packet as sent: bytes changed or lost
};
std::string_view echoSeenName(EchoSeen echo);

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
  // The echo in the attempt that failed last. Attempts may disagree (a loose plug echoes in one
  // and not the next); the failure is the last one's, so it says what the line showed when the
  // question came, not a sum of attempts the user never saw.
  EchoSeen echo = EchoSeen::NotJudged;
};
std::string_view failureKindName(TransferFailure::Kind kind);

// Which end of the line an unanswered or garbled exchange points at, read from its echo.
enum class LineCase {
  Unknown,      // the echo says nothing here: an answer came back cleanly, or no exchange ran
  NoEcho,       // nothing came back at all: no programming cable on this port
  EchoOnly,     // the echo came back but no answer: the cable is here, the radio does not answer
  EchoChanged,  // the echo came back changed: the adapter or the line is faulty
};
// NoAnswer gives all three by its echo; a wrong or garbled reply only EchoChanged (its echo
// intact, the fault is the radio's answer, which its own kind tells). A refusal came back clean.
LineCase lineCase(const TransferFailure& failure);
// The history's and --json's name: "no-echo", "echo-only", "echo-changed"; empty for Unknown.
std::string_view lineCaseName(LineCase line);

}  // namespace pemaro
