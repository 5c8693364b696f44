#include "transfer_runner.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "com_port_names.h"
#include "port_devices.h"
#include "serial_link.h"
#include "user_texts.h"
#include "wire_trace.h"

namespace pemaro {

namespace {

QString kindName(TransferFailure::Kind kind) {
  switch (kind) {
    case TransferFailure::Kind::None: return QStringLiteral("none");
    case TransferFailure::Kind::Open: return QStringLiteral("open");
    case TransferFailure::Kind::NoAnswer: return QStringLiteral("no answer");
    case TransferFailure::Kind::WrongReply: return QStringLiteral("wrong reply");
    case TransferFailure::Kind::RefusedHandshake: return QStringLiteral("refused handshake");
    case TransferFailure::Kind::RefusedWrite: return QStringLiteral("refused write");
    case TransferFailure::Kind::GarbledLine: return QStringLiteral("garbled line");
    case TransferFailure::Kind::CableLost: return QStringLiteral("cable lost");
  }
  return {};
}

TransferFailure::Kind kindOf(ReplyFault fault, Phase phase) {
  switch (fault) {
    case ReplyFault::None:
    case ReplyFault::WrongReply: break;
    case ReplyFault::NoAnswer: return TransferFailure::Kind::NoAnswer;
    case ReplyFault::Refused:
      return phase == Phase::WriteBlock ? TransferFailure::Kind::RefusedWrite : TransferFailure::Kind::RefusedHandshake;
    case ReplyFault::Garbled: return TransferFailure::Kind::GarbledLine;
  }
  return TransferFailure::Kind::WrongReply;
}

}  // namespace

// Lives on the runner's thread: the link, the timer and the machine are only touched there.
class TransferWorker : public QObject {
 public:
  explicit TransferWorker(TransferRunner& runner) : runner_(runner), link_(this), timer_(this) {
    timer_.setSingleShot(false);
    timer_.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early: the reply time-out is one second
    connect(&timer_, &QTimer::timeout, this, [this] { handleEvent([this] { return machine_->onTick(); }); });
    connect(&link_, &SerialLink::received, this, [this] {
      const std::vector<std::uint8_t> bytes = link_.readAll();
      if (machine_ && lcWire().isDebugEnabled())
        qCDebug(lcWire).noquote() << wireTraceLine(portLabel(), machine_->phase(), false, bytes, receivedMask_);
      handleEvent([this, &bytes] { return machine_->onReceived(bytes); });
    });
    connect(&link_, &SerialLink::lost, this, [this](const QString& reason) {
      lost_ = reason.toStdString();
      qCDebug(lcTransfer).noquote() << portLabel() << "the device went away:" << reason;
      if (machine_) machine_->onPortLost(reason.toStdString());
    });
  }

  void start(const TransferRequest& request, const PortTarget& target, ServiceModeWord serviceModeWord,
             TransferRunner::BeforeWritePacket beforeWritePacket) {
    target_ = target;
    beforeWritePacket_ = std::move(beforeWritePacket);
    step_ = {Phase::Idle, 0};
    failure_ = {};
    lost_.reset();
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
    close();
    timer_.stop();
    link_.close();
  }

 private:
  void run(Actions actions) {
    carryOut(std::move(actions), [this](Action& next) { return perform(next); });
    reportStep();
  }

  // An event from the line or the timer. When the machine counts it as a failure (a silent
  // restart) or asks the question, what failed is noted: the last one is the transfer's reason.
  template <class F>
  void handleEvent(F event) {
    if (!machine_) return;
    const Phase phase = machine_->phase();
    const int failures = machine_->retryCount();
    Actions actions = event();
    const bool asks = std::any_of(actions.begin(), actions.end(),
                                  [](const Action& a) { return std::holds_alternative<action::Ask>(a); });
    // A count that rises as the block phase begins is no failure: that phase asks at its first.
    const bool restarts = machine_->retryCount() > failures &&
                          (machine_->phase() == Phase::Opening || machine_->phase() == Phase::Handshake);
    if (asks || restarts) noteFailure(phase);
    run(std::move(actions));
  }

  QString portLabel() const {
    return target_.number > 0 ? portName(target_.number) : QString::fromStdString(target_.device);
  }

