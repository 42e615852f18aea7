"""Shared pieces of the benchmark scripts: the generated site, the nginx that serves it on a free
loopback port, the siltrow binary and its INI and services files, timed child processes, and the
inventory of a mirror. Used by bench/compare and bench/memcheck."""

import hashlib
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The shape of the site. Link levels count the start page as level 1, as the URL table does;
# pages fan out 3, 4, 4 and 7 ways, so levels 1 to 5 hold 1 + 3 + 12 + 48 + 336 = 400 pages.
FAN_OUT = (3, 4, 4, 7)
PAGE_BYTES = 20 * 1024
IMAGE_COUNT = 100
IMAGE_BYTES = 50 * 1024
DEFAULT_BIG_MIB = 200
START_PATH = "/index.htm"
# Both tools take the same extensions: the pages, the images and the large file.
EXTENSIONS = ("htm", "gif", "bin")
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


def site_plan():
    """Returns the pages (start page first, in breadth-first order), the image paths and the
    path of the large file."""
    root = Page(START_PATH, 1)
    pages = [root]
    frontier = [(root, "")]
    for depth, fan in enumerate(FAN_OUT):
        next_frontier = []
        for parent, directory in frontier:
            for n in range(1, fan + 1):
                if depth < len(FAN_OUT) - 1:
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
    holders = [page for page in pages if page.level == len(FAN_OUT)]
    images = []
    for i in range(IMAGE_COUNT):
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


def page_html(page, big_path, rng):
    parts = [f"<html><head><title>Page {page.path}</title></head>\r\n<body>\r\n<h1>{page.path}</h1>\r\n"]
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
    while size < PAGE_BYTES:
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


def generate_site(root, big_mib):
    """Writes the site below root once; a stamp file keeps it for later runs of the same shape."""
    stamp = os.path.join(root, ".complete")
    shape = f"{FAN_OUT} {PAGE_BYTES} {IMAGE_COUNT} {IMAGE_BYTES} {big_mib}\n"
    if os.path.exists(stamp) and open(stamp).read() == shape:
        return
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    log(f"generating the site in {root} ...")
    rng = random.Random(20240517)
    pages, images, big_path = site_plan()
    for page in pages:
        write_file(root, page.path, page_html(page, big_path, rng))
    for image in images:
        write_file(root, image, b"GIF89a" + rng.randbytes(IMAGE_BYTES - 6))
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
        out.write(shape)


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


def total_bytes(found):
    return sum(size for size, _ in found.values())


# ---------------------------------------------------------------------------------------------
# nginx

def ensure_packages(commands_to_packages):
    """Makes sure the commands are present: (command, package) pairs go to
    scripts/require-packages, which installs the missing packages as root on Debian and
    otherwise names them. Ends the benchmark when a command stays missing."""
    specs = [f"{pkg}:{cmd}" for cmd, pkg in commands_to_packages]
    if not specs:
        return
    done = subprocess.run([os.path.join(REPO, "scripts", "require-packages"), *specs])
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
    directory, listening on a free loopback port. stop() ends it; so does leaving a with block."""

    def __init__(self, work, docroot):
        self.work = work
        self.docroot = docroot
        self.port = free_port()
        self.process = None
        self.access_log = os.path.join(work, "access.log")

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        os.makedirs(self.work, exist_ok=True)
        os.chmod(self.work, 0o755)
        user = "user www-data;" if os.geteuid() == 0 else ""
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w") as out:
            out.write(f"""{user}
