// The Modbus CRC under its former path, for code outside the Modbus room that
// has not yet moved to core/modbus/crc.h.
#pragma once

#include "core/modbus/crc.h"
