#include "board_job.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "boards.h"
#include "cli_ui_port.h"
#include "clock.h"
#include "engine.h"
#include "hid_transport.h"
#include "interruption.h"
#include "log_format.h"
#include "log_sink.h"
#include "settings.h"

namespace zobrin::cli {
namespace {

constexpr int kOpenTicks = 8;  // watch ticks to open a board just seen (2 s)

// The engine's and the transport's log lines, time-stamped as in the window's verbose log.
class BoardLog : public LogSink {
 public:
  BoardLog(Reporter& reporter, Clock& clock, std::string id)
      : reporter_(reporter), clock_(clock), id_(std::move(id)) {}
  void write_line(std::string_view line) override {
    if (!reporter_.verbose()) return;
    const std::int64_t ns = clock_.wall_ns();
    reporter_.verbose_line(id_, log_time_prefix(static_cast<std::time_t>(ns / 1'000'000'000),
                                                static_cast<long>(ns % 1'000'000'000 / 1000)) +
                                    std::string(line));
  }

 private:
  Reporter& reporter_;
  Clock& clock_;
  std::string id_;
};

// The board could not be had because the process ran out of descriptors on the way (since
// before, this thread's count): no board, or a claim not taken, would say otherwise.
bool short_of_descriptors(const DescriptorShortage& before, BoardResult& result,
                          const JobOptions& options) {
  const DescriptorShortage now = descriptor_shortage();
  if (now.count == before.count) return false;
  result.outcome = Outcome::no_descriptors;
  // EMFILE is the process's own limit, which the hint names; ENFILE the whole system's.
  if (now.error_number == ENFILE)
    result.reason = std::strerror(ENFILE);
  else
    result.hint = options.descriptor_hint;
  return true;
}

}  // namespace

BoardResult program_board(const std::string& location, const CurrentFile& file,
                          const JobOptions& options, Reporter& reporter,
                          const CliEnvironment& env) {
  BoardResult result;
  result.id = location.empty() ? "board" : location;
  const DescriptorShortage shortage_before = descriptor_shortage();
  Clock& clock = env.clock;
  std::unique_ptr<HidHost> host = env.make_hid_host();
  if (!location.empty()) host = std::make_unique<BoardHost>(std::move(host), location);
  BoardLog log(reporter, clock, result.id);
  HidTransport transport(*host, clock, log);
  // The window's remembered capacity stays the window's: a run judges by its board alone.
  MemorySettings settings;
  CliUiPort ui(reporter, clock, result.id, options.force);
  EngineContext ctx(ui, transport, settings, CurrentFile(file));

  // The engine's waits for this board to leave and come back end at its device changes.
  const std::unique_ptr<HidChangeWatch> changes = engine_watch_devices(ctx, nullptr);
  const auto opened = [&] {
    device_watch(ctx);
    return ctx.device || transport.in_use > 0;
  };
  for (int tick = 0; tick < kOpenTicks && !stop_asked(options.stop); ++tick) {
    if (opened()) break;
    engine_pause(ctx, kWatchTickMs, opened);
    if (ctx.device || transport.in_use > 0) break;
  }
  if (stop_asked(options.stop)) {
    stop_before_start(ctx, result);
    return result;
  }
  if (!ctx.device && transport.in_use == 0 && transport.no_permission > 0) {
    result.outcome = Outcome::no_permission;
    result.reason = transport.refused_error.text;
    result.hint = transport.refused_error.hint;
    describe_unopened_bootloader(*host, transport.refused_path, result.model, result.version);
    return result;
  }
  if (!ctx.device) {
    if (short_of_descriptors(shortage_before, result, options)) return result;
    result.outcome = transport.in_use > 0 ? Outcome::in_use : Outcome::no_board;
    return result;
  }
  const OptionalBoard board = engine_board(ctx);
  result.model = board_name(board);
  result.version = hid_version(ctx.device.get());
  result.block_size = board_block_size(board);
  reporter.started(result.id, result.model, result.version, result.block_size);

  ctx.auto_mode = options.reboot;
  const std::uint32_t before = ctx.outcome.serial;
  result.restart = options.restart;
  if (options.restart) {
    engine_on_reboot(ctx);
  } else {
    engine_on_program(ctx);
  }
  ui.step_done();
  if (ctx.state == STATE_IDLE) {
    // The start checks' caption names the refusal as the window's box or notice did.
    result.outcome = Outcome::refused;
    result.reason = !ui.refusal().empty()          ? ui.refusal()
                    : ctx.outcome.serial != before ? ctx.outcome.reason
                                                   : "not started";
    engine_close(ctx);
    return result;
  }

  while (ctx.state != STATE_IDLE) {
    if (stop_asked(options.stop)) {
      stop_operation(ctx, result);
      return result;
    }
    const EngineState step = ctx.state;
    if (step == STATE_UPGRADE_WRITE) result.upgraded = true;
    const int progress = ctx.progress_value;
    operation_step(ctx);
    ui.step_done();
    if (step == STATE_PROGRAM && ctx.progress_value == progress + 1) ++result.blocks;
    if (step == STATE_UPDATE_WAIT && ctx.device) result.new_version = hid_version(ctx.device.get());
  }
  result.seconds = operation_seconds(ctx);
  const OperationOutcome& outcome = ctx.outcome;
  if (outcome.serial != before && outcome.kind == OutcomeKind::programmed) {
    result.outcome = Outcome::ok;
    result.rebooted = outcome.rebooted;
  } else if (options.restart && outcome.serial != before && outcome.kind == OutcomeKind::rebooted) {
    result.outcome = Outcome::ok;
    result.rebooted = true;
  } else {
    result.outcome = Outcome::failed;
    result.reason = outcome.serial != before && !outcome.reason.empty()
                        ? outcome.reason
                        : "the operation ended without a result";
    const DescriptorShortage now = descriptor_shortage();
    if (now.count != shortage_before.count) {
      result.reason += std::string(" (") + std::strerror(now.error_number) + " on the way)";
      if (now.error_number == EMFILE) result.hint = options.descriptor_hint;
    }
  }
  engine_close(ctx);
  return result;
}

}  // namespace zobrin::cli
