#!/usr/bin/python3
"""A private system bus with a stand-in for logind on it, for tests.

Starts its own dbus-daemon and prints one JSON line per event on stdout:
  {"event": "bus", "address": "unix:path=…"}          first, once the service is on the bus
  {"event": "inhibit", "id": n, "what", "who", "why", "mode"}
  {"event": "released", "id": n}                       the caller closed lock n
Lines on stdin: "sleep" / "wake" emit PrepareForSleep(true / false); "refuse"
makes the next Inhibit fail. End of stdin ends it and its bus.
"""
import json
import os
import subprocess
import sys
import tempfile

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.login1'
PATH = '/org/freedesktop/login1'
MANAGER = 'org.freedesktop.login1.Manager'

CONFIG = '''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
'''


def say(**event):
    sys.stdout.write(json.dumps(event) + '\n')
    sys.stdout.flush()


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.next_id = 1
        self.refuse_next = False

    @dbus.service.method(MANAGER, in_signature='ssss', out_signature='h')
    def Inhibit(self, what, who, why, mode):
        if self.refuse_next:
            self.refuse_next = False
            raise dbus.exceptions.DBusException('refused for the test', name='org.freedesktop.DBus.Error.AccessDenied')
        lock = self.next_id
        self.next_id += 1
        say(event='inhibit', id=lock, what=str(what), who=str(who), why=str(why), mode=str(mode))
        # Like logind: the caller gets the write end; the lock ends when every
        # copy of it is closed, which the read end sees as the end of the file.
        read_end, write_end = os.pipe()

        def closed(fd, condition):
            try:
                if condition & GLib.IO_IN and os.read(fd, 64):
                    return True
            except OSError:
                pass
            os.close(fd)
            say(event='released', id=lock)
            return False

        GLib.io_add_watch(read_end, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, closed)
        handle = dbus.types.UnixFd(write_end)
        os.close(write_end)
        return handle

    @dbus.service.signal(MANAGER, signature='b')
    def PrepareForSleep(self, start):
        pass


def main():
    folder = tempfile.mkdtemp(prefix='fake-logind-')
    config = os.path.join(folder, 'bus.conf')
    with open(config, 'w') as f:
        f.write(CONFIG.format(socket=os.path.join(folder, 'bus')))
    daemon = subprocess.Popen(['dbus-daemon', '--nofork', '--nopidfile', '--print-address', '--config-file=' + config],
                              stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()
    try:
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        bus = dbus.bus.BusConnection(address)
        manager = Manager(bus)
        bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        say(event='bus', address=address)
        loop = GLib.MainLoop()

        def command(fd, condition):
            line = sys.stdin.readline()
            if not line:
                loop.quit()
                return False
            word = line.strip()
            if word in ('sleep', 'wake'):
                manager.PrepareForSleep(word == 'sleep')
                say(event=word)
            elif word == 'refuse':
                manager.refuse_next = True
                say(event='refuse')
            return True

        GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, command)
        loop.run()
    finally:
        daemon.terminate()
        daemon.wait()
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        os.rmdir(folder)


if __name__ == '__main__':
    main()
