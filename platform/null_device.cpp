#include "platform/null_device.h"

#include "platform/devices.h"

namespace spieluhr {

namespace {

OpenedDevice OpenNull(const std::string&, const DeviceSettings&) {
  OpenedDevice opened;
  opened.device = std::make_unique<NullDevice>();
  return opened;
}

std::vector<DeviceCheck> CheckNull(const Machine&, const DeviceSettings&) {
  return {{"none", true, false, true, "every note still takes its time", {}}};
}

}  // namespace

// Never probed: auto falls back to it only after telling that it found no sound.
const DeviceDriver kNullDriver{"none", nullptr, "", OpenNull, nullptr, CheckNull};

}  // namespace spieluhr