worker_processes 2;
pid {self.work}/nginx.pid;
error_log {self.work}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  types {{ text/html htm; image/gif gif; application/octet-stream bin; }}
  default_type application/octet-stream;
  access_log {self.access_log};
  client_body_temp_path {self.work}/body;
  proxy_temp_path {self.work}/proxy;
  fastcgi_temp_path {self.work}/fastcgi;
  uwsgi_temp_path {self.work}/uwsgi;
  scgi_temp_path {self.work}/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{self.port};
    root {self.docroot};
  }}
}}
""")
        self.process = subprocess.Popen(
            ["nginx", "-p", self.work, "-e", os.path.join(self.work, "error.log"), "-c", conf,
             "-g", "daemon off;"], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                sys.exit(f"nginx ended at start; see {self.work}/error.log")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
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

    def log_size(self):
        return os.path.getsize(self.access_log) if os.path.exists(self.access_log) else 0

    def statuses_since(self, offset):
        """Counts the methods and status codes of the requests logged after byte offset of the access log."""
        counts = {}
        with open(self.access_log, "rb") as data:
            data.seek(offset)
            for line in data:
                fields = line.split(b'"')
                if len(fields) < 3:
                    continue
                method = fields[1].split()[0].decode() if fields[1].split() else "?"
                code = fields[2].split()[0].decode() if fields[2].split() else "?"
                key = f"{method} {code}"
                counts[key] = counts.get(key, 0) + 1
        return counts


# ---------------------------------------------------------------------------------------------
# siltrow

def build_siltrow(build_dir, extra_args=()):
    """Builds an optimised binary without the test suite in its own build directory."""
    subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DSILTROW_TESTS=OFF", *extra_args], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2), "--target", "siltrow"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "siltrow")


def write_siltrow_config(directory, port, mirror, refresh=True, fix_paths=False):
    """Writes site.ini and services in directory and returns (ini path, environment)."""
    os.makedirs(directory, exist_ok=True)
    services = os.path.join(directory, "services")
    with open(services, "w") as out:
        out.write(f"www-http\t{port}/tcp\n")
    ini = os.path.join(directory, "site.ini")
    lines = ["[Siltrow2]", "Address=127.0.0.1", f"GrabStart={START_PATH}", f"MirrorPath={mirror}",
             "Extentions=" + " ".join(ext.upper() for ext in EXTENSIONS if ext != "htm"),
             f"MaxLevel={MAX_LEVEL}", "MaxTries=3", "MaxConnect=3", f"FixPaths={'True' if fix_paths else 'False'}",
             f"Refresh={'True' if refresh else 'False'}"]
    with open(ini, "wb") as out:
        out.write(("\r\n".join(lines) + "\r\n").encode())
    env = dict(os.environ, SILTROW_SERVICES=services)
    return ini, env


def siltrow_command(binary, ini):
    return [binary, ini]


def wget_command(port, mirror, refresh):
    """wget over the same scope as siltrow. Its refresh asks with -N by HEAD requests: with an
    If-Modified-Since GET, wget 1.21 takes a 304 for the start page as the end of the crawl and
    checks none of the other documents, so it would not cover the same scope."""
    command = ["wget", "-r", "-l", str(MAX_LEVEL), "-nH", "-e", "robots=off", "-q",
               "-A", ",".join(EXTENSIONS), "-P", mirror]
    if refresh:
        command += ["-N", "--no-if-modified-since"]
    return command + [f"http://127.0.0.1:{port}{START_PATH}"]


# ---------------------------------------------------------------------------------------------
# Timed runs

class Measure:
    def __init__(self, wall, cpu, rss_kib, code):
        self.wall = wall
        self.cpu = cpu
        self.rss_kib = rss_kib
        self.code = code


def timed_run(command, env=None, output=None):
    """Runs command under GNU time with stdin from /dev/null and stdout and stderr to the file
    output; returns its wall time, user+sys CPU and peak resident memory. GNU time forks from a
    small process, so the peak is the tool's own, not that of this script. GNU time prints times
    in hundredths, too coarse for runs of a tenth of a second, so wall time is taken here and CPU
    from the resource usage of the time process, which holds that of the tool it waited for
    (GNU time's own share is the same for every tool)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as figures:
        with open(output or os.devnull, "wb") as sink:
            started = time.monotonic()
            child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", figures.name, *command],
                                     env=env, stdin=subprocess.DEVNULL, stdout=sink, stderr=sink)
            _, status, usage = os.wait4(child.pid, 0)
            wall = time.monotonic() - started
            child.returncode = os.waitstatus_to_exitcode(status)
        # A command that failed makes GNU time write a note line before the figure.
        rss = int(figures.read().strip().splitlines()[-1].split()[0])
    return Measure(wall, usage.ru_utime + usage.ru_stime, rss, child.returncode)


def median(values):
    ordered = sorted(values)
    mid = len(ordered) // 2
    return ordered[mid] if len(ordered) % 2 else (ordered[mid - 1] + ordered[mid]) / 2


def make_work_dir(path):
    if path:
        os.makedirs(path, exist_ok=True)
        return path
    return tempfile.mkdtemp(prefix="siltrow-bench-")
