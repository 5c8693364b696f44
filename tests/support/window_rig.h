// The main window as the program builds it, wired to the real launcher (settings, runner,
// transfer and port dialogs, history), with a simulated radio on a pseudo-terminal that a
// private settings file names as COM1. The history and the remembered port go to a private
// state directory. Tests and benchmarks drive it through the window's buttons.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>
#include <optional>

#include "app_gateway.h"
#include "main_window.h"
#include "message_box.h"
#include "private_settings.h"
#include "pty_radio.h"

namespace pemaro::test_support {

template <class MessengerType>
struct WindowRig {
  WindowRig() = default;
  explicit WindowRig(const sim::SimConfig& config) { StartRadio(config); }

  // A (new) radio on a fresh pseudo-terminal, named as COM1.
  bool StartRadio(const sim::SimConfig& config) {
    radio.reset();
    radio.emplace(config);
    return settings.PointCom1At(radio->DevicePath());
  }

  PrivateSettings settings;
  std::optional<sim::PtyRadio> radio;
  MessengerType messenger;
  AppGateway launcher{messenger};
  MainWindow window{messenger, launcher};
};

// A radio holding this band block, the rest of its settings the simulator's own.
inline sim::SimConfig RadioWith(const BandBlock& block) {
  sim::SimConfig config;
  config.bandBlock = block;
  return config;
}

// Runs `act` on the next popup or modal widget of type W once it is up, then goes on; the
// window waits in it meanwhile.
template <class W>
void WhenShown(std::function<void(W*)> act) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    W* widget = qobject_cast<W*>(QApplication::activePopupWidget());
    if (!widget) widget = qobject_cast<W*>(QApplication::activeModalWidget());
    if (!widget) return;
    poll->stop();
    poll->deleteLater();
    act(widget);
  });
  poll->start(10);
}

}  // namespace pemaro::test_support
