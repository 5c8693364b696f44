/*
 * Runs one serial transfer at a time on a thread of its own. The runner's public calls are queued
 * to a worker there, which feeds them, together with timer ticks, received bytes and port loss, to
 * a TransferMachine. The machine answers each event with actions; the worker carries them out on
 * the link and timer and queues captions, progress, questions and the result back to the runner,
 * which emits them as signals. Between a start and its Finish the runner drops further starts.
 * Destruction shuts the worker down before the thread ends.
 */
#include "transfer_runner.h"

#include <QMetaObject>
#include <QTimer>
#include <optional>
#include <type_traits>
#include <variant>

#include "port_naming.h"
#include "serial_link.h"

namespace pemaro {

namespace {
QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

// Lives on the runner's thread: the link, the timer and the machine are only touched there.
class TransferWorker : public QObject {
 public:
  // The timer is a child of the worker, so moveToThread takes it along; without a parent it would
  // stay on the creating thread.
  explicit TransferWorker(TransferRunner& runner) : runner_(runner), link_(this), timer_(this) {
    timer_.setSingleShot(false);
    timer_.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early: the reply time-out is one second
    connect(&timer_, &QTimer::timeout, this, [this] { Run(machine_ ? machine_->OnTick() : Actions{}); });
    connect(&link_, &SerialLink::received, this, [this] {
      const std::vector<std::uint8_t> bytes = link_.ReadAll();
      Run(machine_ ? machine_->OnReceived(bytes) : Actions{});
    });
    connect(&link_, &SerialLink::lost, this,
            [this](const QString& reason) { Run(machine_ ? machine_->OnPortLost(reason.toStdString()) : Actions{}); });
  }

  void Start(const TransferRequest& request, const PortTarget& target, const std::string& serviceModeWord) {
    target_ = target;
    // Forgets the last transfer's step, so a phase it also reached is reported again.
    step_ = {Phase::Idle, 0};
    machine_.emplace(serviceModeWord);
    Run(machine_->Start(request));
  }
  void Answer(pemaro::Answer answer) { Run(machine_ ? machine_->OnAnswer(answer) : Actions{}); }
  void Close() { Run(machine_ ? machine_->Close() : Actions{}); }

  // Before the thread ends: nothing may stay open or armed, and nothing more is reported.
  void Shutdown() {
    // Set before Close, so that the actions closing yields post nothing to a runner being
    // destroyed.
    silent_ = true;
    Close();
    timer_.stop();
    link_.Close();
  }

 private:
  void Run(Actions actions) {
    CarryOut(std::move(actions), [this](Action& next) { return Do(next); });
    // The machine may be gone by now: a Finish among the actions resets it.
    ReportStep();
  }

  void ReportStep() {
    if (!machine_) return;
    const Phase phase = machine_->phase();
    const int failures = machine_->retryCount();
    // Reports changes only: the same phase with the count going from 0 to 1 is reported, an
    // identical pair is not.
    if (phase == step_.first && failures == step_.second) return;
    step_ = {phase, failures};
    Report([phase, failures](TransferRunner& r) { emit r.stepChanged(phase, failures); });
  }

