#!/usr/bin/env python3
"""The HTTP server of Corvenlake.exe under Wine, driven from Linux with curl and Python's clients.

Arguments: the wine64 loader, the Wine prefix, Corvenlake.exe. DISPLAY comes from the caller.
A copy of the program in a fresh folder beside the executable indexes a fixture folder and a file
list, serves on a loopback port of its own and is ended through "-exit"; a second start of the
copy, with credentials in its saved ini, checks Basic authentication.
"""
import base64
import glob
import http.client
import json
import re
import os
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_copy import (A_BYTES, BIG, ProgramCopy, list_item, make_fixture,  # noqa: E402
                          start_server, wine_path)

WINE, PREFIX, EXE = sys.argv[1:4]
BASE = os.path.join(os.path.dirname(os.path.abspath(EXE)), "http-clients-%d" % os.getpid())
FIXTURE = os.path.join(BASE, "fixture")
FILE_LIST = os.path.join(BASE, "list.cfl")
# Names of the file list that are not UTF-8, the name a reply shows for each, and the file on disk
# their link reaches (a byte that begins no character drops out of the UTF-16 name Windows gets).
BAD_BYTES = os.path.join(BASE, "bad")
BAD_NAMES = ((b"badff\xff.txt", "badff\ufffd.txt", b"badff.txt"), (b"badc3.txt\xc3", "badc3.txt\ufffd", b"badc3.txt"),
             (b"bade2.txt\xe2\x80", "bade2.txt\ufffd\ufffd", b"bade2.txt"))
MAIN_CSS = b"/* home */\r\n"
failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what)
        print("FAILED: %s %s" % (what, detail), flush=True)


def url_of(path):
    """The request path of an indexed item, as the server links it."""
    return "/" + urllib.parse.quote(wine_path(path).replace("\\", "/"), safe="/")


def make_home(copy):
    os.makedirs(os.path.join(copy.folder, "HTTP Server"))
    with open(os.path.join(copy.folder, "HTTP Server", "main.css"), "wb") as f:
        f.write(MAIN_CSS)


def start(copy):
    return start_server(copy, "http_server", "HTTP server online.", "the request")


def get(port, target, headers=None, host="127.0.0.1"):
    """A GET of target; the letters beyond ASCII that a page's link keeps as they are go out
    percent-encoded as UTF-8, as a browser sends them."""
    target = "".join(ch if ord(ch) < 128 else urllib.parse.quote(ch) for ch in target)
    c = http.client.HTTPConnection(host, port, timeout=60)
    try:
        c.request("GET", target, headers=headers or {})
        r = c.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        c.close()


def curl(*args):
    return subprocess.run(["curl", "-s", "--max-time", "120"] + list(args), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=150).stdout


def wait_for_index(copy, port, headers=None):
    """The search kept before the load runs once the rebuild made the index."""
    for _ in range(10):
        status, _, body = get(port, "/?s=a.txt&j=1", headers)
        if status == 200 and json.loads(body)["totalResults"]:
            return
        copy.wait_for("results changed", 30)
    raise RuntimeError("the index never held a.txt:\n" + copy.output())


def in_fixture(terms, options=""):
    """A search target for terms among the fixture folder's own items: a bare word would also find
    the folders above it, whose names are those of the checkout's path."""
    return "/?" + urllib.parse.urlencode({"s": 'parent:"%s" %s' % (wine_path(FIXTURE), terms)}) + options


def names_of(body):
    return [r["name"] for r in json.loads(body)["results"]]


def check_pages(port):
    status, _, body = get(port, "/?s=.txt&c=2")
    page = body.decode()
    check(status == 200 and '<p class="numresults">' in page and "results</p>" in page, "count text", page)
    check('class="trdata1"' in page and 'class="trdata2"' in page, "rows", page)
    check("sort=size&amp;ascending=" in page and "sort=date_modified&amp;ascending=" in page, "sort links", page)
    check('<span class="prevnext">' in page and "Next &gt;" in page and "offset=2&amp;count=2" in page, "page links",
          page)

    status, headers, body = get(port, "/?s=.txt&json=1")
    check(headers.get("content-type") == "application/json; charset=UTF-8", "JSON content type", headers)
    names = names_of(body)
    for name in ("a.txt", "a b&c.txt", "#%.txt", "\u00e9.txt", "\u6f22\u5b57.txt", "<img src=x>.txt"):
        check(name in names, "JSON result " + name, names)

    page = get(port, "/?s=img")[2].decode()
    check("&lt;img src=x&gt;.txt" in page and "<img src=x>" not in page, "names are escaped", page)
    page = get(port, "/?s=y.txt&path_column=1")[2].decode()
    check('href="/javascript%3A//' in page and 'href="javascript:' not in page, "script URLs link through /", page)


