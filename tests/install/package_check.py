#!/usr/bin/env python3
"""The Debian package and the installed tree, checked the way a user meets them.

  package_check.py --build BUILD [--commands VERSION]

Builds the package from BUILD with cpack, checks its contents and control fields and runs
lintian; installs, reinstalls, removes and purges it with dpkg in a root of its own (dpkg --root:
the system's own package database and folders are never touched), checking that folders there
before stay, that an edited setting survives a reinstall and what removing and purging say and
leave; installs it in overlays over the system's folders and starts Debian's Chromium with a
window, then removes it and starts Chromium again (chromium_start.py); extracts it into a
throwaway root and then, with BUILD hidden (an empty file system mounted over it in a private
mount namespace), runs ldd and readelf on every installed binary, --help and
--version of every command (no display, a fresh home folder left empty), the installed host
through the native-messaging drivers (StartProcess, FileDialog, the logs in the state folder, a
signing, a CSV and an attachment function through the installed Harlune) and one procedure of
scripts/demo with the installed Torvane. A library of each needed name placed in the working
directory must never be picked up, in the build tree or the installed one.

Exits 0 when every check holds, 77 when it cannot run here (not root, no namespaces), 1 otherwise,
with every failed check on stderr. Every wait is bounded; every process started is waited for.
"""
import argparse
import base64
import glob
import hashlib
import io
import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEERS = os.path.join(SOURCE, "tests", "peers")
SKIP = 77
PROGRAMS = ("Torvane", "Harlune", "quellbrook-host")
LIBRARIES = ("libStavik.so.1", "libSigrune.so.1", "libTabrix.so.1", "libPictrel.so.1")
RESOURCES = ("Torvane.resources", "Harlune.resources", "Quellbrook.resources", "Stavik.resources",
             "Sigrune.resources", "Tabrix.resources")
EXTENSION_ID = None  # the id of the build's extension key (BUILD/Quellbrook/extension-id)
# Each command in /usr/bin and the program it starts.
COMMANDS = {"torvane": "Torvane", "Torvane": "Torvane", "harlune": "Harlune", "Harlune": "Harlune",
            "quellbrook-host": "quellbrook-host"}
SETTINGS = ("url_honban.plist", "NorvoRunningSummary.plist", "myNumberCardRunningSummary.plist",
            "PKCS11Modules.plist")
MANIFEST = "/usr/share/norvo/native-messaging-hosts/org.norvo.quellbrook.json"
BROWSER_FOLDERS = ("etc/chromium/native-messaging-hosts", "etc/opt/chrome/native-messaging-hosts")
EXTENSION = "/usr/share/norvo/extension"
# Debian's Chromium loads each entry of its folder as an unpacked extension; Google Chrome installs
# the packed one that a per-id file of its folder offers.
CHROMIUM_EXTENSION_LINK = "usr/share/chromium/extensions/quellbrook"
CHROME_OFFER_FOLDER = "usr/share/google-chrome/extensions"

failures = []


def stage(what):
    print("-- " + what, flush=True)


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr, flush=True)
    return ok


def run(argv, timeout=120, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kw)


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def elf_files(top, skip=()):
    for folder, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) not in skip and d != "CMakeFiles"]
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.islink(path) and is_elf(path):
                yield path


def dynamic(path):
    """(run-path entries or None, needed names, has an interpreter) of an ELF file."""
    r = run(["readelf", "-dlW", path])
    runpath = None
    needed = []
    for line in r.stdout.splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            runpath = line.split("[", 1)[1].rsplit("]", 1)[0].split(":")
        elif "(NEEDED)" in line:
            needed.append(line.split("[", 1)[1].rsplit("]", 1)[0])
    return runpath, needed, "program interpreter" in r.stdout


def check_run_paths(files, forbidden, installed):
    for path in files:
        runpath, _, _ = dynamic(path)
        if runpath is None:
            continue
        check("" not in runpath, "%s: empty run-path entry %r" % (path, runpath))
        for entry in runpath:
            check(entry.startswith("$ORIGIN"), "%s: run-path entry %r not relative to $ORIGIN" % (path, entry))
            check(not any(f in entry for f in forbidden), "%s: run-path entry %r names a build path" % (path, entry))
        if installed:
            check(runpath == ["$ORIGIN"], "%s: run path %r, not $ORIGIN" % (path, runpath))


def check_working_directory_ignored(programs, work, real_runs=()):
    """A library of every needed name in the working directory is never resolved from there."""
    names = set()
    for p in programs:
        names.update(dynamic(p)[1])
    decoy = os.path.join(work, "decoy")
    os.makedirs(decoy, exist_ok=True)
    empty = os.path.join(work, "empty.so")
    r = run(["gcc", "-shared", "-fPIC", "-x", "c", "/dev/null", "-o", empty])
    if not check(r.returncode == 0, "cannot build the decoy library: " + r.stderr):
        return
    for name in names:
        shutil.copyfile(empty, os.path.join(decoy, name))
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    for p in programs:
        r = run([p], cwd=decoy, env=dict(env, LD_TRACE_LOADED_OBJECTS="1"), timeout=60)
        check(r.returncode == 0, "%s: loader trace failed: %s" % (p, r.stderr[-500:]))
        for line in r.stdout.splitlines():
            # "name => /path (address)", or "/path (address)" for the loader; a library found through
            # a relative entry shows a relative path, or none at all.
            line = line.strip()
            loaded = line.split(" => ", 1)[-1].split(" (", 1)[0]
            check((loaded.startswith("/") and not loaded.startswith(decoy + "/")) or loaded.startswith("linux-vdso"),
                  "%s loads from the working directory: %s" % (p, line))
    for argv in real_runs:
        r = run(argv, cwd=decoy, env=env, timeout=60, stdin=subprocess.DEVNULL)
        check(r.returncode == 0, "%s in a folder of decoy libraries: exit %d %s" % (argv, r.returncode, r.stderr[-500:]))


