"""Makes and checks tokens with PyJWT, an implementation independent of the service's own.

  pyjwt_tokens.py decode KEY ALG TOKEN            prints {"header": ..., "payload": ...}
  pyjwt_tokens.py encode KEY ALG USERNAME ID EXP IAT   prints the token (KEY unused for none)

Any failure, the module's absence included, exits non-zero with the reason on stdout.
"""

import json
import sys

import jwt


def main(argv):
    mode, key, alg = argv[1], argv[2], argv[3]
    if mode == "decode":
        token = argv[4]
        payload = jwt.decode(token, key, algorithms=[alg])
        print(json.dumps({"header": jwt.get_unverified_header(token), "payload": payload}))
    elif mode == "encode":
        username, user_id, exp, iat = argv[4], int(argv[5]), int(argv[6]), int(argv[7])
        payload = {"username": username, "id": user_id, "exp": exp, "iat": iat}
        print(jwt.encode(payload, None if alg == "none" else key, algorithm=alg))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except Exception as error:  # the caller shows the reason
        print(type(error).__name__, error)
        sys.exit(1)
