"""An independent Modbus client for the simulator's tests (pymodbus).

modbus_probe.py rtu PATH BAUD OP... | tcp HOST PORT OP...
OP: 03:DEVICE:REGISTER:COUNT, 04:DEVICE:REGISTER:COUNT or 06:DEVICE:REGISTER:VALUE.
One line per OP: "ok WORD..." (registers as unsigned numbers), "exception CODE"
or "none" when no valid reply came.
"""
import logging
import sys

from pymodbus.client import ModbusSerialClient, ModbusTcpClient
from pymodbus.pdu import ExceptionResponse

logging.disable(logging.CRITICAL)


def main():
    kind = sys.argv[1]
    if kind == "rtu":
        client = ModbusSerialClient(port=sys.argv[2], baudrate=int(sys.argv[3]), timeout=1, retries=0)
    else:
        client = ModbusTcpClient(sys.argv[2], port=int(sys.argv[3]), timeout=1, retries=0)
    if not client.connect():
        print("cannot connect", file=sys.stderr)
        return 1
    for op in sys.argv[4:]:
        function, device, register, n = (int(x) for x in op.split(":"))
        try:
            if function == 3:
                r = client.read_holding_registers(register, n, slave=device)
            elif function == 4:
                r = client.read_input_registers(register, n, slave=device)
            else:
                r = client.write_register(register, n, slave=device)
        except Exception:  # no reply, or one that failed its checks
            print("none")
            continue
        if isinstance(r, ExceptionResponse):
            print("exception", r.exception_code)
        elif r is None or r.isError():
            print("none")
        elif function == 6:
            print("ok", r.value)
        else:
            print("ok", *r.registers)
        sys.stdout.flush()
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
