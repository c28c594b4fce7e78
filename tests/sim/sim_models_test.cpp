// Board models of the virtual board host, on the virtual clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <numeric>

#include "sim_hid_host.h"
#include "sim_host.h"
#include "zobrin_build_settings.h"

namespace zobrin::sim {
namespace {

// An output report as the loader lays it out for a model: report number, address header, data.
std::vector<std::uint8_t> report(std::uint16_t model, std::uint32_t address,
                                 std::uint8_t fill = 0x5A) {
  // Builds header and data in order, so the total length follows from the family: 65 + block_size
  // for ARM, 3 + block_size for the others. Model 0x1B with its 128-byte block gives 131 bytes.
  ModelInfo m = model_info(model);
  std::vector<std::uint8_t> r;
  r.push_back(0);
  if (m.family == Family::arm) {
    // The address goes low byte first, so 0x400 becomes 00 04 00 00. The resize then pads with
    // zeros up to offset 65, where the data starts; a board refuses a report whose padding is not
    // zero.
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    r.resize(65, 0);
  } else {
    // The page layout sends the address divided by 256, which lets two bytes reach beyond 64 KiB:
    // 0x1FC00 is sent as 0x01FC, bytes FC 01. The low eight bits are dropped.
    std::uint32_t a = m.family == Family::avr_page ? address >> 8 : address;
    r.push_back(static_cast<std::uint8_t>(a));
    r.push_back(static_cast<std::uint8_t>(a >> 8));
  }
  // Only the bytes added here take the fill value; the header already in place is left alone.
  r.resize(r.size() + m.block_size, fill);
  return r;
}

// Rebooting is an ordinary block report sent to a reserved address with zero data. For the page
// layout 0xFFFF00 is shifted down to 0xFFFF, so both AVR layouts carry FF FF in their address
// bytes.
std::vector<std::uint8_t> reboot_report(std::uint16_t model) {
  ModelInfo m = model_info(model);
  return report(
      model,
      m.family == Family::arm ? 0xFFFFFF : (m.family == Family::avr_page ? 0xFFFF00 : 0xFFFF), 0);
}

// Fixture around one host and one board, named "b" in every helper. Time stands still unless a
// test advances the clock or a call, such as a write to a board still storing a block, waits on
// it.
class SimBoards : public ::testing::Test {
 public:
  // Must stay declared before host: members are initialised in declaration order, and host is
  // constructed from the clock.
  VirtualClock clock;
  Host host{clock};

