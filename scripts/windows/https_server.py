#!/usr/bin/env python3
"""The catalogue tests' HTTPS server for windows-check: the files of a folder, on
the loopback, on a free port it names on its first line ("ACCEPT 127.0.0.1:PORT").

Every answer carries its Content-Length. A body that ends only where the server
closes the connection is not enough under wine: its Schannel never reports that
close, and a fetch waits for more until its stall limit.

    https_server.py FOLDER CERTIFICATE KEY
"""
import functools
import http.server
import ssl
import sys


def main():
    folder, certificate, key = sys.argv[1:4]
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ACCEPT 127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
