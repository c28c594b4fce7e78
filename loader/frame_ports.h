// The main window seen from the plain layers: the engine's UI port and the remote commands'
// port, both over MyFrame.
#pragma once
#include <memory>

#include "remote_port.h"
#include "ui_port.h"

class MyFrame;

namespace zobrin {

std::unique_ptr<UiPort> make_frame_ui_port(MyFrame& frame);
std::unique_ptr<RemotePort> make_frame_remote_port(MyFrame& frame);

}  // namespace zobrin
