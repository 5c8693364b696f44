// The main window as the program builds it, wired to the real launcher (settings, runner,
// transfer and port dialogs, history), with a simulated radio on a pseudo-terminal that a
// private settings file names as COM1. The history and the remembered port go to a private
// state directory. Tests and benchmarks drive it through the window's buttons.
#pragma once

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

}  // namespace pemaro::test_support
