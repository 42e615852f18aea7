"""Shared pieces of the benchmark scripts: the generated sites, the nginx that serves them on a free
loopback port, the siltrow binary and its INI and services files, timed child processes, the
inventory of a mirror, the command lines of the tools compared with siltrow, and the server's
own floor measured with ab. Used by bench/compare, bench/memcheck, bench/syscalls, bench/requisites
and bench/remote."""

import collections
import email.utils
import hashlib
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The shape of a site. Link levels count the start page as level 1, as the URL table does;
# the benchmark's pages fan out 3, 4, 4 and 7 ways, so levels 1 to 5 hold
# 1 + 3 + 12 + 48 + 336 = 400 pages. The size of the large file is given apart. With
# stylesheets > 0 every page links one of that many stylesheets below /css/.
Shape = collections.namedtuple("Shape", "fan_out page_bytes image_count image_bytes stylesheets",
                               defaults=(0,))
SITE = Shape(fan_out=(3, 4, 4, 7), page_bytes=20 * 1024, image_count=100, image_bytes=50 * 1024)
# For runs in which every request pays a delay: 1 + 2 + 8 + 32 + 160 = 203 pages, 20 images.
SMALL_SITE = Shape(fan_out=(2, 4, 4, 5), page_bytes=20 * 1024, image_count=20, image_bytes=50 * 1024)
# A site of the size of a large documentation tree: 1 + 10 + 100 + 1,000 + 20,000 = 21,111 pages
# of about 4 KB, 2,000 images of 8 KB and 10 stylesheets, with a large file of 1 MiB: 23,122
# files. Its longest path (/img/s10_t10_u10_1999.gif) stays far below the 79 characters that
# the URL table holds of a path.
LARGE_SITE = Shape(fan_out=(10, 10, 10, 20), page_bytes=4 * 1024, image_count=2000, image_bytes=8 * 1024,
                   stylesheets=10)
LARGE_BIG_MIB = 1
DEFAULT_BIG_MIB = 200
START_PATH = "/index.htm"
# Both tools take the same extensions: the pages, the images and the large file; the large site
# adds its stylesheets.
EXTENSIONS = ("htm", "gif", "bin")
LARGE_EXTENSIONS = ("htm", "gif", "bin", "css")
MAX_LEVEL = 5

WORDS = ("mirror lantern quarry ribbon salt tower meadow copper signal harbor violet engine "
         "orchard pebble window thistle canal ember falcon granite hollow island juniper kettle "
         "lattice marble needle oyster prairie quiver raven saddle timber umber velvet willow").split()


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# The site

class Page:
    def __init__(self, path, level):
        self.path = path
        self.level = level
        self.children = []
        self.images = []
        self.parent = None


def site_plan(shape=SITE):
    """Returns the pages (start page first, in breadth-first order), the image paths and the
    path of the large file. Every shape has four fan-out levels, so MAX_LEVEL reaches it all."""
    root = Page(START_PATH, 1)
    pages = [root]
    frontier = [(root, "")]
    for depth, fan in enumerate(shape.fan_out):
        next_frontier = []
        for parent, directory in frontier:
            for n in range(1, fan + 1):
                if depth < len(shape.fan_out) - 1:
                    sub = f"{directory}/{'stuv'[depth]}{n}"
                    child = Page(f"{sub}/index.htm", parent.level + 1)
                    next_frontier.append((child, sub))
                else:
                    child = Page(f"{directory}/p{n}.htm", parent.level + 1)
                child.parent = parent
                parent.children.append(child)
                pages.append(child)
        frontier = next_frontier
    # The images hang below the level-4 pages, so that both tools reach them within depth 5.
    holders = [page for page in pages if page.level == len(shape.fan_out)]
    images = []
    for i in range(shape.image_count):
        holder = holders[i % len(holders)]
        image = "/img/" + holder.path.strip("/").replace("/index.htm", "").replace("/", "_") + f"_{i}.gif"
        holder.images.append(image)
        images.append(image)
    return pages, images, "/big/data.bin"


