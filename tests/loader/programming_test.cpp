// The real window programs boards of the virtual board host, by hand and in automatic mode.
#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/toolbar.h>
#include <wx/wx.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "elf_reader.h"
#include "frame_log.h"
#include "sim_process.h"
#include "wx_test_support.h"
#include "zobrin.h"

namespace {

using zobrin::test::pump_until;
using zobrin::test::SimProcess;

const std::string kFixtures = ZOBRIN_FIXTURES_DIR;

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProgrammingTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::unique_ptr<wxSingleInstanceChecker> checker;
    ASSERT_TRUE(zobrin::prepare_application(*wxTheApp, checker));
    wxTheApp->SetExitOnFrameDelete(false);
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
  }

  void SetUp() override { sim_ = std::make_unique<SimProcess>(); }

  void TearDown() override {
    if (HasFailure() && frame_) {
      std::string events;
      sim_->run("list", &events);
      fprintf(stderr, "--- verbose log\n%s\n--- boards\n%s",
              frame_log_text(frame_).utf8_str().data(), events.c_str());
    }
    if (frame_) {
      frame_->Close(true);
      pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 3000);
    }
    sim_.reset();
  }

  MyFrame* open_frame(const std::string& dir, const std::string& file) {
    wxConfigBase::Get()->Write("dir", wxString::FromUTF8(dir.c_str()));
    wxConfigBase::Get()->Write("file", wxString::FromUTF8(file.c_str()));
    LoaderServices services;
    services.hid_host = zobrin::make_sim_hid_host(sim_->socket_path());
    frame_ = new MyFrame(nullptr, wxID_ANY, "Zobrin", wxPoint(100, 100), wxDefaultSize,
                         zobrin::kMainWindowStyle, std::move(services));
    frame_->Show();
    return frame_;
  }

  bool enabled(int id) { return frame_->GetMenuBar()->IsEnabled(id); }
  bool tool_enabled(int id) { return frame_->GetToolBar()->GetToolEnabled(id); }

  void command(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame_);
    frame_->ProcessWindowEvent(event);
  }

  bool wait_online(int timeout_ms = 5000) {
    return pump_until([this] { return frame_->engine().device != nullptr; }, timeout_ms);
  }
  bool wait_idle(int timeout_ms = 30000) {
    return pump_until([this] { return frame_->engine().state == zobrin::STATE_IDLE; }, timeout_ms);
  }
  bool wait_picture(int number, int timeout_ms = 5000) {
    return pump_until([&] { return frame_->status_picture_number() == number; }, timeout_ms);
  }

  std::unique_ptr<SimProcess> sim_;
  MyFrame* frame_ = nullptr;
};

