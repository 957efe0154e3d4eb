"""The operator's key pairs over Debian's telnet in the running box (the kiosk suites' session steps).

tessera_session.py make PORT DIR: op sets the privateKeySalt, generates the RSA pair "web" of the default
size in the system vSwitch (its progress comes before the prompt), makes a request for www.example.com with
a test certificate of 730 days, exports the certificate and the private key (under "move-it-1") and saves
the configuration; the request, the certificate and the key go to DIR/request.pem, DIR/cert.pem and
DIR/key.txt.
tessera_session.py take PORT DIR: op sets the privateKeySalt and imports the pair "moved": the key of
DIR/key.txt pasted on the command line without its password, which the box then asks for (not echoed),
and the certificate from the file "/ftl0/cert.pem"; then the box's own export key is refused as a file.
tessera_session.py forget PORT DIR: the summary of the key pairs; then op deletes the privateKeySalt (an
empty passphrase, confirmed), is told to restart and saves the configuration.
tessera_session.py unusable PORT DIR: after that restart the summary of the pairs (a pair without its key
is "malformed"), the export of a private key refused; then op sets the old passphrase again, is told to
save, and the summary of the pairs after it goes to DIR/restored.txt.
tessera_session.py pairs PORT DIR VSWITCH NAME:KEY:CHAIN...: op sets the privateKeySalt and imports into
the vSwitch VSWITCH each pair NAME, its private key from the PEM file /ftl0/KEY and its certificate chain
from /ftl0/CHAIN (a certificate alone when KEY is empty, a key alone when CHAIN is).
Each writes the summary of the pairs ("show tessera keypair") to DIR/show.txt and prints OK, or
"FAILED <step>: <cause>".
"""
import os
import re
import sys
import time

sys.path.insert(0, os.environ["KIOSK_TEST_DIR"])
import telnet_session as ts  # noqa: E402

PASSWORD = "move-it-1"
STEP = "login"


def answer(c, line, seconds=60):
    """What the session showed for `line` up to the next prompt. Until the key manager has joined the
    broker (on a busy machine after the CLI serves) its commands are answered "currently unavailable":
    they are asked again for up to `seconds`."""
    global STEP
    STEP = line
    deadline = time.monotonic() + seconds
    while True:
        c.sendline(line)
        c.expect(ts.ANY_PROMPT, timeout=seconds)
        got = c.before.replace("\r", "")
        if "currently unavailable" not in got or time.monotonic() > deadline:
            break
        time.sleep(0.5)  # between two tries
    if "ERROR" in got:
        raise RuntimeError(got[-500:])
    return got


def block(text, kind):
    found = re.search("-----BEGIN %s-----\n.*?-----END %s-----\n" % (kind, kind), text, re.S)
    if not found:
        raise RuntimeError("no %s in %r" % (kind, text[-500:]))
    return found.group(0)


SALT = "switchServices chassis privateKeySalt passphrase salted-box-1"


def configuring(port):
    c = ts.op_configuring(port)
    answer(c, "rows 0")  # nothing paged
    return c


def in_vswitch(port, salted=True, vswitch="system"):
    c = configuring(port)
    if salted:
        answer(c, SALT)
    answer(c, "vSwitch " + vswitch)
    return c


def refused(c, line, why):
    """What the box answered to `line`, which it must refuse with `why`."""
    global STEP
    STEP = line
    c.sendline(line)
    c.expect(ts.ANY_PROMPT)
    got = c.before.replace("\r", "").replace("\n       ", " ")
    if why not in got:
        raise RuntimeError("not refused: " + repr(got[-300:]))


