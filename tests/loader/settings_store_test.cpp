// The loader's settings store over a settings file of each kind of damage: the defaults, the
// damaged file kept whole, and every word about it in the verbose log, none in a box.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/config.h>
#include <wx/wx.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "fake_sysfs.h"
#include "frame_log.h"
#include "wx_test_support.h"
#include "zobrin.h"

namespace {

namespace fs = std::filesystem;

// What reaches the toolkit's active log target, which in the loader before its log window
// exists shows each error in a modal box.
class Reached : public wxLog {
 public:
  Reached() : previous_(wxLog::SetActiveTarget(this)) {}
  ~Reached() override { wxLog::SetActiveTarget(previous_); }
  std::vector<std::string> lines;

 protected:
  void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override {
    lines.push_back(msg.utf8_string());
  }

 private:
  wxLog* previous_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Whether file modes hold for this thread (see FileModesApply).
bool permissions_bite(const fs::path& dir) {
  const fs::path probe = dir / "probe";
  put(probe, "x");
  chmod(probe.c_str(), 0);
  const int fd = open(probe.c_str(), O_RDONLY);
  if (fd >= 0) close(fd);
  const bool closed = fd < 0;
  fs::remove(probe);
  return closed;
}

class SettingsStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(std::getenv("TMPDIR")) / "settings" / test->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_home_ = old;
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    conf_ = dir_ / "zobrin.conf";
    zobrin::take_settings_notes();
  }
  void TearDown() override {
    setenv("XDG_CONFIG_HOME", saved_home_.c_str(), 1);
    chmod(dir_.c_str(), 0755);
  }

  // Installs the store as start-up does; what reached the active log target meanwhile.
  std::vector<std::string> install() {
    Reached reached;
    zobrin::install_settings_store();
    return reached.lines;
  }
  std::vector<std::string> write_and_flush(long pos_x) {
    zobrin::WxSettings settings;
    settings.write_int("pos_x", pos_x);
    Reached reached;
    settings.flush();
    return reached.lines;
  }
  static long pos_x() { return zobrin::WxSettings().read_int("pos_x", 100); }

  fs::path dir_, conf_;
  std::string saved_home_;
};

TEST_F(SettingsStoreTest, DamagedFileIsKeptAsideAndEveryKeyTakesItsDefault) {
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"a line without =", "pos_x=200\nthis line has no equals sign\npos_y=300\n", "'=' expected"},
      {"group header not closed", "[zobrin\npos_x=200\n", "unexpected character"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDRpos_x=200\n", 22), "binary data"},
      // The toolkit would read it as UTF-16 text, silently.
      {"UTF-16 mark", "\xFF\xFEpos_x=200\n", "binary data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    put(conf_, c.bytes);

    EXPECT_EQ(install(), std::vector<std::string>{});
    EXPECT_EQ(pos_x(), 100);
    const std::vector<std::string> notes = zobrin::take_settings_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("settings: " + conf_.string() + " could not be read (", 0), 0u)
        << notes[0];
    EXPECT_NE(notes[0].find(c.why), std::string::npos) << notes[0];
    EXPECT_NE(
        notes[0].find("the defaults are used; the file is kept as " + conf_.string() + ".bad"),
        std::string::npos)
        << notes[0];
    EXPECT_EQ(slurp(conf_.string() + ".bad"), c.bytes);

    // The next settings go to a file of their own, read back cleanly on the next start.
    EXPECT_EQ(write_and_flush(321), std::vector<std::string>{});
    EXPECT_EQ(install(), std::vector<std::string>{});
    EXPECT_EQ(zobrin::take_settings_notes(), std::vector<std::string>{});
    EXPECT_EQ(pos_x(), 321);
    EXPECT_EQ(slurp(conf_.string() + ".bad"), c.bytes);
  }
}

TEST_F(SettingsStoreTest, AnEarlierKeptFileIsNeverReplaced) {
  put(conf_, "first\n");
  install();
  put(conf_, "second\n");
  install();
  const std::vector<std::string> notes = zobrin::take_settings_notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[1].find("kept as " + conf_.string() + ".bad.1"), std::string::npos) << notes[1];
  EXPECT_EQ(slurp(conf_.string() + ".bad"), "first\n");
  EXPECT_EQ(slurp(conf_.string() + ".bad.1"), "second\n");
}