TEST_F(ProgrammingTest, ProgramsAnAvrBoardByHandWithItsEepromData) {
  const std::string dir = kFixtures + "/demo/";
  ASSERT_EQ(sim_->run("add b20 0x1B --state bootloader"), 0);
  open_frame(dir, "blink.hex");
  ASSERT_TRUE(wait_online());
  EXPECT_TRUE(wait_picture(20));  // Zobrin 2.0, online
  EXPECT_TRUE(enabled(ID_PROGRAM) && tool_enabled(ID_PROGRAM));
  EXPECT_TRUE(enabled(ID_REBOOT) && tool_enabled(ID_REBOOT));
  EXPECT_TRUE(enabled(ID_AUTO));
  std::uint32_t online_before = frame_->engine().online_count;

  command(ID_PROGRAM);
  EXPECT_NE(frame_->engine().state, zobrin::STATE_IDLE);
  EXPECT_FALSE(enabled(ID_OPEN) || enabled(ID_PROGRAM) || enabled(ID_REBOOT) || enabled(ID_AUTO));
  EXPECT_TRUE(frame_->progress_window()->IsShown());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(frame_->status_picture_number(), 22);  // download complete
  EXPECT_FALSE(frame_->progress_window()->IsShown());
  // The EEPROM writer's reboot and return do not count as arrivals.
  EXPECT_EQ(frame_->engine().online_count, online_before);
  ASSERT_NE(frame_->engine().device, nullptr);  // manual mode: the board stays in its bootloader
  EXPECT_TRUE(enabled(ID_PROGRAM) && enabled(ID_REBOOT) && enabled(ID_OPEN));

  std::string out;
  EXPECT_EQ(sim_->run("verify b20 " + dir + "blink.hex", &out), 0) << out;
  // The board's EEPROM holds the ELF file's EEPROM data.
  auto elf_bytes = read_bytes(dir + "blink.elf");
  zobrin::ElfFile elf;
  ASSERT_EQ(zobrin::elf_parse(elf_bytes, elf), 0);
  const zobrin::ElfSection* eeprom = zobrin::elf_find_section(elf, ".eeprom");
  ASSERT_NE(eeprom, nullptr);
  ASSERT_FALSE(eeprom->data.empty());
  const std::string dump = std::string(getenv("TMPDIR")) + "/b20.eeprom";
  ASSERT_EQ(sim_->run("dump-eeprom b20 " + dump), 0);
  auto eeprom_now = read_bytes(dump);
  ASSERT_GE(eeprom_now.size(), eeprom->data.size());
  EXPECT_TRUE(std::equal(eeprom->data.begin(), eeprom->data.end(), eeprom_now.begin()));

  // The result picture gives way to the online picture; then "Reboot" lets the program run.
  EXPECT_TRUE(wait_picture(20, 3000));
  command(ID_REBOOT);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(frame_->status_picture_number(), 24);  // reboot OK, drawn as the board that left
  EXPECT_EQ(frame_->engine().device, nullptr);
  EXPECT_EQ(sim_->run("wait b20 running --timeout 5"), 0);
  EXPECT_TRUE(wait_picture(9, 3000));
  EXPECT_FALSE(enabled(ID_PROGRAM) || enabled(ID_REBOOT));
}

TEST_F(ProgrammingTest, ProgramsAnArmBoardInAutomaticMode) {
  const std::string dir = kFixtures + "/firmware/arm/";
  open_frame(dir, "mk66fx1m0.hex");
  ASSERT_TRUE(zobrin::test::pump_until([this] { return enabled(ID_AUTO); }, 2000));
  command(ID_AUTO);
  EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_AUTO));
  // A board that arrives is programmed and rebooted without being asked.
  ASSERT_EQ(sim_->run("add b36 0x22 --release 0x0110 --state bootloader"), 0);
  ASSERT_EQ(sim_->run("set b36 erase_ms=100 block_ms=0"), 0);
  ASSERT_TRUE(wait_online());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(frame_->status_picture_number(), 44);  // Zobrin 3.6, reboot OK
  EXPECT_TRUE(frame_->engine().auto_mode);
  std::string out;
  EXPECT_EQ(sim_->run("verify b36 " + dir + "mk66fx1m0.hex", &out), 0) << out;
  EXPECT_EQ(sim_->run("wait b36 running --timeout 5"), 0);
  EXPECT_TRUE(wait_picture(9, 3000));
  EXPECT_TRUE(enabled(ID_AUTO) && enabled(ID_OPEN));
  EXPECT_FALSE(enabled(ID_PROGRAM));
}

TEST_F(ProgrammingTest, ADroppedFileIsRefusedWhileAnOperationRuns) {
  const std::string dir = kFixtures + "/firmware/arm/";
  ASSERT_EQ(sim_->run("add b36 0x22 --release 0x0110 --state bootloader"), 0);
  ASSERT_EQ(sim_->run("set b36 erase_ms=0 block_ms=2"), 0);
  open_frame(dir, "mk66fx1m0.hex");
  ASSERT_TRUE(wait_online());
  command(ID_PROGRAM);
  ASSERT_NE(frame_->engine().state, zobrin::STATE_IDLE);
  wxArrayString names;
  names.Add(wxString::FromUTF8((kFixtures + "/firmware/arm/mk20dx256.hex").c_str()));
  EXPECT_FALSE(frame_->DropFiles(names));
  EXPECT_EQ(frame_->current_file, "mk66fx1m0.hex");
  ASSERT_TRUE(wait_idle());
  std::string out;
  EXPECT_EQ(sim_->run("verify b36 " + dir + "mk66fx1m0.hex", &out), 0) << out;
  EXPECT_EQ(wxConfigBase::Get()->Read("file"), "mk66fx1m0.hex");
}

}  // namespace
