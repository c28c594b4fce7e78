#include "board_job.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "board_events.h"
#include "boards.h"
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
    // Splits the nanoseconds into whole seconds and microseconds: 1'500'250'000 ns gives 1 s and
    // 500250 us.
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
  BoardEvents events(reporter, result.id, options.force);
  EngineContext ctx(events, events, transport, settings, CurrentFile(file));

  // The engine's waits for this board to leave and come back end at its device changes.
  const std::unique_ptr<HidChangeWatch> changes = engine_watch_devices(ctx, nullptr);
  const auto found = [&] { return events.board() || transport.in_use > 0; };
  const auto opened = [&] {
    device_watch(ctx);
    return found();
  };
  for (int tick = 0; tick < kOpenTicks && !stop_asked(options.stop); ++tick) {
    if (opened()) break;
    engine_pause(ctx, kWatchTickMs, opened);
    if (found()) break;
  }
  if (stop_asked(options.stop)) {
    if (options.on_stop) options.on_stop();
    stop_before_start(ctx, result);
    return result;
  }
  if (!events.board() && transport.in_use == 0 && transport.no_permission > 0) {
    result.outcome = Outcome::no_permission;
    result.reason = transport.refused_error.text;
    result.hint = transport.refused_error.hint;
    describe_unopened_bootloader(*host, transport.refused_path, result.model, result.version);
    return result;
  }
  if (!events.board()) {
    if (short_of_descriptors(shortage_before, result, options)) return result;
    result.outcome = transport.in_use > 0 ? Outcome::in_use : Outcome::no_board;
    return result;
  }
  result.model = events.board()->model;
  result.version = events.board()->version;
  result.block_size = events.board()->block_size;
  reporter.started(result.id, result.model, result.version, result.block_size);

  ctx.auto_mode = options.reboot;
  result.restart = options.restart;
  if (options.restart) {
    engine_on_reboot(ctx);
  } else {
    engine_on_program(ctx);
  }
  if (!events.started()) {
    result.outcome = Outcome::refused;
    result.reason = events.refusal().empty() ? "not started" : events.refusal();
    engine_close(ctx);
    return result;
  }

  while (!events.ended()) {
    if (stop_asked(options.stop)) break;
    operation_step(ctx);
  }
  result.blocks = events.blocks();
  result.upgraded = events.upgraded();
  result.new_version = events.new_version();
  if (!events.ended()) {
    if (options.on_stop) options.on_stop();
    stop_operation(ctx, events, result);
    return result;
  }
  const OperationEnded& ended = *events.ended();
  result.seconds = ended.seconds;
  if (ended.outcome.kind == OutcomeKind::programmed) {
    result.outcome = Outcome::ok;
    result.rebooted = ended.outcome.rebooted;
  } else if (options.restart && ended.outcome.kind == OutcomeKind::rebooted) {
    result.outcome = Outcome::ok;
    result.rebooted = true;
  } else {
    result.outcome = Outcome::failed;
    result.reason = ended.outcome.reason.empty() ? "the operation ended without a result"
                                                 : ended.outcome.reason;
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
