#pragma once
// What a device's probe finds: for each way to play, whether it works here, and
// when not, why and how to mend it.

#include <string>

namespace spieluhr {

/// One way to play as found on this machine.
struct DeviceCheck {
  std::string name;          ///< as -d takes it: "speaker", "alsa", "alsa:plughw:0", "none"
  bool opens = false;        ///< it opens
  bool playsSound = false;   ///< it opens and someone can hear it
  bool triedByAuto = false;  ///< auto tries it, in the order the checks come
  std::string state;         ///< what plays, or why nothing does
  std::string fix;           ///< the command or step that mends it; empty when there is none
};

}  // namespace spieluhr
