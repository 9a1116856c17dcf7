#!/usr/bin/env python3
"""The card-face reading through the Quellbrook host and the real Harlune (browser stand-in),
against the virtual card that the test started (Harlune reaches its pcscd through the inherited
PCSCLITE_CSOCK_NAME, and the issuers' key file through NORVO_RESOURCES_SIGRUNE).

  cardface_driver.py HOST TMPDIR SCENARIO

The card's PIN comes from CARD_PIN. Exits 0 when every check holds.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quellbrook_driver import check, end, run_scenario, secrets_logged, start  # noqa: E402

FACE_KEYS = ("name", "address", "dateOfBirth", "gender")


def load(host, user_info):
    host.send("SignLoadInfomation", dict(user_info, uid="u0"))
    got = host.reply()
    check(got.get("name") == "RecvSignLoadInfomation", "reply %r" % str(got)[:400])
    return got["userInfo"]


def failure(code, detail=""):
    return dict({k: "" for k in FACE_KEYS}, result="E_FAIL", errCode=code, detailErrorInfo=detail)


def read(host):
    pin = os.environ["CARD_PIN"]
    start(host)
    got = load(host, {"password": "9999"})
    check(got == failure("HE00238E"), "wrong PIN %r" % got)
    got = load(host, {})
    check(got == failure("HE00240E"), "no PIN %r" % got)
    got = load(host, {"password": pin})
    want = {"result": "S_OK", "errCode": "", "detailErrorInfo": "", "name": "番号　花子",
            "address": "東京都千代田区霞が関三丁目１番１号", "dateOfBirth": "19800101", "gender": "2"}
    check(got == want, "reading %r" % got)
    logged = secrets_logged(host.log(), (pin, "9999", "123456789018", "番号　花子"))
    check(not logged, "%r in the log" % logged)
    check(host.store("u0") in ({}, {"DebugOutput": host.store("u0").get("DebugOutput")}),
          "store left behind: %r" % host.store("u0"))
    end(host, "u0")


def catchall(host):
    start(host)
    got = load(host, {"password": os.environ["CARD_PIN"]})
    detail = got.get("detailErrorInfo", "")
    check(got.get("result") == "E_FAIL" and got.get("errCode") == "HE00242E", "catch-all %r" % got)
    check(detail.startswith("\nCLCSurfaceInfo-A") and detail.endswith("-0000000000"), "detail %r" % detail)
    check(all(got.get(k) == "" for k in FACE_KEYS), "values on failure %r" % got)
    end(host, "u0")


SCENARIOS = {f.__name__: f for f in (read, catchall)}


def main():
    program, tmp, scenario = sys.argv[1:4]
    return run_scenario(program, tmp, scenario, SCENARIOS[scenario])


if __name__ == "__main__":
    sys.exit(main())
