// Port number n (1..99) to the device that opening "COMn" means on this system.
#pragma once

#include <map>
#include <string>

namespace pemaro {

inline constexpr int kFirstPortNumber = 1;
inline constexpr int kLastPortNumber = 99;

class PortNaming {
 public:
  PortNaming() = default;
  // overrides: port number -> device path, taken before the system's default naming.
  explicit PortNaming(std::map<int, std::string> overrides) : overrides_(std::move(overrides)) {}

  // The device for port n; empty when n is outside 1..99 or the system has no name for it.
  std::string deviceFor(int portNumber) const;

  // The platform's own naming, without overrides.
  static std::string defaultDeviceFor(int portNumber);

 private:
  std::map<int, std::string> overrides_;
};

// Whether the system has the device now (a USB adapter may have gone): a file under /dev here,
// a DOS device name ("COM7", or "\\.\COM7") on Windows.
bool deviceExists(const std::string& device);

// What tells one device from another however it is named: a character device's numbers here, the
// DOS device name on Windows; empty where the path alone must do (no such device, a plain file).
std::string deviceIdentity(const std::string& device);

// Why a port number names no device here, and what to do about it.
std::string noDeviceReason(int portNumber);

}  // namespace pemaro
