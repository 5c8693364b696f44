// Starts a program on the X display and reports how long its first top-level window took to be
// mapped, then its peak resident memory. The program is started as it is, with this process's
// environment and no options; nothing in it cooperates.
//
//   pemaro-startup-probe PROGRAM   prints "<milliseconds to mapped> <VmHWM in kB>"
//
// The peak is read a settle time after the map, so that the first paint counts as well. The
// window is recognised by its _NET_WM_PID; a display of its own (Xvfb) keeps others out.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(20);
constexpr auto kSettle = std::chrono::milliseconds(300);

long StatusKb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

long WindowPid(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pidAtom) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  long pid = -1;
  if (reply && xcb_get_property_value_length(reply) == 4) {
    pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  }
  std::free(reply);
  return pid;
}

void Stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pemaro-startup-probe PROGRAM\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display (DISPLAY=%s)\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // Checked, so the mask is in force before the program starts.
  if (xcb_generic_error_t* error =
          xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask))) {
    std::fprintf(stderr, "cannot watch the root window (error %d)\n", error->error_code);
    std::free(error);
    return 1;
  }
  const xcb_atom_t pidAtom = Atom(c, "_NET_WM_PID");

  char* const args[] = {argv[1], nullptr};
  pid_t pid = 0;
  const Clock::time_point started = Clock::now();
  if (const int e = ::posix_spawn(&pid, argv[1], nullptr, nullptr, args, environ); e != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[1], std::strerror(e));
    return 1;
  }

  std::optional<Clock::time_point> mapped;
  while (!mapped) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + kLimit - Clock::now());
    if (left.count() <= 0) break;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "%s exited before showing a window\n", argv[1]);
      return 1;
    }
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const Clock::time_point at = Clock::now();
      if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (!mapped && WindowPid(c, map->window, pidAtom) == pid) mapped = at;
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) break;
  }
  if (!mapped) {
    std::fprintf(stderr, "%s showed no window within %lld s\n", argv[1], static_cast<long long>(kLimit.count()));
    Stop(pid);
    return 1;
  }
  std::this_thread::sleep_for(kSettle);
  const long hwm = StatusKb(pid, "VmHWM");
  Stop(pid);
  xcb_disconnect(c);
  std::printf("%.1f %ld\n", std::chrono::duration<double, std::milli>(*mapped - started).count(), hwm);
  return hwm > 0 ? 0 : 1;
}
