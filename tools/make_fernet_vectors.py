#!/usr/bin/env python3
"""Prints fixed Fernet vectors made with an independent implementation (Debian's python3-cryptography).

The output is pasted into tests/core/test_fernet.cpp and the encrypted fixture is written to tests/data/, so the
tests themselves never need Python. Run: python3 tools/make_fernet_vectors.py [DATA_DIR]
"""
import base64
import os
import sys

from cryptography.fernet import Fernet
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

MAGIC = b"QSENC1\n"
EMPTY_NOTEBOOK = b'{\n  "notes": [],\n  "last_note": 0\n}'


def derive(password: str, salt: bytes) -> bytes:
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=200000)
    return base64.urlsafe_b64encode(kdf.derive(password.encode("utf-8")))


def c_string(data: bytes) -> str:
    return '"' + "".join(f"\\x{b:02x}" for b in data) + '"'


def main() -> None:
    data_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "data")
    salt = bytes(range(16))
    iv = bytes(range(0x10, 0x20))
    timestamp = 1700000000
    for password in ["secret", "sẽnha 😀 ção", ""]:
        key = derive(password, salt)
        print(f"password {password!r}: key {key.decode()}")
    key = derive("secret", salt)
    for plaintext in [b"", b"x", bytes(range(16)), EMPTY_NOTEBOOK]:
        token = Fernet(key)._encrypt_from_parts(plaintext, timestamp, iv)
        print(f"plaintext {c_string(plaintext)}: token {token.decode()}")
    # A whole encrypted notebook with a random salt and IV, read back by our reader.
    salt = os.urandom(16)
    token = Fernet(derive("sẽnha 😀 ção", salt)).encrypt('{\n  "notes": [\n    {\n      "title": "Olá"\n    }\n  ],\n  "last_note": 1\n}'.encode())
    with open(os.path.join(data_dir, "reference_encrypted.tessary"), "wb") as f:
        f.write(MAGIC + salt + token)


if __name__ == "__main__":
    main()
