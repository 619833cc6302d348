// Platform-internal: the device-path port of this system, used by OpenSerialPort.
#pragma once

#include <memory>
#include <string>

#include "platform/serial_port.h"

namespace platform::linux_serial {

// Opens a tty device exclusively; null with the last error set.
std::unique_ptr<SerialPort> OpenDevicePort(const std::string& path);

}  // namespace platform::linux_serial