def make(c, out):
    got = answer(c, "tessera generate web", 120)
    if "+" not in got:
        raise RuntimeError("no progress: " + repr(got[-300:]))
    request = answer(c, "tessera csr keyId web fqdn www.example.com country DE makeTestCert true testCertDays 730")
    with open(os.path.join(out, "request.pem"), "w") as f:
        f.write(block(request, "CERTIFICATE REQUEST"))
    with open(os.path.join(out, "cert.pem"), "w") as f:
        f.write(block(answer(c, "tessera export keyId web pairHalf certificate"), "CERTIFICATE"))
    key = answer(c, "tessera export keyId web pairHalf privateKey password " + PASSWORD)
    with open(os.path.join(out, "key.txt"), "w") as f:
        f.write(block(key, "INTERNAL TESSERA PRIVATE KEY"))


def take(c, out):
    global STEP
    STEP = "the key pasted"
    with open(os.path.join(out, "key.txt")) as f:
        key = f.read().strip()
    # The line editor redraws the command after each line of the text.
    c.sendline('tessera import paste keyId moved pairHalf privateKey format internalTessera data "%s"' % key)
    c.expect('PRIVATE KEY-----"\r\n')
    if c.expect(["Enter password to encrypt/decrypt private data: ", ts.ANY_PROMPT]) != 0:
        raise RuntimeError("no password asked: " + repr(c.before[-300:]))
    STEP = "the key's password"
    got = answer(c, PASSWORD)
    if PASSWORD in got:
        raise RuntimeError("the password echoed: " + repr(got))
    answer(c, "tessera import url keyId moved pairHalf certificate format pem data /ftl0/cert.pem")
    refused(c, "tessera import url keyId stolen pairHalf certificate format pem data /ftl0/tesseraExportKey",
            'is an invalid value for field "data"')


def pairs(c, entries):
    for entry in entries:
        name, key, chain = entry.split(":")
        if key:
            answer(c, "tessera import url keyId %s pairHalf privateKey format pem data /ftl0/%s" % (name, key))
        if chain:
            answer(c, "tessera import url keyId %s pairHalf certificate format pem data /ftl0/%s" % (name, chain))


def shows(c, out, name):
    with open(os.path.join(out, name), "w") as f:
        f.write(answer(c, "show tessera keypair"))


def forget(c, out):
    global STEP
    shows(c, out, "show.txt")
    answer(c, "exit")
    STEP = "the salt deleted"
    c.sendline('switchServices chassis privateKeySalt passphrase ""')
    if c.expect([r"Delete the privateKeySalt\? \(y or n\): ", ts.ANY_PROMPT]) != 0:
        raise RuntimeError("no question: " + repr(c.before[-300:]))
    if "make all private keys inaccessible" not in c.before.replace("\r\n", " "):
        raise RuntimeError("the question: " + repr(c.before[-300:]))
    if "Restart the" not in answer(c, "y"):
        raise RuntimeError("no restart advice: " + repr(c.before[-300:]))


def unusable(c, out):
    shows(c, out, "show.txt")
    refused(c, "tessera export keyId web pairHalf privateKey password " + PASSWORD,
            "The privateKeySalt must be set for this operation.")
    answer(c, "exit")
    if "savecfg" not in answer(c, SALT):
        raise RuntimeError("no save advice: " + repr(c.before[-300:]))
    answer(c, "vSwitch system")
    shows(c, out, "restored.txt")


def main():
    mode, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    try:
        # The salt of the first box is stored from its first session on.
        c = in_vswitch(port, mode in ("make", "take", "pairs"), sys.argv[4] if mode == "pairs" else "system")
        steps = {"make": make, "take": take, "forget": forget, "unusable": unusable,
                 "pairs": lambda c, out: pairs(c, sys.argv[5:])}
        steps[mode](c, out)
        if mode in ("make", "take", "pairs"):
            shows(c, out, "show.txt")
        if mode in ("make", "forget"):  # for the next start
            answer(c, "end")
            answer(c, "saveCfg", 120)
        c.sendline("exit")
        c.close()
        print("OK")
    except Exception as e:  # the test prints what went wrong
        print("FAILED " + STEP + ": " + type(e).__name__ + ": " + str(e)[:2000])


main()