def build_tree(build, work):
    stage("build tree: run paths and the working directory")
    skip = {os.path.join(build, "_CPack_Packages")}
    files = list(elf_files(build, skip))
    check_run_paths(files, [build, SOURCE], installed=False)
    programs = [f for f in files if dynamic(f)[2] and os.access(f, os.X_OK)]
    check(len(programs) > 3, "no programs found in the build tree")
    check_working_directory_ignored(programs, os.path.join(work, "build-tree"),
                                    [[os.path.join(build, "Quellbrook", "quellbrook-host"), "--version"]])


def make_package(build, work):
    stage("cpack")
    out = os.path.join(work, "package")
    r = run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out], timeout=600)
    if not check(r.returncode == 0, "cpack failed: " + r.stdout[-3000:] + r.stderr[-3000:]):
        return None
    debs = glob.glob(os.path.join(out, "*.deb"))
    check(len(debs) == 1, "cpack made %r" % debs)
    if not debs:
        return None
    # Kept under a fixed name for the checks inside the namespace.
    shutil.copyfile(debs[0], os.path.join(work, "norvo.deb"))
    return debs[0]


def check_contents(deb):
    stage("dpkg-deb --contents and control fields")
    r = run(["dpkg-deb", "--contents", deb])
    check(r.returncode == 0, "dpkg-deb --contents: " + r.stderr)
    entries = {}
    for line in r.stdout.splitlines():
        fields = line.split(None, 5)
        name = fields[5].split(" -> ")
        entries[name[0]] = (fields[0], name[1] if len(name) > 1 else None)
    want_files = (["./usr/lib/norvo/" + p for p in PROGRAMS] + ["./usr/lib/norvo/%s.0.0" % l for l in LIBRARIES] +
                  ["./usr/share/applications/org.norvo.Harlune.desktop",
                   "./usr/share/norvo/native-messaging-hosts/org.norvo.quellbrook.json",
                   "./usr/share/norvo/extension/manifest.json", "./usr/share/doc/norvo/copyright",
                   "./usr/share/norvo/quellbrook.crx", "./usr/share/norvo/quellbrook-update.xml",
                   "./usr/share/norvo/extension-offer/%s.json" % EXTENSION_ID,
                   "./usr/lib/norvo/Stavik.resources/Info.plist", "./usr/lib/norvo/Sigrune.resources/openssl.cnf",
                   "./usr/lib/norvo/Tabrix.resources/CLHSCsvDefine.xml",
                   "./usr/lib/norvo/Torvane.resources/Localizable.strings",
                   "./usr/lib/norvo/Harlune.resources/Info.plist", "./usr/lib/norvo/Quellbrook.resources/Info.plist",
                   "./usr/share/man/man1/torvane.1.gz", "./usr/share/man/man1/harlune.1.gz",
                   "./usr/share/man/man1/quellbrook-host.1.gz"] + ["./etc/norvo/" + n for n in SETTINGS])
    for f in want_files:
        check(f in entries and entries[f][0].startswith("-"), "package lacks the file " + f)
    for command, program in COMMANDS.items():
        check(entries.get("./usr/bin/" + command) == ("lrwxrwxrwx", "../lib/norvo/" + program),
              "package: /usr/bin/%s link %r" % (command, entries.get("./usr/bin/" + command)))
    for page in ("Torvane", "Harlune"):
        check(entries.get("./usr/share/man/man1/%s.1.gz" % page) == ("lrwxrwxrwx", page.lower() + ".1.gz"),
              "package: manual page link %s.1.gz" % page)
    # The browsers' folders are shared: the maintainer scripts make the links, the package ships none.
    shared = [n for n in entries if n.startswith(("./etc/chromium", "./etc/opt", "./usr/share/chromium",
                                                  "./usr/share/google-chrome"))]
    check(not shared, "package holds files in the browsers' shared folders: %r" % shared)
    for l in LIBRARIES:
        check(entries.get("./usr/lib/norvo/" + l, (None, None))[1] == l + ".0.0", "package: %s link" % l)
        check("./usr/lib/norvo/" + l[:-2] not in entries, "package holds the development link " + l[:-2])
    check(all(n.startswith(("./usr/", "./etc/")) for n in entries if n not in ("./",)),
          "package files outside /usr and /etc: %r" % [n for n in entries if not n.startswith(("./usr/", "./etc/"))])

    fields = run(["dpkg-deb", "-f", deb]).stdout
    depends = next((l for l in fields.splitlines() if l.startswith("Depends:")), "")
    for package in ("xdg-utils", "pcscd", "libc6", "libqt6core6", "libxmlsec1-openssl", "libcurl4"):
        check(package in depends, "Depends lacks %s: %s" % (package, depends))
    control = tempfile.mkdtemp(prefix="control-", dir=os.path.dirname(deb))
    run(["dpkg-deb", "-e", deb, control])
    scripts = sorted(n for n in os.listdir(control) if n in ("preinst", "postinst", "prerm", "postrm"))
    check(scripts == ["postinst", "postrm"], "maintainer scripts %r" % scripts)
    with open(os.path.join(control, "conffiles")) as f:
        conffiles = f.read().split()
    check(sorted(conffiles) == sorted("/etc/norvo/" + n for n in SETTINGS), "conffiles %r" % conffiles)