  // Carries out one action; the port's answer to an open comes back as more actions.
  Actions Do(Action& next) {
    return std::visit(
        [this](auto& a) -> Actions {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, action::OpenPort>) {
            // With no device nothing is opened; the machine gets a failed open, with a reason made
            // from the port number.
            if (target_.device.empty()) return machine_->OnPortOpened(false, NoDeviceReason(target_.number));
            const OpenResult opened = link_.Open(QString::fromStdString(target_.device));
            return machine_->OnPortOpened(opened.ok, opened.reason);
          } else if constexpr (std::is_same_v<A, action::ClosePort>) {
            link_.Close();
          } else if constexpr (std::is_same_v<A, action::DropInput>) {
            link_.DropInput();
          } else if constexpr (std::is_same_v<A, action::Send>) {
            link_.Write(a.packet);
          } else if constexpr (std::is_same_v<A, action::ArmReceive>) {
            link_.SetReceiveThreshold(a.bytes);
          } else if constexpr (std::is_same_v<A, action::StartTimer>) {
            timer_.start(a.interval);
          } else if constexpr (std::is_same_v<A, action::StopTimer>) {
            timer_.stop();
          } else if constexpr (std::is_same_v<A, action::ShowCaption>) {
            Report([caption = FromUtf8(a.text)](TransferRunner& r) { emit r.captionChanged(caption); });
          } else if constexpr (std::is_same_v<A, action::ShowProgress>) {
            Report([fraction = a.fraction, label = FromUtf8(a.label)](TransferRunner& r) {
              emit r.progressed(fraction, label);
            });
          } else if constexpr (std::is_same_v<A, action::Ask>) {
            Report([question = FromUtf8(a.question)](TransferRunner& r) { emit r.questionAsked(question); });
          } else if constexpr (std::is_same_v<A, action::Finish>) {
            timer_.stop();
            // From here a late tick, byte or answer finds no machine and yields no actions. The
            // result is held by the action, so it outlives the reset.
            machine_.reset();
            Report([result = a.result](TransferRunner& r) {
              // Cleared before the signal, so a slot on finished can start the next transfer at
              // once.
              r.running_ = false;
              emit r.finished(result);
            });
          }
          return {};
        },
        next);
  }

  // Hands a report to the runner's own thread.
  template <class F>
  void Report(F report) {
    if (silent_) return;
    // With the runner as context, reports run in posting order on its thread, and those still
    // queued when it is destroyed are discarded.
    QMetaObject::invokeMethod(
        &runner_, [runner = &runner_, report] { report(*runner); }, Qt::QueuedConnection);
  }

  TransferRunner& runner_;
  SerialLink link_;
  QTimer timer_;
  // Holds a value from Start until Finish.
  std::optional<TransferMachine> machine_;
  PortTarget target_;
  std::pair<Phase, int> step_{Phase::Idle, 0};  // the last one reported
  bool silent_ = false;
};

TransferRunner::TransferRunner(std::string serviceModeWord, QObject* parent) : QObject(parent) {
  // Comes first: a bad word throws before the worker and thread exist.
  setServiceModeWord(serviceModeWord);
  qRegisterMetaType<pemaro::TransferResult>();
  // Has no parent, since Qt refuses to move an object that has one; the thread's finished signal
  // deletes it instead.
  worker_ = new TransferWorker(*this);
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.setObjectName(QStringLiteral("transfer"));
  thread_.start(QThread::HighPriority);
}

TransferRunner::~TransferRunner() {
  // Blocks until the port is closed and the timer stopped, so it must not run on the worker's
  // thread, where it would deadlock.
  QMetaObject::invokeMethod(
      worker_, [w = worker_] { w->Shutdown(); }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

void TransferRunner::setServiceModeWord(const std::string& serviceModeWord) {
  // Checked before the assignment: a refused word leaves the old one in place.
  if (!IsValidServiceModeWord(serviceModeWord)) {
    throw std::invalid_argument("the service-mode word must be exactly seven capital letters A to Z");
  }
  serviceModeWord_ = serviceModeWord;
}

void TransferRunner::start(const TransferRequest& request, const PortTarget& target) {
  if (running_) return;
  // Set here rather than on the worker, so a second call made before the queue is served is
  // dropped too.
  running_ = true;
  // The word is copied into the call, so a later change applies from the next start.
  QMetaObject::invokeMethod(
      worker_, [w = worker_, request, target, word = serviceModeWord_] { w->Start(request, target, word); },
      Qt::QueuedConnection);
}

void TransferRunner::answer(Answer answer) {
  QMetaObject::invokeMethod(
      worker_, [w = worker_, answer] { w->Answer(answer); }, Qt::QueuedConnection);
}

void TransferRunner::close() {
  // Queued behind an earlier start, so it cannot overtake it.
  QMetaObject::invokeMethod(
      worker_, [w = worker_] { w->Close(); }, Qt::QueuedConnection);
}

}  // namespace pemaro