def check_listings(port):
    status, headers, body = get(port, "/")
    check(status == 200 and "Index of " in body.decode() and headers.get("content-type", "").startswith("text/html"),
          "root listing", body)
    status, headers, body = get(port, "/?j=1")
    check(status == 200 and headers.get("content-type") == "application/json; charset=UTF-8", "root listing JSON",
          body)
    status, _, body = get(port, url_of(FIXTURE))
    page = body.decode()
    check(status == 200 and "a b&amp;c.txt" in page and "updir.gif" in page, "folder listing", page)
    status, headers, body = get(port, url_of(FIXTURE) + "?j=1")
    names = names_of(body) if status == 200 else []
    check(headers.get("content-type") == "application/json; charset=UTF-8" and "a.txt" in names and "sub" in names,
          "folder listing JSON", body)
    check(get(port, url_of(FIXTURE + "/nothing"))[0] == 404, "missing path")


def check_downloads(port):
    big_url = "http://127.0.0.1:%d%s" % (port, url_of(FIXTURE + "/sub/x.bin"))
    check(curl(big_url) == BIG, "whole download")
    # A reader well below the server's pace here (about 15 MB/s) keeps the server's sends waiting on
    # a full socket buffer; 20 MB at 5 MB/s does that for four seconds.
    check(curl("--limit-rate", "5M", big_url) == BIG, "download at a limited rate")
    a_url = "http://127.0.0.1:%d%s" % (port, url_of(FIXTURE + "/a.txt"))
    reply = curl("-i", "-r", "100-199", a_url)
    check(reply.startswith(b"HTTP/1.0 206") and b"\r\nContent-Range: bytes 100-199/1000\r\n" in reply and
          reply.endswith(b"\r\n\r\n" + A_BYTES[100:200]), "range 100-199", reply[:300])
    reply = curl("-i", "-r", "-500", a_url)
    check(reply.startswith(b"HTTP/1.0 206") and reply.endswith(b"\r\n\r\n" + A_BYTES[500:]), "suffix range")
    reply = curl("-i", "-r", "1000-", a_url)
    check(reply.startswith(b"HTTP/1.0 416") and b"\r\nContent-Range: bytes */1000\r\n" in reply, "range past the end",
          reply[:300])
    partial = os.path.join(BASE, "partial.bin")
    with open(partial, "wb") as f:
        f.write(BIG[:12345])
    curl("-C", "-", "-o", partial, big_url)
    with open(partial, "rb") as f:
        check(f.read() == BIG, "resumed download")


def check_files(port):
    for name, mime in (("favicon.ico", "image/x-icon"), ("folder.gif", "image/gif"), ("file.gif", "image/gif"),
                       ("Corvenlake.gif", "image/gif"), ("up.gif", "image/gif"), ("down.gif", "image/gif"),
                       ("updir.gif", "image/gif")):
        status, headers, body = get(port, "/" + name)
        check(status == 200 and headers.get("content-type") == mime and body[:4] in (b"GIF8", b"\0\0\1\0"),
              "built-in " + name, headers)
    status, headers, body = get(port, "/main.css")
    check(status == 200 and body == MAIN_CSS and headers.get("content-type") == "text/css" and
          headers.get("cache-control") == "private, max-age=3600", "the home folder's main.css", headers)
    for target in ("/NUL", "/nul.txt", "/COM1", url_of(FIXTURE + "/COM1")):
        check(get(port, target)[0] == 404, "device " + target)


def check_lone_surrogates(port):
    """Names with an unpaired surrogate (kept in the index as its three-byte form) or with bytes
    that begin no character reach a reader that checks its UTF-8: JSON names the surrogate's code
    unit, a page shows U+FFFD for it, and both show U+FFFD for each such byte. A name's link still
    leads to its file."""
    status, _, body = get(port, in_fixture("lone", "&j=1"))
    try:
        names = sorted(names_of(body.decode("utf-8")))
    except ValueError as e:
        names = [str(e)]
    check(status == 200 and names == ["lone\ud800high.txt", "lone\udc00low.txt"], "lone surrogates in JSON", names)
    status, _, body = get(port, in_fixture("lone"))
    try:
        page = body.decode("utf-8")
    except ValueError as e:
        page = str(e)
    check(status == 200 and "lone\ufffdhigh.txt" in page and "lone\ufffdlow.txt" in page, "lone surrogates in a page",
          page)
    for target in ("/?s=&j=1", "/?s="):
        status, _, body = get(port, target)
        try:
            body.decode("utf-8")
        except ValueError as e:
            check(False, "strict UTF-8 of " + target, e)
    names = names_of(get(port, "/?s=&j=1")[2])
    for _, shown, _ in BAD_NAMES + ((None, "lone\ud800high.txt", None),):
        check(shown in names, "JSON name " + ascii(shown), names)
    status, _, body = get(port, "/?s=bad")
    page = body.decode("utf-8", "replace")
    for _, shown, disk in BAD_NAMES:
        link = re.search(r'<a href="([^"]*)"><img class="icon" src="/[^"]*" alt="">' + re.escape(shown) + "</a>", page)
        check(link, "page row " + ascii(shown), page)
        if link:
            status, _, body = get(port, link.group(1))
            check(status == 200 and body == disk, "the link of " + ascii(shown), (link.group(1), status, body))