def check_lintian(deb):
    stage("lintian")
    if not shutil.which("lintian"):
        print("lintian is not installed: not run", file=sys.stderr)
        return
    r = run(["lintian", "-I", "--tag-display-limit", "0", deb], timeout=600)
    tags = [l for l in r.stdout.splitlines() if l[:2] in ("E:", "W:") or " hardening-" in l]
    check(not tags, "lintian: " + "\n".join(tags))


# Calls the C library has a checked form of: a binary that calls any of them calls some of the
# checked forms too when it was built fortified.
FORTIFIABLE = {"memcpy", "memmove", "memset", "strcpy", "strncpy", "strcat", "strncat", "sprintf", "snprintf",
               "vsprintf", "vsnprintf", "printf", "fprintf", "vfprintf", "read", "pread", "pread64", "recv",
               "recvfrom", "fgets", "fread", "getcwd", "readlink", "realpath", "poll", "wcscpy", "wmemcpy",
               "mbstowcs", "wcstombs", "syslog", "stpcpy", "confstr", "getgroups"}


def check_hardening(files):
    """Every installed program and library: RELRO with BIND_NOW, PIE for programs, and fortified
    calls where it calls fortifiable ones."""
    stage("installed binaries: hardening")
    for path in files:
        r = run(["readelf", "-dlW", path])
        check("GNU_RELRO" in r.stdout, "%s: no RELRO segment" % path)
        flags = " ".join(l for l in r.stdout.splitlines() if "(FLAGS" in l)
        check("BIND_NOW" in flags or " NOW" in flags, "%s: not bound now (%r)" % (path, flags))
        if "program interpreter" in r.stdout:
            check("PIE" in flags, "%s: not a position-independent program (%r)" % (path, flags))
        symbols = run(["readelf", "--dyn-syms", "-W", path]).stdout
        imported = {l.split()[7].split("@")[0] for l in symbols.splitlines()
                    if len(l.split()) >= 8 and l.split()[6] == "UND"}
        plain = imported & FORTIFIABLE
        checked = {n for n in imported if n.startswith("__") and n.endswith("_chk") and n != "__stack_chk_fail"}
        check(not plain or checked, "%s: calls %s, none of them fortified" % (path, sorted(plain)))