TEST_F(SettingsStoreTest, HealthyFileIsReadAsItIs) {
  const std::string text = "# kept by hand\npos_x=250\ndir=/home/me/sketch/\n\nfile=blink.hex\n";
  put(conf_, text);
  EXPECT_EQ(install(), std::vector<std::string>{});
  EXPECT_EQ(zobrin::take_settings_notes(), std::vector<std::string>{});
  EXPECT_EQ(pos_x(), 250);
  EXPECT_EQ(zobrin::WxSettings().read_string("file", ""), "blink.hex");
  EXPECT_FALSE(fs::exists(conf_.string() + ".bad"));
  EXPECT_EQ(slurp(conf_), text);
}

// Nothing can be read from it, nor written in its place: the defaults, and a line for each
// failed save.
TEST_F(SettingsStoreTest, DirectoryInPlaceOfTheFile) {
  fs::create_directory(conf_);
  EXPECT_EQ(install(), std::vector<std::string>{});
  EXPECT_EQ(pos_x(), 100);
  EXPECT_EQ(
      zobrin::take_settings_notes(),
      std::vector<std::string>{"settings: " + conf_.string() +
                               " could not be read (it is not a file), the defaults are used"});
  EXPECT_EQ(write_and_flush(321), std::vector<std::string>{"settings: could not save " +
                                                           conf_.string() + ": Is a directory"});
  EXPECT_TRUE(fs::is_directory(conf_));
  // No half-made copy is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"zobrin.conf"});
}

TEST_F(SettingsStoreTest, UnreadableFileIsKeptAside) {
  zobrin::testing::FileModesApply modes;
  if (!permissions_bite(dir_)) GTEST_SKIP() << "file modes do not apply to this user";
  put(conf_, "pos_x=200\n");
  chmod(conf_.c_str(), 0);
  EXPECT_EQ(install(), std::vector<std::string>{});
  EXPECT_EQ(pos_x(), 100);
  const std::vector<std::string> notes = zobrin::take_settings_notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "settings: " + conf_.string() +
                          " could not be read (Permission denied), the defaults are used; the "
                          "file is kept as " +
                          conf_.string() + ".bad");
  EXPECT_EQ(write_and_flush(321), std::vector<std::string>{});
  chmod((conf_.string() + ".bad").c_str(), 0600);
  EXPECT_EQ(slurp(conf_.string() + ".bad"), "pos_x=200\n");
}

// When the damaged file cannot be moved aside, writing the settings would replace it: nothing
// is written, and each save says so.
TEST_F(SettingsStoreTest, DamagedFileThatCannotBeMovedIsNeverOverwritten) {
  zobrin::testing::FileModesApply modes;
  if (!permissions_bite(dir_)) GTEST_SKIP() << "file modes do not apply to this user";
  put(conf_, "no equals here\n");
  chmod(dir_.c_str(), 0500);
  EXPECT_EQ(install(), std::vector<std::string>{});
  const std::vector<std::string> notes = zobrin::take_settings_notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("it could not be moved aside (Permission denied), so no settings are "
                          "saved"),
            std::string::npos)
      << notes[0];
  chmod(dir_.c_str(), 0755);
  EXPECT_EQ(write_and_flush(321), std::vector<std::string>{"settings: not saved, so that " +
                                                           conf_.string() + " stays as it was"});
  EXPECT_EQ(slurp(conf_), "no equals here\n");
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The copy a save writes before renaming it over the file has a name of its own kind, which
// the start-up knows for a leftover.
TEST_F(SettingsStoreTest, SaveWritesThroughACopyOfTheSaversOwnName) {
  put(conf_, "pos_x=250\n");
  install();
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, dir_.c_str(), IN_CREATE), 0);
  EXPECT_EQ(write_and_flush(321), std::vector<std::string>{});
  std::vector<std::string> created;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->len > 0) created.emplace_back(e->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  close(fd);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(created[0], std::regex(R"(zobrin\.conf\.saving-[A-Za-z0-9]{6}\.tmp)")))
      << created[0];
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"zobrin.conf"});
  EXPECT_EQ(pos_x(), 321);
}

