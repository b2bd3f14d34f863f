"""A Modbus slave for tests, built from pymodbus' library API.

    pymodbus_slave.py rtu DEVICE BAUD UNIT[,UNIT...]
    pymodbus_slave.py tcp PORT UNIT[,UNIT...]     (PORT 0: any free port)

Listens on 127.0.0.1 only. Prints "ready PORT" (0 for rtu) once it serves,
then takes commands on standard input, one a line, answering each:
    set h|i UNIT ADDRESS VALUE...   -> "ok"      (holding / input registers)
    get h|i UNIT ADDRESS COUNT      -> "values V..." or "missing"
Registers that were never set are not held: a read of them gets exception 2.
"""
import asyncio
import sys
import threading

from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext, ModbusSparseDataBlock
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer

FUNCTION = {"h": 3, "i": 4}


def make_context(units):
    slaves = {
        unit: ModbusSlaveContext(hr=ModbusSparseDataBlock(), ir=ModbusSparseDataBlock(), zero_mode=True)
        for unit in units
    }
    return ModbusServerContext(slaves=slaves, single=False)


def serve_commands(context):
    # The data blocks are plain dictionaries: a change made here is seen whole
    # by the server's next request.
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            kind, unit, address = words[1], int(words[2]), int(words[3])
            store = context[unit]
            if words[0] == "set":
                store.setValues(FUNCTION[kind], address, [int(v) & 0xFFFF for v in words[4:]])
                answer = "ok"
            elif words[0] == "get":
                count = int(words[4])
                if store.validate(FUNCTION[kind], address, count):
                    values = store.getValues(FUNCTION[kind], address, count)
                    answer = "values " + " ".join(str(v) for v in values)
                else:
                    answer = "missing"
            else:
                answer = "unknown command"
        except (IndexError, ValueError, KeyError) as error:
            answer = "error " + repr(error)
        print(answer, flush=True)


async def main():
    mode = sys.argv[1]
    units = [int(u) for u in sys.argv[-1].split(",")]
    context = make_context(units)
    if mode == "rtu":
        server = ModbusSerialServer(context, ModbusRtuFramer, port=sys.argv[2], baudrate=int(sys.argv[3]))
        await server.start()
        port = 0
    else:
        server = ModbusTcpServer(context, ModbusSocketFramer, address=("127.0.0.1", int(sys.argv[2])),
                                 allow_reuse_address=True)
        asyncio.create_task(server.serve_forever())
        await server.serving
        port = server.server.sockets[0].getsockname()[1]
    print("ready", port, flush=True)
    commands = threading.Thread(target=serve_commands, args=(context,), daemon=True)
    commands.start()
    while commands.is_alive():
        await asyncio.sleep(0.2)


asyncio.run(main())
