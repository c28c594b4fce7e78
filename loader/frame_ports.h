// The main window seen from the plain layers: the engine's UI port and the window's part of the
// remote "file:" command, both over MyFrame.
#pragma once
#include <memory>

#include "engine_remote_port.h"
#include "ui_port.h"

class MyFrame;

namespace zobrin {

std::unique_ptr<UiPort> make_frame_ui_port(MyFrame& frame);
std::unique_ptr<RemoteFileWindow> make_frame_remote_file(MyFrame& frame);

}  // namespace zobrin
