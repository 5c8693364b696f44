// Runs transfers with the radio on a thread of its own, so that painting, dialogs and a busy
// caller never delay a reply on the wire. The runner carries out the protocol machine's actions
// on a serial link and a reply timer; its clients (the transfer dialog, the command line) only
// see progress, the retry question with what failed, and the result: facts, which the clients
// word on their own thread.
//
// Every signal is delivered in the thread that created the runner. One transfer at a time.
#pragma once

#include <QObject>
#include <QThread>
#include <functional>
#include <string>

#include "transfer_machine.h"

namespace pemaro {

class TransferWorker;

// Where a transfer goes: the port number the user knows it by, and the device it names.
// An empty device means the number names no device here; the transfer then fails to open.
struct PortTarget {
  int number = 0;  // 1..99; 0 for a device given by path alone
  std::string device;
};

class TransferRunner : public QObject {
  Q_OBJECT
 public:
  explicit TransferRunner(ServiceModeWord serviceModeWord = ServiceModeWord::standard(), QObject* parent = nullptr);
  // A transfer still running is closed (its port closed within the link's drain bound) and the
  // thread joined; no signal follows.
  ~TransferRunner() override;

  // The word for the transfers started from now on.
  void setServiceModeWord(ServiceModeWord serviceModeWord) { serviceModeWord_ = serviceModeWord; }

  // Starts a transfer. Ignored while one is running.
  // Called on the transfer thread with a write packet's data bytes just before the first write
  // packet of the transfer goes out, and not again: what must be on disk before the radio can
  // change is written there (TransferJob sets the write's entry aside).
  using BeforeWritePacket = std::function<void(const Bytes& data)>;
  // With holdPort, a transfer that ends Ok leaves its port open (its end packet on the wire, the
  // port still locked to this program) for the next transfer to the same device, which then
  // starts without closing and opening it again; releasePort lets it go. Any other end closes it.
  void start(const TransferRequest& request, const PortTarget& target, BeforeWritePacket beforeWritePacket = {},
             bool holdPort = false);
  // Closes a port held open after the last transfer, then calls `released` on this thread: the
  // port is free by then. Nothing is called once the runner is gone.
  void releasePort(std::function<void()> released);
  // The user's answer to the question last asked.
  void answer(Answer answer);
  // The user closes the transfer: it finishes at once, Closed unless it had already ended.
  void close();
  bool isRunning() const { return running_; }
  // Runs `work` on the transfer thread, after whatever that thread has been given before; for
  // the disk and system waits a client must not do on its own thread. Work handed over before
  // the runner is destroyed is done before its destructor returns.
  void post(std::function<void()> work);

 signals:
  // The port opened: the transfer is under way in this direction.
  void underWay(pemaro::Direction direction);
  // How much of the band block has moved, 0 to 1.
  void progressed(double fraction);
  // Answer with answer(); `failure` is what failed last and brought the question.
  void questionAsked(pemaro::Question question, const pemaro::TransferFailure& failure);
  void finished(const pemaro::TransferResult& result);
  // Where the exchange stands: its phase, and the counted failures since the last question (the
  // attempt under way is failures + 1 of kSilentRestarts + 1). Sent when either changes.
  void stepChanged(pemaro::Phase phase, int failures);

 private:
  friend class TransferWorker;
  QThread thread_;
  TransferWorker* worker_;
  ServiceModeWord serviceModeWord_;
  bool running_ = false;
};

}  // namespace pemaro

Q_DECLARE_METATYPE(pemaro::TransferResult)
Q_DECLARE_METATYPE(pemaro::TransferFailure)