def check_install_and_remove(deb, work):
    """dpkg installs, reinstalls (as an upgrade from an earlier version would), removes and purges
    the package in a root of its own: folders that were there before stay, an edited setting
    survives a reinstall, the earlier version's offer in Chromium's folder goes, removing keeps the
    settings, purging takes the package's settings, and what each says holds, also when a purge
    runs the removal's script first."""
    stage("dpkg -i, -i again, -r, -P, and -P of the installed package, in a root of its own")
    root = os.path.join(work, "dpkg-root")
    for d in ("var/lib/dpkg/updates", "var/lib/dpkg/info", "var/lib/dpkg/triggers"):
        os.makedirs(os.path.join(root, d))
    open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
    # Shared folders that no package owns, there before the package.
    os.makedirs(os.path.join(root, "etc/opt"))
    os.makedirs(os.path.join(root, "usr/share/chromium/extensions"))

    # The desktop database that the maintainer scripts refresh is the system's cache, not a file
    # of the package.
    cache = {"usr", "usr/share", "usr/share/applications", "usr/share/applications/mimeinfo.cache"}

    def snapshot():
        found = set()
        for folder, dirs, files in os.walk(root):
            rel = os.path.relpath(folder, root)
            if rel.startswith(("var/lib/dpkg", "var/log")):
                continue
            found.update(os.path.normpath(os.path.join(rel, n)) for n in dirs + files)
        return found

    before = snapshot()
    dpkg = ["dpkg", "--root=" + root, "--log=/dev/null", "--force-depends", "--force-script-chrootless"]
    r = run(dpkg + ["-i", deb], timeout=300)
    if not check(r.returncode == 0, "dpkg -i: " + r.stdout[-2000:] + r.stderr[-2000:]):
        return
    check("usr/lib/norvo/Harlune" in snapshot(), "dpkg -i installed no Harlune")
    for folder in BROWSER_FOLDERS:
        link = os.path.join(root, folder, "org.norvo.quellbrook.json")
        check(os.path.islink(link) and os.readlink(link) == MANIFEST, "postinst made no link " + link)
    check_extension_offers(root)
    if shutil.which("update-desktop-database"):
        database = os.path.join(root, "usr/share/applications/mimeinfo.cache")
        registered = os.path.exists(database) and "x-scheme-handler/harlune=org.norvo.Harlune.desktop;" in open(
            database, encoding="utf-8").read()
        check(registered, "postinst did not register the Harlune scheme in the desktop database")

    # An operator's edit of a setting survives a reinstall (and so an upgrade that keeps the file).
    setting = os.path.join(root, "etc/norvo/url_honban.plist")
    with open(setting, encoding="utf-8") as f:
        edited = f.read().replace("https://filing.norvo.example/", "https://filing.operator.example/")
    check("filing.operator.example" in edited, "the shipped url_honban.plist names no filing server")
    with open(setting, "w", encoding="utf-8") as f:
        f.write(edited)
    # What earlier versions left: the offer copied into Chromium's folder, noted as the package's.
    old_offer = "/usr/share/chromium/extensions/%s.json" % EXTENSION_ID
    shutil.copyfile(os.path.join(root, "usr/share/norvo/extension-offer", EXTENSION_ID + ".json"), root + old_offer)
    with open(os.path.join(root, "var/lib/norvo/made-files"), "a") as f:
        f.write(old_offer + "\n")
    r = run(dpkg + ["-i", deb], timeout=300)
    check(r.returncode == 0, "dpkg -i again: " + r.stdout[-2000:] + r.stderr[-2000:])
    with open(setting, encoding="utf-8") as f:
        check(f.read() == edited, "a reinstall undid the edit of /etc/norvo/url_honban.plist")
    check(not os.path.exists(root + old_offer), "an upgrade left the earlier version's " + old_offer)
    with open(os.path.join(root, "var/lib/norvo/made-files")) as f:
        noted = f.read().split()
    check(noted == ["/%s/%s.json" % (CHROME_OFFER_FOLDER, EXTENSION_ID)],
          "after an upgrade made-files holds %r" % noted)
    check_extension_offers(root)
    strays = [n for n in snapshot() if n.startswith("etc/norvo/") and ".dpkg-" in n]
    check(not strays, "a reinstall left %r" % strays)

    # A file the operator added to the settings folder.
    added = "etc/norvo/Encrypt_JKY6000033.bin"
    with open(os.path.join(root, added), "wb") as f:
        f.write(b"\0" * 16)
    settings = {"etc/norvo", added} | {"etc/norvo/" + n for n in SETTINGS}
    package_settings = sorted("/etc/norvo/" + n for n in SETTINGS)

    def removed(option):
        """Removes or purges the package; what the package's scripts said, and what is left."""
        r = run(dpkg + [option, "norvo"], timeout=300)
        check(r.returncode == 0, "dpkg %s: %s" % (option, r.stdout[-2000:] + r.stderr[-2000:]))
        now = snapshot()
        check(not before - now, "dpkg %s removed %r, there before the package" % (option, sorted(before - now)))
        said = r.stdout + r.stderr
        blocks = said_blocks(said)
        # What it says stays is there afterwards.
        for heading, files in blocks.items():
            if " stay" in heading:
                gone = [f for f in files if f.lstrip("/") not in now]
                check(not gone, "dpkg %s says %r stay, but they are gone: %s" % (option, gone, said[-2000:]))
        return said, blocks, now

    def says_rule(option, blocks, said):
        rule = [b for h, b in blocks.items() if "kept when it is removed and deleted when it is purged" in h]
        check(rule == [package_settings],
              "dpkg %s does not say which settings a purge deletes: %s" % (option, said[-2000:]))

    def says_left(option, blocks, said):
        beyond = [b for h, b in blocks.items() if "put there after the installation and stay" in h]
        check(beyond == [["/" + added]] and "~/.local/state/norvo/" in said and "~/.config/norvo/" in said
              and "org.norvo.webgroup.harlune/" in said,
              "dpkg %s does not say what it leaves: %s" % (option, said[-2000:]))

    # Removing keeps every setting and says which of them a purge deletes.
    said, blocks, now = removed("-r")
    check(now - before - cache == settings, "dpkg -r left %r" % sorted(now - before - cache - settings))
    check(settings <= now, "dpkg -r removed settings: %r" % sorted(settings - now))
    says_rule("-r", blocks, said)
    # Purging a removed package takes the package's settings and says what it leaves.
    said, blocks, now = removed("-P")
    check(now - before - cache == {"etc/norvo", added}, "dpkg -P left %r" % sorted(now - before - cache))
    says_left("-P", blocks, said)
    # Purging an installed one runs the removal's script first: both say only what holds.
    r = run(dpkg + ["-i", deb], timeout=300)
    check(r.returncode == 0, "dpkg -i after the purge: " + r.stdout[-2000:] + r.stderr[-2000:])
    said, blocks, now = removed("-P")
    check(now - before - cache == {"etc/norvo", added}, "dpkg -P of the installed package left %r"
          % sorted(now - before - cache))
    says_rule("-P", blocks, said)
    says_left("-P", blocks, said)


def check_extension_offers(root):
    """The unpacked extension linked from Chromium's folder, the offer copied into Google Chrome's."""
    link = os.path.join(root, CHROMIUM_EXTENSION_LINK)
    check(os.path.islink(link) and os.readlink(link) == EXTENSION, "postinst made no link " + link)
    json_files = glob.glob(os.path.join(root, "usr/share/chromium/extensions/*.json"))
    check(not json_files, "Chromium's folder holds %r, which Debian's Chromium loads as extensions" % json_files)
    offer = os.path.join(root, CHROME_OFFER_FOLDER, EXTENSION_ID + ".json")
    check(os.path.isfile(offer) and open(offer).read() == open(
        os.path.join(root, "usr/share/norvo/extension-offer", EXTENSION_ID + ".json")).read(),
        "postinst made no extension offer " + offer)


