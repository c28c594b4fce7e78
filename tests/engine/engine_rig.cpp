/*
 * Runs the engine against simulated boards, a fake UI and a virtual clock, with its files in a
 * temporary directory that lasts as long as the Rig. Byte runs become Intel HEX text, are written
 * to that directory and are loaded through engine_reload_file, as a user's file would be. Time
 * moves in advance(), which fires the 250 ms watch and the picture timer in order of their
 * deadlines. Operations have no thread of their own: run_operation() steps them, and tick() calls
 * it after each watch.
 */
#include "engine_rig.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "file_tracking.h"
#include "image_kind.h"

namespace zobrin::test {

// Closed notices stay in the list and add 0.
int FakeUi::open_notices(const std::string& title) const {
  int n = 0;
  for (const auto& [id, notice] : notices) n += notice.open && notice.title == title;
  return n;
}

MessageAnswer FakeUi::message_box(const std::string& caption, const std::string& text,
                                  MessageButtons buttons, MessageIcon icon) {
  boxes.push_back({caption, text, buttons, icon});
  if (during_box) {
    auto events = std::move(during_box);
    // Cleared before the call, so a box opened by these events does not run them a second time.
    during_box = nullptr;
    events();
  }
  // With no answer queued the box returns ok, whichever buttons it shows.
  if (answers.empty()) return MessageAnswer::ok;
  MessageAnswer a = answers.front();
  answers.pop_front();
  return a;
}

namespace {

// Appends one record. The address field holds the low 16 bits; the upper ones travel in a type 4
// record of their own.
void put_record(std::string& out, int length, std::uint32_t address, int type,
                const std::uint8_t* data) {
  char buf[16];
  unsigned sum = length + ((address >> 8) & 0xFF) + (address & 0xFF) + type;
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", length, address & 0xFFFF, type);
  out += buf;
  for (int i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", data[i]);
    out += buf;
    sum += data[i];
  }
  // The checksum brings the byte sum to zero: 02 0000 04 0001 adds up to 7, so it ends in F9. The
  // outer mask turns 0x100 into 00 when the sum's low byte is already zero.
  std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  out += buf;
}

}  // namespace

std::string intel_hex(const std::vector<HexRun>& runs) {
  std::string out;
  std::uint32_t upper = 0;
  for (const HexRun& run : runs) {
    for (std::size_t i = 0; i < run.bytes.size();) {
      const std::uint32_t a = run.address + static_cast<std::uint32_t>(i);
      // Starting from 0, a file below 0x10000 gets no type 4 record. The test is for a difference,
      // so a run that goes back to a lower segment gets one too.
      if ((a >> 16) != upper) {
        upper = a >> 16;
        const std::uint8_t ext[2] = {static_cast<std::uint8_t>(upper >> 8),
                                     static_cast<std::uint8_t>(upper)};
        put_record(out, 2, 0, 4, ext);
      }
      // Records stay inside one 64 KiB segment.
      std::size_t n = std::min<std::size_t>({16, run.bytes.size() - i, 0x10000 - (a & 0xFFFF)});
      put_record(out, static_cast<int>(n), a, 0, run.bytes.data() + i);
      i += n;
    }
  }
  out += ":00000001FF\n";
  return out;
}

std::vector<std::uint8_t> pattern(std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> v(count);
  // Seed 0 gives 1, 8, 15 and so on, wrapping at 256; two seeds differ at every position.
  for (std::size_t i = 0; i < count; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed + 1);
  return v;
}

Rig::Rig() {
  const char* base = std::getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/zobrin-engine-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
  // terminator.
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("no temporary directory");
  dir = buf.data();
  ctx.file.name.dir = dir.string() + "/";
}

Rig::~Rig() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir, ec);
}

sim::Board& Rig::add_board(std::uint16_t model, int release) {
  sim::BoardSetup setup;
  setup.model = model;
  setup.release = release;
  std::string err = boards.add("b", setup);
  if (!err.empty()) throw std::runtime_error(err);
  return board();
}

void Rig::load_hex(const std::string& name, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // reload reads it.
  std::ofstream(dir / name, std::ios::binary) << text;
  ctx.file.name.file = name;
  engine_reload_file(ctx);
}

void Rig::load_fixture(const std::string& relative_hex) {
  const std::filesystem::path hex = std::filesystem::path(ZOBRIN_FIXTURES_DIR) / relative_hex;
  std::filesystem::copy_file(hex, dir / hex.filename(),
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::path elf = hex;
  elf.replace_extension(".elf");
  if (std::filesystem::exists(elf)) {
    std::filesystem::copy_file(elf, dir / elf.filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  ctx.file.name.file = hex.filename().string();
  engine_reload_file(ctx);
}

// Stops at idle, when a step returns false, or after max_steps, so a stuck operation cannot hang a
// test.
int Rig::run_operation(int max_steps) {
  int steps = 0;
  while (ctx.state != STATE_IDLE && steps < max_steps) {
    ++steps;
    if (!operation_step(ctx)) break;
  }
  return steps;
}

void Rig::fire_redraw() {
  ui.redraw.started = false;
  // MyFrame::OnRedrawTimer.
  if (ctx.state == STATE_IDLE) ui.set_status_picture(ctx.device ? IMG_ONLINE : IMG_OFFLINE);
}

void Rig::tick() {
  engine_on_watch_timer(ctx);
  run_operation();
}

void Rig::watch_devices() {
  // The callback raises the signal that ends the sleep in advance().
  device_events_ = engine_watch_devices(ctx, [this] { change_.raise(); });
}

void Rig::advance(std::int64_t ms) {
  const std::int64_t end = ui.now_ms() + ms;
  for (;;) {
    FakeUi::TimerState& redraw = ui.redraw;
    std::int64_t next = next_watch_ms_;
    // On a tie the picture timer goes first.
    bool is_redraw = redraw.started && redraw.deadline_ms <= next;
    if (is_redraw) next = redraw.deadline_ms;
    // Until the next timer, or the end; a device change told meanwhile runs the watch there.
    const std::int64_t until = std::min(next, end);
    if (until > ui.now_ms()) {
      const int wait_ms = static_cast<int>(until - ui.now_ms());
      // A true result means the sleep ended early at a change, so the deadlines are worked out
      // again from the new time.
      if (device_events_ && clock.sleep_or_wake_ms(wait_ms, change_)) {
        engine_on_device_change(ctx);
        continue;
      }
      if (!device_events_) clock.advance_ms(wait_ms);
    }
    // A timer due exactly at the end still fires.
    if (next > end) break;
    if (is_redraw) {
      fire_redraw();
    } else {
      tick();
      // A tick that blocked past its successor's time is followed by one at once, as the
      // toolkit's timers do.
      next_watch_ms_ = std::max(next_watch_ms_ + 250, ui.now_ms());
    }
  }
}

int Rig::count_prefix(const std::string& prefix, std::size_t from) const {
  int n = 0;
  for (std::size_t i = from; i < log.lines.size(); ++i) n += log.lines[i].starts_with(prefix);
  return n;
}

std::vector<std::uint32_t> Rig::blocks_written(std::uint64_t after_seq) {
  std::vector<std::uint32_t> out;
  for (const sim::Event& e : board().events()) {
    // The event's detail is the block address in hex; events up to and including after_seq are
    // left out.
    if (e.seq > after_seq && e.kind == "block") out.push_back(std::stoul(e.detail, nullptr, 16));
  }
  return out;
}

}  // namespace zobrin::test
