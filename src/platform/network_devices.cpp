#include "platform/network_devices.hpp"

#include <net/if.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

namespace skymeter::platform {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
}

// The number that a sysfs attribute holds on its one line; nullopt for anything else.
std::optional<long> read_number(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  std::string_view line = *text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  long value = 0;
  auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return value;
}

// The entry itself counts, so a "device" link is a fact even where its target cannot be examined.
bool is_present(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string uevent_device_type(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return {};
  std::string_view rest = *text;
  constexpr std::string_view key = "DEVTYPE=";
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.starts_with(key)) return std::string(line.substr(key.size()));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

std::optional<NetworkDeviceFacts> read_network_device_facts(const std::filesystem::path& folder) {
  auto index = read_number(folder / "ifindex");
  if (!index) return std::nullopt;
  NetworkDeviceFacts facts;
  facts.index = static_cast<int>(*index);
  facts.hardware = is_present(folder / "device");
  facts.tun = is_present(folder / "tun_flags");
  facts.device_type = uevent_device_type(folder / "uevent");
  if (auto type = read_number(folder / "type")) facts.link_type = static_cast<int>(*type);
  return facts;
}

std::optional<NetworkDeviceFacts> network_device_facts(std::string_view name) {
  // A device name never holds "/" and is never "." or "..", so anything else names no device folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
  const std::string text(name);
  auto facts = read_network_device_facts(std::filesystem::path("/sys/class/net") / text);
  if (!facts) return std::nullopt;
  const unsigned index = ::if_nametoindex(text.c_str());
  if (index == 0 || static_cast<int>(index) != facts->index) return std::nullopt;
  return facts;
}

}  // namespace skymeter::platform