def relative_link(from_page, to_path):
    """A relative form of to_path as seen from from_page, with "../" where it climbs."""
    base = from_page.path.split("/")[1:-1]
    target = to_path.split("/")[1:]
    common = 0
    while common < len(base) and common < len(target) - 1 and base[common] == target[common]:
        common += 1
    return "../" * (len(base) - common) + "/".join(target[common:])


def stylesheet_path(number):
    return f"/css/c{number}.css"


def page_html(page, big_path, rng, page_bytes, stylesheet=None):
    head = f'<link rel="stylesheet" type="text/css" href="{stylesheet}">' if stylesheet else ""
    parts = [f"<html><head><title>Page {page.path}</title>{head}</head>\r\n<body>\r\n<h1>{page.path}</h1>\r\n"]
    links = []
    for child in page.children:
        links.append(f'<a href="{relative_link(page, child.path)}">{child.path}</a>')
    for image in page.images:
        links.append(f'<img src="{image}" alt="picture">')
    if page.parent is not None:
        links.append(f'<a href="{relative_link(page, page.parent.path)}">up</a>')
        links.append(f'<a href="{START_PATH}">home</a>')
        for sibling in page.parent.children[:2]:
            if sibling is not page:
                links.append(f'<a href = "./{relative_link(page, sibling.path)}#top">sibling</a>')
    else:
        links.append(f'<a href="{big_path[1:]}">the large file</a>')
    # Links that neither tool follows: another host, mail. (A bare "#top" is left out: siltrow
    # takes it for the page's directory, which the server does not list.)
    links.append('<a href="http://example.invalid/elsewhere.htm">elsewhere</a>')
    links.append('<a href="mailto:nobody@example.invalid">mail</a>')
    parts.append("<p>" + " | ".join(links) + "</p>\r\n")
    size = sum(len(p) for p in parts)
    while size < page_bytes:
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(20, 60)))
        paragraph = f"<p>{words} <b>{rng.choice(WORDS)}</b> {words[:40]}</p>\r\n"
        parts.append(paragraph)
        size += len(paragraph)
    parts.append("</body></html>\r\n")
    return "".join(parts).encode("ascii")


def write_file(root, path, data):
    full = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as out:
        out.write(data)