def check_chromium_start(work):
    stage("Debian's Chromium with a window: the package installed with dpkg -i, then removed")
    r = run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "chromium_start.py"),
             os.path.join(work, "norvo.deb"), os.path.join(work, "chromium"), EXTENSION_ID], timeout=1200)
    print(r.stdout, end="", flush=True)
    check(r.returncode in (0, SKIP), "Chromium with the package: " + r.stderr[-4000:])
    if r.returncode == SKIP:
        print(r.stderr, file=sys.stderr)


def said_blocks(text):
    """The maintainer script's "norvo: ..." headings, each with the indented file names under it."""
    blocks = {}
    heading = None
    for line in text.splitlines():
        if line.startswith("norvo: "):
            heading = line
            blocks[heading] = []
        elif heading and line.startswith("  /"):
            blocks[heading].append(line.strip())
        else:
            heading = None
    return blocks


def extract(deb, work):
    root = os.path.join(work, "root")
    r = run(["dpkg", "-x", deb, root])
    check(r.returncode == 0, "dpkg -x: " + r.stderr)
    return root


def check_installed_files(root):
    with open(os.path.join(root, "usr/share/applications/org.norvo.Harlune.desktop"), encoding="utf-8") as f:
        desktop = f.read()
    check(desktop.endswith("\n"), "the desktop file does not end with a line break")
    check("\nExec=/usr/bin/harlune %u\n" in desktop, "desktop Exec: " + desktop)
    check("\nMimeType=x-scheme-handler/harlune;\n" in desktop, "desktop MimeType: " + desktop)
    if shutil.which("desktop-file-validate"):
        r = run(["desktop-file-validate", os.path.join(root, "usr/share/applications/org.norvo.Harlune.desktop")])
        check(r.returncode == 0 and not r.stdout.strip(), "desktop-file-validate: " + r.stdout)
    with open(os.path.join(root, "usr/share/norvo/native-messaging-hosts/org.norvo.quellbrook.json")) as f:
        manifest = json.load(f)
    check(manifest == {"name": "org.norvo.quellbrook", "description": "Quellbrook native-messaging host",
                       "path": "/usr/lib/norvo/quellbrook-host", "type": "stdio",
                       "allowed_origins": ["chrome-extension://%s/" % EXTENSION_ID]},
          "host manifest: %r" % manifest)
    check_extension_files(root)


def check_extension_files(root):
    """The unpacked extension's key and the packed one's signer give the id the host allows."""
    share = os.path.join(root, "usr/share")
    with open(os.path.join(share, "norvo/extension/manifest.json")) as f:
        unpacked = json.load(f)
    der = base64.b64decode(unpacked["key"])
    check(extension_id(der) == EXTENSION_ID, "the unpacked extension's key gives the id " + extension_id(der))
    with open(os.path.join(share, "norvo/quellbrook.crx"), "rb") as f:
        crx = f.read()
    check(crx[:8] == b"Cr24\x03\x00\x00\x00", "quellbrook.crx is not a CRX3 file")
    header = crx[12:12 + int.from_bytes(crx[8:12], "little")]
    check(der in header, "quellbrook.crx is not signed with the unpacked extension's key")
    with zipfile.ZipFile(io.BytesIO(crx[12 + len(header):])) as z:
        packed = {n: z.read(n) for n in z.namelist()}
    folder = os.path.join(share, "norvo/extension")
    files = {n: open(os.path.join(folder, n), "rb").read() for n in os.listdir(folder)}
    # Browsers load this folder as it is: it holds the extension's files and nothing else.
    used = {"manifest.json", unpacked["background"]["service_worker"]}
    used.update(js for c in unpacked["content_scripts"] for js in c["js"])
    check(sorted(files) == sorted(used), "the extension's folder holds %r, its manifest names %r"
          % (sorted(files), sorted(used)))
    check(packed == files, "quellbrook.crx holds %r, the unpacked extension %r" % (sorted(packed), sorted(files)))
    with open(os.path.join(share, "norvo/extension-offer", EXTENSION_ID + ".json")) as f:
        offer = json.load(f)
    check(offer == {"external_crx": "/usr/share/norvo/quellbrook.crx", "external_version": unpacked["version"]},
          "the external-extension file: %r" % offer)


def extension_id(public_key_der):
    return "".join(chr(ord("a") + int(c, 16)) for c in hashlib.sha256(public_key_der).hexdigest()[:32])


