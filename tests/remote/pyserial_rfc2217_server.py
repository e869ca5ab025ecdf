"""An RFC 2217 server made of pyserial's own server side (PortManager) over
its loop:// device, which sends back whatever it is sent: a second,
independent implementation of the COM-PORT option for the component to talk
to. It serves one connection on a free loopback port, prints "port N" once it
listens, then "baud=B dtr=D rts=R" each time its device's settings change,
and ends when the connection closes."""
import socket
import sys

import serial
import serial.rfc2217


def main():
    device = serial.serial_for_url("loop://", timeout=0)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("port {}".format(listener.getsockname()[1]), flush=True)
    connection, _ = listener.accept()
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    connection.settimeout(0.01)

    class Writer:
        # What PortManager writes its answers and notifications through.
        def write(self, data):
            connection.sendall(data)

    manager = serial.rfc2217.PortManager(device, Writer())
    shown = None
    try:
        while True:
            waiting = device.in_waiting
            if waiting:
                connection.sendall(b"".join(manager.escape(device.read(waiting))))
            try:
                data = connection.recv(65536)
            except socket.timeout:
                data = None
            if data == b"":
                break
            if data:
                device.write(b"".join(manager.filter(data)))
            manager.check_modem_lines()
            now = (device.baudrate, int(device.dtr), int(device.rts))
            if now != shown:
                shown = now
                print("baud={} dtr={} rts={}".format(*now), flush=True)
    except (ConnectionResetError, BrokenPipeError):
        # The client closed with answers still on their way: its end too.
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