// Copies that a loader killed during a save left go at the next start, and nothing else: not
// a file of the user's that only looks alike, not one written since this process began (a save
// under way), not a link or a directory of that name, not another user's.
TEST_F(SettingsStoreTest, UnfinishedCopiesOfAnEarlierLoaderAreRemovedAtStart) {
  put(conf_, "pos_x=250\n");
  const auto age = [&](const std::string& name) {
    const struct timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / name).c_str(), hour_ago, AT_SYMLINK_NOFOLLOW), 0);
  };
  const auto old_file = [&](const std::string& name) {
    put(dir_ / name, "pos_x=1");
    age(name);
  };
  old_file("zobrin.conf.saving-a1B2c3.tmp");
  old_file("zobrin.conf.saving-ZZZZZZ.tmp");
  const std::vector<std::string> kept_old = {
      "zobrin.conf.backup",
      "zobrin.conf.a1B2c3",  // what saves were written through before
      "zobrin.conf.saving-a1B2c.tmp",
      "zobrin.conf.saving-a1B2c3d.tmp",
      "zobrin.conf.saving-a1-2c3.tmp",
      "zobrin.conf.saving-a1B2c3.tmp~",
      "zobrin.conf.saving-a1B2c3",
      "zobrin.confXsaving-a1B2c3.tmp",
      "other.conf.saving-a1B2c3.tmp",
      "outside",
  };
  for (const std::string& name : kept_old) old_file(name);
  put(dir_ / "zobrin.conf.saving-q9R8s7.tmp", "pos_x=2");  // written after this process began
  fs::create_symlink("outside", dir_ / "zobrin.conf.saving-Lnk123.tmp");
  age("zobrin.conf.saving-Lnk123.tmp");
  fs::create_directory(dir_ / "zobrin.conf.saving-Dir123.tmp");
  age("zobrin.conf.saving-Dir123.tmp");
  old_file("zobrin.conf.saving-Oth123.tmp");
  const bool given_away =
      chown((dir_ / "zobrin.conf.saving-Oth123.tmp").c_str(), getuid() + 1, -1) == 0;
  if (!given_away) fs::remove(dir_ / "zobrin.conf.saving-Oth123.tmp");

  EXPECT_EQ(install(), std::vector<std::string>{});
  EXPECT_EQ(pos_x(), 250);
  EXPECT_EQ(zobrin::take_settings_notes(),
            std::vector<std::string>{"settings: removed 2 unfinished copies of " + conf_.string() +
                                     " left by a loader ended during a save"});
  std::vector<std::string> expected = kept_old;
  expected.insert(expected.end(),
                  {"zobrin.conf", "zobrin.conf.saving-q9R8s7.tmp", "zobrin.conf.saving-Lnk123.tmp",
                   "zobrin.conf.saving-Dir123.tmp"});
  if (given_away) expected.push_back("zobrin.conf.saving-Oth123.tmp");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir_), expected);
  EXPECT_EQ(slurp(dir_ / "outside"), "pos_x=1");
  EXPECT_EQ(slurp(dir_ / "zobrin.conf.backup"), "pos_x=1");
}

// What the store had to say comes in the verbose log, right after its first line.
TEST_F(SettingsStoreTest, NotesAreLoggedOnceTheLogWindowExists) {
  static std::unique_ptr<wxSingleInstanceChecker> checker;
  ASSERT_TRUE(zobrin::prepare_application(*wxTheApp, checker));
  wxTheApp->SetExitOnFrameDelete(false);
  put(conf_, "pos_x=200\nthis line has no equals sign\n");
  install();
  auto* frame = new MyFrame(nullptr, wxID_ANY, "Zobrin", wxPoint(100, 100), wxDefaultSize,
                            zobrin::kMainWindowStyle);
  frame->Show();
  zobrin::test::pump_events(50);
  wxArrayString lines = wxSplit(frame_log_text(frame), '\n');
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[0].Matches("??:??:??.???: Zobrin Loader 1.36, begin program")) << lines[0];
  EXPECT_TRUE(lines[1].Matches("??:??:??.???: settings: " + conf_.string() +
                               " could not be read (*'=' expected.), the defaults are used; the "
                               "file is kept as " +
                               conf_.string() + ".bad"))
      << lines[1];
  int told = 0;
  for (const wxString& line : lines) told += line.Contains("could not be read");
  EXPECT_EQ(told, 1);
  frame->Close(true);
  zobrin::test::pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 3000);
}

}  // namespace