def installed_tree(root, build, work):
    stage("installed tree, build tree hidden: ldd, readelf, the working directory")
    private = os.path.join(root, "usr", "lib", "norvo")
    files = list(elf_files(root))
    check(len(files) == len(PROGRAMS) + len(LIBRARIES), "installed binaries: %r" % files)
    check_hardening(files)
    for path in files:
        r = run(["ldd", path])
        check(r.returncode == 0 and "not found" not in r.stdout, "ldd %s:\n%s%s" % (path, r.stdout, r.stderr))
    check_run_paths([os.path.join(private, p) for p in ("Harlune", "quellbrook-host")], [build, SOURCE],
                    installed=True)
    check(dynamic(os.path.join(private, "Torvane"))[0] is None, "Torvane has a run path")
    for path in files:
        check(dynamic(path)[0] is None or path.endswith(("Harlune", "quellbrook-host")),
              "%s has a run path" % path)
    for folder, _, names in os.walk(root):
        for n in names:
            p = os.path.join(folder, n)
            if not os.path.islink(p) and not is_elf(p):
                with open(p, "rb") as f:
                    data = f.read()
                check(build.encode() not in data and SOURCE.encode() not in data, "%s names a build path" % p)
    bin_dir = os.path.join(root, "usr", "bin")
    check_working_directory_ignored([os.path.join(private, p) for p in PROGRAMS], os.path.join(work, "installed"),
                                    [[os.path.join(bin_dir, "quellbrook-host"), "--version"]])

    check_commands(bin_dir, work, run(["dpkg-deb", "-f", os.path.join(work, "norvo.deb"), "Version"]).stdout.strip())

    # The installed host, through the browser stand-ins, starts the installed Harlune.
    host = os.path.join(bin_dir, "quellbrook-host")
    drivers = [("quellbrook_driver.py", ["start_and_end"]), ("quellbrook_driver.py", ["file_dialog"]),
               ("quellbrook_driver.py", ["debug_switch_once"]),
               ("tenpu_driver.py", ["files_and_base64"]),
               ("hscsv_driver.py", [os.path.join(private, "Tabrix.resources", "PHS0051-180.xsd"), "road"])]
    for n, (driver, args) in enumerate(drivers):
        stage("installed host: %s %s" % (driver, args[-1]))
        tmp = os.path.join(work, "host-%d" % n)
        os.makedirs(tmp)
        r = run([sys.executable, os.path.join(PEERS, driver), host, tmp] + args, timeout=300)
        check(r.returncode == 0, "%s %s with the installed host: %s" % (driver, args[-1], r.stderr[-3000:]))
    stage("installed host: signing_driver.py p12")
    pki = make_pki(os.path.join(work, "pki"))
    if pki:
        tmp = os.path.join(work, "host-signing")
        os.makedirs(tmp)
        env = dict(os.environ, SIGNING_P12=pki["p12"], SIGNING_P12_PASSWORD=pki["password"],
                   SIGNING_P12_CA=pki["ca"], SIGNING_REPORT=os.path.join(SOURCE, "tests/fixtures/Sigrune/report.xtx"))
        r = run([sys.executable, os.path.join(PEERS, "signing_driver.py"), host, tmp, "p12"], timeout=300, env=env)
        check(r.returncode == 0, "signing_driver.py p12 with the installed host: " + r.stderr[-3000:])

    # One procedure of the demonstration with the installed Torvane.
    stage("installed Torvane: scripts/demo procedure 20")
    r = run([sys.executable, os.path.join(SOURCE, "scripts", "demo-run.py"), "--build", os.path.join(work, "peers"),
             "--program", os.path.join(bin_dir, "torvane"), "--pictures", os.path.join(work, "pictures")],
            timeout=400)
    check(r.returncode == 0 and "ResultCode: 0" in r.stdout,
          "demo with the installed Torvane: " + r.stdout[-3000:] + r.stderr[-3000:])

    # Chromium installs the packed extension from the files the package offers it.
    stage("installed extension: Chromium installs it from the external-extension file and from a policy")
    r = run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "extension_offer.py"), root,
             os.path.join(work, "offer"), EXTENSION_ID], timeout=600)
    check(r.returncode in (0, SKIP), "the extension offer: " + r.stderr[-4000:])


def check_commands(bin_dir, work, version):
    """--help and --version of every command answer with exit 0, with or without a display, and
    write nothing: not in a fresh home folder, the runtime folder or the working directory."""
    stage("installed commands: --help and --version")
    commands = sorted(os.listdir(bin_dir))
    check(commands == sorted(COMMANDS), "commands in /usr/bin: %r" % commands)
    base = {k: v for k, v in os.environ.items()
            if not k.startswith(("XDG_", "DISPLAY", "WAYLAND_", "QT_", "NORVO_", "DBUS_"))}
    for display in ("none", "offscreen"):
        for command in commands:
            for option in ("--help", "--version"):
                what = "%s %s (display: %s)" % (command, option, display)
                fresh = tempfile.mkdtemp(prefix="fresh-", dir=work)
                folders = {n: os.path.join(fresh, n) for n in ("home", "run", "cwd")}
                for f in folders.values():
                    os.makedirs(f, mode=0o700)
                env = dict(base, HOME=folders["home"], XDG_RUNTIME_DIR=folders["run"])
                if display == "offscreen":
                    env["QT_QPA_PLATFORM"] = "offscreen"
                r = run([os.path.join(bin_dir, command), option], cwd=folders["cwd"], env=env, timeout=60,
                        stdin=subprocess.DEVNULL)
                check(r.returncode == 0, "%s: exit %d %s" % (what, r.returncode, r.stderr[-500:]))
                check(r.stderr == "", "%s wrote to stderr: %r" % (what, r.stderr[-500:]))
                if option == "--help":
                    check(r.stdout.startswith("usage: ") and COMMANDS[command].lower() in r.stdout,
                          "%s: %r" % (what, r.stdout[:300]))
                else:
                    check(r.stdout == "%s %s\n" % (COMMANDS[command].lower(), version), "%s: %r" % (what, r.stdout))
                written = [os.path.relpath(os.path.join(d, n), fresh) for f in folders.values()
                           for d, dirs, files in os.walk(f) for n in dirs + files]
                check(not written, "%s wrote %r" % (what, written))
    check_unknown_arguments(bin_dir, work, base)


