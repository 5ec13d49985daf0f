#!/usr/bin/env python3
"""The steps of scripts/run that need more than the shell: its ini and its HTTP port.

  ini INI FOLDER BUILD   makes INI name FOLDER: writes the first ini when there is none, else
                         replaces its folders= line when that names anything else; a file that
                         already names FOLDER is left untouched. Prints "written", "changed" or
                         "kept".
  list INI KEY           the items of KEY's list value, one a line: the Linux path of a Z: item,
                         any other as written.
  value INI KEY          the value of KEY's last line, empty when there is none.
  line INI KEY           the number of KEY's last line, empty when there is none.
  port PORT              whether the program can bind 127.0.0.1:PORT (exit 0), waiting up to 60 s
                         while only closed connections hold it; exit 1, with what to do, when
                         another program listens there or the wait ran out.

The ini holds lines ending in CR LF, in UTF-8, as the program writes it. A list value is written as
the program writes it: each item quoted, with '\\', '"' and the control characters escaped.
"""
import errno
import os
import socket
import sys
import time

# The escapes of the program's list reader; every other character stands for itself.
_ESCAPES = {7: b"\\a", 8: b"\\b", 9: b"\\t", 10: b"\\n", 11: b"\\v", 12: b"\\f", 13: b"\\r",
            ord('"'): b'\\"', ord("\\"): b"\\\\"}
_UNESCAPES = {ord("a"): 7, ord("b"): 8, ord("f"): 12, ord("n"): 10, ord("r"): 13, ord("t"): 9,
              ord("v"): 11, ord("0"): 0}


def wine_path(path):
    """The Windows name of a Linux path, under Z:, as bytes."""
    return b"Z:" + os.fsencode(path).replace(b"/", b"\\")


def list_item(value):
    """One item of a list value, as the program writes it."""
    return b'"' + b"".join(_ESCAPES.get(c, bytes((c,))) for c in value) + b'"'


def list_items(value):
    """The items of a list value, read as the program reads them."""
    items, i, n = [], 0, len(value)
    while i < n:
        while i < n and value[i] in b" \t\r\n":
            i += 1
        item, quoted, trail = bytearray(), False, None
        while i < n and (quoted or value[i] not in b",;"):
            c = value[i]
            if c == ord('"'):
                quoted = not quoted
                trail = None
            elif quoted and c == ord("\\") and i + 1 < n:
                i += 1
                item.append(_UNESCAPES.get(value[i], value[i]))
            else:
                item.append(c)
                if quoted or c not in b" \t\r\n":
                    trail = None
                elif trail is None:
                    trail = len(item) - 1
            i += 1
        items.append(bytes(item[:trail] if trail is not None else item))
        if i >= n:
            break
        i += 1  # the separator
    return items


def first_ini(folder, build):
    """The ini of a first run: the folder, nothing of Wine's links back to / and the home folder,
    the HTTP server on 127.0.0.1:8080 without downloads, the debug log."""
    lines = [
        b"[Corvenlake]",
        # C: and Z: are never opened as volumes.
        b"auto_include_fixed_volumes=0",
        b"auto_include_fixed_refs_volumes=0",
        folders_line(folder),
        b"exclude_folders=" + b",".join(list_item(v) for v in (wine_path(build), b"dosdevices", b"drive_c")),
        b"exclude_hidden_files_and_folders=1",
        b"http_server_enabled=1",
        b"http_server_bindings=127.0.0.1",
        b"http_server_port=8080",
        b"http_server_allow_file_download=0",
        # Wine's keyboard layout names the modifier keys "Control_L" and "Shift_L": menus read
        # better with the program's own key names.
        b"get_key_name_text=0",
        b"debug_log=1",
    ]
    return b"".join(line + b"\r\n" for line in lines)


def folders_line(folder):
    return b"folders=" + list_item(wine_path(folder))


def _read_lines(ini):
    with open(ini, "rb") as f:
        return f.read().splitlines(keepends=True)


def _key_of(line):
    line = line[3:] if line.startswith(b"\xef\xbb\xbf") else line
    return line.split(b"=", 1)[0] if b"=" in line else None


def _write(ini, data):
    tmp = ini + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, ini)


