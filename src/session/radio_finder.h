// Finds the radio: asks ports, one at a time, whether a radio answers the handshake (the core's
// RadioProbe), on the thread that owns the finder, driven by its event loop: no port's wait
// blocks it. Nothing is written to any radio, and every radio that answered gets the end packet.
//
// Sending bytes to a device that is no radio can do harm, so only two kinds of port are asked:
// one whose adapter the system reports as a USB-serial adapter (it has USB vendor and product
// ids), and one the technician named (--port, a line of [Ports]). Every other port is reported
// skipped, with nothing sent to it.
//
// For the window's port dialog and the command line alike: plan() says beforehand what will be
// sent where, start() asks, a signal per port as each is decided and one at the end.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter_info.h"
#include "radio_probe.h"
#include "service_mode_word.h"
#include "settings.h"

namespace pemaro {

class SerialLink;

// A port the finder may look at.
struct FindCandidate {
  int number = 0;       // COM<n>, 1..99
  std::string device;   // what it names here; empty when it names none
  bool named = false;   // the technician named it: --port, or its line in [Ports]
  QString error;        // its settings line is wrong: it is skipped with this
};

enum class FindSkip {
  None,          // it is asked
  NotUsbSerial,  // not named, and the system reports no USB-serial adapter behind it
  NoDevice,      // it names no device here, or the device is not there
  SettingsError, // its line in the settings is wrong (FindCandidate::error)
};

// One port's part in a find: what is known of it beforehand, and once asked what it showed.
struct PortFinding {
  FindCandidate port;
  std::optional<AdapterInfo> adapter;  // what the system reports behind the device
  FindSkip skip = FindSkip::None;
  RadioProbeResult probe;  // asked ports only, once decided
  bool decided = false;    // asked and decided, or skipped
};

// The ports a find looks at on this machine: with `namedPorts`, exactly those (each one named);
// without, every port number whose device is there now, a port with a line in [Ports] named,
// and a port whose line is wrong as well (skipped with its error).
std::vector<FindCandidate> findCandidates(const ToolSettings& settings, const std::vector<int>& namedPorts = {});

class RadioFinder : public QObject {
  Q_OBJECT
 public:
  // `adapters` must outlive the finder: the system's (systemAdapterLookup()), or a test's.
  RadioFinder(ServiceModeWord serviceModeWord, const AdapterLookup& adapters, QObject* parent = nullptr);
  // A find under way is stopped as stop() does, without its signals.
  ~RadioFinder() override;

  // What a find over `candidates` will do, port by port, in order: which are asked and which
  // skipped and why. Sends nothing and opens nothing.
  std::vector<PortFinding> plan(const std::vector<FindCandidate>& candidates) const;

  // Starts a find over `candidates`; ignored while one is running. The ports are decided in the
  // plan's order: skipped ones at once, asked ones one after the other. Every signal comes from
  // the event loop, never from within start().
  void start(const std::vector<FindCandidate>& candidates);
  // Stops the find: the port under way is closed (its radio, if it answered, gets the end
  // packet first) and reported Stopped, the ports not yet asked are not asked; finished follows.
  void stop();
  bool isRunning() const { return running_; }

 signals:
  // The handshake is about to go to this port.
  void portStarted(const pemaro::PortFinding& finding);
  // One port decided: asked (its probe result), or skipped. In the plan's order.
  void portFound(const pemaro::PortFinding& finding);
  // Every port decided; in the plan's order.
  void finished(const std::vector<pemaro::PortFinding>& findings);

 private:
  void next();
  void run(ProbeActions actions);
  ProbeActions perform(ProbeAction& action);
  void portDone(const RadioProbeResult& result);

  ServiceModeWord serviceModeWord_;
  const AdapterLookup& adapters_;
  std::unique_ptr<SerialLink> link_;
  QTimer timer_;
  std::optional<RadioProbe> probe_;
  std::vector<PortFinding> findings_;
  std::size_t current_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  bool silent_ = false;
};

// Whether the adapter is a USB-serial adapter: the system reports its USB vendor and product ids.
bool isUsbSerial(const std::optional<AdapterInfo>& adapter);

}  // namespace pemaro

Q_DECLARE_METATYPE(pemaro::PortFinding)
