#include "zobrin.h"

MyFrame::MyFrame() : wxFrame(nullptr, wxID_ANY, "Zobrin Loader") {}

bool MyApp::OnInit() {
  auto* frame = new MyFrame();
  frame->Show();
  return true;
}
