#include "port_devices.h"

#if defined(_WIN32)
#include <windows.h>
#include <cctype>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace pemaro {

std::string PortNaming::deviceFor(int portNumber) const {
  if (portNumber < kFirstPortNumber || portNumber > kLastPortNumber) return {};
  if (auto it = overrides_.find(portNumber); it != overrides_.end()) return it->second;
  return defaultDeviceFor(portNumber);
}

std::string PortNaming::defaultDeviceFor(int portNumber) {
  if (portNumber < kFirstPortNumber || portNumber > kLastPortNumber) return {};
#if defined(_WIN32)
  return "COM" + std::to_string(portNumber);
#elif defined(__linux__)
  // Fixed blocks of 32 per kind of device, so a port number never depends on what else is
  // plugged in: COM1..32 are the built-in UARTs, COM33..64 USB-serial adapters, COM65..96
  // USB modem-class (CDC ACM) adapters. COM97..99 have no default and need a setting.
  struct Block {
    int first;
    const char* prefix;
  };
  static constexpr Block kBlocks[] = {{1, "/dev/ttyS"}, {33, "/dev/ttyUSB"}, {65, "/dev/ttyACM"}};
  for (const Block& block : kBlocks) {
    const int index = portNumber - block.first;
    if (index >= 0 && index < 32) return block.prefix + std::to_string(index);
  }
  return {};
#else
  // macOS and the BSDs name adapters after their serial numbers; only the settings number them.
  return {};
#endif
}

bool deviceExists(const std::string& device) {
  if (device.empty()) return false;
#if defined(_WIN32)
  // A COM port is no file: the system's list of DOS device names has it while it is there.
  std::string name = device;
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  char target[1024];
  return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
#else
  struct stat info {};
  return ::stat(device.c_str(), &info) == 0;
#endif
}

std::string deviceIdentity(const std::string& device) {
  if (device.empty()) return {};
#if defined(_WIN32)
  // DOS device names are the same in any case, with or without the "\\.\" prefix.
  std::string name = device;
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "dos " + name;
#else
  // Two nodes of one device (a copy made with mknod, a bind mount) are one line.
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return {};
  return "char " + std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
#endif
}

std::string noDeviceReason(int portNumber) {
  const std::string n = std::to_string(portNumber);
  return "COM" + n + " has no device on this system; name one with the setting Ports/COM" + n;
}

}  // namespace pemaro