def generate_site(root, big_mib, shape=SITE):
    """Writes the site below root once; a stamp file keeps it for later runs of the same shape."""
    stamp = os.path.join(root, ".complete")
    described = f"{tuple(shape)} {big_mib}\n"
    if os.path.exists(stamp) and open(stamp).read() == described:
        return
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    log(f"generating the site in {root} ...")
    rng = random.Random(20240517)
    pages, images, big_path = site_plan(shape)
    for number, page in enumerate(pages):
        stylesheet = stylesheet_path(number % shape.stylesheets + 1) if shape.stylesheets else None
        write_file(root, page.path, page_html(page, big_path, rng, shape.page_bytes, stylesheet))
    for image in images:
        write_file(root, image, b"GIF89a" + rng.randbytes(shape.image_bytes - 6))
    for number in range(1, shape.stylesheets + 1):
        rules = "".join(f"h{level} {{ color: #{rng.randrange(1 << 24):06x}; margin: {level}px; }}\n"
                        for level in range(1, 7))
        write_file(root, stylesheet_path(number), ("body { font-family: serif; }\n" + rules * 8).encode())
    block = rng.randbytes(1 << 20)
    full = os.path.join(root, big_path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as out:
        for _ in range(big_mib):
            out.write(block)
    # The workers of nginx run as an unprivileged user and must read the tree.
    for directory, _, files in os.walk(root):
        os.chmod(directory, 0o755)
        for name in files:
            os.chmod(os.path.join(directory, name), 0o644)
    with open(stamp, "w") as out:
        out.write(described)


def site_inventory(root):
    return inventory(root, skip=lambda rel: rel == ".complete")


# ---------------------------------------------------------------------------------------------
# The mirror

def inventory(root, skip=lambda rel: False):
    """Maps every file below root (relative path) to (size, sha1)."""
    found = {}
    for directory, _, files in os.walk(root):
        for name in files:
            full = os.path.join(directory, name)
            rel = os.path.relpath(full, root)
            if skip(rel):
                continue
            digest = hashlib.sha1()
            with open(full, "rb") as data:
                for block in iter(lambda: data.read(1 << 20), b""):
                    digest.update(block)
            found[rel] = (os.path.getsize(full), digest.hexdigest())
    return found


def siltrow_skip(rel):
    """The side files are siltrow's own bookkeeping, not mirrored documents."""
    return rel.endswith(".meta")


def compare_inventories(expected, got):
    """A list of differences (empty when both hold the same files with the same bytes)."""
    problems = []
    missing = sorted(set(expected) - set(got))
    extra = sorted(set(got) - set(expected))
    changed = sorted(rel for rel in set(expected) & set(got) if expected[rel] != got[rel])
    if missing:
        problems.append(f"{len(missing)} missing (first: {missing[0]})")
    if extra:
        problems.append(f"{len(extra)} extra (first: {extra[0]})")
    if changed:
        problems.append(f"{len(changed)} differ (first: {changed[0]})")
    return problems


def tree_extensions(docroot):
    """The extensions of the files of a real tree that a page needs to draw, for the scope of a
    mirror of it."""
    found = set()
    for _, _, files in os.walk(docroot):
        for name in files:
            ext = os.path.splitext(name)[1][1:].lower()
            if ext and ext.isalnum() and len(ext) <= 5:
                found.add(ext)
    # Page texts and the archives of a tree are not what a page needs to draw.
    return sorted(found & {"css", "js", "png", "gif", "jpg", "jpeg", "svg", "woff", "woff2", "ttf", "ico", "webp"})


def total_bytes(found):
    return sum(size for size, _ in found.values())


# ---------------------------------------------------------------------------------------------
# nginx

def ensure_packages(commands_to_packages):
    """Makes sure the commands are present: (command, package) pairs go to
    scripts/require-packages, which installs the missing packages as root on Debian and
    otherwise names them. Ends the benchmark when a command stays missing."""
    wanted = [f"{pkg}:{cmd}" for cmd, pkg in commands_to_packages]
    if not wanted:
        return
    done = subprocess.run([os.path.join(REPO, "scripts", "require-packages"), *wanted])
    if done.returncode != 0:
        sys.exit(f"required packages are missing (require-packages: exit {done.returncode})")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def exit_on_signals():
    """Turns SIGTERM and SIGHUP into an ordinary exit, so that with blocks and finally clauses
    (the nginx stop among them) run on that way out too."""
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda signum, frame: sys.exit(128 + signum))