# Arguments no command knows: each answers with its usage on stderr naming the argument, exit 2,
# before it reads or writes anything. Torvane leaves the launcher's suite as it was.
UNKNOWN_ARGUMENTS = [
    (None, ["--no-such-option"], "--no-such-option"),
    (None, ["--x\nsecond\x1b[2J"], "--x\\nsecond\\x1b[2J"),  # shown escaped, in one line
    ("torvane", ["-platform", "offscreen", "--no-such-option"], "--no-such-option"),
    ("torvane", ["-x"], "-x"),
    ("torvane", ["stray"], "stray"),
    ("torvane", ["-session"], "-session"),  # its value is missing
    ("torvane", ["-reverse", "--qwindowgeometry"], "--qwindowgeometry"),  # its value is missing
    ("torvane", ["--platform=offscreen"], "--platform=offscreen"),  # Qt takes no "=" here
    ("torvane", ["-sync"], "-sync"),  # Qt 6 takes it no more
    # Qt's options that load code.
    ("torvane", ["-testability"], "-testability"),
    ("torvane", ["--plugin", "tuiotouch"], "--plugin"),
    ("torvane", ["-platformpluginpath", "/tmp"], "-platformpluginpath"),
    # Wherever it stands: Qt reads a value that spells an option as that option.
    ("torvane", ["-stylesheet", "-testability"], "-testability"),
    ("torvane", ["--style", "--platform", "-reverse"], "--platform"),
    # The VNC server shows the screens to the network.
    ("torvane", ["-platform", "vnc"], "vnc"),
    # Control characters are named escaped, in the one line.
    ("torvane", ["-x\nsecond line"], "-x\\nsecond line"),
    ("torvane", ["stray\x1b[2J"], "stray\\x1b[2J"),
]
# Spellings of Qt's own options that Qt takes, so Torvane does too: with no request, the run shows
# "I0035" (answered by a script) and ends with ResultCode 210001, or without a display it ends at
# once with -1 (a -platform option chooses the display as QT_QPA_PLATFORM does).
QT_SPELLINGS = [
    ["--platform", "offscreen"],
    ["--style=Fusion"],
    ["--session", "x"],
    ["--reverse"],
    ["--qwindowgeometry", "10x10"],
    ["-platform", "offscreen", "-style", "Fusion", "-session", "x", "-reverse", "-qwindowgeometry", "10x10"],
]
SUITE_BYTES = (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
               b'<key>SendData</key><array><array><string>AppProcessing</string><string>30</string></array></array>'
               b'<key>ReceiveData</key><array><array><string>ResultCode</string><integer>0</integer></array></array>'
               b'</dict></plist>\n')


def check_unknown_arguments(bin_dir, work, base):
    stage("installed commands: unknown arguments")
    for display in ("none", "offscreen"):
        for command in sorted(os.listdir(bin_dir)):
            for only, args, named in UNKNOWN_ARGUMENTS:
                if only not in (None, COMMANDS[command].lower()):
                    continue
                what = "%s %s (display: %s)" % (command, " ".join(args), display)
                fresh = tempfile.mkdtemp(prefix="fresh-", dir=work)
                home = os.path.join(fresh, "home")
                suite = os.path.join(home, ".config", "group.jp.norvo.torvane.plist")
                os.makedirs(os.path.dirname(suite), mode=0o700)
                with open(suite, "wb") as f:
                    f.write(SUITE_BYTES)
                os.chmod(suite, 0o600)
                env = dict(base, HOME=home, XDG_RUNTIME_DIR=os.path.join(fresh, "run"))
                os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
                if display == "offscreen":
                    env["QT_QPA_PLATFORM"] = "offscreen"
                r = run([os.path.join(bin_dir, command)] + args, cwd=fresh, env=env, timeout=60,
                        stdin=subprocess.DEVNULL)
                check(r.returncode == 2, "%s: exit %d %s" % (what, r.returncode, r.stderr[-500:]))
                lines = r.stderr.split("\n")
                check(named in lines[0] and len(lines) > 1 and lines[1].startswith("usage: "),
                      "%s: stderr %r" % (what, r.stderr[:300]))
                check(r.stdout == "", "%s wrote to stdout: %r" % (what, r.stdout[:300]))
                with open(suite, "rb") as f:
                    check(f.read() == SUITE_BYTES, "%s changed the suite" % what)
                written = [os.path.relpath(os.path.join(d, n), fresh) for d, dirs, files in os.walk(fresh)
                           for n in dirs + files]
                check(sorted(written) == ["home", "home/.config", "home/.config/group.jp.norvo.torvane.plist", "run"],
                      "%s wrote %r" % (what, written))
        for args in QT_SPELLINGS:  # one name of the program is enough here
            what = "torvane %s (display: %s)" % (" ".join(args), display)
            fresh = tempfile.mkdtemp(prefix="fresh-", dir=work)
            home = os.path.join(fresh, "home")
            answers = os.path.join(fresh, "answers")
            open(answers, "w").close()
            env = dict(base, HOME=home, XDG_RUNTIME_DIR=os.path.join(fresh, "run"), TORVANE_ALERT_SCRIPT=answers)
            for f in (home, env["XDG_RUNTIME_DIR"]):
                os.makedirs(f, mode=0o700)
            if display == "offscreen":
                env["QT_QPA_PLATFORM"] = "offscreen"
            shown = display == "offscreen" or "platform" in " ".join(args)
            r = run([os.path.join(bin_dir, "torvane")] + args, cwd=fresh, env=env, timeout=60,
                    stdin=subprocess.DEVNULL)
            check(r.returncode == (0 if shown else 1) and "usage: " not in r.stderr,
                  "%s: exit %d %s" % (what, r.returncode, r.stderr[-500:]))
            suite = os.path.join(home, ".config", "group.jp.norvo.torvane.plist")
            pairs = None
            if os.path.exists(suite):
                with open(suite, "rb") as f:
                    pairs = plistlib.load(f).get("ReceiveData")
            check(pairs and pairs[0] == ["ResultCode", 210001 if shown else -1], "%s: answered %r" % (what, pairs))