  // The model argument overrides whatever the setup holds. The name is fixed and a second board of
  // the same name is refused, so tests that loop over models remove "b" before adding the next
  // one.
  Board& add(std::uint16_t model, BoardSetup setup = {}) {
    setup.model = model;
    EXPECT_EQ(host.add("b", setup), "");
    return *host.find("b");
  }
  // Recognises the bootloader by its product id, which differs from those of the running
  // interfaces. Returns an empty path once the bootloader has left the bus, so a test that wants
  // to probe the old path must save it beforehand.
  std::string bl_path() {
    for (const HidInfo& h : host.hid_interfaces()) {
      if (h.product == 0x0478) return h.path;
    }
    return "";
  }
  // Looks the path up anew on each call, so it keeps working after the board re-enumerates.
  // Returns the number of bytes taken, or -1 when the board refuses.
  long write(const std::vector<std::uint8_t>& r) {
    return host.hid_write(bl_path(), r.data(), r.size());
  }
  // ASSERT_EQ leaves only this helper when it fails; the calling test records the failure and
  // carries on.
  void set(std::vector<std::string> kv) { ASSERT_EQ(host.set("b", kv), ""); }
  // A board running a program of its own, offering its HID interface as product.
  Board& add_running_hid(std::uint16_t model, std::uint16_t product) {
    // The board starts unplugged so that its flash can be filled before it runs. Without a program
    // the reset vector would be erased and the board would drop back into its bootloader.
    Board& b =
        add(model,
            {.state = BoardState::unplugged, .interface = RunInterface::hid, .product = product});
    std::vector<std::uint8_t> program(64, 0x01);
    EXPECT_TRUE(b.load_flash(0, program.data(), program.size()));
    set({"state=running"});
    return b;
  }
  // The reboot feature report: report id 0, then the guard value.
  static std::vector<std::uint8_t> guard_report() {
    // Five bytes in all. Passing a shorter size or altering one guard byte gives the tests their
    // bad reports.
    return {0, build::kRebootGuardValue[0], build::kRebootGuardValue[1],
            build::kRebootGuardValue[2], build::kRebootGuardValue[3]};
  }
  // Compares only the start of the detail, so a line that has gained a repeat suffix such as
  // "(x2)" still matches. With the default argument the kind alone decides.
  bool has_event(const Board& b, const std::string& kind, const std::string& detail_start = "") {
    for (const Event& e : b.events()) {
      if (e.kind == kind && e.detail.rfind(detail_start, 0) == 0) return true;
    }
    return false;
  }
};

// Runs the ten models 0x19 to 0x22 through the same steps: identity on the bus first, then one
// block in the middle of flash and one at its very end.
TEST_F(SimBoards, EveryModelTakesItsOwnLayoutAndPresentsItsIdentity) {
  for (std::uint16_t model = 0x19; model <= 0x22; ++model) {
    SCOPED_TRACE(model);
    Board& b = add(model);
    set({"erase_ms=0", "block_ms=0"});
    std::vector<HidInfo> hid = host.hid_interfaces();
    ASSERT_EQ(hid.size(), 1u);
    EXPECT_EQ(hid[0].vendor, 0x16C0);
    EXPECT_EQ(hid[0].product, 0x0478);
    EXPECT_EQ(hid[0].usage_page, 0xFF9C);
    EXPECT_EQ(hid[0].usage, model);
    EXPECT_EQ(hid[0].output_values.size(), 1u);
    const std::uint32_t bs = b.model().block_size;
    // Fills the third block, from 2 * bs to 3 * bs - 1. Checking both its ends and the byte after
    // it shows that exactly one block was stored, at the right place.
    std::vector<std::uint8_t> r = report(model, 2 * bs, 0xA5);
    EXPECT_EQ(write(r), static_cast<long>(r.size()));
    EXPECT_EQ(b.flash()[2 * bs], 0xA5);
    EXPECT_EQ(b.flash()[3 * bs - 1], 0xA5);
    EXPECT_EQ(b.flash()[3 * bs], 0xFF);
    // The last block below the code size is taken too; the AVR page layout addresses it by 256.
    std::uint32_t last = b.model().code_size - bs;
    EXPECT_EQ(write(report(model, last, 0x11)), static_cast<long>(r.size()));
    EXPECT_EQ(b.flash().back(), 0x11);
    EXPECT_EQ(b.counters().blocks, 2);
    // Frees the name "b" for the next model; the reference b must not be used after this.
    ASSERT_TRUE(host.remove("b"));
  }
}

// Each case takes a report that is valid for its model and spoils one aspect of it, so the refusal
// can be traced to that aspect alone.
TEST_F(SimBoards, RefusesReportsOfWrongLengthOrLayout) {
  struct Case {
    const char* what;
    std::uint16_t model;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
  };
  // The byte edits follow from the header layout. On ARM r[1] = 0x10 makes address 16, inside a
  // block, and r[3] = 0x04 makes 0x40000. On model 0x19 r[1] = 0x40 makes 64 and r[2] = 0x3E makes
  // 0x3E00.
  const Case cases[] = {
      {"ARM one byte short", 0x21, [](auto& r) { r.pop_back(); }},
      {"ARM one byte long", 0x21, [](auto& r) { r.push_back(0); }},
      {"ARM report number 1", 0x21, [](auto& r) { r[0] = 1; }},
      {"ARM padding not zero", 0x21, [](auto& r) { r[40] = 1; }},
      {"ARM address off a block", 0x21, [](auto& r) { r[1] = 0x10; }},
      {"ARM address beyond flash", 0x21, [](auto& r) { r[3] = 0x04; }},
      {"LC sent a 1024-byte block", 0x20, [](auto& r) { r.resize(65 + 1024, 0); }},
      {"AVR given the ARM layout", 0x1B, [](auto& r) { r.resize(65 + 128, 0); }},
      {"AVR address off a block", 0x19, [](auto& r) { r[1] = 0x40; }},
      {"AVR address beyond flash", 0x19, [](auto& r) { r[2] = 0x3E; }},
      {"AVR page layout beyond flash", 0x1C,
       [](auto& r) {
         // Page number 0x01FC, which stands for byte address 0x1FC00 in this layout.
         r[1] = 0xFC;
         r[2] = 0x01;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board& b = add(c.model);
    // The fill of 0x77 differs from erased flash, so a refused report that was stored all the same
    // would show at flash()[0].
    std::vector<std::uint8_t> r = report(c.model, 0, 0x77);
    c.spoil(r);
    EXPECT_EQ(write(r), -1);
    // A malformed report has a counter of its own, apart from the busy and failed ones, and leaves
    // the board in its bootloader.
    EXPECT_EQ(b.counters().refused, 1);
    EXPECT_EQ(b.counters().blocks, 0);
    EXPECT_EQ(b.flash()[0], 0xFF);
    EXPECT_EQ(b.state(), BoardState::bootloader);
    ASSERT_TRUE(host.remove("b"));
  }
  // A board of an unknown model takes nothing.
  Board& u = add(0x23);
  // The report is well formed for model 0x19, yet the unknown board still counts it as refused.
  EXPECT_EQ(write(report(0x19, 0)), -1);
  EXPECT_EQ(u.counters().refused, 1);
}

// Walks the clock to either side of the erase time: writes are refused at 0 and 1499 ms and taken
// at 1500 ms.
TEST_F(SimBoards, ArmBoardErasesOnTheFirstBlockThenStoresWithDelay) {
  Board& b = add(0x21);
  set({"erase_ms=1500", "block_ms=3"});
  // The first block starts the erase and is refused until it is done, as is any other.
  EXPECT_EQ(write(report(0x21, 0)), -1);
  EXPECT_TRUE(has_event(b, "busy", "erasing 0x00000, write refused until the erase is done"));
  // One millisecond short of the erase time, so these refusals pin down its end.
  clock.advance_ms(1499);
  EXPECT_EQ(write(report(0x21, 1024)), -1);
  EXPECT_EQ(write(report(0x21, 0)), -1);
  EXPECT_EQ(write(report(0x21, 0)), -1);
  // Refusals while erasing are what the loader waits out, not failures; the retries of one
  // address are one line.
  EXPECT_EQ(b.events().back().detail,
            "erasing 0x00000, write refused until the erase is done (x2)");
  // Only refusals in a row for the same address are folded together. The write to 0x00400 came
  // between, so the first refusal of 0x00000 keeps its own line and the later two share one.
  EXPECT_EQ(b.events()[b.events().size() - 2].detail,
            "erasing 0x00400, write refused until the erase is done");
  // The counter goes up for each refused write, folded or not: one at 0 ms and three at 1499 ms.
  EXPECT_EQ(b.counters().busy, 4);
  EXPECT_EQ(b.counters().failed, 0);
  EXPECT_FALSE(has_event(b, "failed"));
  EXPECT_EQ(b.counters().blocks, 0);
  clock.advance_ms(1);
  EXPECT_GT(write(report(0x21, 0)), 0);
  EXPECT_GT(write(report(0x21, 1024)), 0);
  // The next write waits for the previous block to be stored.
  std::int64_t before = clock.monotonic_ns();
  // The write itself moves the virtual clock: the 3 ms of block_ms pass inside this call, as the
  // previous block is still being stored.
  EXPECT_GT(write(report(0x21, 2048)), 0);
  EXPECT_EQ(clock.monotonic_ns() - before, 3'000'000);
  EXPECT_EQ(b.counters().blocks, 3);
  // An AVR board has no erase wait.
  ASSERT_TRUE(host.remove("b"));
  add(0x1B);
  // The default timings are in force here, and still the first write is taken at once.
  EXPECT_GT(write(report(0x1B, 0)), 0);
  EXPECT_GT(write(report(0x1B, 128)), 0);
}

// Old bytes do not survive a session on any model, so a block skipped by the loader shows.
TEST_F(SimBoards, SessionStartsWithErasedFlash) {
  // One model for each report layout: 0x1D for ARM, 0x1B for the plain AVR address and 0x1C for
  // the page address.
  for (std::uint16_t model : {std::uint16_t{0x1D}, std::uint16_t{0x1B}, std::uint16_t{0x1C}}) {
    SCOPED_TRACE(model);
    Board& b = add(model, {.state = BoardState::unplugged});
    std::vector<std::uint8_t> old(4096, 0x42);
    // Flash is loaded while the board is unplugged. The bytes lie at 0x4000 to 0x4FFF, well away
    // from block 0, so the write below cannot overwrite them itself.
    ASSERT_TRUE(b.load_flash(0x4000, old.data(), old.size()));
    b.enter(BoardState::bootloader);
    set({"erase_ms=0"});
    // Entering the bootloader erases nothing yet; the first block taken does, as the check after
    // the write shows.
    EXPECT_EQ(b.flash()[0x4000], 0x42);
    EXPECT_GT(write(report(model, 0)), 0);
    EXPECT_EQ(b.flash()[0x4000], 0xFF);
    ASSERT_TRUE(host.remove("b"));
  }
}

// Follows a reboot through its three stages: the command is taken, the bootloader lingers for
// leave_ms, then the program's own interface replaces it.
TEST_F(SimBoards, RebootCommandRunsTheProgramAndOffersItsInterface) {
  for (std::uint16_t model : {std::uint16_t{0x21}, std::uint16_t{0x1B}, std::uint16_t{0x1C}}) {
    SCOPED_TRACE(model);
    Board& b = add(model, {.interface = model == 0x1B ? RunInterface::hid : RunInterface::serial});
    set({"erase_ms=0"});
    std::string bl = bl_path();
    // Puts something other than 0xFF at the start of flash. With it still erased the board would
    // return to the bootloader instead of running.
    ASSERT_GT(write(report(model, 0, 0x12)), 0);
    std::vector<std::uint8_t> r = reboot_report(model);
    EXPECT_EQ(host.hid_write(bl, r.data(), r.size()), static_cast<long>(r.size()));
    // On the bus for its leave time, taking no more reports, then gone.
    clock.advance_ms(b.timings().leave_ms - 1);
    EXPECT_TRUE(host.hid_present(bl));
    // A second reboot command during the leave time is refused, and the reboot count stays at one.
    EXPECT_EQ(host.hid_write(bl, r.data(), r.size()), -1);
    EXPECT_EQ(b.counters().reboots, 1);
    clock.advance_ms(1);
    EXPECT_FALSE(host.hid_present(bl));
    EXPECT_EQ(b.state(), BoardState::running);
    EXPECT_EQ(b.counters().reboots, 1);
    // Only the 0x1B board was set up with a HID program; the others must show up as a serial port
    // instead.
    if (model == 0x1B) {
      std::vector<HidInfo> hid = host.hid_interfaces();
      ASSERT_EQ(hid.size(), 1u);
      EXPECT_EQ(hid[0].usage_page, 0xFFC9);
      EXPECT_EQ(hid[0].product, 0x0482);
    } else {
      std::vector<SerialInfo> ports = host.serial_ports();
      ASSERT_EQ(ports.size(), 1u);
      EXPECT_EQ(ports[0].product, 0x0483);
    }
    ASSERT_TRUE(host.remove("b"));
  }
}

// No block is written before the reboot command, so the reset vector is erased. The board counts
// as running for 100 ms, without offering an interface, and then returns.
TEST_F(SimBoards, BlankFlashFallsBackIntoTheBootloader) {
  Board& b = add(0x21);
  set({"leave_ms=0"});
  std::string first = bl_path();
  std::vector<std::uint8_t> r = reboot_report(0x21);
  ASSERT_GT(write(r), 0);
  EXPECT_EQ(b.state(), BoardState::running);
  EXPECT_TRUE(host.serial_ports().empty());
  clock.advance_ms(99);
  // Lets the host act on the time that has passed before the state is read directly from the
  // board.
  host.update();
  EXPECT_EQ(b.state(), BoardState::running);
  clock.advance_ms(1);
  host.update();
  EXPECT_EQ(b.state(), BoardState::bootloader);
  // It re-enumerated: a new path, the old one stays gone.
  EXPECT_NE(bl_path(), first);
  EXPECT_FALSE(host.hid_present(first));
}

// The EEPROM writer image as the loader builds it: routine, bootloader word address, count, data.
std::vector<std::uint8_t> eeprom_image(std::uint16_t word_address,
                                       const std::vector<std::uint8_t>& data) {
  // The routine takes 52 bytes, so the bootloader address lands at offset 52, the data count at 54
  // and the data at 56. The length of this table must not change without moving those fields.
  std::vector<std::uint8_t> img = {0xF8, 0x94, 0xCC, 0x27, 0xDD, 0x27, 0xE6, 0xE3, 0xF0, 0xE0, 0x85,
                                   0x91, 0x95, 0x91, 0x24, 0xE0, 0x32, 0xE0, 0x41, 0xE0, 0xC1, 0xBD,
                                   0xD2, 0xBD, 0x4F, 0xBB, 0x00, 0xB5, 0x15, 0x91, 0x01, 0x17, 0x29,
                                   0xF0, 0x10, 0xBD, 0x2F, 0xBB, 0x3F, 0xBB, 0xF9, 0x99, 0xFE, 0xCF,
                                   0x21, 0x96, 0x01, 0x97, 0x89, 0xF7, 0x0C, 0x94};
  // Both fields go low byte first: 0x7E00 becomes 00 7E and a count of 300 (0x012C) becomes 2C 01.
  // The count has 16 bits, so data must stay below 65536 bytes.
  img.push_back(static_cast<std::uint8_t>(word_address));
  img.push_back(static_cast<std::uint8_t>(word_address >> 8));
  img.push_back(static_cast<std::uint8_t>(data.size()));
  img.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  img.insert(img.end(), data.begin(), data.end());
  return img;
}

// Sends an image block by block from address 0. A failed assertion ends only this helper, not the
// test that called it.
void write_image(SimBoards& t, std::uint16_t model, const std::vector<std::uint8_t>& img) {
  const std::uint32_t bs = model_info(model).block_size;
  for (std::uint32_t at = 0; at < img.size(); at += bs) {
    std::vector<std::uint8_t> r = report(model, at, 0);
    // The data is the last bs bytes of a report whatever its header length, hence the offset from
    // the end. The minimum stops the copy at the end of the image, and a short last block keeps
    // its zero fill.
    std::copy(img.begin() + at, img.begin() + std::min<std::size_t>(img.size(), at + bs),
              r.end() - bs);
    ASSERT_GT(t.write(r), 0);
  }
}

TEST_F(SimBoards, EepromWriterCopiesItsBytesAndReturnsToTheBootloader) {
  Board& b = add(0x1A);  // Zobrin++ 1.0: bootloader at word 0x7E00
  set({"eeprom_ms=40", "leave_ms=0"});
  std::vector<std::uint8_t> data(300);
  // Values run from 0 to 199 and so never equal 0xFF, the content of an erased EEPROM. That leaves
  // data[5] as the single byte that needs no writing: 300 - 1 = 299.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 200);
  data[5] = 0xFF;  // already the EEPROM's content: not written again
  write_image(*this, 0x1A, eeprom_image(0x7E00, data));
  ASSERT_GT(write(reboot_report(0x1A)), 0);
  // With leave_ms at 0 the copy is done within the reboot write itself, so counters and contents
  // can be checked at once. The clock only decides when the board returns.
  EXPECT_EQ(b.counters().eeprom_runs, 1);
  EXPECT_EQ(b.counters().eeprom_bytes_written, 299);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), b.eeprom().begin()));
  // The first byte past the data is untouched, which shows that the count in the image is obeyed.
  EXPECT_EQ(b.eeprom()[300], 0xFF);
  EXPECT_TRUE(host.serial_ports().empty());
  // Back after its start and 3.3 ms for each byte it changed: 40 + 987 ms.
  clock.advance_ms(1026);
  // 299 bytes at 3.3 ms make 986.7 ms, rounded up to 987. With the 40 ms start the board is due at
  // 1027 ms, and this is one millisecond before.
  host.update();
  EXPECT_NE(b.state(), BoardState::bootloader);
  // Running the writer is not running a program: it has its own word, and nothing is done yet.
  EXPECT_STREQ(b.state_word(), "eeprom");
  EXPECT_FALSE(has_event(b, "programmed"));
  clock.advance_ms(1);
  host.update();
  EXPECT_EQ(b.state(), BoardState::bootloader);

