/*
 * Works out which ports are worth asking for a radio and asks them one at a time, over one serial
 * link and one timer shared by them all. Named ports or the settings give the candidates, and a
 * plan marks beforehand those to skip, with the reason. For each of the others a fresh probe
 * decides what to do; its actions are carried out here, and the open result, received bytes and
 * time-outs go back to it. When a port is decided the index moves on, and the event loop starts
 * the next, until the whole list is reported.
 */
#include "radio_finder.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "com_port_names.h"
#include "port_devices.h"
#include "serial_link.h"
#include "wire_trace.h"

namespace pemaro {

// Both ids must be there. With no adapter known the answer is false, so plan skips such a port
// unless it was named.
bool isUsbSerial(const std::optional<AdapterInfo>& adapter) {
  return adapter && adapter->vendorId && adapter->productId;
}

// Named ports replace the scan: they keep the caller's order and repeats, and a missing device is
// left for plan to report.
std::vector<FindCandidate> findCandidates(const ToolSettings& settings, const std::vector<int>& namedPorts) {
  std::vector<FindCandidate> candidates;
  const auto candidateFor = [&](int n, bool named) {
    const PortDevice device = deviceForPort(settings, n);
    return FindCandidate{n, device.device, named, device.error};
  };
  if (!namedPorts.empty()) {
    for (const int n : namedPorts) candidates.push_back(candidateFor(n, true));
    return candidates;
  }
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
    const bool inSettings = settings.portDevices.contains(n);
    // Kept without looking for a device, so that plan can report the settings' error instead of
    // the number silently dropping out.
    if (settings.portErrors.contains(n)) {
      candidates.push_back(candidateFor(n, true));
      continue;
    }
    FindCandidate candidate = candidateFor(n, inSettings);
    // A default device that is not there is the normal case for most numbers; a port the settings
    // name is always looked at, and told if its device is missing.
    if (!inSettings && !deviceExists(candidate.device)) continue;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

RadioFinder::RadioFinder(ServiceModeWord serviceModeWord, const AdapterLookup& adapters, QObject* parent)
    : QObject(parent), serviceModeWord_(serviceModeWord), adapters_(adapters), link_(std::make_unique<SerialLink>()) {
  qRegisterMetaType<pemaro::PortFinding>();
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  // What is buffered below the threshold goes with the time-out: an echo without its answer.
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (!probe_) return;
    const std::vector<std::uint8_t> buffered = link_->readAll();
    run(probe_->onTick(buffered));
  });
  connect(link_.get(), &SerialLink::received, this, [this] {
    // Read even when no probe is there to take the bytes, so that they do not stay buffered.
    const std::vector<std::uint8_t> bytes = link_->readAll();
    if (probe_) run(probe_->onReceived(bytes));
  });
}

// Silent comes first: stopping the probe can end in portDone, which then neither emits nor queues
// a call on an object that is going away.
RadioFinder::~RadioFinder() {
  silent_ = true;
  if (probe_) run(probe_->stop());
  link_->close();
}

// One finding per candidate, in the same order. The adapter is looked up only for a device that
// exists, and a named port is asked whatever its adapter is.
std::vector<PortFinding> RadioFinder::plan(const std::vector<FindCandidate>& candidates) const {
  std::vector<PortFinding> plan;
  for (const FindCandidate& candidate : candidates) {
    PortFinding finding;
    finding.port = candidate;
    if (!candidate.error.isEmpty()) {
      finding.skip = FindSkip::SettingsError;
    } else if (candidate.device.empty() || !deviceExists(candidate.device)) {
      finding.skip = FindSkip::NoDevice;
    } else {
      finding.adapter = adapters_.adapterFor(QString::fromStdString(candidate.device));
      if (!candidate.named && !isUsbSerial(finding.adapter)) finding.skip = FindSkip::NotUsbSerial;
    }
    plan.push_back(std::move(finding));
  }
  return plan;
}

void RadioFinder::start(const std::vector<FindCandidate>& candidates) {
  if (running_) return;
  running_ = true;
  stopping_ = false;
  findings_ = plan(candidates);
  current_ = 0;
  // Queued, so start returns before the first signal goes out.
  QTimer::singleShot(0, this, [this] { next(); });
}

void RadioFinder::stop() {
  if (!running_ || stopping_) return;
  stopping_ = true;
  if (probe_) {
    run(probe_->stop());  // reports the port under way, then goes on to finish
    return;
  }
  QTimer::singleShot(0, this, [this] { next(); });
}

// Decides the ports from `current_` on: skipped ones at once, up to the next one to ask.
void RadioFinder::next() {
  if (!running_) return;
  // Example: stopped while the second of four ports is being asked, the probe reports the second;
  // a third that was due becomes Stopped, and a fourth without a device keeps NoDevice.
  while (current_ < findings_.size()) {
    PortFinding& finding = findings_[current_];
    if (finding.skip == FindSkip::None && !stopping_) {
      emit portStarted(finding);
      probe_.emplace(serviceModeWord_);
      run(probe_->start());
      // portDone queues the way on, even if the probe has already ended inside run. Looping on
      // here would replace that probe too early.
      return;
    }
    if (finding.skip == FindSkip::None) {
      finding.probe.finding = ProbeFinding::Stopped;  // never asked: the find was stopped first
    }
    finding.decided = true;
    ++current_;
    if (!silent_) emit portFound(finding);
  }
  running_ = false;
  if (!silent_) emit finished(findings_);
}

void RadioFinder::run(ProbeActions actions) {
  carryOut(std::move(actions), [this](ProbeAction& action) { return perform(action); });
}

// Only opening gives further actions, since its outcome is known at once. A new action type
// without a branch here would compile and do nothing.
ProbeActions RadioFinder::perform(ProbeAction& next) {
  return std::visit(
      [this](auto& a) -> ProbeActions {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, action::OpenPort>) {
          const PortOpenResult opened = link_->open(QString::fromStdString(findings_[current_].port.device));
          return probe_->onPortOpened(opened.ok, opened.reason);
        } else if constexpr (std::is_same_v<A, action::ClosePort>) {
          link_->close();  // the end packet leaves before the port closes
        } else if constexpr (std::is_same_v<A, action::DropInput>) {
          link_->dropInput();
        } else if constexpr (std::is_same_v<A, action::Send>) {
          link_->write(a.packet);
        } else if constexpr (std::is_same_v<A, action::ArmReceive>) {
          link_->setReceiveThreshold(a.bytes);
        } else if constexpr (std::is_same_v<A, action::StartTimer>) {
          timer_.start(a.interval);
        } else if constexpr (std::is_same_v<A, action::StopTimer>) {
          timer_.stop();
        } else if constexpr (std::is_same_v<A, action::ProbeDone>) {
          portDone(a.result);
        }
        return {};
      },
      next);
}

void RadioFinder::portDone(const RadioProbeResult& result) {
  // A time-out still running would otherwise reach a probe that has already given its result.
  timer_.stop();
  PortFinding& finding = findings_[current_];
  finding.probe = result;
  finding.decided = true;
  qCDebug(lcTransfer).noquote() << portName(finding.port.number) << "find:"
                                << QString::fromLatin1(probeFindingName(result.finding).data(),
                                                     static_cast<qsizetype>(probeFindingName(result.finding).size()));
  ++current_;
  if (silent_) return;
  emit portFound(finding);
  // The probe is done with, and the next port starts, from the event loop: not from inside the
  // probe's own actions.
  QTimer::singleShot(0, this, [this] {
    probe_.reset();
    next();
  });
}

}  // namespace pemaro
