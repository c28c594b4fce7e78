// The one way out of STATE_IDLE: the checks before programming, then the start of an
// operation, and the commands that ask for one.
#include "elf_check.h"
#include "engine.h"
#include "engine_log.h"
#include "firmware_image.h"

namespace zobrin {
namespace {

constexpr int kLastImageAddress = 0xFFFFF;

// The ELF check's questions about boards, answered by the board table.
constexpr ElfBoardRules kBoardTable{&elf_signature_code_size, &bootloader_word_address};

void refuse_unreadable(EngineContext& ctx) {
  engine_log(ctx, "attempt to start program operation, but file is not readable");
  const std::string reason = "the file " + ctx.file.name.reported_dir() +
                             ctx.file.name.reported_file() + " is not readable";
  record_outcome(ctx, OutcomeKind::refused, reason);
  engine_emit(ctx, Refused{RefusalKind::unreadable, "File Error",
                           "Unable to program because the file is not readable\n", reason});
}

void refuse_offline(EngineContext& ctx) {
  engine_log(ctx, "attempt to start program operation, device is not online!");
  record_outcome(ctx, OutcomeKind::refused, "no board is online");
  engine_emit(ctx, Refused{RefusalKind::no_board, {}, {}, ctx.outcome.reason});
}

enum class Check { go, refused, again };

// One pass of the checks; again when the file was reloaded while a question was open.
Check check_file_once(EngineContext& ctx) {
  if (!ctx.file.readable) {
    refuse_unreadable(ctx);
    return Check::refused;
  }
  engine_reload_file(ctx);
  if (!ctx.file.readable) {
    refuse_unreadable(ctx);
    return Check::refused;
  }

  const std::string file = ctx.file.name.reported_file();
  const Result<int, ElfError> elf = check_elf_file(
      ctx.image, ctx.writer, ctx.file.name.reported_dir(), file, kBoardTable, ctx.log);
  const int elf_size = elf.value_or(0);
  engine_log(ctx, "Code size from .elf file = %d", elf_size);
  if (!elf) {
    engine_log(ctx, "elf file not understood (%d): %s", static_cast<int>(elf.error().kind),
               elf_parse_error_text(elf.error().kind));
    engine_log(ctx, "elf file: %s", elf.error().message.c_str());
  }

  const OptionalBoard board = engine_board(ctx);
  const int code_size = board_code_size(board);
  const FileVerdict verdict =
      file_verdict(elf_size, code_size, image_has_data(ctx.image, code_size, kLastImageAddress));
  if (verdict == FileVerdict::incompatible) {
    engine_log(ctx, "Incompatible file, showing warning dialog");
    const std::string reason = "File Compatibility Error: \"" + file + "\" is compiled for " +
                               model_name_for_code_size(elf_size) + ", this board is " +
                               board_name(board) + "; choose the board in the build settings";
    record_outcome(ctx, OutcomeKind::refused, reason);
    engine_emit(ctx, Refused{RefusalKind::incompatible, "File Compatibility Error",
                             compatibility_text(file, elf_size, board_name(board)), reason});
    if (ctx.auto_mode) {
      ctx.auto_mode = false;
      update_command_states(ctx);
    }
    return Check::refused;
  }

  if (verdict == FileVerdict::too_large) {
    engine_log(ctx, "file contains data beyond chip capacity");
    const std::uint32_t loads = ctx.file.loads;
    const bool accepted =
        ctx.questions.program_cut_short("File Too Large",
                                        "The file contains data beyond the maximum usable\n"
                                        "address.  If you continue, only the portion which\n"
                                        "fits within the chip will be programmed.  All other\n"
                                        "data will be ignored.\n");
    if (!accepted) {
      if (ctx.state == STATE_IDLE) {
        record_outcome(ctx, OutcomeKind::refused,
                       "File Too Large: the file holds data beyond the board's " +
                           std::to_string(code_size) +
                           " bytes, and programming it cut short "
                           "was not accepted");
        engine_emit(ctx, Refused{RefusalKind::too_large, "File Too Large", {}, ctx.outcome.reason});
      }
      return Check::refused;
    }
    engine_log(ctx, "user accepted file too large!");
    // Events ran while the box was open: another start, the board leaving or a reload may
    // have happened meanwhile.
    if (ctx.state != STATE_IDLE) return Check::refused;
    if (!ctx.device) {
      refuse_offline(ctx);
      return Check::refused;
    }
    if (!ctx.file.readable) {
      refuse_unreadable(ctx);
      return Check::refused;
    }
    // The file was reloaded meanwhile (a build wrote it, a client named another): the answer
    // was about the old contents, so the new ones go through the checks again.
    if (ctx.file.loads != loads) return Check::again;
  }
  return Check::go;
}

// True when programming may go on; false after a refusal.
bool check_file_for_board(EngineContext& ctx) {
  for (;;) {
    const Check check = check_file_once(ctx);
    if (check != Check::again) return check == Check::go;
  }
}

}  // namespace

FileVerdict file_verdict(int elf_code_size, int board_code_size, bool data_beyond_capacity) {
  if (board_code_size > 0 && elf_code_size > 0 && elf_code_size != board_code_size)
    return FileVerdict::incompatible;
  return data_beyond_capacity ? FileVerdict::too_large : FileVerdict::fits;
}

std::string compatibility_text(const std::string& file_name, int elf_code_size,
                               const std::string& board_name) {
  std::string text = "\"";
  text += file_name;
  text += "\" is not compiled for this board.\n\nCompiled for:  \"";
  text += model_name_for_code_size(elf_code_size);
  text += "\"\nThis board is:  \"";
  text += board_name;
  text +=
      "\"\n\nYou must configure for the correct board type.\n\n"
      "To change the board configuration in the Arduino IDE,\n"
      "use the Tools -> Boards menu.";
  return text;
}

void start_operation(EngineContext& ctx, EngineState state) {
  if (ctx.state != STATE_IDLE) return;
  if (!ctx.device) {
    refuse_offline(ctx);
    return;
  }
  if (state == STATE_PROGRAM && !check_file_for_board(ctx)) return;
  // The update ends in programming without a program start to rebuild the EEPROM writer: one
  // left by an earlier failed operation would be written into this board's flash.
  if (state == STATE_UPDATE_REBOOT) ctx.writer.length = 0;

  engine_log(ctx, "begin operation");
  ctx.start_time = WallTime::from_ns(ctx.clock.wall_ns());
  ctx.block_plan.block_cursor = -1;
  ctx.state = state;
  ctx.operation = state;
  update_command_states(ctx);

  if (state == STATE_PROGRAM) {
    ctx.progress_value = 0;
    ctx.progress_range = blocks_to_write(ctx.image, engine_effective_code_size(ctx),
                                         board_block_size(engine_board(ctx)));
  }
  engine_emit(ctx, OperationStarted{state, state == STATE_PROGRAM ? ctx.progress_range : 0,
                                    ctx.writer.length != 0});
}

void engine_on_program(EngineContext& ctx) {
  engine_log(ctx, "Program event");
  if (ctx.file.readable && ctx.device) start_operation(ctx, STATE_PROGRAM);
}

void engine_on_reboot(EngineContext& ctx) {
  engine_log(ctx, "Reboot event");
  if (ctx.device) start_operation(ctx, STATE_REBOOT);
}

void engine_on_update_reboot(EngineContext& ctx) {
  engine_log(ctx, "Update Reboot event");
  if (ctx.device) start_operation(ctx, STATE_UPDATE_REBOOT);
}

}  // namespace zobrin
