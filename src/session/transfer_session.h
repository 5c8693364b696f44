// The one way a transfer starts, for the window and the command line alike: from what the
// technician chose and the settings read for it, the device it goes to and the job wired to its
// runner, the history and the blocks known so far. Every rule a transfer must pass before
// anything is opened is checked here, once for both clients; each client says a refusal in its
// own words.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "history.h"
#include "settings.h"
#include "transfer_job.h"

class QObject;

namespace pemaro {

// What the technician chose for one radio.
struct TransferChoice {
  int port = 0;             // the n of COM<n>; 0 for a device given by path
  std::string device;       // the device given by path; a port's device is the settings' to say
  TransferRequest request;  // read, or the write packet to send
  bool backup = false;      // a write reads the block first, in a transfer of its own
  bool verify = false;      // a write reads the block back afterwards
  int unit = 0;             // the bench loop's number for this radio (write --each); 0 outside it
  QString run;              // the bench loop's run, on every entry of its units
};

// Why a transfer does not start: nothing was opened, nothing sent.
struct TransferRefusal {
  enum class Rule {
    TrustedSettings,  // the settings file stops every transfer (its service-mode word, a file not read)
    WriteRecord,      // a write goes out only when the history can keep it
    PortLine,         // the port's line in the settings is wrong; it never falls back to its default device
  };
  Rule rule = Rule::TrustedSettings;
  QString problem;  // the settings' or the history's own words, naming the file
};

struct StartedTransfer {
  std::unique_ptr<TransferJob> job;        // started; empty when refused
  std::optional<TransferRefusal> refusal;  // why not, when refused
};

class TransferSession {
 public:
  // history: where entries are kept; null keeps nothing (the command line's --no-history), and
  // then a write needs no record. The history and the known blocks must outlive every job.
  TransferSession(ToolSettings settings, History* history, KnownBlocks& known);

  const ToolSettings& settings() const { return settings_; }

  // The first rule the choice fails, in this order: the settings can be trusted, a write's
  // record can be kept, the port's line is right. Nothing when it may start. With
  // `recordChecked`, the record is taken as checked by recordRefusal just before, for many ports
  // at once: that check is of the history, and costs its disk a file made and removed per port.
  std::optional<TransferRefusal> refusal(const TransferChoice& choice, bool recordChecked = false) const;
  // Whether a transfer in this direction can have its record kept (the settings' trust aside).
  std::optional<TransferRefusal> recordRefusal(Direction direction) const;

  // Unless refusal() refuses it, a job on the choice's device, started on `runner` with the
  // settings' service-mode word; a write with a backup starts only once that read is kept. Its
  // reports reach the caller's thread once its event loop runs.
  StartedTransfer start(TransferRunner& runner, const TransferChoice& choice, QObject* parent = nullptr,
                        bool recordChecked = false) const;

 private:
  ToolSettings settings_;
  History* history_;
  KnownBlocks& known_;
};

}  // namespace pemaro