class Nginx:
    """An nginx of its own: config, pid file, logs and temporary directories in one work
    directory, listening on a free loopback port. stop() ends it; so does leaving a with block.
    With tls=(certificate chain file, key file) it speaks HTTPS on that port, with a session
    cache and tickets, so clients that resume sessions can; http2 offers HTTP/2 there too. gzip
    compresses the text types. Each name of listeners gets a port and an access log of its own
    (ports[name], the name passed to the log methods), so that each client's requests and the
    bytes sent to it are read apart; the first listener's are port and access_log. The log
    lines are those of nginx's combined format with $bytes_sent (headers included) in place of
    the body's bytes. sites=[(server name, root, directives), ...] serves name-based sites on the
    first listener's port instead of docroot, each with its own access log (logs[server name])."""

    def __init__(self, work, docroot, tls=None, http2=False, gzip=False, listeners=("",), sites=None):
        self.work = work
        self.docroot = docroot
        self.tls = tls
        self.http2 = http2
        self.gzip = gzip
        self.ports = {name: free_port() for name in listeners}
        self.logs = {name: os.path.join(work, f"access-{name}.log" if name else "access.log") for name in listeners}
        self.port = self.ports[listeners[0]]
        self.access_log = self.logs[listeners[0]]
        self.sites = sites or ()
        for name, _, _ in self.sites:
            self.logs[name] = os.path.join(work, f"access-{name}.log")
        self.process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        os.makedirs(self.work, exist_ok=True)
        os.chmod(self.work, 0o755)
        user = "user www-data;" if os.geteuid() == 0 else ""
        # nginx 1.22 takes HTTP/2 as a parameter of listen (the http2 directive came later).
        flags = (" ssl" + (" http2" if self.http2 else "")) if self.tls else ""
        tls = (f"ssl_certificate {self.tls[0]};\n  ssl_certificate_key {self.tls[1]};\n"
               "  ssl_session_cache shared:bench:1m;\n  ssl_session_tickets on;") if self.tls else ""
        gzip = ("gzip on;\n  gzip_types text/css application/javascript text/plain image/svg+xml;"
                if self.gzip else "")
        servers = "".join(f"""  server {{
    listen 127.0.0.1:{self.ports[name]}{flags};
    access_log {self.logs[name]} bench;
    root {self.docroot};
  }}
""" for name in self.ports) if not self.sites else "".join(f"""  server {{
    listen 127.0.0.1:{self.port}{flags};
    server_name {name};
    access_log {self.logs[name]} bench;
    root {root};
    {directives}
  }}
""" for name, root, directives in self.sites)
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w") as out:
            out.write(f"""{user}
worker_processes 2;
pid {self.work}/nginx.pid;
error_log {self.work}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  types {{ text/html htm html; text/css css; application/javascript js; image/gif gif; image/png png;
           image/jpeg jpg; image/svg+xml svg; application/octet-stream bin; }}
  default_type application/octet-stream;
  log_format bench '$remote_addr - $remote_user [$time_local] "$request" $status $bytes_sent '
                   '"$http_referer" "$http_user_agent"';
  {tls}
  {gzip}
  client_body_temp_path {self.work}/body;
  proxy_temp_path {self.work}/proxy;
  fastcgi_temp_path {self.work}/fastcgi;
  uwsgi_temp_path {self.work}/uwsgi;
  scgi_temp_path {self.work}/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
{servers}}}
""")
        self.process = subprocess.Popen(
            ["nginx", "-p", self.work, "-e", os.path.join(self.work, "error.log"), "-c", conf,
             "-g", "daemon off;"], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                sys.exit(f"nginx ended at start; see {self.work}/error.log")
            try:
                for port in self.ports.values():
                    with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                        pass
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        sys.exit("nginx did not start listening within 10 seconds")

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGQUIT)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def log_size(self, listener=None):
        path = self.access_log if listener is None else self.logs[listener]
        return os.path.getsize(path) if os.path.exists(path) else 0

    def requests_since(self, offset, listener=None):
        """(method, path, status code, bytes sent) of every request logged after byte offset of
        the access log (of that listener)."""
        requests = []
        with open(self.access_log if listener is None else self.logs[listener], "rb") as data:
            data.seek(offset)
            for line in data:
                fields = line.split(b'"')
                if len(fields) < 3:
                    continue
                request = fields[1].decode(errors="replace").split()
                method = request[0] if request else "?"
                path = request[1] if len(request) > 1 else "?"
                after = fields[2].split()
                code = after[0].decode() if after else "?"
                sent = int(after[1]) if len(after) > 1 and after[1].isdigit() else 0
                requests.append((method, path, code, sent))
        return requests

    def statuses_since(self, offset):
        """Counts the methods and status codes of the requests logged after byte offset of the access log."""
        counts = {}
        for method, _, code, _ in self.requests_since(offset):
            key = f"{method} {code}"
            counts[key] = counts.get(key, 0) + 1
        return counts


