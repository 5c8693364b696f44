#include "transfer_runner.h"

#include <QMetaObject>
#include <QTimer>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "com_port_names.h"
#include "port_devices.h"
#include "serial_link.h"
#include "wire_trace.h"

namespace pemaro {

namespace {

// For the debug log only: what the user reads is worded by the clients.
const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: return "ok";
    case Outcome::Cancelled: return "cancelled";
    case Outcome::PortFailure: return "port failure";
    case Outcome::Closed: return "closed";
    case Outcome::Unverified: return "unverified";
  }
  return "?";
}

const char* writeFateName(WriteFate fate) {
  switch (fate) {
    case WriteFate::NotSent: return "not sent";
    case WriteFate::Unknown: return "unknown";
    case WriteFate::Refused: return "refused";
    case WriteFate::Acknowledged: return "acknowledged";
  }
  return "?";
}

QString latin1(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// Lives on the runner's thread: the link, the timer and the machine are only touched there.
class TransferWorker : public QObject {
 public:
  explicit TransferWorker(TransferRunner& runner) : runner_(runner), link_(this), timer_(this) {
    timer_.setSingleShot(false);
    timer_.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early: the reply time-out is one second
    // What is buffered below the threshold goes with the tick: an echo without its answer is
    // how the machine tells a cable with no radio from no cable at all.
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (!machine_) return run(Actions{});
      const std::vector<std::uint8_t> buffered = link_.readAll();
      if (!buffered.empty() && lcWire().isDebugEnabled())
        qCDebug(lcWire).noquote() << wireTraceLine(portLabel(), machine_->phase(), false, buffered, receivedMask_);
      run(machine_->onTick(buffered));
    });
    connect(&link_, &SerialLink::received, this, [this] {
      const std::vector<std::uint8_t> bytes = link_.readAll();
      if (machine_ && lcWire().isDebugEnabled())
        qCDebug(lcWire).noquote() << wireTraceLine(portLabel(), machine_->phase(), false, bytes, receivedMask_);
      run(machine_ ? machine_->onReceived(bytes) : Actions{});
    });
    connect(&link_, &SerialLink::lost, this, [this](const QString& reason) {
      qCDebug(lcTransfer).noquote() << portLabel() << "the device went away:" << reason;
      if (machine_) machine_->onPortLost(reason.toStdString());
    });
  }

  void start(const TransferRequest& request, const PortTarget& target, ServiceModeWord serviceModeWord,
             TransferRunner::BeforeWritePacket beforeWritePacket, bool holdPort) {
    if (held_ && heldDevice_ != target.device) release();
    holdPort_ = holdPort;
    target_ = target;
    beforeWritePacket_ = std::move(beforeWritePacket);
    step_ = {Phase::Idle, 0};
    writing_ = request.direction == Direction::Write;
    machine_.emplace(serviceModeWord);
    qCDebug(lcTransfer).noquote() << portLabel() << (request.direction == Direction::Read ? "read" : "write")
                                  << "starts"
                                  << (target.number > 0 ? QString::fromStdString(" on " + target.device) : QString());
    run(machine_->start(request));
  }
  void answer(pemaro::Answer answer) { run(machine_ ? machine_->onAnswer(answer) : Actions{}); }
  void close() { run(machine_ ? machine_->close() : Actions{}); }

  // Before the thread ends: nothing may stay open or armed, and nothing more is reported.
  void shutdown() {
    silent_ = true;
    run(machine_ ? machine_->closeAtOnce() : Actions{});
    timer_.stop();
    link_.close();
    held_ = false;
  }

  // The port held open after a transfer is closed.
  void release() {
    if (!held_) return;
    held_ = false;
    qCDebug(lcTransfer).noquote() << portLabel() << "port released";
    link_.close();
  }

 private:
  void run(Actions actions) {
    carryOut(std::move(actions), [this](Action& next) { return perform(next); });
    // A close that no Ok end followed (a restart, a failure) closes the port after all.
    if (std::exchange(closeDeferred_, false)) link_.close();
    reportStep();
  }

  QString portLabel() const {
    return target_.number > 0 ? portName(target_.number) : QString::fromStdString(target_.device);
  }

  // What failed is the machine's to say: the runner only tells it what became of the port.
  void logFailure(const TransferFailure& failure, int failures) const {
    qCDebug(lcTransfer).noquote() << portLabel() << latin1(failureKindName(failure.kind)) << "in"
                                  << latin1(phaseName(failure.phase)) << "- echo:" << latin1(echoSeenName(failure.echo))
                                  << "(failures so far:" << failures << ")";
  }

  void reportStep() {
    if (!machine_) return;
    const Phase phase = machine_->phase();
    const int failures = machine_->retryCount();
    if (phase == step_.first && failures == step_.second) return;
    step_ = {phase, failures};
    report([phase, failures](TransferRunner& r) { emit r.stepChanged(phase, failures); });
  }

  // Hands a report to the runner's own thread.
  template <class F>
  void report(F report) {
    if (silent_) return;
    QMetaObject::invokeMethod(
        &runner_, [runner = &runner_, report] { report(*runner); }, Qt::QueuedConnection);
  }

  // Carries out one action; the port's answer to an open comes back as more actions.
  Actions perform(Action& next) {
    return std::visit(
        [this](auto& a) -> Actions {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, action::OpenPort>) {
            if (std::exchange(held_, false)) {
              // Still open from the transfer before, to this very device: what came in since is
              // dropped, as an open would.
              if (link_.isOpen()) {
                link_.dropInput();
                return machine_->onPortOpened(true, {});
              }
              link_.close();  // it went away meanwhile: opened afresh, and failing as an open fails
            }
            PortOpenResult opened;
            if (target_.device.empty()) {
              opened = {false, noDeviceReason(target_.number), OpenFailureKind::Absent, {}, {}};
            } else {
              opened = link_.open(QString::fromStdString(target_.device));
            }
            return machine_->onPortOpened(opened.ok, opened.reason);
          } else if constexpr (std::is_same_v<A, action::ClosePort>) {
            // Before the result is reported: whoever gets it may open the port at once. A port to
            // be held waits for the end that follows: only an Ok transfer keeps it.
            if (holdPort_) {
              link_.drainOutput();
              closeDeferred_ = true;
            } else {
              link_.close();
            }
          } else if constexpr (std::is_same_v<A, action::DropInput>) {
            link_.dropInput();
          } else if constexpr (std::is_same_v<A, action::Send>) {
            if (beforeWritePacket_ && !a.writeData.empty()) {
              const auto before = std::exchange(beforeWritePacket_, nullptr);
              before(a.writeData);
            }
            if (lcWire().isDebugEnabled())
              qCDebug(lcWire).noquote() << wireTraceLine(portLabel(), machine_->phase(), true, a.packet, sentMask_);
            link_.write(a.packet);
          } else if constexpr (std::is_same_v<A, action::ArmReceive>) {
            link_.setReceiveThreshold(a.bytes);
          } else if constexpr (std::is_same_v<A, action::StartTimer>) {
            timer_.start(a.interval);
          } else if constexpr (std::is_same_v<A, action::StopTimer>) {
            timer_.stop();
          } else if constexpr (std::is_same_v<A, action::ShowCaption>) {
            report([direction = a.direction](TransferRunner& r) { emit r.underWay(direction); });
          } else if constexpr (std::is_same_v<A, action::ShowProgress>) {
            report([fraction = a.fraction](TransferRunner& r) { emit r.progressed(fraction); });
          } else if constexpr (std::is_same_v<A, action::Restart>) {
            logFailure(a.failure, a.failures);
          } else if constexpr (std::is_same_v<A, action::Ask>) {
            logFailure(a.failure, machine_->retryCount());
            report([question = a.question, failure = a.failure](TransferRunner& r) {
              emit r.questionAsked(question, failure);
            });
          } else if constexpr (std::is_same_v<A, action::Finish>) {
            timer_.stop();
            machine_.reset();
            if (std::exchange(closeDeferred_, false)) {
              if (a.result.outcome == Outcome::Ok && link_.isOpen()) {
                held_ = true;
                heldDevice_ = target_.device;
              } else {
                link_.close();
              }
            }
            beforeWritePacket_ = nullptr;  // no write packet went out: what it would have set up goes
            if (writing_) {
              qCDebug(lcTransfer).noquote() << portLabel() << "ends:" << outcomeName(a.result.outcome)
                                            << "- the write packet:" << writeFateName(a.result.writeFate);
            } else {
              qCDebug(lcTransfer).noquote() << portLabel() << "ends:" << outcomeName(a.result.outcome);
            }
            report([result = a.result](TransferRunner& r) {
              r.running_ = false;
              emit r.finished(result);
            });
          }
          return {};
        },
        next);
  }

  TransferRunner& runner_;
  SerialLink link_;
  QTimer timer_;
  std::optional<TransferMachine> machine_;
  PortTarget target_;
  std::pair<Phase, int> step_{Phase::Idle, 0};  // the last one reported
  bool writing_ = false;
  TransferRunner::BeforeWritePacket beforeWritePacket_;
  WireMask sentMask_, receivedMask_;  // the trace's, across the lines of this port
  bool silent_ = false;
  bool holdPort_ = false;       // this transfer keeps its port open if it ends Ok
  bool closeDeferred_ = false;  // its port is to be closed unless an Ok end follows at once
  bool held_ = false;           // the port is open from the last transfer, for the next
  std::string heldDevice_;
};

