// The main window as the program builds it, wired to the real dialogs, with a simulated radio
// on a pseudo-terminal that a private settings file names as COM1.
#pragma once

#include "app_dialogs.h"
#include "bench_support.h"
#include "form_main.h"
#include "pty_radio.h"
#include "shared_state.h"

namespace pemaro::bench {

struct WindowRig {
  explicit WindowRig(const sim::SimConfig& config) : radio(config) {
    ready = settings.Ok() && settings.PointCom1At(radio.DevicePath());
    window.show();
  }

  PrivateSettings settings;
  sim::PtyRadio radio;
  bool ready = false;  // the settings file could be written
  SharedState state;
  StampingMessenger messenger;
  AppDialogs dialogs{state, messenger};
  FormMain window{state, messenger, dialogs};
};

}  // namespace pemaro::bench