  // The program after it, rebooted into: that is the end of programming. A board started by
  // hand runs its program without having been programmed.
  write_image(*this, 0x1A, std::vector<std::uint8_t>(300, 0x0C));
  ASSERT_GT(write(reboot_report(0x1A)), 0);
  EXPECT_STREQ(b.state_word(), "running");
  // The two blocks are those of the second session alone; the blocks that carried the EEPROM image
  // are no longer counted.
  EXPECT_EQ(b.events().back().kind + " " + b.events().back().detail,
            "programmed runs its program after the reboot command, 2 blocks written in the "
            "session");
  set({"state=bootloader", "state=running"});
  EXPECT_EQ(b.events().back().kind, "state");
}

// The copy comes before the jump back, so the EEPROM data arrives even though the address is wrong
// for this board. Afterwards the board stays in the running state but shows no interface, however
// long one waits.
TEST_F(SimBoards, EepromWriterWithTheWrongBootloaderAddressCrashes) {
  Board& b = add(0x1A);
  set({"leave_ms=0"});
  write_image(*this, 0x1A, eeprom_image(0x1F00, {1, 2, 3}));  // 0x3E00 board's address
  ASSERT_GT(write(reboot_report(0x1A)), 0);
  EXPECT_EQ(b.eeprom()[0], 1);
  clock.advance_ms(10000);
  host.update();
  EXPECT_EQ(b.state(), BoardState::running);
  EXPECT_TRUE(has_event(b, "crash"));
  EXPECT_TRUE(host.hid_interfaces().empty());
  EXPECT_TRUE(host.serial_ports().empty());
}

// Blocks of a built-in upgrade: piece A at 0, piece B at 7168.
void write_upgrade(SimBoards& t, std::uint16_t model, std::uint32_t piece_b) {
  // Piece A takes 1040 bytes, so with 1024-byte blocks it needs two, at 0 and 1024. Piece B starts
  // at 7168, which is 7 * 1024 and thus on a block boundary. A piece_b of 0 would still write
  // piece A.
  const std::uint32_t bs = model_info(model).block_size;
  for (std::uint32_t a = 0; a < 1040; a += bs) ASSERT_GT(t.write(report(model, a, 0x33)), 0);
  for (std::uint32_t a = 7168; a < 7168 + piece_b; a += bs)
    ASSERT_GT(t.write(report(model, a, 0x33)), 0);
}

TEST_F(SimBoards, BootloaderUpdateComesBackWithTheUpgradesVersion) {
  // The board starts at release and must come back at expect. In each case flagged wrong the two
  // are equal, as a refused image leaves the bootloader as it was.
  struct Case {
    const char* what;
    std::uint16_t model;
    std::uint32_t piece_b;  // 0: no upgrade written
    bool keeps;
    std::uint16_t expect;
    std::uint16_t release = 0x0101;
    bool wrong = false;  // flagged as an upgrade for another board
  };
  // In these cases a piece B of 0x4200 bytes goes with version 1.02 and one of 0x7A00 with 1.03.
  // Acceptance also depends on model and current release: 0x1F takes the 1.03 image at 0x0102 but
  // refuses it at 0x0103.
  const Case cases[] = {
      {"1.02 upgrade", 0x1D, 0x4200, false, 0x0102},
      {"1.03 upgrade", 0x22, 0x7A00, false, 0x0103},
      {"1.03 upgrade on a 3.5 at 1.02", 0x1F, 0x7A00, false, 0x0103, 0x0102},
      {"upgrade that keeps the version", 0x1D, 0x4200, true, 0x0101},
      {"no upgrade image", 0x1F, 0, false, 0x0101},
      {"1.03 upgrade on a 3.1", 0x1E, 0x7A00, false, 0x0101, 0x0101, true},
      {"1.03 upgrade on a 3.2", 0x21, 0x7A00, false, 0x0105, 0x0105, true},
      {"1.03 upgrade on an LC", 0x20, 0x7A00, false, 0x0101, 0x0101, true},
      {"1.02 upgrade on a 3.6", 0x22, 0x4200, false, 0x0101, 0x0101, true},
      {"1.03 upgrade on a 3.0", 0x1D, 0x7A00, false, 0x0101, 0x0101, true},
      {"1.02 upgrade downgrading a 3.0 at 1.05", 0x1D, 0x4200, false, 0x0105, 0x0105, true},
      {"1.03 upgrade on a 3.5 at 1.03", 0x1F, 0x7A00, false, 0x0103, 0x0103, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board& b = add(c.model, {.release = c.release});
    set({"erase_ms=0", "leave_ms=0", "reenumerate_ms=3000",
         std::string("update_keeps_version=") + (c.keeps ? "1" : "0")});
    // Skipped entirely for the case without an image, since write_upgrade would write piece A even
    // for a size of 0.
    if (c.piece_b) write_upgrade(*this, c.model, c.piece_b);
    std::string bl = bl_path();
    // Like the reboot, the update command is a block report with a special address and zero data.
    // Its path is saved first because the board leaves the bus during the write.
    std::vector<std::uint8_t> r = report(c.model, build::kBootloaderUpdateCommand, 0);
    EXPECT_GT(host.hid_write(bl, r.data(), r.size()), 0);
    EXPECT_FALSE(host.hid_present(bl));
    EXPECT_EQ(b.state(), BoardState::rebooting);
    // One millisecond before reenumerate_ms runs out nothing may be on the bus yet.
    clock.advance_ms(2999);
    host.update();
    EXPECT_TRUE(host.hid_interfaces().empty());
    clock.advance_ms(1);
    ASSERT_EQ(host.hid_interfaces().size(), 1u);
    EXPECT_EQ(host.hid_interfaces()[0].release, c.expect);
    // The command is counted whether an image was accepted, refused or not there at all.
    EXPECT_EQ(b.counters().updates, 1);
    EXPECT_EQ(has_event(b, "wrong_upgrade"), c.wrong);
    // A refused image is not a new bootloader: the blocks written stay in flash.
    if (c.wrong) {
      EXPECT_EQ(b.flash()[0], 0x33);
    }
    ASSERT_TRUE(host.remove("b"));
  }
}

// Only 134 baud asks for a reboot; other rates are accepted without effect. A busy port refuses
// even that rate and counts no request.
TEST_F(SimBoards, SerialPortTakesA134BaudChangeAsARebootRequest) {
  Board& b = add(0x21, {.state = BoardState::unplugged});
  std::vector<std::uint8_t> program(1024, 0x20);
  ASSERT_TRUE(b.load_flash(0, program.data(), program.size()));
  set({"state=running", "reboot_ms=250"});
  ASSERT_EQ(host.serial_ports().size(), 1u);
  std::string tty = host.serial_ports()[0].path;
  EXPECT_EQ(host.serial_set_baud(tty, 9600), 0);
  EXPECT_EQ(host.serial_set_baud(tty, 115200), 0);
  EXPECT_EQ(b.counters().requests, 0);
  set({"serial_busy=1"});
  EXPECT_EQ(host.serial_open(tty), EBUSY);
  EXPECT_EQ(host.serial_set_baud(tty, 134), EBUSY);
  set({"serial_busy=0"});
  EXPECT_EQ(host.serial_set_baud(tty, 134), 0);
  EXPECT_EQ(b.counters().requests, 1);
  // The port is gone as soon as the request is taken, though the bootloader appears only after
  // reboot_ms.
  EXPECT_EQ(host.serial_open(tty), ENOENT);
  clock.advance_ms(250);
  host.update();
  EXPECT_EQ(b.state(), BoardState::bootloader);
}

TEST_F(SimBoards, HidInterfaceRebootsOnTheGuardedFeatureReport) {
  Board& b = add_running_hid(0x1E, 0x0486);
  set({"reboot_ms=100"});
  ASSERT_EQ(host.hid_interfaces().size(), 1u);
  std::string hid = host.hid_interfaces()[0].path;
  std::vector<std::uint8_t> good = guard_report();
  std::vector<std::uint8_t> wrong = good;
  // A wrong guard value is still delivered successfully, so the call returns true while the board
  // runs on. A true result alone does not mean that a reboot follows.
  wrong[4] ^= 0xFF;
  EXPECT_TRUE(host.hid_feature(hid, wrong.data(), wrong.size()));
  EXPECT_EQ(b.state(), BoardState::running);
  // One byte short of the full five, so the report itself is refused.
  EXPECT_FALSE(host.hid_feature(hid, good.data(), 4));
  set({"feature_refused=1"});
  EXPECT_FALSE(host.hid_feature(hid, good.data(), good.size()));
  set({"feature_refused=0"});
  // Each interface has its own refusal to open; the running one still takes the report.
  set({"open_refused=1"});
  EXPECT_EQ(host.hid_open(hid), 0);
  set({"open_refused=0", "run_open_refused=1"});
  EXPECT_EQ(host.hid_open(hid), EACCES);
  // The refusal to open set above does not stop the report, which is sent by path without opening
  // the interface.
  EXPECT_TRUE(host.hid_feature(hid, good.data(), good.size()));
  EXPECT_EQ(b.state(), BoardState::rebooting);
  clock.advance_ms(100);
  host.update();
  EXPECT_EQ(b.state(), BoardState::bootloader);
  // run_open_refused is still set here, but it applies to the running interface only, so the
  // bootloader opens.
  EXPECT_EQ(host.hid_open(bl_path()), 0);
}

TEST_F(SimBoards, A0484BoardShowsItsDiskAndRebootsWhetherOrNotItIsRemoved) {
  Board& b = add_running_hid(0x1F, 0x0484);
  set({"eject_refused=1"});
  ASSERT_EQ(host.disks().size(), 1u);
  std::string disk = host.disks()[0].path;
  // eject_refused is a count that is used up: the first attempt fails, the second succeeds and the
  // disk disappears.
  EXPECT_FALSE(host.disk_eject(disk));
  EXPECT_TRUE(host.disk_eject(disk));
  EXPECT_TRUE(host.disks().empty());
  // Started again its disk is back, and a request with the disk still there is taken.
  set({"state=running"});
  ASSERT_EQ(host.disks().size(), 1u);
  std::string hid = host.hid_interfaces()[0].path;
  std::vector<std::uint8_t> good = guard_report();
  EXPECT_TRUE(host.hid_feature(hid, good.data(), good.size()));
  EXPECT_EQ(b.state(), BoardState::rebooting);
  // Ejecting is not a reboot request; only the feature report was counted.
  EXPECT_EQ(b.counters().requests, 1);
  // Other products have no disk.
  ASSERT_TRUE(host.remove("b"));
  add_running_hid(0x1F, 0x0485);
  EXPECT_TRUE(host.disks().empty());
}

TEST_F(SimBoards, UsagePageReachesTheRunningInterface) {
  Board& b = add_running_hid(0x1E, 0x0486);
  set({"usage_page=FF00"});
  std::vector<HidInfo> hid = host.hid_interfaces();
  ASSERT_EQ(hid.size(), 1u);
  // The setting is read as hexadecimal even without a prefix. It changes the usage page alone and
  // leaves the product id as it was.
  EXPECT_EQ(hid[0].usage_page, 0xFF00);
  EXPECT_EQ(hid[0].product, 0x0486);
  // Not the reboot interface: the guarded report is refused and the board runs on.
  std::vector<std::uint8_t> good = guard_report();
  EXPECT_FALSE(host.hid_feature(hid[0].path, good.data(), good.size()));
  EXPECT_EQ(b.state(), BoardState::running);
  EXPECT_EQ(b.counters().requests, 0);
  EXPECT_TRUE(has_event(b, "ignored", "feature report refused: page 0xFF00"));
}

// Covers two faults that run out: a number of writes that fail, then an unplug at a given block of
// the session.
TEST_F(SimBoards, InjectedWriteFaults) {
  Board& b = add(0x1B);
  set({"fail_writes=2"});
  EXPECT_EQ(write(report(0x1B, 0)), -1);
  EXPECT_EQ(write(report(0x1B, 0)), -1);
  EXPECT_GT(write(report(0x1B, 0)), 0);
  EXPECT_EQ(b.counters().failed, 2);
  EXPECT_TRUE(has_event(b, "failed", "injected write failure 0x00000"));

  set({"unplug_at_block=3"});  // blocks of this session: the one above, the next, then this
  // Saved because the next path lookup after the unplug would find no bootloader.
  std::string bl = bl_path();
  EXPECT_GT(write(report(0x1B, 128)), 0);
  std::vector<std::uint8_t> r = report(0x1B, 256);
  // Third block of the session: address 0 was the first, 128 the second, and the two injected
  // failures do not count. The board vanishes before storing it, so flash()[256] stays erased.
  EXPECT_EQ(host.hid_write(bl, r.data(), r.size()), -1);
  EXPECT_EQ(b.state(), BoardState::unplugged);
  EXPECT_FALSE(host.hid_present(bl));
  EXPECT_EQ(b.flash()[256], 0xFF);
  // Plugged in again it works.
  set({"state=bootloader"});
  // Three blocks are taken after replugging. The third would set off the unplug again if the fault
  // were not used up.
  EXPECT_GT(write(r), 0);
  EXPECT_GT(write(report(0x1B, 384)), 0);
  EXPECT_GT(write(report(0x1B, 512)), 0);
}

// The board refuses writes until 3000 ms have passed, here 2500 + 500, and then behaves normally.
// Refused attempts add nothing to the block count.
TEST_F(SimBoards, BusyLongerThanTheRetryBudget) {
  Board& b = add(0x1B);
  set({"busy_ms=3000"});
  EXPECT_EQ(write(report(0x1B, 0)), -1);
  clock.advance_ms(2500);
  EXPECT_EQ(write(report(0x1B, 0)), -1);
  clock.advance_ms(500);
  EXPECT_GT(write(report(0x1B, 0)), 0);
  EXPECT_GT(write(report(0x1B, 128)), 0);
  EXPECT_EQ(b.counters().blocks, 2);
}

TEST_F(SimBoards, IgnoredAndUnansweredReboots) {
  Board& b = add(0x21);
  set({"ignore_reboot=1"});
  // The write succeeds although the command is ignored, so the sender learns of it only from the
  // bootloader staying on the bus.
  ASSERT_GT(write(reboot_report(0x21)), 0);
  EXPECT_EQ(b.state(), BoardState::bootloader);
  EXPECT_FALSE(bl_path().empty());
  set({"ignore_reboot=0", "never_return=1"});
  ASSERT_GT(write(reboot_report(0x21)), 0);  // blank flash: would come back within 100 ms
  clock.advance_ms(60000);
  host.update();
  EXPECT_NE(b.state(), BoardState::bootloader);
  EXPECT_TRUE(host.hid_interfaces().empty());
}

TEST_F(SimBoards, SettingsApplyAllOrNothing) {
  Board& b = add(0x21);
  // Each bad list starts with a valid erase_ms=5. The value still being 500 below shows that a
  // later bad entry keeps the earlier ones from taking effect.
  EXPECT_NE(host.set("b", {"erase_ms=5", "bogus=1"}), "");
  EXPECT_NE(host.set("b", {"erase_ms=5", "fail_writes=-1"}), "");
  EXPECT_NE(host.set("b", {"erase_ms=5", "state=sleeping"}), "");
  EXPECT_NE(host.set("b", {"erase_ms"}), "");
  EXPECT_NE(host.set("nobody", {"erase_ms=5"}), "");
  EXPECT_EQ(b.timings().erase_ms, 500);
  EXPECT_EQ(host.set("b", {"erase_ms=5", "fail_writes=3"}), "");
  EXPECT_EQ(b.timings().erase_ms, 5);
  EXPECT_EQ(b.faults().fail_writes, 3);
  // Refused names: one already in use, one with a space and an empty one.
  EXPECT_NE(host.add("b", {}), "");
  EXPECT_NE(host.add("bad name", {}), "");
  EXPECT_NE(host.add("", {}), "");
}

TEST_F(SimBoards, InProcessHidHostShowsWhatTheTransportNeeds) {
  Board& b = add(0x1B, {.release = 0x0110});
  SimHidHost hid(host);
  EXPECT_STREQ(hid.log_prefix(), "HID/sim:");
  std::vector<std::string> paths;
  ASSERT_TRUE(hid.enumerate(paths));
  ASSERT_EQ(paths.size(), 1u);
  HidOpenError error;
  // This handle stays open for most of the test and reflects later changes to the board's settings
  // without being reopened.
  auto dev = hid.open(paths[0], &error);
  ASSERT_TRUE(dev);
  HidAttributes attr;
  ASSERT_TRUE(dev->attributes(attr));
  EXPECT_EQ(attr.vendor, 0x16C0);
  EXPECT_EQ(attr.release, 0x0110);
  HidCaps caps;
  ASSERT_EQ(dev->caps(caps), HidCapsResult::ok);
  EXPECT_EQ(caps.usage, 0x1B);
  ASSERT_EQ(caps.output_values.size(), 1u);
  EXPECT_EQ(caps.output_values[0].usage, 0x2D);
  std::vector<std::uint8_t> r = report(0x1B, 0);
  // 3 header bytes plus a 128-byte block.
  EXPECT_EQ(dev->write_report(r.data(), r.size()), 131);
  EXPECT_TRUE(dev->present());
  set({"out_usage=0x2C", "descriptor=nocaps"});
  EXPECT_EQ(dev->caps(caps), HidCapsResult::caps_failed);
  set({"descriptor=missing"});
  EXPECT_EQ(dev->caps(caps), HidCapsResult::descriptor_failed);
  set({"descriptor=ok"});
  ASSERT_EQ(dev->caps(caps), HidCapsResult::ok);
  EXPECT_EQ(caps.output_values[0].usage, 0x2C);
  set({"state=unplugged"});
  EXPECT_FALSE(dev->present());
  EXPECT_EQ(dev->write_report(r.data(), r.size()), -1);
  // The path belongs to the board before it was unplugged, so opening it reports the interface as
  // gone rather than as forbidden.
  EXPECT_FALSE(hid.open(paths[0], &error));
  EXPECT_EQ(error.failure, HidOpenFailure::gone);
  set({"state=bootloader", "open_refused=1"});
  // Enumerates again because plugging the board back in gives it a new path.
  ASSERT_TRUE(hid.enumerate(paths));
  EXPECT_FALSE(hid.open(paths[0], &error));
  EXPECT_EQ(error.failure, HidOpenFailure::no_permission);
  hid.set_enumerate_fails(true);
  EXPECT_FALSE(hid.enumerate(paths));
  // The call that was made to fail counts too: two that succeeded and one that did not.
  EXPECT_EQ(hid.enumerate_calls(), 3);
  (void)b;
}

TEST_F(SimBoards, EventsRecordReportsStatesAndRequests) {
  Board& b = add(0x21);
  set({"erase_ms=0", "leave_ms=0"});
  // Written at 0x400, leaving the start of flash erased, so the reboot below ends in the blank
  // event.
  ASSERT_GT(write(report(0x21, 0x400)), 0);
  ASSERT_GT(write(reboot_report(0x21)), 0);
  std::vector<std::string> seen;
  std::uint64_t seq = 0;
  for (const Event& e : b.events()) {
    // Sequence numbers start at 1 and have no gaps.
    EXPECT_EQ(e.seq, ++seq);
    seen.push_back(e.kind + (e.detail.empty() ? "" : " " + e.detail));
  }
  std::vector<std::string> want = {"added Zobrin 3.2 (MK20DX256) release 0x0105",
                                   "state bootloader",
                                   "set erase_ms=0",
                                   "set leave_ms=0",
                                   "block 0x00400 1024",
                                   "reboot 0xFFFFFF",
                                   "state running",
                                   "blank erased reset vector, back to the bootloader"};
  EXPECT_EQ(seen, want);
}

// A watcher of the interfaces is told once per change of what hid-list shows, and never for a
// change it does not show.
TEST(SimHidWatch, TellsEachChangeOfTheInterfacesShownOnce) {
  using Step = std::function<void(Host&, VirtualClock&)>;
  // Returns a step that brings up a board running a program. The interface is captured by value,
  // as the step is run long after this call has returned.
  const auto running = [](RunInterface interface) {
    return [interface](Host& h, VirtualClock&) {
      ASSERT_EQ(h.add("b", {.model = 0x1E, .state = BoardState::unplugged, .interface = interface}),
                "");
      const std::vector<std::uint8_t> program(64, 0x01);
      ASSERT_TRUE(h.find("b")->load_flash(0, program.data(), program.size()));
      ASSERT_EQ(h.set("b", {"state=running"}), "");
    };
  };
  const Step bootloader = [](Host& h, VirtualClock&) {
    ASSERT_EQ(h.add("b", {.model = 0x21}), "");
  };
  const Step nothing = [](Host&, VirtualClock&) {};
  const auto set = [](std::vector<std::string> kv) {
    return [kv](Host& h, VirtualClock&) { ASSERT_EQ(h.set("b", kv), ""); };
  };
  const auto write = [](std::uint32_t address) {
    return [address](Host& h, VirtualClock&) {
      const std::vector<std::uint8_t> r = report(0x21, address, 0);
      // at(0) throws when no interface is listed, instead of reading past the end of an empty
      // list.
      ASSERT_EQ(h.hid_write(h.hid_interfaces().at(0).path, r.data(), r.size()),
                static_cast<long>(r.size()));
    };
  };
  // Moves the clock and then lets the host act on it, so changes that fall due are noticed within
  // this step.
  const auto later = [](int ms) {
    return [ms](Host& h, VirtualClock& c) {
      c.advance_ms(ms);
      h.update();
    };
  };
  const auto feature = [](Host& h, VirtualClock&) {
    const std::vector<std::uint8_t> r = {0, build::kRebootGuardValue[0],
                                         build::kRebootGuardValue[1], build::kRebootGuardValue[2],
                                         build::kRebootGuardValue[3]};
    ASSERT_TRUE(h.hid_feature(h.hid_interfaces().at(0).path, r.data(), r.size()));
  };
  struct Case {
    const char* what;
    Step before;             // not watched
    std::vector<Step> then;  // watched
    int told;
  };
  // What counts is the HID list after each call. Unplugging and replugging in one set call tells
  // once, and a serial board that reboots tells once too, as its port was never on the list. A HID
  // board tells twice: once leaving, once returning.
  const Case cases[] = {
      {"added in its bootloader",
       nothing,
       {[](Host& h, VirtualClock&) { ASSERT_EQ(h.add("b", {.model = 0x21}), ""); }},
       1},
      {"added unplugged",
       nothing,
       {[](Host& h, VirtualClock&) {
         ASSERT_EQ(h.add("b", {.model = 0x21, .state = BoardState::unplugged}), "");
       }},
       0},
      {"unplugged", bootloader, {set({"state=unplugged"})}, 1},
      {"unplugged and replugged by one request",
       bootloader,
       {set({"state=unplugged", "state=bootloader"})},
       1},
      {"a setting hid-list does not show", bootloader, {set({"erase_ms=5", "block_ms=2"})}, 0},
      {"a setting hid-list shows", bootloader, {set({"release=0120"})}, 1},
      {"removed from its bootloader",
       bootloader,
       {[](Host& h, VirtualClock&) { ASSERT_TRUE(h.remove("b")); }},
       1},
      {"removed while unplugged",
       bootloader,
       {set({"state=unplugged"}), [](Host& h, VirtualClock&) { ASSERT_TRUE(h.remove("b")); }},
       1},
      // Blank flash: away at the end of its leave time, back in its bootloader after blank_ms.
      {"rebooted by its bootloader",
       bootloader,
       {set({"leave_ms=10", "blank_ms=100"}), write(0xFFFFFF), later(9), later(1), later(100)},
       2},
      {"rebooted into its bootloader by the serial request",
       running(RunInterface::serial),
       {[](Host& h, VirtualClock&) {
          ASSERT_EQ(h.serial_set_baud(h.serial_ports().at(0).path, 134), 0);
        },
        later(1000)},
       1},
      {"its running-mode interface appearing",
       running(RunInterface::serial),
       {set({"interface=hid"})},
       1},
      {"rebooted into its bootloader by the feature report",
       running(RunInterface::hid),
       {feature, later(1000)},
       2},
      {"re-enumerated by the bootloader-update command",
       bootloader,
       {write(build::kBootloaderUpdateCommand), later(120), later(5000)},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualClock clock;
    Host host(clock);
    // Runs before the watch is registered, so its own changes are not counted.
    c.before(host, clock);
    int told = 0;
    const int id = host.watch_hid([&] { ++told; });
    for (const Step& step : c.then) step(host, clock);
    // One more update with no time passed must not tell anything further.
    host.update();
    EXPECT_EQ(told, c.told);
    host.unwatch_hid(id);
    // After the watch has ended an unplug is told to nobody. In the removal cases the board no
    // longer exists and this call fails, so its result is not checked.
    host.set("b", {"state=unplugged"});
    EXPECT_EQ(told, c.told);
  }
}

// The in-process host tells a change from within the call that made it, a timed call of the
// virtual clock here, with the change already in place; an ended watch is told nothing.
TEST_F(SimBoards, InProcessHidHostTellsChangesFromTheCallThatMadeThem) {
  add(0x21, {.state = BoardState::unplugged});
  // Recursive because the callback runs inside the timed call, which already holds the lock
  // through SimHold, and then calls back into the same SimHidHost on the same thread.
  std::recursive_mutex lock;
  SimHidHost hid(host, &lock);
  struct Seen {
    std::int64_t ms;
    std::size_t paths;
  };
  std::vector<Seen> seen;
  std::unique_ptr<HidChangeWatch> watch = hid.watch_changes(
      [&] {
        std::vector<std::string> paths;
        // Enumerating from within the callback shows that the new list is already in place when
        // the change is told.
        EXPECT_TRUE(hid.enumerate(paths));
        seen.push_back({clock.monotonic_ns() / 1'000'000, paths.size()});
      },
      nullptr);
  ASSERT_TRUE(watch);
  clock.at_ms(100, [&] {
    SimHold hold(&lock);
    set({"state=bootloader"});
  });
  clock.at_ms(250, [&] {
    SimHold hold(&lock);
    set({"state=unplugged"});
  });
  clock.at_ms(400, [&] {
    SimHold hold(&lock);
    set({"state=bootloader"});
  });
  // Sleeping runs the timed calls that fall due, at 100 and 250 ms. The one at 400 ms stays
  // pending until the second sleep.
  clock.sleep_ms(300);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].ms, 100);
  EXPECT_EQ(seen[0].paths, 1u);
  EXPECT_EQ(seen[1].ms, 250);
  EXPECT_EQ(seen[1].paths, 0u);
  // Ends the watch before the change at 400 ms. The bootloader found in the list afterwards shows
  // that the change did take place and was merely not told.
  watch.reset();
  clock.sleep_ms(300);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(host.hid_interfaces().size(), 1u);
}

}  // namespace
}  // namespace zobrin::sim
