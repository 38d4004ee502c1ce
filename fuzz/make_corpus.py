#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (fuzz/corpus/<target>/) from the tests' own
cases: the JSON reader's error cases and the sniffing vectors of tests/data, and cases taken
from the unit and API tests. Run it again after changing a case; it replaces the seeds it
writes and leaves any other file alone."""

import base64
import hashlib
import json
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"


# Seeds stay small; a test's huge case (the nesting limit) stays with its test.
MAX_SEED_BYTES = 16 * 1024


def write(target, name, data):
    if isinstance(data, str):
        data = data.encode()
    if len(data) > MAX_SEED_BYTES:
        return
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{name}-{hashlib.sha1(data).hexdigest()[:8]}").write_bytes(data)


def crlf(*lines):
    return "".join(line + "\r\n" for line in lines)


def http_head():
    heads = {
        "get": crlf("GET /api/post/?start_time=2024-05-01%2000:00:00 HTTP/1.1", "Host: x", ""),
        "post": crlf("POST /api/chat_records/ HTTP/1.1", "Host: x",
                     "Content-Type: application/json", "Content-Length: 2", "") + "{}",
        "absolute": crlf("GET http://x:8080/api/files/a%2Fb?x=1 HTTP/1.1", "Host: x", ""),
        "asterisk": crlf("OPTIONS * HTTP/1.1", "Host: x", ""),
        "chunked": crlf("POST /api/files/ HTTP/1.1", "Host: x",
                        "Transfer-Encoding: gzip, chunked",
                        "Content-Type: multipart/form-data; boundary=XyZ", "", "0", ""),
        "te-not-last": crlf("POST / HTTP/1.1", "Host: x", "Transfer-Encoding: chunked, gzip", ""),
        "http10-te": crlf("POST / HTTP/1.0", "Transfer-Encoding: chunked", "", "0", ""),
        "two-hosts": crlf("GET / HTTP/1.1", "Host: x", "Host: y", ""),
        "folded": crlf("GET / HTTP/1.1", "Host: x", "X-Long: a", "\tb", ""),
        "forwarded": crlf("GET / HTTP/1.1", "Host: x",
                          "X-Forwarded-For: unknown, 203.0.113.7 , ::1",
                          "X-Real-IP: fe80::1%eth0", ""),
        "bad-escape": crlf("GET /a%zz HTTP/1.1", "Host: x", ""),
        "expect": crlf("POST /api/files/ HTTP/1.1", "Host: x", "Expect: 100-continue",
                       "Content-Length: 10", "Connection: close", ""),
        "bare-lf": "GET / HTTP/1.1\nHost: x\n\n",
    }
    for name, head in heads.items():
        write("http_head", name, head)


MULTIPART = "multipart/form-data; boundary=XyZ"


def multipart():
    bodies = {
        "values-and-files": crlf(
            "preamble to ignore", "--XyZ", 'Content-Disposition: form-data; name="title"', "",
            "hello", "--XyZ", 'content-disposition: form-data; name="tag"', "", "a", "--XyZ  ",
            'Content-Disposition: form-data; name="tag"', "", "b", "--XyZ",
            'Content-Disposition: form-data; name="file"; filename="dir/cat.png"',
            "Content-Type: image/png", "", "PNG\r\n--XyZ is not a boundary here", "--XyZ--",
            "epilogue"),
        "bare-lf": "\n".join(["--XyZ", 'Content-Disposition: form-data; name="a"', "", "one\r",
                              "--XyZ", 'Content-Disposition: form-data; name="f"; '
                              'filename="x.txt"', "", "two", "--XyZ--"]) + "\n",
        "binary": "--XyZ\r\nContent-Disposition: form-data; name=\"bin\"; filename=\"b\"\r\n\r\n"
                  "\0\r\n\xff--X\r\n--XyZ\r\nContent-Disposition: form-data; name=\"empty\"\r\n"
                  "\r\n--XyZ--",
        "unnamed-and-rfc2231": crlf(
            "--XyZ", 'Content-Disposition: attachment; name="a"', "", "x", "--XyZ",
            "Content-Type: text/plain", "", "no disposition", "--XyZ",
            'Content-Disposition: form-data; name="v"; filename=""', "", "value", "--XyZ",
            "Content-Disposition: form-data; name=\"u\"; filename=\"a.txt\"; "
            "filename*=UTF-8''%E4%BD%A0%E5%A5%BD.txt", "", "unicode", "--XyZ--"),
        "folded-header": crlf("--XyZ", "Content-Disposition: form-data;", ' name="a"', "", "v",
                              "--XyZ--"),
        "cut-short": "--XyZ\r\nContent-Disposition: form-da",
        "closing-only": "--XyZ--",
        "png-upload": crlf("--XyZ", 'Content-Disposition: form-data; name="file"; '
                           'filename="a.png"', "Content-Type: image/png", "") +
                      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + "\r\n--XyZ--\r\n",
    }
    for name, body in bodies.items():
        write("multipart", name, (MULTIPART + "\n" + body).encode("latin-1"))
    write("multipart", "quoted-boundary",
          'multipart/form-data; boundary="a b"\n--a b\r\nContent-Disposition: form-data; '
          'name="x"\r\n\r\n1\r\n--a b--\r\n')


def form_query():
    cases = {
        "history": ("role_id=3", "start_time=2024-05-01+00%3A00%3A00&stop_time=2024-05-02 00:00:00"),
        "list": ("start_time=2024-05-01%2000:00:00&stop_time=2024-05-01%2000:00:01&role_id=0", ""),
        "bad-escape": ("a=%zz&b=1", "c=%4"),
        "repeated": ("a=1&a=2&&=&b", "a=3&%41=%42+c"),
        "out-of-range": ("role_id=99999999999", "start_time=2024-13-01 00:00:00"),
    }
    for name, (query, body) in cases.items():
        write("form_query", name, query + "\n" + body)


def json_binding():
    reader_errors = json.loads((ROOT / "tests/data/json/reader_errors.json").read_text())
    for case in reader_errors["cases"]:
        body = (base64.b64decode(case["body_base64"]) if "body_base64" in case
                else case["body"].encode())
        write("json_binding", case["name"], body)
    bodies = {
        "login": '{"code":"081abc"}',
        "chat-upload": '{"role_id":3,"direction":0,"message":"你好"}',
        "chat-upload-case": '{"ROLE_ID":3,"Direction":null,"message":"a\\u003cb\\ud800"}',
        "post-upload": '{"title":"t","content":"c","role_ids":[1, 2 ,{"a":null}]}',
        "role-create": '{"voice_id":9,"role_name":"r","wakeup_words":"w","world_scenario":"s",'
                       '"description":"d","dialogues":"x","avatar_id":""}',
        "device": '{"DeviceId":"d","devicename":"n","DeviceType":"t"}',
        "probe": '{"flag":true,"ratio":-1.5e3,"big":18446744073709551615,"small":-32768,'
                 '"ids":[1,2],"child":{"note":"n","bytes":[255],"raw":"x"},'
                 '"children":[{"raw":{"k":[true,false,null]}}],"raws":[1,"2",[3]]}',
    }
    for name, body in bodies.items():
        write("json_binding", name, body)


def binding_text():
    for text in ["2024-02-29 23:59:59", "", "2024-05-01T13:07:09", "24-05-01 13:07:09",
                 "2024-13-01 13:07:09", "2023-02-29 13:07:09", "2024-05-01 24:00:00",
                 "0000-01-01 00:00:00", "9999-12-31 23:59:59", "1991-04-14 02:30:00",
                 "0", "-0", "+12", "-128", "127", "255", "4294967296", "-9223372036854775808",
                 "18446744073709551616", "007", "1.5", "1e308", "1e309", "-.5", "+-1", "inf",
                 "nan", "0x10", "true", "F"]:
        write("binding_text", "case", text)


def token():
    def b64(data):
        return base64.urlsafe_b64encode(data.encode()).decode().rstrip("=")
    header = '{"alg":"HS256","typ":"JWT"}'
    claims = '{"username":"abc","id":7,"exp":1714540029,"iat":1714453629}'
    write("token", "unsigned", b64(header) + "." + b64(claims) + ".c2ln")
    write("token", "padded", b64(header) + "=." + b64('{"id":7}') + "=.AA==")
    write("token", "none", b64('{"alg":"none"}') + "." + b64(claims) + ".")
    write("token", "two-parts", "a.b")
    write("token", "signed-hs256", '{"alg":"HS256"}\n' + claims)
    write("token", "signed-hs512", '{"alg":"HS512"}\n{"id":1,"nbf":1714453629,"sub":"s"}')
    write("token", "signed-wrong-kind", '{"alg":"HS384"}\n{"id":1.0,"Exp":"1"}')
    write("token", "signed-expired", '{"alg":"HS256"}\n{"exp":1714453628}')


def media_type():
    for text in ["multipart/form-data; boundary=XyZ", 'multipart/form-data; boundary="a b"',
                 "Multipart/Form-Data;boundary=x;", "multipart/form-data", "text/plain; a",
                 "text/plain; a=1; A=2", 'form-data; name="a\\"b"; filename="C:\\dir\\x.png"',
                 "form-data; name=f; filename*=UTF-8''%E4%BD%A0.png; filename=x",
                 "form-data; filename*=iso-8859-1'en'%A3", "application/x-www-form-urlencoded",
                 "text/", "text plain", "attachment;filename=图片 1.png",
                 "a.png\r\nSet-Cookie: x=1"]:
        write("media_type", "case", text)
    vectors = json.loads((ROOT / "tests/data/mime/sniff_vectors.json").read_text())
    for vector in vectors:
        write("media_type", "sniff-" + vector["name"], bytes.fromhex(vector["hex"]))


for make in [http_head, multipart, form_query, json_binding, binding_text, token, media_type]:
    make()