def make_pki(folder):
    os.makedirs(folder)
    p = lambda n: os.path.join(folder, n)  # noqa: E731
    password = "Pkg-test-4711"
    steps = [
        ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "30",
         "-sha256", "-subj", "/CN=Package Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
        ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("signer.key"), "-out", p("signer.csr"), "-subj",
         "/CN=Package Test Signer"],
        ["x509", "-req", "-in", p("signer.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-set_serial", "7",
         "-days", "30", "-sha256", "-out", p("signer.pem")],
        ["pkcs12", "-export", "-inkey", p("signer.key"), "-in", p("signer.pem"), "-certfile", p("ca.pem"),
         "-passout", "pass:" + password, "-out", p("signer.p12")],
    ]
    for s in steps:
        r = run(["openssl"] + s)
        if not check(r.returncode == 0, "openssl %s: %s" % (s[0], r.stderr)):
            return None
    return {"p12": p("signer.p12"), "ca": p("ca.pem"), "password": password}


def copy_peers(build, work):
    """What the demonstration takes from the build tree, copied out before the tree is hidden."""
    peers = os.path.join(work, "peers")
    for rel in ("tests/Torvane/Codecs/map-peer.jar", "tests/Torvane/Card/card-materials",
                "tests/Torvane/Card/pkcs11-fault/pkcs11-fault.so"):
        src = os.path.join(build, rel)
        dst = os.path.join(peers, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        (shutil.copytree if os.path.isdir(src) else shutil.copy2)(src, dst)


def build_tree_commands(build, version):
    """The commands as the package names them, pointing into the build tree."""
    work = tempfile.mkdtemp(prefix="norvo-commands-")
    try:
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        places = {"Torvane": "Torvane/Torvane", "Harlune": "Harlune/Harlune",
                  "quellbrook-host": "Quellbrook/quellbrook-host"}
        for command, program in COMMANDS.items():
            os.symlink(os.path.join(build, places[program]), os.path.join(bin_dir, command))
        check_commands(bin_dir, work, version)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--commands", metavar="VERSION", help="check the build tree's commands only")
    ap.add_argument("--inner", help=argparse.SUPPRESS)  # the work folder, inside the namespace
    args = ap.parse_args()
    build = os.path.realpath(args.build)
    if args.commands:
        return build_tree_commands(build, args.commands)
    global EXTENSION_ID
    with open(os.path.join(build, "Quellbrook", "extension-id")) as f:
        EXTENSION_ID = f.read().strip()

    if args.inner:
        # Inside a private mount namespace: the build tree is an empty folder from here on.
        r = run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "norvo-hidden-build", build])
        if r.returncode != 0:
            print("cannot hide the build tree: " + r.stderr, file=sys.stderr)
            return SKIP
        check(os.listdir(build) == [], "the build tree is still visible")
        installed_tree(os.path.join(args.inner, "root"), build, args.inner)
        return 1 if failures else 0

    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("needs root and unshare (a private mount namespace hides the build tree)", file=sys.stderr)
        return SKIP
    work = tempfile.mkdtemp(prefix="norvo-package-")
    # What the tools called here leave in their temporary folder (lintian's caches) goes with `work`.
    os.makedirs(os.path.join(work, "tmp"))
    os.environ["TMPDIR"] = os.path.join(work, "tmp")
    try:
        build_tree(build, work)
        deb = make_package(build, work)
        if deb:
            check_contents(deb)
            check_lintian(deb)
            check_install_and_remove(deb, work)
            check_chromium_start(work)
            root = extract(deb, work)
            check_installed_files(root)
            copy_peers(build, work)
            r = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                                os.path.abspath(__file__), "--build", build, "--inner", work], timeout=1800)
            if r.returncode == SKIP:
                return SKIP
            check(r.returncode == 0, "the installed tree failed its checks (above)")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("package checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