def make_certificates(directory, names=()):
    """A private CA and a server certificate for 127.0.0.1 (or for the host names of names)
    signed by it, made with the openssl command; returns (CA file, server certificate file,
    server key file)."""
    os.makedirs(directory, exist_ok=True)
    ca_key, ca, key, request, certificate = (os.path.join(directory, name) for name in
                                             ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    extensions = os.path.join(directory, "server.ext")
    with open(extensions, "w") as out:
        alternatives = ",".join(f"DNS:{name}" for name in names) or "IP:127.0.0.1"
        out.write(f"subjectAltName={alternatives}\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    quiet = {"check": True, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["openssl", "req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "2",
                    "-subj", "/CN=siltrow bench CA", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", *curve, "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", certificate, "-days", "2", "-extfile", extensions], **quiet)
    os.chmod(directory, 0o755)
    os.chmod(key, 0o644)  # read by the workers of nginx
    return ca, certificate, key


class DelayRelay:
    """bench/delay_relay.py in a child process, in front of upstream_port: connects through it
    wait delay_ms and every exchange pays delay_ms more; with rate_mbit its connections share
    that rate in each direction. It ends by itself when idle or too old; stop() ends it sooner,
    and so does leaving a with block."""

    def __init__(self, upstream_port, delay_ms=20, idle_seconds=120, lifetime_seconds=1800, rate_mbit=0):
        self.arguments = ["--upstream-port", str(upstream_port), "--delay-ms", str(delay_ms),
                          "--rate-mbit", str(rate_mbit),
                          "--idle-seconds", str(idle_seconds), "--lifetime-seconds", str(lifetime_seconds)]
        self.process = None
        self.port = None

    def __enter__(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "delay_relay.py")
        self.process = subprocess.Popen([sys.executable, script, *self.arguments], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE)
        # The relay prints its port once it listens; a relay that cannot start prints nothing.
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        line = self.process.stdout.readline() if ready else b""
        if not line.strip().isdigit():
            self.stop()
            sys.exit("the delay relay did not start within 10 seconds")
        self.port = int(line)
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# ---------------------------------------------------------------------------------------------
# siltrow

def build_siltrow(build_dir, extra_args=()):
    """Builds an optimised binary without the test suite in its own build directory."""
    subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DSILTROW_TESTS=OFF", *extra_args], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2), "--target", "siltrow"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "siltrow")


def write_siltrow_config(directory, port, mirror, refresh=True, fix_paths=False, address=None, extra=(),
                         max_level=None, extensions=EXTENSIONS, start=START_PATH):
    """Writes site.ini and services in directory and returns (ini path, environment). Without
    address the INI file names the bare host and the services file the port; address (such as
    http://127.0.0.1:8080) replaces both, and extra holds further KEY=value lines. The page
    extension is always wanted; extensions names it and the others."""
    os.makedirs(directory, exist_ok=True)
    services = os.path.join(directory, "services")
    with open(services, "w") as out:
        out.write(f"www-http\t{port}/tcp\n")
    ini = os.path.join(directory, "site.ini")
    lines = ["[Siltrow2]", f"Address={address or '127.0.0.1'}", f"GrabStart={start}", f"MirrorPath={mirror}",
             "Extentions=" + " ".join(ext.upper() for ext in extensions if ext not in ("htm", "html")),
             f"MaxLevel={max_level or MAX_LEVEL}", "MaxTries=3", "MaxConnect=3",
             f"FixPaths={'True' if fix_paths else 'False'}", f"Refresh={'True' if refresh else 'False'}", *extra]
    with open(ini, "wb") as out:
        out.write(("\r\n".join(lines) + "\r\n").encode())
    env = dict(os.environ, SILTROW_SERVICES=services) if address is None else None
    return ini, env


def siltrow_command(binary, ini):
    return [binary, ini]


def start_url(port, scheme="http", start=START_PATH):
    return f"{scheme}://127.0.0.1:{port}{start}"


def wget_command(port, mirror, refresh, scheme="http", ca_file=None):
    """wget over the same scope as siltrow. Its refresh asks with -N by HEAD requests: with an
    If-Modified-Since GET, wget 1.21 takes a 304 for the start page as the end of the crawl and
    checks none of the other documents, so it would not cover the same scope."""
    command = ["wget", "-r", "-l", str(MAX_LEVEL), "-nH", "-e", "robots=off", "-q",
               "-A", ",".join(EXTENSIONS), "-P", mirror]
    if ca_file:
        command.append(f"--ca-certificate={ca_file}")
    if refresh:
        command += ["-N", "--no-if-modified-since"]
    return command + [start_url(port, scheme)]


def wget2_command(port, mirror, refresh, scheme="http", ca_file=None, threads=None, extensions=EXTENSIONS,
                  max_level=MAX_LEVEL, start=START_PATH):
    """wget2 with the options of wget's scope, with its own default of five threads (one
    connection each) or with --max-threads. Its refresh (-N) asks by If-Modified-Since GET and
    goes on through the pages that answer 304. Its -l N reaches documents N links away from the
    start page; siltrow's MaxLevel=L, which counts the start page as level 1, reaches L - 1
    links. The generated sites end 4 links from the start, so both take all of them."""
    command = ["wget2", "-r", "-l", str(max_level), "-nH", "-e", "robots=off", "-q",
               "-A", ",".join(extensions), "-P", mirror]
    if threads:
        command.append(f"--max-threads={threads}")
    if ca_file:
        command.append(f"--ca-certificate={ca_file}")
    if refresh:
        command.append("-N")
    return command + [start_url(port, scheme, start)]


def httrack_mirror_root(mirror, port):
    """HTTrack puts the files of a site in a folder named after host and port, beside its cache,
    log and index files, which are not documents of the site."""
    return os.path.join(mirror, f"127.0.0.1_{port}")


def httrack_command(port, mirror, refresh):
    """HTTrack over siltrow's scope: depth 5 (-r5), no robots (-s0), pages stored as served
    (-%p: links not rewritten, no footer), no index page (-I0), no questions (-q), and only the
    site's own .htm, .gif and .bin files (-* then a + filter per extension; a bare *.htm would
    also take the link to the other host). Two of its defaults would measure its throttles, not
    its work: the delayed type check (-%N0 turns it off; with it every file waits about a
    second) and the transfer-rate cap (-A0 lifts it; the large file came at 50 KB/s). The
    refresh is --update over the same folder, which asks with the cache's dates."""
    command = ["httrack", start_url(port), "-O", mirror, f"-r{MAX_LEVEL}", "-s0", "-%p", "-I0", "-q",
               "-%v0", "-%N0", "-A0", "-*", *(f"+127.0.0.1:{port}/*.{ext}" for ext in EXTENSIONS)]
    if refresh:
        command.append("--update")
    return command


# ---------------------------------------------------------------------------------------------
# The server's floor

def ab_seconds(url, requests, concurrency=8, headers=()):
    """One run of ab with kept connections (-k) over one URL: returns (seconds, problems), the
    seconds as ab times its requests (from the first connect to the last answer, without its
    own start), the problems when a request failed or did not complete."""
    command = ["ab", "-k", "-q", "-n", str(requests), "-c", str(max(1, min(concurrency, requests)))]
    for header in headers:
        command += ["-H", header]
    done = subprocess.run(command + [url], stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def number(label):
        found = re.search(label + r":\s+([\d.]+)", done.stdout)
        return float(found.group(1)) if found else None

    seconds, complete, failed = number("Time taken for tests"), number("Complete requests"), number("Failed requests")
    problems = []
    if done.returncode != 0 or seconds is None:
        problems.append(f"ab exit {done.returncode}: {done.stderr.strip()[:200]}")
    elif complete != requests or failed:
        problems.append(f"ab: {complete:g} of {requests} requests complete, {failed:g} failed")
    return seconds or 0.0, problems


def request_mix(docroot, paths):
    """The requests of a first run as ab can make them: the paths grouped by extension, and
    for each group (the path of the group's file of median size, the number of paths)."""
    groups = {}
    for path in paths:
        groups.setdefault(os.path.splitext(path)[1], []).append(path)
    mix = []
    for members in groups.values():
        members.sort(key=lambda path: (os.path.getsize(os.path.join(docroot, path.lstrip("/"))), path))
        mix.append((members[len(members) // 2], len(members)))
    return sorted(mix)


def server_floor(nginx, docroot, paths, start=START_PATH, scheme="http", connections=8):
    """What the server itself needs for the requests of a mirror over `connections` kept
    connections, measured with ab: ("first", seconds, problems) for the GETs of every path (one
    ab run per group of request_mix, their times added) and ("refresh", seconds, problems) for
    as many conditional GETs of the start page, asked with its own date so that nginx answers
    304 to each. The server's log must show exactly those answers."""
    base = f"{scheme}://127.0.0.1:{nginx.port}"
    first_seconds, first_problems, offset = 0.0, [], nginx.log_size()
    for path, count in request_mix(docroot, paths):
        seconds, problems = ab_seconds(base + path, count, connections)
        first_seconds += seconds
        first_problems += problems
    answers = nginx.statuses_since(offset)
    if answers != {"GET 200": len(paths)}:
        first_problems.append(f"answers {answers}, not {len(paths)} of GET 200")
    # nginx answers 304 only to a date equal to the file's own (if_modified_since exact).
    date = email.utils.formatdate(os.path.getmtime(os.path.join(docroot, start.lstrip("/"))), usegmt=True)
    offset = nginx.log_size()
    refresh_seconds, refresh_problems = ab_seconds(base + start, len(paths), connections,
                                                   [f"If-Modified-Since: {date}"])
    answers = nginx.statuses_since(offset)
    if answers != {"GET 304": len(paths)}:
        refresh_problems.append(f"answers {answers}, not {len(paths)} of GET 304")
    return ("first", first_seconds, first_problems), ("refresh", refresh_seconds, refresh_problems)


# ---------------------------------------------------------------------------------------------
# Timed runs

class Measure:
    def __init__(self, wall, cpu, rss_kib, code, timed_out=False):
        self.wall = wall
        self.cpu = cpu
        self.rss_kib = rss_kib
        self.code = code
        self.timed_out = timed_out


def timed_run(command, env=None, output=None, limit=None):
    """Runs command under GNU time with stdin from /dev/null and stdout and stderr to the file
    output; returns its wall time, user+sys CPU and peak resident memory. GNU time forks from a
    small process, so the peak is the tool's own, not that of this script. GNU time prints times
    in hundredths, too coarse for runs of a tenth of a second, so wall time is taken here and CPU
    from the resource usage of the time process, which holds that of the tool it waited for
    (GNU time's own share is the same for every tool). A run still going after limit seconds is
    ended (GNU time and the tool, one process group) and marked timed_out."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as figures:
        with open(output or os.devnull, "wb") as sink:
            started = time.monotonic()
            child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", figures.name, *command],
                                     env=env, stdin=subprocess.DEVNULL, stdout=sink, stderr=sink,
                                     start_new_session=limit is not None)
            # A timer thread ends an overlong run, so the wait below stays a plain blocking one.
            ended = threading.Event()
            timed_out = []

            def end_overlong_run():
                if not ended.is_set():
                    timed_out.append(True)
                    try:
                        os.killpg(child.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass  # it ended just now

            timer = threading.Timer(limit, end_overlong_run) if limit is not None else None
            if timer:
                timer.start()
            _, status, usage = os.wait4(child.pid, 0)
            ended.set()
            if timer:
                timer.cancel()
            wall = time.monotonic() - started
            child.returncode = os.waitstatus_to_exitcode(status)
        # A command that failed makes GNU time write a note line before the figure; a killed
        # GNU time writes nothing.
        lines = figures.read().strip().splitlines()
        rss = int(lines[-1].split()[0]) if lines and lines[-1].split()[0].isdigit() else 0
    return Measure(wall, usage.ru_utime + usage.ru_stime, rss, child.returncode, bool(timed_out))


def median(values):
    ordered = sorted(values)
    mid = len(ordered) // 2
    return ordered[mid] if len(ordered) % 2 else (ordered[mid - 1] + ordered[mid]) / 2


def make_work_dir(path):
    """The work directory, readable by all: run as root, nginx reads the site as www-data, and
    mkdtemp's mode 0700 would make it answer 403 to every request."""
    if path:
        os.makedirs(path, exist_ok=True)
    else:
        path = tempfile.mkdtemp(prefix="siltrow-bench-")
    os.chmod(path, 0o755)
    return path
