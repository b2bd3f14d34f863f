// The RTU transport and the set-point scaling under their former path, for
// code outside the Modbus room that has not yet moved to core/modbus/.
#pragma once

#include "core/modbus/decoding.h"
#include "core/modbus/rtu_transport.h"