def ini_step(ini, folder, build):
    if not os.path.exists(ini):
        _write(ini, first_ini(folder, build))
        return "written"
    lines = _read_lines(ini)
    wanted = folders_line(folder)
    out, done = [], False
    for line in lines:
        if _key_of(line) != b"folders":
            out.append(line)
            continue
        if not done:
            bom = b"\xef\xbb\xbf" if line.startswith(b"\xef\xbb\xbf") else b""
            end = line[len(line.rstrip(b"\r\n")):] or b"\r\n"
            out.append(bom + wanted + end)
            done = True
    if not done:
        if out and not out[-1].endswith(b"\n"):
            out[-1] += b"\r\n"
        out.append(wanted + b"\r\n")
    data = b"".join(out)
    if data == b"".join(lines):
        return "kept"
    _write(ini, data)
    return "changed"


def value(ini, key):
    found = None
    for number, line in enumerate(_read_lines(ini), 1):
        if _key_of(line) == key.encode():
            found = (number, line.split(b"=", 1)[1].rstrip(b"\r\n"))
    return found


def linux_name(item):
    """The Linux path of a Z: item; any other item as it is."""
    if item[:3].lower() == b"z:\\" or item.lower() == b"z:":
        return (item[2:].replace(b"\\", b"/") or b"/")
    return item


def linux_items(ini, key):
    found = value(ini, key)
    if not found:
        return []
    return [linux_name(item) for item in list_items(found[1]) if item]


def _port_sockets(port):
    """The TCP states of the sockets on this local port, from the kernel's tables."""
    states = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) > 3 and int(fields[1].rsplit(":", 1)[1], 16) == port:
                states.append(fields[3])
    return states


LISTEN = "0A"


def binds(port):
    """Whether 127.0.0.1:port binds as the program binds it: without address reuse. None when it
    does, else the error number."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", port))
        return None
    except OSError as e:
        return e.errno
    finally:
        s.close()


def port_step(port, ini, wait_seconds=60):
    """Exit 0 once the port binds. Connections that closed keep a port for up to a minute
    (TIME-WAIT); those are waited out, a listener is not."""
    deadline = None
    while True:
        error = binds(port)
        if error is None:
            return 0
        states = _port_sockets(port)
        if error != errno.EADDRINUSE or LISTEN in states:
            break
        if not states:
            # A socket bound without listening shows in no table; or the last closed connection
            # ended just now.
            error = binds(port)
            if error is None:
                return 0
            break
        now = time.monotonic()
        if deadline is None:
            print("run: waiting up to %d s for closed connections on port %d" % (wait_seconds, port), flush=True)
            # A closed connection holds its port for 60 s, and the kernel's timer may end it a
            # few seconds late.
            deadline = now + wait_seconds + 10
        elif now >= deadline:
            break
        # The kernel says nothing when a closed connection's time is up: look again shortly.
        time.sleep(0.25)
    if error == errno.EACCES:
        print("run: this user may not bind port %d on 127.0.0.1; nothing was started." % port, file=sys.stderr)
    elif error == errno.EADDRINUSE:
        print("run: port %d on 127.0.0.1 is taken by another program; nothing was started." % port, file=sys.stderr)
    else:
        print("run: port %d on 127.0.0.1 cannot be bound (%s); nothing was started." % (port, os.strerror(error)),
              file=sys.stderr)
    found = value(ini, "http_server_port")
    if found:
        print("     Choose another port in %s, line %d: http_server_port=%d" % (ini, found[0], port), file=sys.stderr)
    else:
        print("     Choose another port with an http_server_port= line in %s" % ini, file=sys.stderr)
    return 1


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "ini":
        print(ini_step(args[0], args[1], args[2]))
    elif command == "list":
        for name in linux_items(args[0], args[1]):
            sys.stdout.buffer.write(name + b"\n")
    elif command in ("value", "line"):
        found = value(args[0], args[1])
        if found:
            sys.stdout.buffer.write((str(found[0]).encode() if command == "line" else found[1]) + b"\n")
    elif command == "port":
        return port_step(int(args[0]), args[1])
    else:
        print("run_steps: unknown step %s" % command, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
