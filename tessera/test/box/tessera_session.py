"""The operator's key pairs over Debian's telnet in the running box (the kiosk suites' session steps).

tessera_session.py make PORT DIR: op sets the privateKeySalt, generates the RSA pair "web" of the default
size in the system vSwitch (its progress comes before the prompt), makes a request for www.example.com with
a test certificate of 730 days, exports the certificate and the private key (under "move-it-1") and saves
the configuration; the request, the certificate and the key go to DIR/request.pem, DIR/cert.pem and
DIR/key.txt.
tessera_session.py take PORT DIR: op sets the privateKeySalt and imports the key "/ftl0/key.txt" and the
certificate "/ftl0/cert.pem" as the pair "moved"; then the box's own export key is refused as a file.
tessera_session.py show PORT DIR: the summary of the key pairs.
Each writes the summary of the pairs ("show tessera keypair") to DIR/show.txt and prints OK, or
"FAILED <step>: <cause>".
"""
import os
import re
import sys

sys.path.insert(0, os.environ["KIOSK_TEST_DIR"])
import telnet_session as ts  # noqa: E402

PASSWORD = "move-it-1"
STEP = "login"


def answer(c, line, seconds=60):
    """What the session showed for `line` up to the next prompt."""
    global STEP
    STEP = line
    c.sendline(line)
    c.expect(ts.ANY_PROMPT, timeout=seconds)
    got = c.before.replace("\r", "")
    if "ERROR" in got:
        raise RuntimeError(got[-500:])
    return got


def block(text, kind):
    found = re.search("-----BEGIN %s-----\n.*?-----END %s-----\n" % (kind, kind), text, re.S)
    if not found:
        raise RuntimeError("no %s in %r" % (kind, text[-500:]))
    return found.group(0)


def in_system_vswitch(port):
    c = ts.op_configuring(port)
    answer(c, "rows 0")  # nothing paged
    answer(c, "switchServices chassis privateKeySalt passphrase salted-box-1")
    answer(c, "vSwitch system")
    return c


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


def take(c, _out):
    answer(c, "tessera import url keyId moved pairHalf privateKey format internalTessera data /ftl0/key.txt "
              "password " + PASSWORD)
    answer(c, "tessera import url keyId moved pairHalf certificate format pem data /ftl0/cert.pem")
    c.sendline("tessera import url keyId stolen pairHalf certificate format pem data /ftl0/tesseraExportKey")
    c.expect(ts.ANY_PROMPT)
    if 'is an invalid value for field "data"' not in c.before.replace("\r", "").replace("\n       ", " "):
        raise RuntimeError("the export key as a file: " + repr(c.before[-300:]))


def main():
    mode, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    try:
        c = in_system_vswitch(port) if mode != "show" else ts.op_configuring(port)
        if mode == "show":
            answer(c, "rows 0")
            answer(c, "vSwitch system")
        {"make": make, "take": take, "show": lambda c, out: None}[mode](c, out)
        with open(os.path.join(out, "show.txt"), "w") as f:
            f.write(answer(c, "show tessera keypair"))
        if mode == "make":  # the pair stays for the next start
            answer(c, "end")
            answer(c, "saveCfg", 120)
        c.sendline("exit")
        c.close()
        print("OK")
    except Exception as e:  # the test prints what went wrong
        print("FAILED " + STEP + ": " + type(e).__name__ + ": " + str(e)[:2000])


main()
