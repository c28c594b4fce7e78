#include "engine.h"

namespace zobrin {

EngineContext::EngineContext(UiPort& ui_port, HidTransport& transport, Settings& store,
                             const FirmwareImage& firmware, EepromWriterImage& eeprom_writer)
    : ui(ui_port),
      hid(transport),
      log(transport.log),
      clock(transport.clock),
      settings(store),
      image(firmware),
      writer(eeprom_writer) {}

EngineContext::~EngineContext() = default;

}  // namespace zobrin