  // What the line showed is the machine's to say; only a vanished device is the link's.
  void noteFailure(Phase phase) {
    failure_ = {};
    failure_.phase = phase;
    if (lost_) {
      failure_.kind = TransferFailure::Kind::CableLost;
      failure_.detail = *lost_;
    } else {
      failure_.kind = kindOf(machine_->lastFault(), phase);
    }
    qCDebug(lcTransfer).noquote() << portLabel() << kindName(failure_.kind) << "in"
                                  << QString::fromLatin1(phaseName(phase).data(),
                                                         static_cast<qsizetype>(phaseName(phase).size()))
                                  << "(failures so far:" << machine_->retryCount() << ")";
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
            PortOpenResult opened;
            if (target_.device.empty()) {
              opened = {false, noDeviceReason(target_.number), OpenFailureKind::Absent, {}, {}};
            } else {
              opened = link_.open(QString::fromStdString(target_.device));
            }
            if (opened.ok) {
              lost_.reset();  // the cable is back; whatever fails next is something else
            } else if (!lost_) {
              failure_ = {TransferFailure::Kind::Open, Phase::Opening, opened, {}};
            }
            return machine_->onPortOpened(opened.ok, opened.reason);
          } else if constexpr (std::is_same_v<A, action::ClosePort>) {
            // Before the result is reported: whoever gets it may open the port at once.
            link_.close();
          } else if constexpr (std::is_same_v<A, action::DropInput>) {
            link_.dropInput();
          } else if constexpr (std::is_same_v<A, action::Send>) {
            // The packet sent in the write phase is the write packet.
            if (beforeWritePacket_ && machine_->phase() == Phase::WriteBlock) {
              const auto before = std::exchange(beforeWritePacket_, nullptr);
              before(Bytes(a.packet.begin() + kWritePacketHeader, a.packet.end()));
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
            report([caption = captionText(a.direction)](TransferRunner& r) { emit r.captionChanged(caption); });
          } else if constexpr (std::is_same_v<A, action::ShowProgress>) {
            report([fraction = a.fraction, label = progressText(a.fraction)](TransferRunner& r) {
              emit r.progressed(fraction, label);
            });
          } else if constexpr (std::is_same_v<A, action::Ask>) {
            // What failed goes with the question, for a front end that words it its own way.
            report([question = questionText(a.question), failure = failure_](TransferRunner& r) {
              r.lastFailure_ = failure;
              emit r.questionAsked(question);
            });
          } else if constexpr (std::is_same_v<A, action::Finish>) {
            timer_.stop();
            machine_.reset();
            beforeWritePacket_ = nullptr;  // no write packet went out: what it would have set up goes
            static constexpr const char* kOutcomes[] = {"ok", "cancelled", "port failure", "closed", "unverified"};
            static constexpr const char* kFates[] = {"not sent", "unknown", "refused", "acknowledged"};
            if (writing_) {
              qCDebug(lcTransfer).noquote() << portLabel() << "ends:" << kOutcomes[static_cast<int>(a.result.outcome)]
                                            << "- the write packet:" << kFates[static_cast<int>(a.result.writeFate)];
            } else {
              qCDebug(lcTransfer).noquote() << portLabel() << "ends:" << kOutcomes[static_cast<int>(a.result.outcome)];
            }
            report([result = a.result, failure = failure_](TransferRunner& r) {
              r.running_ = false;
              r.lastFailure_ = result.outcome == Outcome::Ok ? TransferFailure{} : failure;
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
  TransferFailure failure_;                     // the last failure noted in this transfer
  std::optional<std::string> lost_;             // the device went away, and has not opened again
  bool writing_ = false;
  TransferRunner::BeforeWritePacket beforeWritePacket_;
  WireMask sentMask_, receivedMask_;  // the trace's, across the lines of this port
  bool silent_ = false;
};

TransferRunner::TransferRunner(ServiceModeWord serviceModeWord, QObject* parent)
    : QObject(parent), serviceModeWord_(serviceModeWord) {
  qRegisterMetaType<pemaro::TransferResult>();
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
                           BeforeWritePacket beforeWritePacket) {
  if (running_) return;
  running_ = true;
  QMetaObject::invokeMethod(
      worker_,
      [w = worker_, request, target, word = serviceModeWord_, before = std::move(beforeWritePacket)]() mutable {
        w->start(request, target, word, std::move(before));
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
