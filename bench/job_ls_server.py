#!/usr/bin/env python3
"""Pages of the `job ls` benchmark.

Usage: job_ls_server.py PORT_FILE PAGES
       job_ls_server.py --write DIR PAGES

Builds the health check, the job count and PAGES pages of 1000 jobs each (then empty pages).
With --write, writes them as files for a static server (bench/listing_lib.sh):
DIR/jobs/page-N.json, DIR/jobs/empty.json, and the health check and count under their paths.
Otherwise serves them on 127.0.0.1 from memory, each answer in one write with TCP_NODELAY
and connections kept alive; writes the port to PORT_FILE and runs until killed.
"""
import os
import json
import socket
import socketserver
import sys


def uuid(kind, n):
    return "%08x-0000-4000-8000-%012d" % (kind, n)


def job(n):
    """A batch job as the platform lists it: snapshot with stored model and source, input
    and output assets, engine and messages (about 2 KB)."""
    day = "%02d" % (10 + n % 18)
    m = n % 50
    return {
        "id": uuid(1, n), "group": "data-science", "jobType": "MODEL_BATCH_JOB",
        "createdDate": "2021-03-%sT14:05:00.123Z" % day, "lastModifiedDate": "2021-03-%sT15:06:01.5Z" % day,
        "createdBy": "alice", "lastModifiedBy": "tessaro-runtime",
        "jobStatus": "RUNNING" if n % 7 == 0 else "ERROR" if n % 5 == 0 else "COMPLETE",
        "jobResult": "SUCCESS",
        "jobMessages": ["Job created", "Job submitted to engine engine-%d" % (n % 4),
                        "Job finished after scoring %d records" % (1000 + n)],
        "enableInputSchemaChecking": True, "enableOutputSchemaChecking": False,
        "jobRunTime": 3600 + n, "version": 3,
        "inputData": [{
            "assetId": uuid(2, n), "name": "input.csv", "assetType": "EXTERNAL_FILE", "assetRole": "TEST_DATA",
            "repositoryInfo": {"repositoryType": "S3_REPOSITORY", "host": "s3://data-bucket",
                               "region": "eu-west-1", "secure": True},
            "fileUrl": "s3://data-bucket/batches/input-%d.csv" % n, "filename": "input.csv",
            "fileFormat": "CSV", "fileSize": 1048576}],
        "outputData": [{
            "assetId": uuid(3, n), "name": "output.json", "assetType": "FILE", "assetRole": "TEST_DATA",
            "filename": "output.json", "fileFormat": "JSON", "fileSize": 20,
            "fileContent": "eyJzY29yZSI6IDAuOTEyMzR9Cg==", "fileContentString": "{\"score\": 0.91234}\n"}],
        "model": {
            "id": uuid(4, m), "group": "data-science", "createdDate": "2021-02-01T09:00:00Z", "createdBy": "alice",
            "storedModel": {
                "id": uuid(5, m), "group": "data-science",
                "modelMetaData": {"name": "churn-model-%d" % m, "type": "PYTHON3",
                                  "description": "Predicts customer churn from account activity",
                                  "tags": ["churn", "prod"]},
                "modelAssets": [{
                    "assetId": uuid(6, m), "name": "score.py", "assetType": "SOURCE_CODE",
                    "assetRole": "MODEL_SOURCE", "primaryModelSource": True,
                    "sourceCode": "# modelop.init\ndef begin():\n    global model\n    model = load('model.pkl')\n\n"
                                  "# modelop.score\ndef action(datum):\n    yield model.predict(datum)\n",
                    "sourceCodeFilePath": "score.py", "sourceCodeType": "MODEL",
                    "initFunction": "begin", "scoreFunction": "action"}]},
            "metaData": {"name": "churn snapshot", "tags": ["v3"]}, "targetRuntimes": []},
        "targetEngine": {"id": uuid(7, n % 4), "engineType": "TESSARO_ENGINE", "name": "engine-%d" % (n % 4),
                         "state": "RUNNING", "inputEndpoints": [], "outputEndpoints": []},
        "_links": {"self": {"href": "http://platform/model-manage/api/jobs/" + uuid(1, n)}},
    }


def pages_of(pages):
    """(path or page number, body) for every answer."""
    yield "/model-manage/actuator/health", '{"status":"UP"}'
    yield "/model-manage/api/jobs/search/findCount", str(pages * 1000)
    for p in range(pages + 1):
        jobs = [job(p * 1000 + i) for i in range(1000)] if p < pages else []
        page = {"_embedded": {"jobs": jobs},
                "page": {"size": 1000, "totalElements": pages * 1000, "number": p}}
        yield p, json.dumps(page, separators=(",", ":"))


def write(root, pages):
    for where, body in pages_of(pages):
        path = os.path.join(root, "jobs", "page-%d.json" % where) if isinstance(where, int) \
            else os.path.join(root, where.lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(body)
    os.makedirs(os.path.join(root, "jobs"), exist_ok=True)
    with open(os.path.join(root, "jobs", "empty.json"), "w") as f:
        f.write('{"_embedded":{"jobs":[]}}')


def answer(body):
    body = body.encode()
    head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)
    return head.encode() + body


def build(pages):
    out = {}
    for where, body in pages_of(pages):
        if isinstance(where, int):
            where = "/model-manage/api/jobs?size=1000&page=%d&sort=CreatedDate.desc" % where
        out[where] = answer(body)
    return out, answer('{"_embedded":{"jobs":[]}}')


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        pending = b""
        while True:
            while b"\r\n\r\n" not in pending:
                chunk = self.request.recv(65536)
                if not chunk:
                    return
                pending += chunk
            head, pending = pending.split(b"\r\n\r\n", 1)
            target = head.split(b"\r\n", 1)[0].split(b" ")[1].decode()
            self.request.sendall(ANSWERS.get(target, EMPTY))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    if sys.argv[1] == "--write":
        write(sys.argv[2], int(sys.argv[3]))
        sys.exit(0)
    ANSWERS, EMPTY = build(int(sys.argv[2]))
    with Server(("127.0.0.1", 0), Handler) as server:
        with open(sys.argv[1], "w") as f:
            f.write("%d\n" % server.server_address[1])
        server.serve_forever()