TransferRunner::TransferRunner(ServiceModeWord serviceModeWord, QObject* parent)
    : QObject(parent), serviceModeWord_(serviceModeWord) {
  qRegisterMetaType<pemaro::TransferResult>();
  qRegisterMetaType<pemaro::TransferFailure>();
  worker_ = new TransferWorker(*this);
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.setObjectName(QStringLiteral("transfer"));
  thread_.start(QThread::HighPriority);
}

TransferRunner::~TransferRunner() {
  QMetaObject::invokeMethod(
      worker_, [w = worker_] { w->shutdown(); }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

void TransferRunner::start(const TransferRequest& request, const PortTarget& target,
                           BeforeWritePacket beforeWritePacket, bool holdPort) {
  if (running_) return;
  running_ = true;
  QMetaObject::invokeMethod(
      worker_,
      [w = worker_, request, target, word = serviceModeWord_, before = std::move(beforeWritePacket),
       holdPort]() mutable { w->start(request, target, word, std::move(before), holdPort); },
      Qt::QueuedConnection);
}

void TransferRunner::releasePort(std::function<void()> released) {
  QMetaObject::invokeMethod(
      worker_,
      [w = worker_, runner = this, released = std::move(released)]() mutable {
        w->release();
        QMetaObject::invokeMethod(runner, std::move(released), Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void TransferRunner::answer(Answer answer) {
  QMetaObject::invokeMethod(
      worker_, [w = worker_, answer] { w->answer(answer); }, Qt::QueuedConnection);
}

void TransferRunner::post(std::function<void()> work) {
  QMetaObject::invokeMethod(worker_, std::move(work), Qt::QueuedConnection);
}

void TransferRunner::close() {
  QMetaObject::invokeMethod(
      worker_, [w = worker_] { w->close(); }, Qt::QueuedConnection);
}

}  // namespace pemaro
