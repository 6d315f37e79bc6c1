#pragma once
// A /sys/class/net of a test's own: one folder per device with the attributes the kernel keeps
// there, written as the kernel writes them.

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.hpp"

namespace skymeter::testing {

struct FakeDevice {
  std::string name = {};
  int index = 0;
  int link_type = 1;             // "type": ARPHRD_ETHER
  std::string device_type = {};  // DEVTYPE of "uevent"; none when empty
  bool hardware = false;         // a "device" link
  std::string tun_flags = {};    // "tun_flags" when not empty ("0x1001" for a tun, "0x1002" for a tap)
  bool bridge = false;           // a "bridge" folder
  int link_index = 0;            // "iflink"; the device's own index when 0
};

class FakeSysfs {
 public:
  // Adds the device folder and returns it.
  std::filesystem::path add(const FakeDevice& device) {
    const std::filesystem::path folder = root_.path() / device.name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "ifindex") << device.index << "\n";
    std::ofstream(folder / "iflink") << (device.link_index != 0 ? device.link_index : device.index) << "\n";
    std::ofstream(folder / "type") << device.link_type << "\n";
    std::ofstream uevent(folder / "uevent");
    if (!device.device_type.empty()) uevent << "DEVTYPE=" << device.device_type << "\n";
    uevent << "INTERFACE=" << device.name << "\nIFINDEX=" << device.index << "\n";
    // The link of a real adapter points into the bus devices, which this tree does not hold.
    if (device.hardware) std::filesystem::create_directory_symlink("../../../0000:00:03.0", folder / "device");
    if (!device.tun_flags.empty()) std::ofstream(folder / "tun_flags") << device.tun_flags << "\n";
    if (device.bridge) std::filesystem::create_directories(folder / "bridge");
    return folder;
  }

  const std::filesystem::path& root() const { return root_.path(); }

 private:
  TempFolder root_;
};

}  // namespace skymeter::testing