def first_run(copy):
    port, ipv6 = start(copy)
    wait_for_index(copy, port)
    check_pages(port)
    check_lone_surrogates(port)
    check_listings(port)
    check_downloads(port)
    check_files(port)
    for target in ("/?s=b&j=1", "/?s=b&j=1", "/?s=b&j=1&sort=size"):
        check(get(port, target)[0] == 200, target)
    if ipv6:
        status, _, body = get(port, in_fixture("a.txt", "&j=1"), host="::1")
        check(status == 200 and json.loads(body)["totalResults"] == 1, "request on ::1", body)
    code = copy.stop()
    lines = copy.output().split("\n")
    at = [i for i, line in enumerate(lines) if line.endswith("same query")]
    check(at and any("same query, different sort" in line for line in lines[at[-1]:]), "same query lines")
    check(code == 0, "first run exit code %r" % code)
    logs = glob.glob(os.path.join(copy.folder, "Logs", "HTTP_Server_Log*.txt"))
    log = open(logs[0], "rb").read().decode("utf-8", "replace") if logs else ""
    for part in ("HTTP server online.", ": 127.0.0.1: GET /?s=b&j=1\r\n", ": 127.0.0.1: 200 OK\r\n",
                 ": 127.0.0.1: 206 OK\r\n", ": 127.0.0.1: 404 Not Found\r\n", "HTTP server offline."):
        check(part in log, "log line " + part, logs)


def second_run(copy):
    copy.set_ini_keys({"http_server_username": "alice", "http_server_password": "s3cret"})
    port, _ = start(copy)
    base = "http://127.0.0.1:%d/" % port
    wait_for_index(copy, port, {"Authorization": "Basic " + base64.b64encode(b"alice:s3cret").decode()})
    status, headers, _ = get(port, "/?s=a.txt")
    check(status == 401 and headers.get("www-authenticate") == 'Basic realm="Corvenlake"', "401 with realm",
          headers)
    check(curl("-i", "-u", "alice:s3cret", base + "?s=a.txt").startswith(b"HTTP/1.0 200"), "curl -u")
    manager = urllib.request.HTTPPasswordMgrWithDefaultRealm()
    manager.add_password(None, base, "alice", "s3cret")
    opener = urllib.request.build_opener(urllib.request.HTTPBasicAuthHandler(manager))
    with opener.open(base + "?s=a.txt", timeout=60) as r:
        check(r.status == 200, "urllib's basic-auth handler")
    for user in ("alice:wrong", "bob:s3cret"):
        check(curl("-i", "-u", user, base + "?s=a.txt").startswith(b"HTTP/1.0 401"), "wrong credentials " + user)
    code = copy.stop()
    check(code == 0, "second run exit code %r" % code)


def main():
    copy = ProgramCopy(WINE, PREFIX, EXE, BASE, "http%d" % os.getpid())
    try:
        make_fixture(FIXTURE, FILE_LIST)
        with open(FILE_LIST, "ab") as f:
            for name in (b"lone\xed\xa0\x80high.txt", b"lone\xed\xb0\x80low.txt"):
                f.write(b'"' + wine_path(FIXTURE).encode() + b"\\" + name + b'",5,,,32\r\n')
            os.makedirs(BAD_BYTES)
            for name, _, disk in BAD_NAMES:
                f.write(b'"' + wine_path(BAD_BYTES).encode() + b"\\" + name + b'",%d,,,32\r\n' % len(disk))
                with open(os.path.join(BAD_BYTES.encode(), disk), "wb") as g:
                    g.write(disk)
        make_home(copy)
        copy.write_ini([("folders", list_item(wine_path(FIXTURE))), ("filelists", list_item(wine_path(FILE_LIST))),
                        ("http_server_enabled", "1")])
        first_run(copy)
        second_run(copy)
    except Exception:
        print("output of the copy:\n" + copy.output(), flush=True)
        raise
    finally:
        copy.remove()
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
