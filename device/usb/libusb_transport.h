#pragma once
#include <memory>

#include "usb_transport.h"

namespace ch341usb {

// USB through libusb: the first attached 1a86:5512, bulk OUT 0x02, bulk IN 0x82,
// one second at most per transfer. With none, an attached 1a86:5523 (the same
// adapter with its mode jumper on serial) opens as wrong_mode.
std::unique_ptr<transport> make_libusb_transport();

}  // namespace ch341usb
