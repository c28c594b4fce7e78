// The window program: MyApp and MyFrame.
#pragma once
#include <wx/wx.h>

class MyFrame : public wxFrame {
 public:
  MyFrame();
};

class MyApp : public wxApp {
 public:
  bool OnInit() override;
};
