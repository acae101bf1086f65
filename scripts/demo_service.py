#!/usr/bin/env python3
"""Builds the folder the local script service serves from a manifest:
info.json and scripts/<id>.json. Usage: demo_service.py MANIFEST OUTDIR"""
import json
import os
import sys

manifest_path, out = sys.argv[1], sys.argv[2]
base = os.path.dirname(os.path.abspath(manifest_path))
manifest = json.load(open(manifest_path, encoding="utf-8"))
os.makedirs(os.path.join(out, "scripts"), exist_ok=True)
entries = []
for s in manifest["scripts"]:
    path = os.path.join(base, s["file"])
    if not os.path.exists(path):
        continue
    sql = open(path, encoding="utf-8").read()
    entries.append({"id": s["id"], "title": s["title"], "las_update": s["las_update"]})
    with open(os.path.join(out, "scripts", s["id"] + ".json"), "w", encoding="utf-8") as f:
        json.dump({"las_update": s["las_update"], "sql": sql, "title": s["title"]}, f, ensure_ascii=False)
info = {"title": manifest["title"], "desc": manifest["desc"], "totalscript": len(entries), "scripts": entries}
with open(os.path.join(out, "info.json"), "w", encoding="utf-8") as f:
    json.dump(info, f, ensure_ascii=False)
print(f"{len(entries)} script(s) in {out}")
